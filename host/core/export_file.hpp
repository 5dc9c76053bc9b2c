#pragma once
// export_file: a text the page made (a CSV of calls) written where the user chooses, whole or not at all.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/expected.hpp"

namespace vocaro {

// Where an export goes: the platform's save dialog, or a fixed folder for tests and the scripted demo.
class ExportTarget {
 public:
  // The path, nullopt when the user cancelled, or why no dialog could be shown.
  using Chosen = std::function<void(Expected<std::optional<std::filesystem::path>>)>;
  virtual ~ExportTarget() = default;
  // Main thread. Asks for the file to write, proposing `suggested_name`; `chosen` is called once on the
  // main thread.
  virtual void choose(const std::string& suggested_name, Chosen chosen) = 0;
};

// Writes into one folder without asking, under the suggested name made safe for a file name.
class FolderExportTarget final : public ExportTarget {
 public:
  explicit FolderExportTarget(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void choose(const std::string& suggested_name, Chosen chosen) override;

 private:
  std::filesystem::path dir_;
};

// The last part of `suggested` with characters no file system accepts replaced by "_"; "export.csv" when
// nothing is left.
std::string safe_file_name(std::string_view suggested);

// Any thread. Writes `contents` to a temporary file beside `path` and renames it over `path`.
Status write_export(const std::filesystem::path& path, std::string_view contents);

// Main thread only, once at start. `target` must outlive the bridge.
void register_export_command(Bridge& bridge, ExportTarget& target);

}  // namespace vocaro
