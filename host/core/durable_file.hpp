#pragma once
// Whole-file replacement that survives a power cut once it has answered.

#include <filesystem>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::durable {

// Creates (owner-only) or truncates `path`, writes `bytes` and flushes them to the device.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` owner-only, failing when anything (a file, a link) is already there, then writes and
// flushes `bytes`. A failed write removes the file it created. For temporary files in shared folders.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` onto `to` (replacing it) and flushes the directory entry to the device.
Status replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends `bytes` to the existing file `path` (links are not followed) and flushes them to the device. A
// failed write cuts the file back to its length before, so a later append never follows half an entry.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (a file just created in it) to the device.
Status sync_folder(const std::filesystem::path& dir);

// Removes a file (never a folder).
Status remove_file(const std::filesystem::path& path);

}  // namespace vocaro::durable
