#include "cli/grammar.h"

namespace vlk::cli {

namespace {

const OptionDefinition kHelpFlag{'h', "help", "", "Print help", "", OptionKind::help};
const OptionDefinition kVersionFlag{'V', "version", "", "Print version", "", OptionKind::version};

// Indexed by CommandId.
const std::vector<CommandDefinition>& all_commands() {
  static const std::vector<CommandDefinition> commands{
      {CommandId::program,
       "",
       "VELKARO CLI - The Abyssal Elite Terminal Interface",
       {kHelpFlag, kVersionFlag},
       {},
       {CommandId::chat, CommandId::build, CommandId::agent, CommandId::monitor, CommandId::init,
        CommandId::help}},
      {CommandId::chat,
       "chat",
       "Start an interactive AI chat session",
       {{'m', "message", "MESSAGE", "Initial message to send", "", OptionKind::value}, kHelpFlag},
       {},
       {}},
      {CommandId::build,
       "build",
       "Generate code from a prompt",
       {{'o', "output", "OUTPUT", "Output directory", ".", OptionKind::value, ValueHint::directory}, kHelpFlag},
       {{"PROMPT", "The prompt describing what to build"}},
       {}},
      {CommandId::agent,
       "agent",
       "Call a specific VELKARO agent",
       {kHelpFlag},
       {{"NAME", "Agent name (e.g., aesthetic, polyglot, security)"}, {"TASK", "Task for the agent"}},
       {}},
      {CommandId::monitor, "monitor", "Display live system monitoring dashboard", {kHelpFlag}, {}, {}},
      {CommandId::init, "init", "Initialize VELKARO context in current directory", {kHelpFlag}, {}, {}},
      // The implicit `help` subcommand takes no -h/--help of its own.
      {CommandId::help,
       "help",
       "Print this message or the help of the given subcommand(s)",
       {},
       {{"COMMAND", "Print help for the subcommand(s)", true}},
       {}},
  };
  return commands;
}

}  // namespace

const CommandDefinition& definition(CommandId id) { return all_commands()[static_cast<size_t>(id)]; }

const CommandDefinition* find_subcommand(const CommandDefinition& parent, std::string_view name) {
  for (CommandId id : parent.subcommands) {
    const CommandDefinition& candidate = definition(id);
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

const OptionDefinition* find_long_option(const CommandDefinition& command, std::string_view long_flag) {
  for (const OptionDefinition& option : command.options) {
    if (option.long_flag == long_flag) return &option;
  }
  return nullptr;
}

const OptionDefinition* find_short_option(const CommandDefinition& command, char short_flag) {
  for (const OptionDefinition& option : command.options) {
    if (option.short_flag == short_flag) return &option;
  }
  return nullptr;
}

bool may_repeat(const OptionDefinition& option) { return option.kind != OptionKind::value; }

const CommandDefinition* help_target(const std::vector<std::string_view>& names) {
  const CommandDefinition* command = &definition(CommandId::program);
  for (std::string_view name : names) {
    command = find_subcommand(*command, name);
    if (command == nullptr) return nullptr;
  }
  return command;
}

}  // namespace vlk::cli
