#pragma once
// The manual page vlk(1), in roff, derived from the command-line grammar: its
// synopsis lines, commands, options and their help texts are the ones that
// `vlk --help` prints, so the two can never disagree. The sections that the
// grammar does not hold (environment, exit status, files, examples) are
// written here once.

#include <string>

namespace vlk::docs {

/// The whole page, ready to be installed as man1/vlk.1.
std::string man_page();

}  // namespace vlk::docs
