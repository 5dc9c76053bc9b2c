#include "shell/bridge_messages.hpp"

#include <utility>

#include "core/json_ascii.hpp"
#include "core/json_depth.hpp"

namespace vocaro {
namespace {

// "scheme://authority" of an absolute URL; the URL itself when it has no path.
std::string origin_of(const std::string& url) {
  const auto authority = url.find("//");
  if (authority == std::string::npos) return {};
  return url.substr(0, url.find('/', authority + 2));
}

bool under(std::string_view uri, const std::string& origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  // The origin must end where the URI's authority ends: "http://a.localhost.evil" is not "http://a.localhost".
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

AppOrigin::AppOrigin(std::string asset_origin, std::string dev_url)
    : asset_origin_(std::move(asset_origin)), dev_url_(std::move(dev_url)), dev_origin_(origin_of(dev_url_)) {}

std::string AppOrigin::start_url() const { return dev_url_.empty() ? asset_origin_ + "/index.html" : dev_url_; }

bool AppOrigin::embeds(std::string_view uri) const { return under(uri, asset_origin_); }

bool AppOrigin::owns(std::string_view uri) const {
  if (under(uri, asset_origin_)) return true;
  return !dev_url_.empty() && under(uri, dev_origin_);
}

std::string bridge_reply(const Json& id, const CommandResult& result, ReplyShelf* shelf) {
  std::string out;
  out.reserve((result.ok() ? result->text.size() : result.error().size()) + 48);
  out += '{';
  if (id.is_number_integer()) {
    out += R"("id":)";
    out += id.dump();
    out += ',';
  }
  if (result.ok() && shelf && result->text.size() >= ReplyBodies::kMinSize) {
    std::string body;
    append_ascii_json(result->text, body);
    out += R"("ok":true,"body":)";
    out += Json(shelf->address + shelf->bodies.put(std::move(body))).dump();
  } else if (result.ok()) {
    out += R"("ok":true,"value":)";
    append_ascii_json(result->text, out);
  } else {
    // An error may carry an operating-system text that is not UTF-8; it is sent with replacement characters.
    out += R"("ok":false,"error":)";
    out += Json(result.error()).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

void serve_bridge_message(const Bridge& bridge, const AppOrigin& app, std::string_view sender, std::string_view text,
                          std::function<void(std::string reply)> answer, ReplyShelf* shelf) {
  // Parts nested past the host's limit are marked, so a command that takes them refuses them by name.
  Json message = parse_json(text, DeepParts::Mark);
  Json id = message.is_object() ? message.value("id", Json()) : Json();
  auto reply = [id, answer = std::move(answer), shelf](const CommandResult& result) {
    answer(bridge_reply(id, result, shelf));
  };
  // Only the app's own page may drive the host.
  if (!app.owns(sender)) return reply(fail("commands are only served to the app's own page"));
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    return reply(fail("bridge message has no command name"));
  }
  Json args = message.value("args", Json());
  bridge.invoke(message["name"].get<std::string>(), args, reply);
}

std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.__vocaroDispatch && window.__vocaroDispatch(" + Json(event).dump() + "," +
         Json(payload_json).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

}  // namespace vocaro
