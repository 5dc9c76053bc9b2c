#include "core/history_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/durable_file.hpp"
#include "core/file_listing.hpp"
#include "core/history_digest.hpp"
#include "core/history_store.hpp"
#include "core/json_depth.hpp"
#include "core/private_files.hpp"
#include "core/thread_name.hpp"

namespace vocaro {
namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 2;

// An SQLite failure inside a task; `corrupt` when the file itself is damaged (the index is rebuilt).
struct SqlError : std::exception {
  std::string text;
  bool corrupt;
  SqlError(std::string t, bool c) : text(std::move(t)), corrupt(c) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// A reconcile stopped because the index is closing.
struct Cancelled {};

[[noreturn]] void throw_sql(sqlite3* db, int rc, std::string_view step) {
  const int primary = rc & 0xFF;
  std::string text = std::string(step) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  throw SqlError(std::move(text), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw_sql(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
  }
  Statement& bind_null(int i) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sql(db_, rc, "step");
  }
  void run() {
    while (step()) {
    }
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string_view text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) throw_sql(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqlError("exec: " + text, (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB);
  }
}

// Full-text rows share their rowid with the call's row. The rowid orders calls newest first by
// listing key (calls with keys beyond about 140 years from 1970 share the outermost buckets), with room
// for 2^20 calls of one key, so a search walks the full-text index in rowid order and stops at its limit.
constexpr int kSlotBits = 20;
constexpr std::int64_t kKeyLimit = std::int64_t{1} << 42;
std::int64_t bucket_of(std::int64_t key) {
  return std::clamp(key, -kKeyLimit, kKeyLimit - 1) * (std::int64_t{1} << kSlotBits);
}

constexpr const char* kSchema = R"sql(
CREATE TABLE calls(
  slot INTEGER PRIMARY KEY,
  file TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  listing_key INTEGER NOT NULL,
  id TEXT,
  summary TEXT);
CREATE INDEX calls_by_id ON calls(id);
CREATE VIRTUAL TABLE call_text USING fts5(id UNINDEXED, transcript, cue, note, contact, business,
  tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');
)sql";

struct Digested {
  FileStamp stamp;
  std::optional<RecordDigest> digest;
};

Digested digest_file(const fs::path& path, FileStamp stamp) {
  Digested d{stamp, std::nullopt};
  std::string text;
  if (!read_record_file(path, text)) return d;
  Json value = parse_json(text);
  if (value.is_discarded()) return d;
  d.digest = digest_record(value);
  return d;
}

fs::path record_file(const fs::path& dir, const std::string& stem) { return dir / fs::u8path(stem + ".json"); }

}  // namespace

struct HistoryIndex::Impl {
  DataDirResolver app_data_dir;
  sqlite3* db = nullptr;
  bool in_memory = false;
  bool started_empty = false;  // since the last reconcile: the index was created, rebuilt or is in memory

  // What the calls table holds per file, kept in step with it so a reconcile need not read it back.
  struct Known {
    std::int64_t slot;
    FileStamp stamp;
  };
  std::unordered_map<std::string, Known> known;
  bool known_loaded = false;
  std::string open_failure;  // why the file could not be used, for the log line
  // Set by the destructor from another thread: a long reconcile stops between batches.
  std::atomic<bool> cancelled{false};

  ~Impl() { close(); }

  void close() {
    sqlite3_close_v2(db);
    db = nullptr;
    known.clear();
    known_loaded = false;
  }

  void load_known() {
    if (known_loaded) return;
    known.clear();
    Statement rows(db, "SELECT slot, file, size, mtime FROM calls");
    while (rows.step())
      known.emplace(std::string(rows.text(1)), Known{rows.integer(0), {rows.integer(2), rows.integer(3)}});
    known_loaded = true;
  }

