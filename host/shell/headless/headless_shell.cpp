#include "shell/headless/headless_shell.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/export_file.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"

namespace vocaro {
namespace {

// `id_json` and the success text are spliced in as they are, so both must already be JSON; the
// error text alone is encoded here.
std::string reply(const std::string& id_json, const CommandResult& result) {
  if (result.ok()) return R"({"id":)" + id_json + R"(,"ok":true,"value":)" + result->text + "}";
  // An error may carry an operating-system text that is not UTF-8; it is sent with replacement characters.
  return R"({"id":)" + id_json + R"(,"ok":false,"error":)" +
         Json(result.error()).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

bool blank(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

void HeadlessShell::handle_line(const Bridge& bridge, const std::string& line,
                                const std::function<void(std::string)>& reply_with) {
  // Parts nested past the host's limit are marked, so a command that takes them refuses them by name.
  Json request = parse_json(line, DeepParts::Mark);
  if (request.is_discarded()) return reply_with(reply("null", fail("request is not valid JSON")));
  if (!request.is_object()) return reply_with(reply("null", fail("request is not a JSON object")));
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return reply_with(reply("null", fail("request has no string `cmd`")));
  }
  auto id = request.find("id");
  // The id becomes text now because the reply may be built after `request` is gone. A missing id,
  // or one nested past the limit, is answered as null.
  std::string id_json = id == request.end() || !within_depth_limit(*id) ? "null" : id->dump();
  auto args = request.find("args");
  bridge.invoke(cmd->get_ref<const std::string&>(), args == request.end() ? Json() : *args,
                [id_json, reply_with](CommandResult result) { reply_with(reply(id_json, result)); });
}

int HeadlessShell::run(Bridge& bridge) {
  // No dialog to ask with: exports go to VOCARO_EXPORT_DIR, or the working folder.
  const char* export_dir = std::getenv("VOCARO_EXPORT_DIR");
  std::error_code ec;
  FolderExportTarget exports(export_dir && *export_dir ? std::filesystem::path(export_dir)
                                                       : std::filesystem::current_path(ec));
  if (!bridge.has("export_file")) register_export_command(bridge, exports);
  std::string line;
  auto settle = [this](std::string text) {
    write_line(text);
    std::lock_guard lock(pending_mutex_);
    --pending_;
    settled_.notify_all();
  };
  while (std::getline(in_, line)) {
    if (blank(line)) continue;
    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
    }
    handle_line(bridge, line, settle);
  }
  // Asynchronous commands still at work answer before the host goes away.
  std::unique_lock lock(pending_mutex_);
  settled_.wait(lock, [this] { return pending_ == 0; });
  return 0;
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) noexcept {
  // dump throws on an event name that is not UTF-8; the event is then dropped, since an exception
  // leaving a noexcept function ends the process.
  try {
    write_line(R"({"event":)" + Json(std::string(event)).dump() + R"(,"payload":)" + payload_json + "}");
  } catch (...) {
  }
}

void HeadlessShell::write_line(const std::string& line) noexcept {
  std::lock_guard lock(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace vocaro
