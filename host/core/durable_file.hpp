#pragma once
// Whole-file replacement that survives a power cut once it has answered.

#include <cstdint>
#include <filesystem>
#include <string>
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

// Reads the whole of the regular file `path` (links followed) into `out`, reusing its buffer; false for
// anything else, a folder included, and for a file over `max_bytes`. The read never stops another writer
// from renaming a new file over this one or deleting it (Windows otherwise refuses those while it is open).
bool read_whole_file(const std::filesystem::path& path, std::string& out, std::uintmax_t max_bytes);

// Removes a file (never a folder).
Status remove_file(const std::filesystem::path& path);

}  // namespace vocaro::durable