  // Runs `fn` in one transaction; a failure rolls it back and the table is read again next time.
  template <class Fn>
  void transaction(Fn&& fn) {
    exec(db, "BEGIN IMMEDIATE");
    try {
      fn();
      exec(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      known_loaded = false;
      throw;
    }
  }

  Expected<fs::path> history_dir() const {
    auto base = app_data_dir();
    if (!base) return fail("couldn't resolve app data dir: " + base.error());
    fs::path dir = *base / "history";
    if (auto made = private_files::create_private_dir(dir); !made) {
      return fail("couldn't create history dir: " + made.error());
    }
    return dir;
  }

  // Opens the file (creating it owner-only), checks it is an index of this version, and answers
  // whether it had to start from empty.
  bool open_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) (void)durable::write_new_file(path, "");
    const auto name = path.u8string();
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw_sql(db, rc, "open");
    sqlite3_extended_result_codes(db, 1);
    // The write-ahead log is cut back after each checkpoint: a first build writes as much as the index.
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304;");
    Statement version(db, "PRAGMA user_version");
    const std::int64_t found = version.step() ? version.integer(0) : 0;
    version.reset();
    if (found == kSchemaVersion) {
      // A damaged page shows here or in any later step; either way the index is rebuilt.
      Statement probe(db, "SELECT count(*) FROM calls");
      probe.run();
      return false;
    }
    Statement tables(db, "SELECT count(*) FROM sqlite_schema");
    const std::int64_t count = tables.step() ? tables.integer(0) : 0;
    tables.reset();
    if (count != 0) throw SqlError("index of another version", true);
    create_schema();
    return true;
  }

  void create_schema() {
    exec(db, "BEGIN");
    exec(db, kSchema);
    exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    exec(db, "COMMIT");
  }

  static void remove_index_files(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::path p = path;
      p += suffix;
      fs::remove(p, ec);
    }
  }

  void open() { started_empty = open_index(); }

  // Answers whether the index starts from empty (new, rebuilt or in memory).
  bool open_index() {
    close();
    in_memory = false;
    auto base = app_data_dir();
    if (base) (void)private_files::create_private_dir(*base);
    if (base) {
      const fs::path path = file_for(*base);
      try {
        return open_file(path);
      } catch (const SqlError& e) {
        close();
        if (e.corrupt) {
          std::fprintf(stderr, "[vocaro] history index unreadable, rebuilding it from the record files: %s\n",
                       e.what());
          remove_index_files(path);
          try {
            return open_file(path);
          } catch (const SqlError& again) {
            close();
            open_failure = again.text;
          }
        } else {
          open_failure = e.text;
        }
      }
    } else {
      open_failure = base.error();
    }
    // Searching still works this run, from an index kept in memory.
    std::fprintf(stderr, "[vocaro] history index kept in memory: %s\n", open_failure.c_str());
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw_sql(db, rc, "open in memory");
    in_memory = true;
    create_schema();
    return true;
  }

  // Runs `fn`; a damaged index is rebuilt from the files and `fn` tried once more.
  template <class Fn>
  auto guarded(Fn&& fn) {
    try {
      if (!db) open();
      return fn();
    } catch (const SqlError& e) {
      if (!e.corrupt) throw;
      std::fprintf(stderr, "[vocaro] history index damaged, rebuilding it: %s\n", e.what());
      close();
      if (auto base = app_data_dir()) remove_index_files(file_for(*base));
      open();
      return fn();
    }
  }

  void remove_row(const std::string& file) {
    auto it = known.find(file);
    if (it == known.end()) return;
    Statement del_text(db, "DELETE FROM call_text WHERE rowid = ?1");
    del_text.bind(1, it->second.slot).run();
    Statement del(db, "DELETE FROM calls WHERE slot = ?1");
    del.bind(1, it->second.slot).run();
    known.erase(it);
  }

  std::optional<std::int64_t> free_slot(std::int64_t key) {
    const std::int64_t base = bucket_of(key);
    Statement last(db, "SELECT max(slot) FROM calls WHERE slot BETWEEN ?1 AND ?2");
    last.bind(1, base).bind(2, base + (std::int64_t{1} << kSlotBits) - 1);
    if (!last.step() || last.is_null(0)) return base;
    const std::int64_t top = last.integer(0);
    if (top + 1 < base + (std::int64_t{1} << kSlotBits)) return top + 1;
    return std::nullopt;
  }

