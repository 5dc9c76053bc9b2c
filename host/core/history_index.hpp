#pragma once
// A derived index of the call-history folder in one SQLite file beside it ("history-index.db" in the
// data folder, owner-only): a summary row per record file and a full-text table over each record's
// transcript, cues, note, contact and business. The record files stay the truth: the index is
// reconciled with the folder at start and before each listing of summaries (size and modification time
// of every file), refreshed after each save or delete, and rebuilt from the files when it is missing or
// unreadable. All of its work runs on one worker thread, "vo-history-idx", in the order it was asked
// for; answers go back through `post_to_main`.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/bridge.hpp"
#include "core/expected.hpp"

namespace vocaro {

inline constexpr int kDefaultSearchLimit = 200;
inline constexpr int kMaxSearchLimit = 1000;

// What one reconcile found and did.
struct ReconcileStats {
  std::size_t files = 0;    // record files in the folder
  std::size_t added = 0;    // files the index did not know
  std::size_t changed = 0;  // files whose size or time differed
  std::size_t removed = 0;  // index rows whose file had gone
  std::size_t skipped = 0;  // files without a summary: unreadable, not JSON, not a record with a valid id
  bool rebuilt = false;     // the index file was missing, unreadable or of another version
  bool in_memory = false;   // the file could not be used at all: the index lives in memory this run
};

class HistoryIndex {
 public:
  using DataDirResolver = std::function<Expected<std::filesystem::path>()>;
  using PostToMain = std::function<void(std::function<void()>)>;

  // Starts the worker, whose first task opens (or rebuilds) the index and reconciles it with the folder;
  // `started` (through post_to_main) is told what that found. Any thread.
  HistoryIndex(DataDirResolver app_data_dir, PostToMain post_to_main, std::function<void(ReconcileStats)> started = {});
  // Finishes the task under way, drops the others unanswered and joins the worker.
  ~HistoryIndex();
  HistoryIndex(const HistoryIndex&) = delete;
  HistoryIndex& operator=(const HistoryIndex&) = delete;

  // Any thread. The record file "{id}.json" was written or removed.
  void refresh(std::string id);
  // Any thread. Anything else may have changed in the folder (a clear): reconcile before the next answer.
  void reconcile(std::function<void(ReconcileStats)> done = {});

  // Any thread; `done` runs through post_to_main. The summaries, newest first, as a JSON array.
  void summaries(CommandDone done);
  // Any thread; `done` runs through post_to_main with the name (without ".json") of the file that holds the
  // newest record with this `id`, as the index last saw the folder; nullopt when none does.
  void find_file(std::string id, std::function<void(std::optional<std::string>)> done);
  // Any thread; `done` runs through post_to_main. {results: [{id, where, snippet}], truncated}.
  void search(std::string query, int limit, CommandDone done);

  // The index file for `app_data`.
  static std::filesystem::path file_for(const std::filesystem::path& app_data);

  struct Impl;

 private:
  void enqueue(std::function<void(Impl&)> task);
  void run();

  std::unique_ptr<Impl> impl_;
  PostToMain post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Impl&)>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vocaro
