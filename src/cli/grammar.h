#pragma once
// The command-line grammar as data: the program, its subcommands, their
// options and positional arguments, with every description and help text.
// The parser, the help screens and the error messages are all derived from
// this one definition; nothing here can fail.

#include <string_view>
#include <vector>

#include "vlk_version.h"

namespace vlk::cli {

enum class CommandId { program, chat, build, agent, monitor, init, help };

enum class OptionKind {
  value,    // takes one value: -m hello, --message=hello, -mhello
  help,     // prints the help of the command at hand
  version,  // prints the version line
};

/// What an option's value names, for shells that complete it.
enum class ValueHint { text, directory };

struct OptionDefinition {
  char short_flag;               // the letter after a single hyphen
  std::string_view long_flag;    // the name after two hyphens
  std::string_view value_name;   // "MESSAGE"; empty for a flag
  std::string_view help;         // help text shown in the Options section
  std::string_view default_value;  // shown as "[default: .]"; empty when none
  OptionKind kind;
  ValueHint value_hint = ValueHint::text;
};

struct PositionalDefinition {
  std::string_view value_name;  // "PROMPT"
  std::string_view help;
  bool repeatable = false;      // optional and repeatable: shown as "[COMMAND]..."
};

struct CommandDefinition {
  CommandId id;
  std::string_view name;         // empty for the program itself
  std::string_view description;  // first line of the help screen
  std::vector<OptionDefinition> options;  // own options first, then -h, then -V
  std::vector<PositionalDefinition> positionals;  // in the order they are filled
  std::vector<CommandId> subcommands;             // in the order they are listed
};

/// The program's version, shown as "vlk 1.0.0": the CMake project's.
inline constexpr std::string_view kVersion = VLK_VERSION;
/// The name in the version line, whatever name the program was invoked by.
inline constexpr std::string_view kCommandName = "vlk";

/// The definition of one command.
const CommandDefinition& definition(CommandId id);

/// The subcommand of `parent` with exactly this name (case-sensitive), if any.
const CommandDefinition* find_subcommand(const CommandDefinition& parent, std::string_view name);

/// The option of `command` with this long name or this short letter, if any.
const OptionDefinition* find_long_option(const CommandDefinition& command, std::string_view long_flag);
const OptionDefinition* find_short_option(const CommandDefinition& command, char short_flag);

/// Whether `option` may be given more than once on one command line. A value
/// option is taken once (a second one is refused); -h and -V end the parse
/// where they stand, so repeating them is harmless.
bool may_repeat(const OptionDefinition& option);

/// `help` takes a chain of names, each one a subcommand of the one before
/// (the first one of the program's), and prints the help of the last.
/// The command whose subcommands may follow `help` and these names; null
/// when a name is not a subcommand of the one before.
const CommandDefinition* help_target(const std::vector<std::string_view>& names);

}  // namespace vlk::cli