  // Replaces what the index holds for `file` with `d`.
  void put(const std::string& file, const Digested& d) {
    remove_row(file);
    const std::int64_t key = d.digest ? d.digest->listing_key : 0;
    auto slot = free_slot(key);
    if (!slot) {
      std::fprintf(stderr, "[vocaro] history index: too many calls share the start time of %s\n", file.c_str());
      return;
    }
    Statement insert(
        db, "INSERT INTO calls(slot, file, size, mtime, listing_key, id, summary) VALUES(?1,?2,?3,?4,?5,?6,?7)");
    insert.bind(1, *slot).bind(2, file).bind(3, d.stamp.size).bind(4, d.stamp.mtime).bind(5, key);
    if (d.digest) {
      insert.bind(6, d.digest->id).bind(7, d.digest->summary);
    } else {
      insert.bind_null(6).bind_null(7);
    }
    insert.run();
    known[file] = Known{*slot, d.stamp};
    if (!d.digest) return;
    Statement text(db,
                   "INSERT INTO call_text(rowid, id, transcript, cue, note, contact, business) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7)");
    text.bind(1, *slot).bind(2, d.digest->id);
    for (std::size_t i = 0; i < kSearchFields; ++i) text.bind(static_cast<int>(i) + 3, d.digest->texts[i]);
    text.run();
  }

  ReconcileStats reconcile_folder() {
    ReconcileStats stats;
    auto dir = history_dir();
    if (!dir) return stats;  // the folder's commands report this themselves
    const std::vector<ListedFile> files = list_json_files(*dir);
    stats.files = files.size();
    load_known();

    std::unordered_set<std::string_view> listed;
    listed.reserve(files.size());
    std::vector<const ListedFile*> todo;
    for (const ListedFile& f : files) {
      listed.insert(f.stem);
      auto it = known.find(f.stem);
      if (it == known.end()) {
        ++stats.added;
        todo.push_back(&f);
      } else if (it->second.stamp != f.stamp) {
        ++stats.changed;
        todo.push_back(&f);
      }
    }
    std::vector<std::string> gone;
    for (const auto& [file, k] : known) {
      if (!listed.contains(file)) gone.push_back(file);
    }
    if (todo.empty() && gone.empty()) return finish(stats);

    transaction([&] {
      for (const auto& file : gone) remove_row(file);
    });
    stats.removed = gone.size();
    // Files are read and parsed a batch at a time on a few threads and their rows written here, one
    // transaction per batch: a long first build keeps what it did when the app closes midway.
    constexpr std::size_t kBatch = 1024;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<Digested> batch;
    for (std::size_t from = 0; from < todo.size(); from += kBatch) {
      if (cancelled.load()) throw Cancelled{};
      const std::size_t n = std::min(kBatch, todo.size() - from);
      batch.assign(n, Digested{});
      const std::size_t workers = n < 64 ? 1 : threads;
      {
        std::vector<std::jthread> pool;
        for (std::size_t w = 0; w < workers; ++w) {
          pool.emplace_back([&, w] {
            for (std::size_t i = w; i < n; i += workers) {
              batch[i] = digest_file(record_file(*dir, todo[from + i]->stem), todo[from + i]->stamp);
            }
          });
        }
      }
      transaction([&] {
        for (std::size_t i = 0; i < n; ++i) put(todo[from + i]->stem, batch[i]);
      });
    }
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    return finish(stats);
  }

  ReconcileStats finish(ReconcileStats stats) {
    // Files without a summary, from this pass or an earlier one.
    Statement skipped(db, "SELECT count(*) FROM calls WHERE summary IS NULL");
    if (skipped.step()) stats.skipped = static_cast<std::size_t>(skipped.integer(0));
    stats.in_memory = in_memory;
    return stats;
  }

