#pragma once
// Error codes of the system the program runs on (errno values on POSIX, the
// calling thread's last-error codes on Windows), worded as the system words
// them, followed by " (os error N)": "Broken pipe (os error 32)", "The pipe
// is being closed (os error 232)".

#include <string>

#include "base/error.h"

namespace vlk::platform {

/// The system's text for `code`, then " (os error N)".
std::string describe_os_error(int code);

/// An Error whose message is `describe_os_error(code)`.
inline Error os_error(int code) { return Error(describe_os_error(code)); }

}  // namespace vlk::platform
