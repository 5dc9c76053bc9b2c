/*
 * Decides whether a newer version exists and puts it in place. A check fetches the manifest, and
 * read_manifest turns it into an UpdateInfo only when compare_versions ranks its version above the
 * running one. download_and_install then fetches that build, and install_update puts it to use
 * once its signature verifies. An installer it leaves behind waits in installer_, under mutex_,
 * until start_installer takes it at the restart. The bridge commands run the blocking work on
 * detached threads and post each result back, so the found update needs no lock.
 */
#include "shell/update/updater.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/build_settings.hpp"
#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "core/process_info.hpp"
#include "shell/update/http_fetch.hpp"
#include "shell/update/minisign.hpp"

namespace vocaro::update {
namespace {

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// the result is never empty. The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares digit strings without converting them, so no length can overflow. Without leading zeros
// the longer number is the larger: "007" against "10" becomes "7" against "10" and gives -1. For
// "0", find_first_not_of returns npos, which min clamps to the size, leaving an empty text that
// equals any other zero.
int compare_numbers(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Compares the dotted core first and looks at pre-releases only when the cores are equal. "v1.2+5"
// and "1.2.0" give 0, since the prefix and build metadata go and the missing third part counts as
// "0".
int compare_versions(std::string_view a, std::string_view b) {
  if (a.starts_with('v')) a.remove_prefix(1);
  if (b.starts_with('v')) b.remove_prefix(1);
  auto cut = [](std::string_view v) { return v.substr(0, v.find('+')); };  // build metadata never counts
  a = cut(a);
  b = cut(b);
  auto dash_a = a.find('-'), dash_b = b.find('-');
  auto core_a = split(a.substr(0, dash_a), '.'), core_b = split(b.substr(0, dash_b), '.');
  for (std::size_t i = 0; i < std::max(core_a.size(), core_b.size()); ++i) {
    std::string_view x = i < core_a.size() ? core_a[i] : "0", y = i < core_b.size() ? core_b[i] : "0";
    if (int c = compare_numbers(x, y)) return c;
  }
  bool pre_a = dash_a != std::string_view::npos, pre_b = dash_b != std::string_view::npos;
  if (pre_a != pre_b) return pre_a ? -1 : 1;  // a release outranks its pre-releases
  if (!pre_a) return 0;
  // Only the first dash separates core from pre-release: "1.0-rc-1" has the single identifier
  // "rc-1".
  auto ids_a = split(a.substr(dash_a + 1), '.'), ids_b = split(b.substr(dash_b + 1), '.');
  for (std::size_t i = 0; i < std::min(ids_a.size(), ids_b.size()); ++i) {
    bool num_a = all_digits(ids_a[i]), num_b = all_digits(ids_b[i]);
    // Two numbers compare by value, so "beta.2" comes before "beta.10"; a number ranks below a
    // word, and two words compare as text. That text comparison may return any int, hence the
    // reduction to -1 or 1 below.
    int c = num_a && num_b ? compare_numbers(ids_a[i], ids_b[i])
                           : (num_a != num_b ? (num_a ? -1 : 1) : ids_a[i].compare(ids_b[i]));
    if (c) return c < 0 ? -1 : 1;
  }
  // All shared identifiers are equal here, so the longer list wins: "beta" ranks below "beta.1".
  return ids_a.size() == ids_b.size() ? 0 : (ids_a.size() < ids_b.size() ? -1 : 1);
}

namespace {
// A string member's text, or empty when missing or of another type (json::value would throw then, on
// the check's own thread, which ends the process).
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

Expected<std::optional<UpdateInfo>> read_manifest(std::string_view text, std::string_view current,
                                                  std::string_view platform) {
  Json m = parse_json(text);
  if (!m.is_object()) return fail("update manifest is not a JSON object");
  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return fail("update manifest has no version");
  UpdateInfo info;
  info.version = version->get<std::string>();
  // Tested before the platform lookup, so a manifest with nothing newer is a normal empty answer
  // even if it lists no build for this platform.
  if (compare_versions(info.version, current) <= 0) return std::optional<UpdateInfo>{};
  info.notes = text_member(m, "notes");
  info.date = text_member(m, "pub_date");
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object() || !platforms->contains(platform)) {
    return fail("update manifest has no build for " + std::string(platform));
  }
  // The key is known to exist from the contains test above, so operator[] doesn't insert one. The
  // tests on build below run in the same order: object, key present, then its type.
  const Json& build = (*platforms)[std::string(platform)];
  if (!build.is_object() || !build.contains("url") || !build["url"].is_string()) {
    return fail("update manifest has no download URL for " + std::string(platform));
  }
  info.url = build["url"].get<std::string>();
  info.signature = text_member(build, "signature");
  return std::optional<UpdateInfo>{std::move(info)};
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  // Fills in an empty fetch, so check and download_and_install can call it without testing it
  // first.
  if (!config_.fetch) config_.fetch = [](std::string_view url) { return http_get(url); };
}

// Touches only config_, which nothing changes after construction, so it takes no lock.
Expected<std::optional<UpdateInfo>> Updater::check() {
  if (config_.manifest_url.empty()) return fail("updates are not configured in this build");
  if (auto ok = check_update_url(config_.manifest_url); !ok) return std::move(ok).take_error();
  auto text = config_.fetch(config_.manifest_url);
  if (!text) return fail("couldn't fetch the update manifest: " + text.error());
  return read_manifest(*text, config_.current_version, config_.platform);
}

// Checks everything that needs no network first: a missing target, an unusable key or a refused
// URL ends the call before any download.
Status Updater::download_and_install(const UpdateInfo& info) {
  if (config_.target.empty()) return fail("couldn't install the update: the running executable's path is unknown");
  auto key = minisign::parse_public_key(config_.public_key);
  if (!key) return fail("update signature key is unusable: " + key.error());
  if (auto ok = check_update_url(info.url); !ok) return std::move(ok).take_error();
  auto artefact = config_.fetch(info.url);
  if (!artefact) return fail("couldn't download the update: " + artefact.error());
  // Holds key and info by reference, which works because install_update calls it before returning
  // and doesn't keep it. Only the outcome of minisign::verify matters here; the value it returns
  // on success is dropped.
  auto verify = [&](std::string_view bytes) -> Status {
    if (auto comment = minisign::verify(*key, bytes, info.signature); !comment) return std::move(comment).take_error();
    return ok_status();
  };
  auto installed = install_update(*artefact, verify, config_.target);
  if (!installed) return std::move(installed).take_error();
  // Locked only for the handover, not during the download. On Linux the pointer is null, as the
  // executable is already replaced; on Windows an earlier installer that was never started is
  // destroyed here and deletes its file.
  std::lock_guard lock(mutex_);
  installer_ = std::move(*installed);
  return ok_status();
}

bool Updater::start_installer(std::optional<std::uint32_t> wait_for) {
  std::unique_ptr<StagedInstaller> installer;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock and started outside it. The member is null afterwards, so a second
    // call returns false instead of starting the same installer twice.
    installer = std::move(installer_);
  }
  if (!installer) return false;
  if (auto started = installer->start(wait_for.value_or(current_process_id())); !started) {
    std::fprintf(stderr, "[vocaro] %s\n", started.error().c_str());
    return false;
  }
  return true;
}

std::shared_ptr<Updater> updater_for_this_executable() {
  auto exe = process_info::executable_path();
  // Not fatal: target stays empty, so checks still work and download_and_install refuses.
  if (!exe) std::fprintf(stderr, "[vocaro] updates can't replace this executable: %s\n", exe.error().c_str());
  remove_finished_installers();
  return std::make_shared<Updater>(UpdaterConfig{.manifest_url = std::string(build::kUpdateUrl),
                                                 .public_key = std::string(build::kUpdatePublicKey),
                                                 .current_version = std::string(identity::kVersion),
                                                 .platform = process_info::platform_name(),
                                                 .target = exe ? *exe : std::filesystem::path(),
                                                 .fetch = {}});
}

void register_update_commands(Bridge& bridge, std::shared_ptr<Updater> updater,
                              std::function<void(std::function<void()>)> post_to_main) {
  // The last update found by update_check, read and written on the main thread only; install takes
  // exactly that one.
  auto found = std::make_shared<std::optional<UpdateInfo>>();

  bridge.add_async("update_check", [updater, found, post_to_main](const Json&, CommandDone done) {
    std::thread([updater, found, post_to_main, done = std::move(done)] {
      auto checked = updater->check();
      // The answer moves to the main thread before it touches found. A failed check leaves an
      // earlier find in place, while a check that finds nothing newer clears it, so a later
      // install is refused.
      post_to_main([found, done, checked = std::move(checked)] {
        if (!checked) return done(fail(checked.error()));
        *found = *checked;
        if (!*checked) return done(raw_null());
        const UpdateInfo& info = **checked;
        done(to_raw(OrderedJson{{"version", info.version}, {"notes", info.notes}, {"date", info.date}}));
      });
    }).detach();
  });

  bridge.add_async("update_download_and_install", [updater, found, post_to_main](const Json&, CommandDone done) {
    if (!*found) return done(fail("no update to install: check for one first"));
    // The thread gets its own copy of the UpdateInfo, so a check that finishes meanwhile can
    // change *found without affecting this download.
    std::thread([updater, info = **found, post_to_main, done = std::move(done)] {
      auto installed = updater->download_and_install(info);
      post_to_main([done, installed = std::move(installed)] {
        done(installed.ok() ? CommandResult(raw_null()) : CommandResult(fail(installed.error())));
      });
    }).detach();
  });
}

}  // namespace vocaro::update
