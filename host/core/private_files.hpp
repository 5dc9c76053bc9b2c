#pragma once
// What the app keeps for a user (call records, the web view's storage, caches) is readable by that user
// only: new files and folders are created owner-only, and folders left open by an earlier version are
// closed once at start. The platform folder supplies the implementation.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/expected.hpp"

namespace vocaro::private_files {

// Makes every file and folder this process creates from now on owner-only, and remembers the mask the
// user started it with. Call first thing in main, before any thread, toolkit or web view starts.
void restrict_new_files();

// Runs `fn` under the user's own mask, for programs started on the user's behalf (the browser), which
// should not inherit the app's. Main thread only.
void with_user_mask(const std::function<void()>& fn);

// Creates `dir` and any missing parents owner-only. An existing folder is left as it is. Any thread.
Status create_private_dir(const std::filesystem::path& dir);

// True when `path` exists and its group or others have any access to it.
bool is_open_to_others(const std::filesystem::path& path);

// Closes `dir` and everything under it to its owner: folders 0700, files 0600 (links are not followed).
// Answers how many paths it changed. Any thread.
Expected<std::size_t> tighten_tree(const std::filesystem::path& dir);

// At start: when the app data folder or its history folder is open to others (an earlier version made
// them so), tightens the whole folder and writes one log line. Then creates both, owner-only. Main thread.
Status secure_app_data(const std::filesystem::path& app_data);

}  // namespace vocaro::private_files
