#pragma once
// Finished calls on disk: one pretty JSON file per record in the "history" folder of the application
// data directory. The directory listing is the store; nothing is cached between commands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/bridge.hpp"
#include "core/json.hpp"

namespace vocaro {

class HistoryStore {
 public:
  using DataDirResolver = std::function<Expected<std::filesystem::path>()>;

  explicit HistoryStore(DataDirResolver app_data_dir);

  // Main thread only (commands run one at a time there). Each answers its result or one error text.
  CommandResult save(const Json& record);
  CommandResult list();
  CommandResult remove(std::string_view id);
  CommandResult clear();

 private:
  Expected<std::filesystem::path> history_dir() const;
  Expected<std::filesystem::path> record_path(std::string_view id) const;

  DataDirResolver app_data_dir_;
};

// 1–128 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_call_id(std::string_view id);

// The record's `startedAt` as a signed 64-bit integer; 0 when absent, not a whole number written
// without fraction or exponent, or out of range.
std::int64_t listing_key(const Json& record);

// The exact bytes of a record file: two-space indentation, members sorted, no final newline.
std::string serialize_record(const Json& record);

}  // namespace vocaro
