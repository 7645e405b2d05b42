#pragma once
// Shell completion scripts for bash, zsh and fish, derived from the
// command-line grammar: the subcommands, each one's options, `help` followed
// by a subcommand name, and a folder for the output option.

#include <string>
#include <string_view>

namespace vlk::docs {

/// For /usr/share/bash-completion/completions/vlk.
std::string bash_completion();

/// For /usr/share/zsh/vendor-completions/_vlk.
std::string zsh_completion();

/// For /usr/share/fish/vendor_completions.d/vlk.fish.
std::string fish_completion();

/// `text` as one word of a fish script: in single quotes, where fish takes a
/// backslash before a backslash or a quote as an escape (and any other
/// backslash as itself).
std::string fish_word(std::string_view text);

}  // namespace vlk::docs
