#pragma once
// Standard input, read one line at a time (blocking).

#include <optional>
#include <string>

#include "base/result.h"

namespace vlk::console {

/// The next line of standard input with its line terminator, or nothing at
/// the end of input. A last line without a terminator is returned as it is.
/// Fails with the system's error, or with "stream did not contain valid
/// UTF-8" for a line that is not UTF-8.
Result<std::optional<std::string>> read_line();

}  // namespace vlk::console
