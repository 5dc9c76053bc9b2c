// The WinHTTP driver: opens each connection with WinHTTP's WebSocket API, so name lookup, proxies and
// TLS (with the system's certificate and host-name checks) are the operating system's, and performs
// the stream machine's writes and reads on it.
//
// WinHTTP runs asynchronously here: its completions arrive on its own threads and are posted to the
// stream's executor, where everything else happens. WinHTTP's WebSocket API cannot send pings and does
// not show pongs, so the machine judges silence by what the service answers to audio.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/win/win_text.hpp"
#include "speech/connection.hpp"
#include "speech/stream_address.hpp"

namespace vocaro {
namespace {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How far opening got, by WinHTTP's progress notifications; names the step of a failure or time-out.
enum class Step { resolve = 0, connect = 1, tls_handshake = 2, websocket_handshake = 3 };

const char* step_name(Step step) {
  switch (step) {
    case Step::resolve: return "resolve";
    case Step::connect: return "connect";
    case Step::tls_handshake: return "tls handshake";
    case Step::websocket_handshake: return "websocket handshake";
  }
  return "connect";
}

std::string secure_failure_text(DWORD flags) {
  std::string text;
  auto add = [&](DWORD flag, const char* what) {
    if (!(flags & flag)) return;
    if (!text.empty()) text += ", ";
    text += what;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate issued by an untrusted authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate issued for another host");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error");
  return text;
}

// WinHTTP's own codes have no system message; the common ones are named here.
std::string describe(DWORD code, DWORD secure_flags = 0) {
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "host not found"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection was reset or closed"; break;
    case ERROR_WINHTTP_TIMEOUT: text = "timed out"; break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "certificate check failed";
      if (secure_flags) text += " (" + secure_failure_text(secure_flags) + ")";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "invalid answer from the server"; break;
    // Wine gives this for every refused certificate, with no flags to say why.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "secure channel error"; break;
    case ERROR_WINHTTP_OPERATION_CANCELLED: text = "cancelled"; break;
    default:
      if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        text = "WinHTTP error";
      } else {
        return win::error_text(code);
      }
  }
  return text + " (" + std::to_string(code) + ")";
}

bool is_tls_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return true;
    default: return false;
  }
}

// What a WinHTTP callback reports, carried to the stream's executor.
struct Note {
  enum class Kind { headers, request_error, read, write, socket_error };
  Kind kind;
  DWORD error = 0;  // request_error, socket_error
  DWORD bytes = 0;  // read
  WINHTTP_WEB_SOCKET_BUFFER_TYPE buffer_type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;  // read
  WINHTTP_WEB_SOCKET_OPERATION operation = WINHTTP_WEB_SOCKET_SEND_OPERATION;                  // socket_error
};

