#include "core/history_store.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/durable_file.hpp"
#include "core/json_depth.hpp"
#include "core/json_scan.hpp"
#include "core/private_files.hpp"

namespace vocaro {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdLength = 128;

bool has_json_extension(const fs::path& p) { return p.extension() == ".json"; }

// "<id>.json.<tag>.tmp", and "<id>.json.tmp" of earlier versions.
bool is_temp_file(const fs::path& p) {
  return p.extension() == ".tmp" && p.stem().string().find(".json") != std::string::npos;
}

// The records of `files`, each compacted into `compact` with its listing key. Unreadable files, files
// that are not JSON and files nested past the host's limit are skipped.
struct ListedPart {
  struct Entry {
    std::int64_t key;
    std::size_t offset;
    std::size_t length;
  };
  std::vector<Entry> kept;
  std::string compact;
};

void list_part(std::span<const fs::path> files, ListedPart& part) {
  std::string text;
  for (const fs::path& p : files) {
    if (!read_record_file(p, text)) continue;
    // Records are alike in size: room for all of them up front saves copying the buffer as it grows.
    constexpr std::size_t kMaxReserve = std::size_t{128} << 20;
    if (part.compact.empty()) part.compact.reserve(std::min(text.size() * files.size(), kMaxReserve));
    const std::size_t offset = part.compact.size();
    auto key = compact_record(text, part.compact);
    if (!key) continue;
    part.kept.push_back({*key, offset, part.compact.size() - offset});
  }
}

}  // namespace

bool read_record_file(const fs::path& path, std::string& out) {
  return durable::read_whole_file(path, out, kMaxRecordBytes);
}

std::optional<std::int64_t> compact_record(std::string_view text, std::string& out) {
  if (auto fast = json_scan::compact_sorted(text, out)) return fast->listing_key;
  // The parser rejects ill-formed UTF-8, which covers the "not valid UTF-8" skip, and a file nested
  // past the host's limit, which could not be re-serialised without deep recursion.
  Json value = parse_json(text);
  if (value.is_discarded()) return std::nullopt;
  out += value.dump();
  return listing_key(value);
}

bool is_valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::int64_t listing_key(const Json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("startedAt");
  if (it == record.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  return 0;  // floats (fraction, exponent, beyond 64 bits) and non-numbers
}

std::string serialize_record(const Json& record) { return record.dump(2); }

HistoryStore::HistoryStore(DataDirResolver app_data_dir, TempTag temp_tag)
    : app_data_dir_(std::move(app_data_dir)), temp_tag_(std::move(temp_tag)) {}

std::string HistoryStore::random_temp_tag() {
  // Fresh from the system each time: a generator's state would be shared by a forked copy.
  std::random_device random;
  const auto bits = (static_cast<unsigned long long>(random()) << 32) ^ random();
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", bits);
  return tag;
}

Expected<fs::path> HistoryStore::history_dir() const {
  auto base = app_data_dir_();
  if (!base) return fail("couldn't resolve app data dir: " + base.error());
  fs::path dir = *base / "history";
  if (auto made = private_files::create_private_dir(dir); !made) {
    return fail("couldn't create history dir: " + made.error());
  }
  return dir;
}

Expected<fs::path> HistoryStore::record_path(std::string_view id) const {
  if (!is_valid_call_id(id)) return fail("invalid call id");
  auto dir = history_dir();
  if (!dir) return dir;
  return *dir / (std::string(id) + ".json");
}

CommandResult HistoryStore::save(const Json& record) {
  if (!record.is_object()) return fail("call record is missing a string `id`");
  auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return fail("call record is missing a string `id`");

  auto path = record_path(id->get_ref<const std::string&>());
  if (!path) return std::move(path).take_error();

  // Serialising recurses once per level; a record nested past the host's limit is refused, not written.
  if (!within_depth_limit(record)) {
    return fail("couldn't serialize call record: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  std::string bytes;
  try {
    bytes = serialize_record(record);
  } catch (const Json::exception& e) {
    return fail(std::string("couldn't serialize call record: ") + e.what());
  }
  if (bytes.size() > kMaxRecordBytes) {
    return fail("couldn't serialize call record: larger than " + std::to_string(kMaxRecordBytes >> 20) + " MB");
  }

  // A name no other write uses, created new: a second writer or a planted link cannot share it.
  fs::path tmp = *path;
  tmp += "." + temp_tag_() + ".tmp";
  if (auto written = durable::write_new_file(tmp, bytes); !written) {
    return fail("couldn't write call record: " + written.error());
  }
  if (auto committed = durable::replace(tmp, *path); !committed) {
    (void)durable::remove_file(tmp);
    return fail("couldn't commit call record: " + committed.error());
  }
  if (on_change_) on_change_(id->get_ref<const std::string&>());
  return raw_null();
}

CommandResult HistoryStore::list() {
  auto dir = history_dir();
  if (!dir) return std::move(dir).take_error();

  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return RawJson{"[]"};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_json_extension(it->path())) files.push_back(it->path());
  }

  // A long history is read and compacted on a few threads, each over its own run of files: the time
  // goes to reading and copying bytes, which spreads over cores. Short ones are not worth a thread.
  constexpr std::size_t kFilesPerThread = 256;
  const std::size_t threads = std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1,
                                                      std::max<std::size_t>(files.size() / kFilesPerThread, 1));
  std::vector<ListedPart> parts(threads);
  {
    const std::size_t per = (files.size() + threads - 1) / threads;
    auto run_of = [&](std::size_t i) {
      const std::size_t from = std::min(files.size(), i * per);
      return std::span<const fs::path>(files).subspan(from, std::min(per, files.size() - from));
    };
    // A worker's failure (out of memory) is the command's, raised here as it would be without threads.
    std::vector<std::exception_ptr> failures(threads);
    {
      std::vector<std::jthread> workers;
      for (std::size_t i = 1; i < threads; ++i) {
        workers.emplace_back([&, i] {
          try {
            list_part(run_of(i), parts[i]);
          } catch (...) {
            failures[i] = std::current_exception();
          }
        });
      }
      list_part(run_of(0), parts[0]);
    }
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

  // Newest first; equal keys keep the folder's order, as the runs were taken in it.
  struct Slice {
    std::int64_t key;
    std::string_view text;
  };
  std::vector<Slice> slices;
  std::size_t total = 2;
  for (const ListedPart& part : parts) {
    for (const auto& e : part.kept) {
      slices.push_back({e.key, std::string_view(part.compact).substr(e.offset, e.length)});
      total += e.length + 1;
    }
  }
  std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.key > b.key; });

  std::string out;
  out.reserve(total);
  out += '[';
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (i) out += ',';
    out += slices[i].text;
  }
  out += ']';
  return RawJson{std::move(out)};
}

