#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>
#include <thread>

#include "coach/http_client.hpp"

namespace vocaro::services {
namespace net = boost::asio;

namespace {

constexpr int kTimeoutMs = 60'000;

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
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

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "the server could not be reached";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "the server's certificate was not accepted";
    default: return "error " + std::to_string(code);
  }
}

// What the request's thread hands the coroutine, in order: the status, body pieces, then the end or a
// failure.
struct Event {
  enum class Kind { Status, Body, End, Failed } kind = Kind::End;
  int status = 0;
  std::string text;  // a body piece, or the failure naming its step
};
using Channel = net::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  bool secure = false;
  std::string host_text;
};

// Runs the whole exchange with WinHTTP's blocking calls on a thread of its own, so the coroutine's
// executor never waits on the network. Ends early once the coroutine stops listening (the channel closes).
// Holds the session, which the server may have let go of meanwhile, until its own handles are closed.
void exchange(std::shared_ptr<void> session_owner, std::shared_ptr<Channel> channel, Target target, HttpPost request) {
  const auto session = static_cast<HINTERNET>(session_owner.get());
  auto send = [&](Event e) {
    try {
      channel->async_send(boost::system::error_code{}, std::move(e), net::use_future).get();
      return true;
    } catch (const std::exception&) {
      return false;  // the coroutine is gone
    }
  };
  auto failed = [&](const std::string& step) {
    const DWORD code = GetLastError();
    send({Event::Kind::Failed, 0, step + ": " + error_text(code)});
  };
  Handle connection(WinHttpConnect(session, target.host.c_str(), target.port, 0));
  if (!connection) return failed("connect " + target.host_text);
  Handle req(WinHttpOpenRequest(connection.get(), L"POST", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return failed("connect " + target.host_text);
  WinHttpSetTimeouts(req.get(), kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs);
  // The session names the agent; the content type is the one the posix client sends.
  std::string headers = "Content-Type: application/json\r\n";
  for (const auto& [name, value] : request.headers) headers += name + ": " + value + "\r\n";
  const std::wstring wide_headers = widen(headers);
  if (!WinHttpSendRequest(req.get(), wide_headers.c_str(), static_cast<DWORD>(wide_headers.size()), request.body.data(),
                          static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
    return failed(target.secure ? "tls handshake with " + target.host_text : "send");
  }
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return failed("read header");
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("read header");
  }
  if (!send({Event::Kind::Status, static_cast<int>(status), {}})) return;
  char chunk[4096];
  for (;;) {
    // What has arrived, as soon as it has: a read of a whole buffer would hold a streamed reply's first
    // words until the buffer fills. (Wine 8 still holds a chunk's last bytes until the next chunk begins.)
    DWORD available = 0, got = 0;
    if (!WinHttpQueryDataAvailable(req.get(), &available)) return failed("read body");
    if (available == 0) break;
    if (!WinHttpReadData(req.get(), chunk, std::min<DWORD>(available, sizeof chunk), &got)) return failed("read body");
    if (got == 0) break;
    if (!send({Event::Kind::Body, 0, std::string(chunk, got)})) return;
  }
  send({Event::Kind::End, 0, {}});
}

}  // namespace

struct HttpClient::Platform {
  // Shared with the threads of requests still under way, which may outlive the server.
  std::shared_ptr<void> session;
};

HttpClient::HttpClient() : platform_(std::make_unique<Platform>()) {
  // The system's proxy settings, as the browser uses them; Windows before 8.1 lacks the automatic kind.
  for (DWORD access : {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}) {
    if (HINTERNET h = WinHttpOpen(L"vocaro-coach", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
      platform_->session = std::shared_ptr<void>(h, [](void* p) { WinHttpCloseHandle(p); });
      break;
    }
  }
}

HttpClient::~HttpClient() = default;

net::awaitable<Expected<HttpReply>> http_post(HttpClient& client, HttpPost request, BodySink on_body) {
  auto url = boost::urls::parse_uri(request.url);
  if (!url) co_return fail("bad url: " + url.error().message());
  const bool secure = url->scheme() == "https";
  if (!secure && url->scheme() != "http") co_return fail("bad url: scheme must be http or https");
  if (!client.platform().session) co_return fail("connect: WinHTTP is not available");
  Target target;
  target.secure = secure;
  target.host_text = url->host();
  target.host = widen(target.host_text);
  target.port = static_cast<INTERNET_PORT>(url->has_port() ? url->port_number() : (secure ? 443 : 80));
  std::string path = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) path += "?" + std::string(url->encoded_query());
  target.path = widen(path);

  auto channel = std::make_shared<Channel>(co_await net::this_coro::executor, 8);
  // A reply left unread closes the channel, which ends the request's thread at its next piece.
  struct Closer {
    std::shared_ptr<Channel> channel;
    ~Closer() { channel->close(); }
  } closer{channel};
  std::thread(exchange, client.platform().session, channel, std::move(target), std::move(request)).detach();

  HttpReply reply;
  bool success = false;
  for (;;) {
    auto [ec, event] = co_await channel->async_receive(net::as_tuple(net::use_awaitable));
    if (ec) co_return fail("read body: " + ec.message());
    switch (event.kind) {
      case Event::Kind::Failed: co_return fail(event.text);
      case Event::Kind::End: co_return reply;
      case Event::Kind::Status:
        reply.status = event.status;
        success = reply.status >= 200 && reply.status < 300;
        break;
      case Event::Kind::Body:
        if (success) {
          if (!co_await on_body(event.text)) co_return reply;
        } else if (reply.error_body.size() < 2048) {
          reply.error_body.append(event.text, 0, 2048 - reply.error_body.size());
        }
        break;
    }
  }
}

}  // namespace vocaro::services
