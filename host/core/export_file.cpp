/*
 * Answers the page's export_file command by carrying a text from the arguments to a file the
 * target picks. Both arguments are decoded first, so a malformed call fails before the target is
 * asked for a path. The chosen path then goes to write_export, and each outcome, cancelling
 * included, ends in one call of `done`.
 */
#include "core/export_file.hpp"

#include <algorithm>
#include <memory>

#include "core/command_args.hpp"
#include "core/durable_file.hpp"
#include "core/history_store.hpp"

namespace vocaro {
namespace fs = std::filesystem;

std::string safe_file_name(std::string_view suggested) {
  // Only the last part: a suggestion never picks the folder.
  const auto slash = suggested.find_last_of("/\\");
  // With "calls/May:1?.csv. " this leaves "May:1?.csv. ", and the steps below turn that into
  // "May_1_.csv".
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const bool bad =
        static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    name += bad ? '_' : c;
  }
  // Windows drops trailing dots and blanks; a name of only dots would name a folder.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return "export.csv";
  return name;
}

void FolderExportTarget::choose(const std::string& suggested_name, Chosen chosen) {
  chosen(std::optional<fs::path>(dir_ / fs::u8path(safe_file_name(suggested_name))));
}

Status write_export(const fs::path& path, std::string_view contents) {
  fs::path tmp = path;
  // Staying in the target's folder keeps the rename within one file system; the random tag keeps
  // two exports to one path from sharing a temporary file.
  tmp += "." + HistoryStore::random_temp_tag() + ".tmp";
  if (auto written = durable::write_new_file(tmp, contents); !written) return written;
  if (auto moved = durable::replace(tmp, path); !moved) {
    (void)durable::remove_file(tmp);
    return moved;
  }
  return ok_status();
}

void register_export_command(Bridge& bridge, ExportTarget& target) {
  bridge.add_async("export_file", [&target](const Json& a, CommandDone done) {
    args::Decoder d("export_file", a);
    auto name = d.string("suggestedName");
    if (!name) return done(std::move(name).take_error());
    auto contents = d.string("contents");
    if (!contents) return done(std::move(contents).take_error());
    // std::function needs a copyable callback, so the text is shared: copying the callback doesn't
    // copy a large export.
    auto text = std::make_shared<std::string>(std::move(*contents));
    target.choose(*name, [text, done = std::move(done)](Expected<std::optional<fs::path>> chosen) {
      if (!chosen) return done(fail("couldn't write export: " + chosen.error()));
      const std::optional<fs::path>& path = *chosen;
      // Cancelling is an answer, not an error.
      if (!path) return done(RawJson{R"({"saved":false})"});
      if (auto written = write_export(*path, *text); !written) {
        return done(fail("couldn't write export: " + written.error()));
      }
      // u8string yields char8_t, which a Json string doesn't take, so the bytes are copied into a
      // plain string.
      const auto shown = path->u8string();
      Json answer{{"saved", true}, {"path", std::string(shown.begin(), shown.end())}};
      done(to_raw(answer));
    });
  });
}

}  // namespace vocaro
