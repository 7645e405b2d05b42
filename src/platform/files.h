#pragma once
// The few file-system operations the program needs. Failures come back as
// an Error worded as the system words them ("Not a directory (os error 20)").

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::platform {

/// True when anything at all stands at `path`: a file, a folder, a device, or
/// a symbolic link (dangling or not; the link itself is not followed).
bool something_exists_at(const std::string& path);

/// Creates the folder and any missing parents; an existing folder is fine.
Result<void> create_directories(const std::string& path);

/// Writes `contents` as the whole file at `path` so that no reader ever sees
/// it half-written: the bytes go to a new temporary file in the same folder,
/// are flushed to disk, and the temporary file is then renamed over `path`.
/// On failure the temporary file is removed and `path` is left as it was.
Result<void> write_file_atomically(const std::string& path, std::string_view contents);

/// Joins a folder and a file name with the platform's separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace vlk::platform