CommandResult HistoryStore::read(std::string_view id, std::optional<std::string_view> file) {
  if (!is_valid_call_id(id)) return fail("invalid call id");
  auto dir = history_dir();
  if (!dir) return std::move(dir).take_error();
  const std::string_view stem = file.value_or(id);
  // A name the index found in this folder; never one that leaves it.
  if (stem.empty() || stem == "." || stem == ".." || stem.find_first_of("/\\") != std::string_view::npos) {
    return fail("call not found");
  }
  std::string text;
  std::string compact;
  if (!read_record_file(*dir / fs::u8path(std::string(stem) + ".json"), text) || !compact_record(text, compact)) {
    return fail("call not found");
  }
  // The record a summary names: an object whose `id` is the one asked for.
  Json value = parse_json(compact);
  auto member = value.is_object() ? value.find("id") : value.end();
  if (!value.is_object() || member == value.end() || !member->is_string() ||
      member->get_ref<const std::string&>() != id) {
    return fail("call not found");
  }
  return RawJson{std::move(compact)};
}

CommandResult HistoryStore::remove(std::string_view id) {
  auto path = record_path(id);
  if (!path) return std::move(path).take_error();
  std::error_code ec;
  (void)fs::symlink_status(*path, ec);
  if (ec) return raw_null();
  if (auto removed = durable::remove_file(*path); !removed) {
    return fail("couldn't delete call record: " + removed.error());
  }
  if (on_change_) on_change_(id);
  return raw_null();
}

CommandResult HistoryStore::clear() {
  auto dir = history_dir();
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return raw_null();
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_json_extension(it->path()) || is_temp_file(it->path())) doomed.push_back(it->path());
  }
  // Removing while iterating would make the listing's order undefined; collect first.
  for (const auto& p : doomed) (void)durable::remove_file(p);
  if (on_change_) on_change_("");
  return raw_null();
}

std::size_t HistoryStore::remove_stale_temp_files() {
  auto dir = history_dir();
  if (!dir) return 0;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return 0;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_temp_file(it->path())) stale.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& p : stale) removed += durable::remove_file(p).ok() ? 1 : 0;
  return removed;
}

}  // namespace vocaro
