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
    bool operator==(const Chat&) const = default;
  };
  struct Build {
    std::string prompt;
    std::string output = ".";
    bool operator==(const Build&) const = default;
  };
  struct Agent {
    std::string name;
    std::string task;
    bool operator==(const Agent&) const = default;
  };
  struct Monitor {
    bool operator==(const Monitor&) const = default;
  };
  struct Init {
    bool operator==(const Init&) const = default;
  };

  std::variant<Chat, Build, Agent, Monitor, Init> value;
  bool operator==(const Commands&) const = default;
};

struct Cli {
  std::optional<Commands> command;
  bool operator==(const Cli&) const = default;

  static Cli parse();
};

}  // namespace vlk::cli
