#pragma once
// For tests only: a way into `write_new_file` (files.h) at its most delicate
// moment, so that a test can make a file appear at the path after the
// temporary file is written and before it is published. The program itself
// never sets any of this.

#include <functional>
#include <string>

namespace vlk::platform::new_file_seam {

/// Called with the target path after the temporary file is written and
/// flushed, just before it is published. Empty: nothing is called.
void set_before_publish(std::function<void(const std::string& path)> hook);

/// True: publish by the fallback that a file system refusing an exclusive
/// rename gets (on Linux, a hard link and the removal of the temporary name).
void set_fallback_only(bool fallback_only);

}  // namespace vlk::platform::new_file_seam