  void refresh_file(const std::string& id) {
    auto dir = history_dir();
    if (!dir) return;
    load_known();
    const fs::path path = record_file(*dir, id);
    transaction([&] {
      if (auto stamp = stamp_of(path)) {
        put(id, digest_file(path, *stamp));
      } else {
        remove_row(id);
      }
    });
  }

  // The summaries worked out from the files alone, for when the index cannot be written (a full disk,
  // the file locked by another program): slower, but History still lists.
  std::string summaries_from_files(const fs::path& dir) {
    const std::vector<ListedFile> files = list_json_files(dir);
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (const ListedFile& f : files) {
      if (cancelled.load()) throw Cancelled{};
      Digested d = digest_file(record_file(dir, f.stem), f.stamp);
      if (d.digest) kept.emplace_back(d.digest->listing_key, std::move(d.digest->summary));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out = "[";
    for (const auto& [key, summary] : kept) {
      if (out.size() > 1) out += ',';
      out += summary;
    }
    out += ']';
    return out;
  }

  // The file holding the newest record with this id, as the summaries list it.
  std::optional<std::string> file_of(const std::string& id) {
    Statement row(db, "SELECT file FROM calls WHERE id = ?1 ORDER BY slot DESC LIMIT 1");
    row.bind(1, id);
    if (!row.step()) return std::nullopt;
    return std::string(row.text(0));
  }

  std::string summaries_json() {
    // Slots follow the listing key, so the table is read in its own order; only calls with keys beyond the
    // outermost buckets can be out of order, and a stable sort puts them right.
    Statement rows(db, "SELECT listing_key, summary FROM calls WHERE summary IS NOT NULL ORDER BY slot DESC");
    struct Entry {
      std::int64_t key;
      std::size_t offset;
      std::size_t length;
    };
    std::vector<Entry> entries;
    std::string text;
    while (rows.step()) {
      const std::string_view summary = rows.text(1);
      entries.push_back({rows.integer(0), text.size(), summary.size()});
      text += summary;
    }
    auto newer = [](const Entry& a, const Entry& b) { return a.key > b.key; };
    if (!std::is_sorted(entries.begin(), entries.end(), newer)) std::stable_sort(entries.begin(), entries.end(), newer);
    std::string out;
    out.reserve(text.size() + entries.size() + 2);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ',';
      out.append(text, entries[i].offset, entries[i].length);
    }
    out += ']';
    return out;
  }

  std::string search_json(const std::string& typed, int limit) {
    auto query = full_text_query(typed);
    if (!query) return R"({"results":[],"truncated":false})";
    std::string sql = "SELECT id";
    for (std::size_t i = 0; i < kSearchFields; ++i) {
      sql +=
          ", snippet(call_text, " + std::to_string(i + 1) + ", char(1), char(2), '" + std::string(kEllipsis) + "', 12)";
    }
    sql += ", (SELECT listing_key FROM calls WHERE slot = call_text.rowid)";
    sql += " FROM call_text WHERE call_text MATCH ?1 ORDER BY rowid DESC LIMIT ?2";
    Statement rows(db, sql);
    rows.bind(1, *query).bind(2, static_cast<std::int64_t>(limit) + 1);
    std::vector<std::pair<std::int64_t, Json>> results;
    bool truncated = false;
    while (rows.step()) {
      if (static_cast<int>(results.size()) == limit) {
        truncated = true;
        break;
      }
      // The field with the most matched words; the first such in the table's order.
      std::size_t best = 0;
      std::size_t best_hits = 0;
      Json best_pieces;
      for (std::size_t i = 0; i < kSearchFields; ++i) {
        std::size_t hits = 0;
        Json pieces = snippet_pieces(rows.text(static_cast<int>(i) + 1), hits);
        if (best_pieces.is_null() || hits > best_hits) {
          best = i;
          best_hits = hits;
          best_pieces = std::move(pieces);
        }
      }
      results.emplace_back(rows.integer(static_cast<int>(kSearchFields) + 1),
                           Json{{"id", std::string(rows.text(0))},
                                {"where", std::string(field_name(static_cast<SearchField>(best)))},
                                {"snippet", std::move(best_pieces)}});
    }
    // As in summaries_json: only keys beyond the outermost buckets can come out of order.
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json list = Json::array();
    for (auto& r : results) list.push_back(std::move(r.second));
    return Json{{"results", std::move(list)}, {"truncated", truncated}}.dump();
  }
};

