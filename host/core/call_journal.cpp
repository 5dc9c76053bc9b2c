/*
 * Keeps one call per file as JSON lines and rebuilds the oldest leftover call from them. open
 * writes the start line, append adds numbered turns and cues behind it, and discard deletes the
 * file; the three share journal_path, which checks the id before it becomes a file name. opened_
 * links them to recovered, which passes over calls this process opened. Writing is strict and
 * reports each refusal as an error text, while reading is lenient: a line that fails a check is
 * dropped and the next one is tried.
 */
#include "core/call_journal.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

#include "core/durable_file.hpp"
#include "core/history_store.hpp"
#include "core/json_depth.hpp"
#include "core/private_files.hpp"

namespace vocaro {
namespace fs = std::filesystem;

namespace {

// A journal past this is read as far as it goes: hours of turns take a few megabytes.
constexpr std::uintmax_t kMaxJournalBytes = std::uintmax_t{64} << 20;
constexpr const char* kExtension = ".jsonl";

const char* kind_name(JournalEntryKind kind) { return kind == JournalEntryKind::turn ? "turn" : "cue"; }

// The JSON library counts unsigned values as integers too, so the first test leaves them out and
// the second bounds them before the cast. 2^63 gives nullopt instead of wrapping to a negative
// number, and so does a floating point value such as 3.0.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

struct Journal {
  std::string id;
  std::optional<std::int64_t> started_at;
  Json owner;
  std::vector<Json> turns;
  std::vector<Json> cues;
};

// The buffer is sized from the file, capped, then cut to the bytes actually read, so a short read
// leaves no trailing zero bytes to be taken for a line. If the size can't be obtained the text is
// empty.
std::string read_prefix(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxJournalBytes)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// One line into the journal; anything that is not a whole entry of this call is passed over.
void take_line(std::string_view line, Journal& journal) {
  if (line.empty() || line.size() > kMaxJournalEntryBytes) return;
  Json value = parse_json(line);
  if (!value.is_object()) return;
  auto call = value.find("call");
  if (call == value.end() || !call->is_string() || call->get_ref<const std::string&>() != journal.id) return;
  // Until a valid start line is seen, every other line is dropped, so the lists stay empty without
  // one. A second start line changes nothing: it goes on to the check for "n" and ends there.
  if (!journal.started_at) {
    auto start = value.find("start");
    if (start == value.end() || !start->is_object()) return;
    auto at = start->find("startedAt");
    if (at == start->end() || !whole_number(*at)) return;
    journal.started_at = whole_number(*at);
    auto owner = start->find("owner");
    journal.owner = owner != start->end() && owner->is_string() ? *owner : Json(nullptr);
    return;
  }
  auto n = value.find("n");
  if (n == value.end()) return;
  auto at = whole_number(*n);
  // The turn is tried first, so a line carrying both objects yields only its turn.
  for (auto [key, list] : {std::pair{"turn", &journal.turns}, std::pair{"cue", &journal.cues}}) {
    auto entry = value.find(key);
    if (entry == value.end() || !entry->is_object()) continue;
    // A position may replace an entry or extend the list by one, but never leave a gap. With three
    // turns held, n = 1 replaces the second, n = 3 appends a fourth and n = 5 is dropped.
    if (!at || *at < 0 || static_cast<std::uint64_t>(*at) > list->size()) return;
    if (static_cast<std::size_t>(*at) == list->size())
      list->push_back(std::move(*entry));
    else
      (*list)[static_cast<std::size_t>(*at)] = std::move(*entry);
    return;
  }
}

Journal read_journal(const fs::path& path) {
  // The id comes from the file name, and take_line compares each line's "call" with it.
  Journal journal{path.stem().string(), std::nullopt, nullptr, {}, {}};
  const std::string text = read_prefix(path);
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // A last line without its newline was cut short by the crash; it is taken only if it parses whole.
    take_line(rest.substr(0, end), journal);
    // Without this break the loop would never end: npos + 1 wraps to 0, so nothing would be
    // removed from the rest.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return journal;
}

std::string list_json(const std::vector<Json>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i].dump();
  }
  return out + ']';
}

}  // namespace

CallJournal::CallJournal(DataDirResolver app_data_dir) : app_data_dir_(std::move(app_data_dir)) {}

// The folder is created on demand, so even discard and recovered may make it; they fail if it
// can't be made.
Expected<fs::path> CallJournal::journal_dir() const {
  auto base = app_data_dir_();
  if (!base) return fail("couldn't resolve app data dir: " + base.error());
  fs::path dir = *base / "journal";
  if (auto made = private_files::create_private_dir(dir); !made) {
    return fail("couldn't create call journal dir: " + made.error());
  }
  return dir;
}

