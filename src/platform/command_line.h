#pragma once
// The process's command line as the system handed it over: on POSIX the
// shell has already split it into words.

#include <string>
#include <vector>

namespace vlk::platform {

/// Kept by the entry at start, before anything else reads it.
void remember_command_line(int argc, char** argv);

/// The words of the command line, the program's own name first.
const std::vector<std::string>& command_line();

}  // namespace vlk::platform
