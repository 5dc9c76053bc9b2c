#pragma once
// Finished calls on disk: one pretty JSON file per record in the "history" folder of the application
// data directory. The directory listing is the store; nothing is cached between commands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/json.hpp"

namespace vocaro {

// Record files larger than this are refused by save and skipped by listing without being read: a long
// call's record is a few hundred kilobytes.
inline constexpr std::uintmax_t kMaxRecordBytes = 16 * 1024 * 1024;

class HistoryStore {
 public:
  using DataDirResolver = std::function<Expected<std::filesystem::path>()>;
  // The part of a temporary file's name that keeps it apart from every other write's.
  using TempTag = std::function<std::string()>;

  // Told the id of a record file that was written or removed, or "" when the folder was cleared.
  using ChangeListener = std::function<void(std::string_view id)>;

  explicit HistoryStore(DataDirResolver app_data_dir, TempTag temp_tag = random_temp_tag);

  // Main thread, before the commands run. Called on the main thread after each change the store made.
  void on_change(ChangeListener listener) { on_change_ = std::move(listener); }

  // Main thread only (commands run one at a time there). Each answers its result or one error text.
  // A save writes a temporary file of its own and renames it over the record, so two writers of one
  // record (another host on the same folder) each leave a whole record.
  CommandResult save(const Json& record);
  CommandResult list();
  // The record whose `id` is `id`, as list() gives it, read from "{file}.json" (by default "{id}.json", the
  // name save() gives it): "invalid call id", or "call not found" when the file is missing, does not
  // parse, or holds no object with that `id`.
  CommandResult read(std::string_view id, std::optional<std::string_view> file = std::nullopt);
  CommandResult remove(std::string_view id);
  CommandResult clear();

  // Removes the temporary files that saves cut short by a crash left. Only by the process holding the data
  // folder, once it does (another copy's save may be under way otherwise). Answers how many went.
  std::size_t remove_stale_temp_files();

  static std::string random_temp_tag();

 private:
  Expected<std::filesystem::path> history_dir() const;
  Expected<std::filesystem::path> record_path(std::string_view id) const;

  DataDirResolver app_data_dir_;
  TempTag temp_tag_;
  ChangeListener on_change_;
};

// 1–128 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_call_id(std::string_view id);

// The record's `startedAt` as a signed 64-bit integer; 0 when absent, not a whole number written
// without fraction or exponent, or out of range.
std::int64_t listing_key(const Json& record);

// Any thread. Reads a record file whole into `out` (a buffer reused from the last file). False for
// anything that cannot be read as a file, folders included, and for files over kMaxRecordBytes.
bool read_record_file(const std::filesystem::path& path, std::string& out);

// Any thread. Appends a record file's text to `out` as list() answers it (compact, members sorted) and
// answers its listing key; nullopt (and `out` unchanged) when the text is not JSON or nests too deep.
std::optional<std::int64_t> compact_record(std::string_view text, std::string& out);

// The exact bytes of a record file: two-space indentation, members sorted, no final newline.
std::string serialize_record(const Json& record);

}  // namespace vocaro
