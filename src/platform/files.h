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

/// What became of a new file.
enum class NewFile { written, already_there };

/// Writes `contents` as a new file at `path` so that no reader ever sees it
/// half-written and nothing already there is ever replaced: the bytes go to a
/// new temporary file in the same folder, are flushed to disk, and the
/// temporary file is then published under `path` only if nothing stands there
/// yet. When something stood at `path` by then, the temporary file is removed
/// and the answer is `NewFile::already_there`. On failure the temporary file
/// is removed and `path` is left as it was.
Result<NewFile> write_new_file(const std::string& path, std::string_view contents);

/// Joins a folder and a file name with the platform's separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace vlk::platform
