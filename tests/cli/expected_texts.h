#pragma once
// The exact help screens and error texts the parser must print, written out
// in full (for the program name "vlk") so that tests compare whole outputs.

#include <string>

#include "vlk_version.h"

namespace vlk::cli::expected {

inline const std::string kProgramHelp =
    "VELKARO CLI - The Abyssal Elite Terminal Interface\n"
    "\n"
    "Usage: vlk [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  chat     Start an interactive AI chat session\n"
    "  build    Generate code from a prompt\n"
    "  agent    Call a specific VELKARO agent\n"
    "  monitor  Display live system monitoring dashboard\n"
    "  init     Initialize VELKARO context in current directory\n"
    "  help     Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

inline const std::string kChatHelp =
    "Start an interactive AI chat session\n"
    "\n"
    "Usage: vlk chat [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -m, --message <MESSAGE>  Initial message to send\n"
    "  -h, --help               Print help\n";

inline const std::string kBuildHelp =
    "Generate code from a prompt\n"
    "\n"
    "Usage: vlk build [OPTIONS] <PROMPT>\n"
    "\n"
    "Arguments:\n"
    "  <PROMPT>  The prompt describing what to build\n"
    "\n"
    "Options:\n"
    "  -o, --output <OUTPUT>  Output directory [default: .]\n"
    "  -h, --help             Print help\n";

inline const std::string kAgentHelp =
    "Call a specific VELKARO agent\n"
    "\n"
    "Usage: vlk agent <NAME> <TASK>\n"
    "\n"
    "Arguments:\n"
    "  <NAME>  Agent name (e.g., aesthetic, polyglot, security)\n"
    "  <TASK>  Task for the agent\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

inline const std::string kMonitorHelp =
    "Display live system monitoring dashboard\n"
    "\n"
    "Usage: vlk monitor\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

inline const std::string kInitHelp =
    "Initialize VELKARO context in current directory\n"
    "\n"
    "Usage: vlk init\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

inline const std::string kHelpHelp =
    "Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Usage: vlk help [COMMAND]...\n"
    "\n"
    "Arguments:\n"
    "  [COMMAND]...  Print help for the subcommand(s)\n";

// The version itself is the build's (tests/release/version_test.sh checks it
// against CMakeLists.txt); the line around it is fixed.
inline const std::string kVersion = "vlk " VLK_VERSION "\n";

/// "error: MESSAGE", the optional blocks, and the closing sentence.
inline std::string error(const std::string& message, const std::string& tips, const std::string& usage) {
  std::string text = "error: " + message + "\n";
  if (!tips.empty()) text += "\n" + tips;
  if (!usage.empty()) text += "\nUsage: " + usage + "\n";
  text += "\nFor more information, try '--help'.\n";
  return text;
}

}  // namespace vlk::cli::expected
