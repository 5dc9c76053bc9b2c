#pragma once
// The host's side of the bridge script, the same for every window shell: which page may drive the host,
// how a message becomes a command and its outcome a reply, and how an event reaches the page.

#include <functional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/json.hpp"
#include "shell/reply_bodies.hpp"

namespace vocaro {

// Where the app's page comes from: the shell's asset origin, or a development server when one is set.
class AppOrigin {
 public:
  // `asset_origin` is "scheme://host" without a trailing slash; `dev_url` is the development server's
  // page address, or empty for the embedded page.
  AppOrigin(std::string asset_origin, std::string dev_url);

  // The address the window opens.
  std::string start_url() const;
  // Whether `uri` is a page of the app. Another origin that merely starts with the same text is not.
  bool owns(std::string_view uri) const;
  // Whether `uri` is a page the shell serves itself (not the development server's).
  bool embeds(std::string_view uri) const;

 private:
  std::string asset_origin_;
  std::string dev_url_;
  std::string dev_origin_;  // empty without a development server
};

// Where large results wait for the page to fetch them, for a shell that serves ReplyBodies on its scheme.
struct ReplyShelf {
  ReplyBodies& bodies;
  std::string address;  // what a body's name is appended to: the asset origin and kReplyBodyPath
};

// Main thread only. Serves one message of the bridge script sent by the page at `sender` (the address
// of the document that sent it, as the web view reports it). Commands are answered only for the app's
// own pages. `answer` receives the reply text the bridge script reads, exactly once, on the main thread.
// With a `shelf` (which must outlive the answer), large results are kept there.
void serve_bridge_message(const Bridge& bridge, const AppOrigin& app, std::string_view sender, std::string_view text,
                          std::function<void(std::string reply)> answer, ReplyShelf* shelf = nullptr);

// The reply the bridge script reads: {"id", "ok", "value"} or {"id", "ok", "error"}, in ASCII (a script
// engine then holds it at one byte per character). `id` is the message's own id, echoed when it is a number.
// With a `shelf`, a result of ReplyBodies::kMinSize or more is kept there and the reply is {"id", "ok",
// "body"}, "body" the address the page fetches the value from.
std::string bridge_reply(const Json& id, const CommandResult& result, ReplyShelf* shelf = nullptr);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const std::string& payload_json);

}  // namespace vocaro
