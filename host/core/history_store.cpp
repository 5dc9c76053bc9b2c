#include "core/history_store.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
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

// False for anything that cannot be read as a file, folders included.
bool read_whole_file(const fs::path& path, std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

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

HistoryStore::HistoryStore(DataDirResolver app_data_dir) : app_data_dir_(std::move(app_data_dir)) {}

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

  fs::path tmp = *path;
  tmp.replace_extension(".json.tmp");
  if (auto written = durable::write_file(tmp, bytes); !written) {
    return fail("couldn't write call record: " + written.error());
  }
  if (auto committed = durable::replace(tmp, *path); !committed) {
    return fail("couldn't commit call record: " + committed.error());
  }
  return raw_null();
}

CommandResult HistoryStore::list() {
  auto dir = history_dir();
  if (!dir) return std::move(dir).take_error();

  // Each kept record is compacted into one buffer; sorting moves only (key, slice) entries.
  struct Entry {
    std::int64_t key;
    std::size_t offset;
    std::size_t length;
  };
  std::vector<Entry> kept;
  std::string compact;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return RawJson{"[]"};
  std::string text;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!has_json_extension(p)) continue;
    if (!read_whole_file(p, text)) continue;
    const std::size_t offset = compact.size();
    std::int64_t key;
    if (auto fast = json_scan::compact_sorted(text, compact)) {
      key = fast->listing_key;
    } else {
      // The parser rejects ill-formed UTF-8, which covers the "not valid UTF-8" skip, and a file nested
      // past the host's limit, which could not be re-serialised without deep recursion.
      Json value = parse_json(text);
      if (value.is_discarded()) continue;
      key = listing_key(value);
      compact += value.dump();
    }
    kept.push_back({key, offset, compact.size() - offset});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });

  std::string out;
  out.reserve(compact.size() + kept.size() + 2);
  out += '[';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += ',';
    out.append(compact, kept[i].offset, kept[i].length);
  }
  out += ']';
  return RawJson{std::move(out)};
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
    if (has_json_extension(it->path())) doomed.push_back(it->path());
  }
  // Removing while iterating would make the listing's order undefined; collect first.
  for (const auto& p : doomed) (void)durable::remove_file(p);
  return raw_null();
}

}  // namespace vocaro
