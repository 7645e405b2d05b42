#pragma once
// The parsed command line. `Cli::parse` reads the process's command line and
// returns only when it is valid and asks for neither help nor version; in
// every other case it writes its text (help and version to standard output,
// errors to standard error) and ends the process (status 0 or 2).

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vlk::cli {

struct Commands {
  struct Chat {
    std::optional<std::string> message;
  };
  struct Build {
    std::string prompt;
    std::string output = ".";
  };
  struct Agent {
    std::string name;
    std::string task;
  };
  struct Monitor {};
  struct Init {};

  std::variant<Chat, Build, Agent, Monitor, Init> value;
};

struct Cli {
  std::optional<Commands> command;

  static Cli parse();
};

}  // namespace vlk::cli