fs::path HistoryIndex::file_for(const fs::path& app_data) { return app_data / "history-index.db"; }

HistoryIndex::HistoryIndex(DataDirResolver app_data_dir, PostToMain post_to_main,
                           std::function<void(ReconcileStats)> started)
    : impl_(std::make_unique<Impl>()), post_(std::move(post_to_main)) {
  impl_->app_data_dir = std::move(app_data_dir);
  worker_ = std::thread([this] { run(); });
  reconcile(std::move(started));
}

HistoryIndex::~HistoryIndex() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  impl_->cancelled = true;
  wake_.notify_all();
  worker_.join();
}

void HistoryIndex::enqueue(std::function<void(Impl&)> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HistoryIndex::run() {
  set_current_thread_name("vo-history-idx");
  for (;;) {
    std::function<void(Impl&)> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task(*impl_);
    } catch (const Cancelled&) {
      return;  // closing: what is left is not answered
    }
  }
}

void HistoryIndex::refresh(std::string id) {
  enqueue([id = std::move(id)](Impl& impl) {
    try {
      impl.guarded([&] {
        impl.refresh_file(id);
        return 0;
      });
    } catch (const std::exception& e) {
      // The next listing's reconcile catches up with the file.
      std::fprintf(stderr, "[vocaro] history index: couldn't refresh %s: %s\n", id.c_str(), e.what());
    }
  });
}

void HistoryIndex::reconcile(std::function<void(ReconcileStats)> done) {
  enqueue([this, done = std::move(done)](Impl& impl) {
    ReconcileStats stats;
    try {
      stats = impl.guarded([&] {
        ReconcileStats s = impl.reconcile_folder();
        s.rebuilt = std::exchange(impl.started_empty, false);
        return s;
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vocaro] history index: couldn't reconcile with the folder: %s\n", e.what());
    }
    if (done) post_([done, stats] { done(stats); });
  });
}

void HistoryIndex::summaries(CommandDone done) {
  enqueue([this, done = std::move(done)](Impl& impl) mutable {
    CommandResult result = fail("couldn't read call history");
    try {
      // The folder's own failures are list_calls' texts.
      if (auto dir = impl.history_dir(); !dir) {
        result = std::move(dir).take_error();
      } else {
        try {
          result = RawJson{impl.guarded([&] {
            (void)impl.reconcile_folder();
            return impl.summaries_json();
          })};
        } catch (const SqlError& e) {
          std::fprintf(stderr, "[vocaro] history index unusable, listing from the files: %s\n", e.what());
          result = RawJson{impl.summaries_from_files(*dir)};
        }
      }
    } catch (const std::exception& e) {
      result = fail(std::string("couldn't read call history: ") + e.what());
    }
    post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

void HistoryIndex::find_file(std::string id, std::function<void(std::optional<std::string>)> done) {
  enqueue([this, id = std::move(id), done = std::move(done)](Impl& impl) mutable {
    std::optional<std::string> file;
    try {
      file = impl.guarded([&] { return impl.file_of(id); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vocaro] history index: couldn't look up %s: %s\n", id.c_str(), e.what());
    }
    post_([done = std::move(done), file = std::move(file)]() mutable { done(std::move(file)); });
  });
}

void HistoryIndex::search(std::string query, int limit, CommandDone done) {
  enqueue([this, query = std::move(query), limit, done = std::move(done)](Impl& impl) mutable {
    CommandResult result = fail("couldn't search call history");
    try {
      result = RawJson{impl.guarded([&] { return impl.search_json(query, limit); })};
    } catch (const std::exception& e) {
      result = fail(std::string("couldn't search call history: ") + e.what());
    }
    post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

}  // namespace vocaro