// One connection's WinHTTP handles and the memory WinHTTP works in. It stays alive until WinHTTP has
// closed every handle, since completions may come after the stream has let go of the connection.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(asio::any_io_executor executor) : executor_(std::move(executor)), buffer_(64 * 1024) {}

  // Executor only. Where notes go from now on.
  void listen(std::function<void(const Note&)> handler) { handler_ = std::move(handler); }

  // Executor only. Creates the handles and starts the upgrade request; false with the error code when
  // WinHTTP refuses at once.
  DWORD open(const StreamEndpoint& endpoint, std::string_view token) {
    tls_ = endpoint.tls;
    HINTERNET session = WinHttpOpen(L"Vocaro", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // Systems before Windows 8.1 know only the configured proxy.
    if (!session) {
      session = WinHttpOpen(L"Vocaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (!session) return GetLastError();
    adopt(session_, session);
    // The stream's own limits (connect, write, silence) govern; WinHTTP's would cut a quiet receive.
    WinHttpSetTimeouts(session, 0, 0, 0, 0);
    if (WinHttpSetStatusCallback(session, &Channel::on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return GetLastError();
    }
    unsigned long port = std::stoul(endpoint.port);
    if (port == 0 || port > 65535) return ERROR_WINHTTP_INVALID_URL;
    HINTERNET connect = WinHttpConnect(session, win::widen(endpoint.host).c_str(), static_cast<INTERNET_PORT>(port), 0);
    if (!connect) return GetLastError();
    adopt(connect_, connect);
    HINTERNET request =
        WinHttpOpenRequest(connect, L"GET", win::widen(endpoint.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, endpoint.tls ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return GetLastError();
    adopt(request_, request);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) return GetLastError();
    std::wstring header = L"Authorization: Bearer " + win::widen(token);
    auto context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSendRequest(request, header.c_str(), static_cast<DWORD>(header.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                            context)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  // Executor only, after the headers have come: the HTTP status, 0 when it cannot be read.
  DWORD status_code() const {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_.load(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return 0;
    }
    return status;
  }

  // Executor only. Turns the answered request into the WebSocket; the request handle is done with.
  DWORD complete_upgrade() {
    HINTERNET socket = WinHttpWebSocketCompleteUpgrade(request_.load(), reinterpret_cast<DWORD_PTR>(this));
    if (!socket) return GetLastError();
    adopt(socket_, socket);
    close(request_);
    return ERROR_SUCCESS;
  }

  // Executor only; one receive at a time. The bytes land in buffer().
  DWORD receive() {
    return WinHttpWebSocketReceive(socket_.load(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                                   nullptr);
  }
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }

  // Executor only; one send at a time. WinHTTP reads the payload until the write completes.
  DWORD send(bool binary, std::shared_ptr<const std::string> payload) {
    writing_ = std::move(payload);
    auto type = binary ? WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
    return WinHttpWebSocketSend(socket_.load(), type, const_cast<char*>(writing_->data()),
                                static_cast<DWORD>(writing_->size()));
  }

  // Any thread. Closes every handle: pending operations are cancelled and nothing more is sent. Later
  // completions are not posted: the executor may be gone by then (the process is ending). The handles
  // are closed on a thread of their own: closing a request whose send is still waiting for the
  // service's answer can block (seen under Wine), and the stream must not wait for that.
  void close_all() {
    {
      // Once this returns no note is on its way: the stream and its executor may end right after.
      std::lock_guard lock(post_mutex_);
      closed_.store(true);
    }
    std::vector<HINTERNET> handles;
    for (auto* slot : {&socket_, &request_, &connect_, &session_}) {
      if (HINTERNET handle = slot->exchange(nullptr)) handles.push_back(handle);
    }
    if (handles.empty()) return;
    std::thread([handles] {
      for (HINTERNET handle : handles) WinHttpCloseHandle(handle);
    }).detach();
  }

  Step step() const { return static_cast<Step>(step_.load()); }
  DWORD secure_flags() const { return secure_flags_.load(); }

 private:
  void adopt(std::atomic<HINTERNET>& slot, HINTERNET handle) {
    // The first handle makes WinHTTP an owner of this object until its last handle has closed.
    if (open_handles_.fetch_add(1) == 0) self_ = shared_from_this();
    slot.store(handle);
    auto context = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  }

  static void close(std::atomic<HINTERNET>& slot) {
    if (HINTERNET handle = slot.exchange(nullptr)) WinHttpCloseHandle(handle);
  }

  void advance(Step step) {
    int value = static_cast<int>(step);
    int seen = step_.load();
    while (seen < value && !step_.compare_exchange_weak(seen, value)) {
    }
  }

  void post(Note note) {
    std::lock_guard lock(post_mutex_);
    if (closed_.load()) return;
    asio::post(executor_, [self = shared_from_this(), note] {
      if (self->handler_) self->handler_(note);
    });
  }

  // WinHTTP's threads.
  static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* self = reinterpret_cast<Channel*>(context);
    if (!self) return;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME: self->advance(Step::resolve); break;
      case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: self->advance(Step::connect); break;
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        self->advance(self->tls_ ? Step::tls_handshake : Step::websocket_handshake);
        break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: self->advance(Step::websocket_handshake); break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) self->secure_flags_.fetch_or(*static_cast<DWORD*>(info));
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        self->advance(Step::websocket_handshake);
        if (!WinHttpReceiveResponse(handle, nullptr)) {
          self->post({Note::Kind::request_error, GetLastError()});
        }
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: self->post({Note::Kind::headers}); break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (handle != self->socket_.load()) {
          auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
          self->post({Note::Kind::request_error, result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR});
        } else {
          auto* result = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
          Note note{Note::Kind::socket_error, result ? result->AsyncResult.dwError : ERROR_WINHTTP_INTERNAL_ERROR};
          if (result) note.operation = result->Operation;
          self->post(note);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (handle == self->socket_.load() && info) {
          auto* result = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
          Note note{Note::Kind::read};
          note.bytes = result->dwBytesTransferred;
          note.buffer_type = result->eBufferType;
          self->post(note);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        if (handle == self->socket_.load()) self->post({Note::Kind::write});
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The last callback on a handle: once every handle has had it, WinHTTP is done with this object.
        if (self->open_handles_.fetch_sub(1) == 1) {
          std::shared_ptr<Channel> owner = std::move(self->self_);
        }
        break;
      default: break;
    }
  }

  asio::any_io_executor executor_;
  std::function<void(const Note&)> handler_;  // executor only
  std::vector<std::uint8_t> buffer_;
  std::shared_ptr<const std::string> writing_;
  bool tls_ = false;
  std::atomic<HINTERNET> session_{nullptr};
  std::atomic<HINTERNET> connect_{nullptr};
  std::atomic<HINTERNET> request_{nullptr};
  std::atomic<HINTERNET> socket_{nullptr};
  std::atomic<int> open_handles_{0};
  std::mutex post_mutex_;  // a WinHTTP thread posting a note against close_all
  std::atomic<bool> closed_{false};
  std::shared_ptr<Channel> self_;  // while WinHTTP holds handles
  std::atomic<int> step_{static_cast<int>(Step::resolve)};
  std::atomic<DWORD> secure_flags_{0};
};

// One open WebSocket performing the machine's I/O. Every note checks `over_` first: once the
// connection is dropped, late completions (the cancelled receive and send) have nothing to report.
class WinHttpLink final : public Link, public std::enable_shared_from_this<WinHttpLink> {
 public:
  WinHttpLink(asio::any_io_executor executor, std::shared_ptr<Channel> channel, std::weak_ptr<StreamCore> core)
      : executor_(std::move(executor)), channel_(std::move(channel)), core_(std::move(core)) {}

  void start_reading() override {
    channel_->listen([weak = weak_from_this()](const Note& note) {
      if (auto self = weak.lock()) self->on_note(note);
    });
    read();
  }

  void send(bool binary, std::shared_ptr<const std::string> payload) override {
    if (DWORD error = channel_->send(binary, std::move(payload))) report(stream::WriteFailed{describe(error)});
  }

  void ping() override {
    // Not offered by WinHTTP (the machine does not ask for it here); nothing to wait for.
    asio::post(executor_, [self = shared_from_this()] { self->report(stream::WriteDone{}); });
  }

  void drop() override {
    if (over_) return;
    over_ = true;
    channel_->listen({});
    channel_->close_all();
  }

 private:
  void read() {
    if (DWORD error = channel_->receive()) report(stream::ReceiveFailed{describe(error)});
  }

  void on_note(const Note& note) {
    if (over_) return;
    switch (note.kind) {
      case Note::Kind::read: on_read(note); break;
      case Note::Kind::write: report(stream::WriteDone{}); break;
      case Note::Kind::socket_error:
        if (note.operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) {
          report(stream::WriteFailed{describe(note.error)});
        } else {
          report(stream::ReceiveFailed{describe(note.error)});
        }
        break;
      default: break;
    }
  }

  void on_read(const Note& note) {
    const auto& buffer = channel_->buffer();
    auto bytes = std::min<std::size_t>(note.bytes, buffer.size());
    switch (note.buffer_type) {
      case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE: report(stream::ServiceClosed{}); return;
      case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
        message_.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes));
        break;
      case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE: {
        message_.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes));
        std::string text = std::move(message_);
        message_.clear();
        report(stream::MessageReceived{std::move(text)});
        break;
      }
      default:  // binary: not for the stream, but proof the service is there
        message_.clear();
        if (note.buffer_type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) report(stream::Pong{});
        break;
    }
    if (!over_) read();
  }

  void report(stream::Event event) {
    if (over_) return;
    if (auto core = core_.lock()) core->feed(std::move(event));
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Channel> channel_;
  std::weak_ptr<StreamCore> core_;
  std::string message_;  // a text message arriving in fragments
  bool over_ = false;
};

}  // namespace

const bool driver_can_ping = false;

asio::awaitable<ConnectionResult> StreamCore::run_connection(std::string_view address, std::string_view token) {
  auto endpoint = connection_target(address, token);
  if (!endpoint) co_return ConnectionResult{ConnectionOutcome::failure(endpoint.error()), {}};

  auto channel = std::make_shared<Channel>(executor_);
  // Until the link takes it over: also when an abort unwinds this coroutine.
  struct Closer {
    std::shared_ptr<Channel> channel;
    ~Closer() {
      if (!channel) return;
      channel->listen({});
      channel->close_all();
    }
  } closer{channel};

  // The opening's progress, filled by notes and the connect limit; `wake` is cancelled at each change.
  struct Opening {
    explicit Opening(const asio::any_io_executor& executor) : wake(executor), limit(executor) {
      wake.expires_at(std::chrono::steady_clock::time_point::max());
    }
    asio::steady_timer wake;
    asio::steady_timer limit;
    bool answered = false;
    bool expired = false;
    DWORD error = 0;
  };
  auto opening = std::make_shared<Opening>(executor_);
  channel->listen([opening](const Note& note) {
    if (note.kind == Note::Kind::headers) {
      opening->answered = true;
    } else if (note.kind == Note::Kind::request_error && !opening->error) {
      opening->error = note.error ? note.error : ERROR_WINHTTP_INTERNAL_ERROR;
    }
    opening->wake.cancel();
  });
  opening->limit.expires_after(options_.connect_limit);
  opening->limit.async_wait([opening, channel](boost::system::error_code ec) {
    if (ec || opening->answered || opening->error) return;
    opening->expired = true;
    channel->close_all();
    opening->wake.cancel();
  });
  struct LimitGuard {
    std::shared_ptr<Opening> opening;
    ~LimitGuard() { opening->limit.cancel(); }
  } limit_guard{opening};

  auto failed = [&](DWORD error) {
    Step step = channel->step();
    if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED) step = Step::resolve;
    if (error == ERROR_WINHTTP_CANNOT_CONNECT) step = Step::connect;
    if (is_tls_error(error)) step = Step::tls_handshake;
    return ConnectionResult{
        ConnectionOutcome::failure(std::string(step_name(step)) + ": " + describe(error, channel->secure_flags())), {}};
  };

  if (DWORD error = channel->open(*endpoint, token)) co_return failed(error);
  while (!opening->answered && !opening->error && !opening->expired) {
    co_await opening->wake.async_wait(use_tuple);
    co_await throw_if_aborted();
  }
  if (opening->expired) {
    co_return ConnectionResult{
        ConnectionOutcome::failure(std::string(step_name(channel->step())) + ": timed out after " +
                                   compact_duration(options_.connect_limit)),
        {}};
  }
  if (opening->error) co_return failed(opening->error);
  DWORD status = channel->status_code();
  if (status != 101) {
    co_return ConnectionResult{
        ConnectionOutcome::failure("websocket handshake: refused by the service (HTTP " + std::to_string(status) + ")"),
        {}};
  }
  if (DWORD error = channel->complete_upgrade()) co_return failed(error);
  channel->listen({});
  closer.channel.reset();  // the link owns the connection from here
  co_return co_await stream_on(std::make_shared<WinHttpLink>(executor_, channel, weak_from_this()));
}

}  // namespace vocaro
