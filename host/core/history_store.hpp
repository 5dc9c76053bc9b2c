#pragma once
// Finished calls on disk: one pretty JSON file per record in the "history" folder of the application
// data directory. The directory listing is the store; nothing is cached between commands.

#include <cstdint>
#include <filesystem>
#include <functional>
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

  explicit HistoryStore(DataDirResolver app_data_dir, TempTag temp_tag = random_temp_tag);

  // Main thread only (commands run one at a time there). Each answers its result or one error text.
  // A save writes a temporary file of its own and renames it over the record, so two writers of one
  // record (another host on the same folder) each leave a whole record.
  CommandResult save(const Json& record);
  CommandResult list();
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
};

// 1–128 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_call_id(std::string_view id);

// The record's `startedAt` as a signed 64-bit integer; 0 when absent, not a whole number written
// without fraction or exponent, or out of range.
std::int64_t listing_key(const Json& record);

// The exact bytes of a record file: two-space indentation, members sorted, no final newline.
std::string serialize_record(const Json& record);

}  // namespace vocaro