Expected<fs::path> CallJournal::journal_path(std::string_view id) const {
  if (!is_valid_call_id(id)) return fail("invalid call id");
  auto dir = journal_dir();
  if (!dir) return dir;
  return *dir / (std::string(id) + kExtension);
}

CommandResult CallJournal::open(std::string_view id, std::int64_t started_at, const std::optional<std::string>& owner) {
  auto path = journal_path(id);
  if (!path) return std::move(path).take_error();
  Json line = {{"call", std::string(id)},
               {"start", {{"startedAt", started_at}, {"owner", owner ? Json(*owner) : Json(nullptr)}}}};
  std::string bytes;
  try {
    // dump throws on text that is not valid UTF-8, which the owner may contain; the catch turns
    // that into an ordinary error.
    bytes = line.dump() + '\n';
  } catch (const Json::exception& e) {
    return fail(std::string("couldn't start call journal: ") + e.what());
  }
  // Refusing an existing file keeps a journal left by an earlier run from being overwritten when
  // its id is used again.
  if (auto written = durable::write_new_file(*path, bytes); !written) {
    return fail("couldn't start call journal: " + written.error());
  }
  // The new file's name must reach the disk too, or a power cut can leave its data nowhere.
  if (auto synced = durable::sync_folder(path->parent_path()); !synced) {
    return fail("couldn't start call journal: " + synced.error());
  }
  // Registered only after the file and its folder entry are flushed; from here on recovered skips
  // this call.
  opened_.emplace(id);
  return raw_null();
}

CommandResult CallJournal::append(std::string_view id, JournalEntryKind kind, std::int64_t n, const Json& entry) {
  const std::string what = std::string("couldn't journal call ") + kind_name(kind) + ": ";
  if (!entry.is_object()) return fail(what + "not an object");
  if (n < 0) return fail(what + "negative position");
  auto path = journal_path(id);
  if (!path) return std::move(path).take_error();
  // Serialising recurses once per level; an entry nested past the host's limit is refused, not written.
  if (!within_depth_limit(entry)) {
    return fail(what + "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  std::string bytes;
  try {
    bytes = Json{{"call", std::string(id)}, {"n", n}, {kind_name(kind), entry}}.dump() + '\n';
  } catch (const Json::exception& e) {
    return fail(what + e.what());
  }
  // The newline is counted here but not by take_line, so a line accepted for writing is never too
  // long to be read back. The shift turns 262144 bytes into the 256 of the message.
  if (bytes.size() > kMaxJournalEntryBytes) {
    return fail(what + "larger than " + std::to_string(kMaxJournalEntryBytes >> 10) + " KB");
  }
  // append_file needs an existing file, so an entry for a call that was never opened, or already
  // discarded, is refused.
  if (auto appended = durable::append_file(*path, bytes); !appended) return fail(what + appended.error());
  return raw_null();
}

CommandResult CallJournal::discard(std::string_view id) {
  auto path = journal_path(id);
  if (!path) return std::move(path).take_error();
  opened_.erase(std::string(id));
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(*path, ec))) return raw_null();
  if (auto removed = durable::remove_file(*path); !removed) {
    return fail("couldn't remove call journal: " + removed.error());
  }
  return raw_null();
}

CommandResult CallJournal::recovered() {
  auto dir = journal_dir();
  if (!dir) return std::move(dir).take_error();
  // Paths are gathered before any is read, because the second loop deletes files, and whether a
  // running directory iterator notices such changes is unspecified.
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return raw_null();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // Files with another extension or an invalid id are neither read nor removed.
    if (p.extension() != kExtension || !is_valid_call_id(p.stem().string())) continue;
    if (opened_.contains(p.stem().string()) || !it->is_regular_file(ec)) continue;
    files.push_back(p);
  }
  std::optional<Journal> oldest;
  for (const auto& p : files) {
    Journal journal = read_journal(p);
    if (!journal.started_at) {
      (void)durable::remove_file(p);
      continue;
    }
    // The strict comparison keeps the first one found when two start times are equal, and
    // directory order is unspecified. Only one call is answered; the others stay on disk, and the
    // next oldest comes up once this one is discarded.
    if (!oldest || *journal.started_at < *oldest->started_at) oldest = std::move(journal);
  }
  if (!oldest) return raw_null();
  return RawJson{R"({"id":)" + Json(oldest->id).dump() + R"(,"startedAt":)" + std::to_string(*oldest->started_at) +
                 R"(,"owner":)" + oldest->owner.dump() + R"(,"turns":)" + list_json(oldest->turns) + R"(,"cues":)" +
                 list_json(oldest->cues) + "}"};
}

}  // namespace vocaro
