#pragma once
// The banner shown before the interactive commands: VELKARO in large
// letters, the tagline and a rule, eleven rows in all.

#include <string>

namespace vlk::console {

/// The banner's bytes, styled or not as `colour_on` says.
std::string banner_text(bool colour_on);

/// Writes the banner to standard output, styled as standard output takes it
/// (`styled_output_enabled`, styled_text.h).
void print_banner();

}  // namespace vlk::console
