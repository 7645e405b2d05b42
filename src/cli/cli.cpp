// Temporary: accepts only the bare program and the five subcommand names,
// until the full parser lands.
#include "cli/cli.h"

#include "platform/command_line.h"

namespace vlk::cli {

Cli Cli::parse() {
  const auto& words = platform::command_line();
  Cli cli;
  if (words.size() < 2) return cli;
  const std::string& name = words[1];
  if (name == "chat") cli.command = Commands{Commands::Chat{}};
  if (name == "monitor") cli.command = Commands{Commands::Monitor{}};
  if (name == "init") cli.command = Commands{Commands::Init{}};
  return cli;
}

}  // namespace vlk::cli
