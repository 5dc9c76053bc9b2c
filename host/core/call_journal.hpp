#pragma once
// The live call kept on disk as it goes, so a crash or a power cut loses nothing committed: one file per
// call in the "journal" folder of the application data directory, one JSON line per entry, each flushed
// to the device before the command answers. A call's file goes once its record is saved or the user
// throws the call away; a file still there at the next start is a call that ended unexpectedly.
//
// Lines: {"call":id,"start":{"startedAt":ms,"owner":text|null}} first, then {"call":id,"n":i,"turn":{…}}
// or {"call":id,"n":i,"cue":{…}}. The entry at position `n` replaces an earlier one there (a cue revised).

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/json.hpp"

namespace vocaro {

// One journal line longer than this is refused: a turn or a cue is a few hundred bytes.
inline constexpr std::size_t kMaxJournalEntryBytes = 256 * 1024;

enum class JournalEntryKind { turn, cue };

class CallJournal {
 public:
  using DataDirResolver = std::function<Expected<std::filesystem::path>()>;

  explicit CallJournal(DataDirResolver app_data_dir);

  // Main thread only, like every command. Each answers null or one error text.
  // Creates the call's journal with its first line; fails when that call already has one.
  CommandResult open(std::string_view id, std::int64_t started_at, const std::optional<std::string>& owner);
  // Appends one committed turn or cue at position `n` of its list.
  CommandResult append(std::string_view id, JournalEntryKind kind, std::int64_t n, const Json& entry);
  // Removes the call's journal; none there is not an error.
  CommandResult discard(std::string_view id);

  // The oldest journal this process did not open, as {"id","startedAt","owner","turns":[…],"cues":[…]},
  // or null. Lines that do not parse (a torn last one, a bad one), that nest too deep or that belong to
  // another call are skipped; a journal whose first line is gone holds nothing and is removed.
  CommandResult recovered();

 private:
  Expected<std::filesystem::path> journal_dir() const;
  Expected<std::filesystem::path> journal_path(std::string_view id) const;

  DataDirResolver app_data_dir_;
  std::set<std::string, std::less<>> opened_;  // calls of this process: live, never "recovered"
};

}  // namespace vocaro
