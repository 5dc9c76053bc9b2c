/*
 * Performs one HTTPS GET through WinHTTP and returns the status, any redirect target and, for a
 * 200, the body. Session, connection and request are opened in that order, each from the one
 * before, and their wrappers close them in reverse on every return. A single deadline, computed at
 * the start, feeds the time limits, and the body is bounded by max_bytes. Failed WinHTTP calls
 * become messages through failed, which reads the thread's last error.
 */
#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <chrono>
#include <climits>

#include "core/identity.hpp"
#include "core/win/win_text.hpp"
#include "shell/update/http_transport.hpp"

namespace vocaro::update::detail {
namespace {

// Owns one WinHTTP handle and closes it exactly once, hence no copying. Null is what the WinHTTP
// open calls return on failure, so the bool test doubles as the error check.
class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "the server could not be reached";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not HTTP";
    // All certificate and TLS failures share one text; the number that failed appends still tells
    // them apart.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "the server's certificate was not accepted";
    default: break;
  }
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) return "WinHTTP error " + std::to_string(code);
  return win::error_text(code);
}

// Call it straight after the failing call: another API call in between may replace the last error.
// The code is read first, before the string work, for the same reason.
Error failed(std::string_view step) {
  DWORD code = GetLastError();
  return fail(std::string(step) + ": " + winhttp_error_text(code) + " (" + std::to_string(code) + ")");
}

// The system's proxy settings, as the browser uses them; Windows before 8.1 lacks the automatic kind.
HINTERNET open_session() {
  std::wstring agent = win::widen(std::string(identity::kProductName) + "/" + std::string(identity::kVersion));
  // Tries the automatic kind first and falls back when WinHttpOpen refuses it. Null means both
  // attempts failed, and the last error is then the second one's.
  for (DWORD access : {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}) {
    if (HINTERNET h = WinHttpOpen(agent.c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) return h;
  }
  return nullptr;
}

// WinHTTP takes 0 as no time limit at all, so a spent budget (0 or -5 ms) becomes 1 ms instead.
// Larger values are capped at INT_MAX, as the API takes an int.
int to_timeout(std::chrono::milliseconds ms) {
  return ms.count() <= 0 ? 1 : (ms.count() > INT_MAX ? INT_MAX : static_cast<int>(ms.count()));
}

}  // namespace

const bool kLoopbackHttpAllowed = false;

// Makes a single hop. Any status the server sends counts as success here, a redirect or a 404
// included, so the caller must look at status; errors are for exchanges that failed or broke a
// limit.
Expected<Response> fetch_once(const Target& target, const FetchLimits& limits) {
  if (!target.tls) return fail("updates are only fetched over https");
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  auto left = [&] {
    return to_timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };

  Handle session(open_session());
  if (!session) return failed("open a WinHTTP session");
  // Resolving, connecting, sending and receiving each start with the budget left at this point;
  // the read loop lowers the receive limit as time passes.
  const int step = left();
  if (!WinHttpSetTimeouts(session.get(), step, step, step, step)) return failed("set the time limits");

  unsigned port = 0;
  // The whole text must be a number: "443x" stops before the end and is refused. The range test
  // must precede the cast to the 16-bit port type, where 70000 would turn into 4464.
  auto [end, ec] = std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
  if (ec != std::errc() || end != target.port.data() + target.port.size() || port == 0 || port > 65535)
    return fail("update URL has an invalid port: " + target.port);
  Handle connection(
      WinHttpConnect(session.get(), win::widen(target.host).c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection) return failed("connect to " + target.host);
  // Certificate, host name and validity checks are WinHTTP's defaults; nothing here relaxes them.
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", win::widen(target.path).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  if (!request) return failed("open the request");
  // Redirects come back to http_get, which holds every hop to the rules of the first URL.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  // Must be set before the request is sent, or WinHTTP would follow a redirect by itself.
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects))) {
    return failed("turn automatic redirects off");
  }
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failed("send the request");
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed("receive the answer");

  Response out;
  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("read the status");
  }
  out.status = status;
  DWORD bytes = 0;
  // Asks only for the length: with no output buffer the call fails with ERROR_INSUFFICIENT_BUFFER
  // and sets bytes to the size needed, terminator included. Without a Location header the error is
  // another one, and location stays empty.
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && bytes > 0) {
    std::wstring location(bytes / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                            &bytes, WINHTTP_NO_HEADER_INDEX)) {
      // On success bytes no longer counts the terminator. A 10-character location asks for 22
      // bytes, gets an 11-character string and is cut back to 10 here.
      location.resize(bytes / sizeof(wchar_t));
      out.location = win::narrow(location);
    }
  }
  if (out.status != 200) return out;  // only a success's body is read

  auto too_large = [&] {
    return fail("the answer is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes");
  };
  DWORD announced = 0;
  size = sizeof(announced);
  // The query fails when the server announces no length, as with a chunked answer; the loop's own
  // check then does the limiting. The limit is tested before reserve, so an oversized announcement
  // allocates nothing.
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size, WINHTTP_NO_HEADER_INDEX)) {
    if (announced > limits.max_bytes) return too_large();
    out.body.reserve(announced);
  }
  char buffer[64 * 1024];
  while (true) {
    // One budget for the whole exchange: a server trickling bytes cannot stretch it.
    if (std::chrono::steady_clock::now() >= deadline) return fail("read the answer: the server did not answer in time");
    // Lowers the receive limit to the time left, so one stalled read can't use the full original
    // allowance again.
    DWORD rest = static_cast<DWORD>(left());
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &rest, sizeof(rest));
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof(buffer), &read)) return failed("read the answer");
    // A successful read of zero bytes marks the end of the body.
    if (read == 0) break;
    // Checked before appending, so the body never grows past max_bytes whatever length was
    // announced.
    if (out.body.size() + read > limits.max_bytes) return too_large();
    out.body.append(buffer, read);
  }
  return out;
}

}  // namespace vocaro::update::detail
