#include "docs/man_page.h"

#include <string_view>

#include "cli/grammar.h"
#include "cli/help_text.h"

namespace vlk::docs {

namespace {

using cli::CommandDefinition;
using cli::CommandId;
using cli::OptionDefinition;
using cli::OptionKind;
using cli::Style;

// Text as roff shows it literally: backslashes escaped, hyphens as the
// minus sign that a user types, and no line that starts with a control
// character.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out.push_back(c);
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string bold(std::string_view text) { return "\\fB" + escaped(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + escaped(text) + "\\fR"; }

// A usage line as the help screens show it, names in bold.
std::string usage(const CommandDefinition& command) {
  std::string out;
  const cli::RichText line = cli::usage_line(command, cli::kCommandName);
  for (const cli::Piece& piece : line.pieces()) {
    out += piece.style == Style::literal ? bold(piece.text) : escaped(piece.text);
  }
  return out;
}

// What the manual says beyond a command's or an option's help text (the
// help screens keep theirs short), as roff.
std::string_view command_note(CommandId command) {
  if (command == CommandId::build) {
    return "The service generates the code and keeps the files it creates, in a folder of\n"
           "its own: \\fBvlk\\fR writes nothing on this machine. It prints the service's\n"
           "report of the files created.\n";
  }
  return {};
}

std::string_view option_note(CommandId command, const OptionDefinition& option) {
  if (command == CommandId::build && option.long_flag == "output") {
    return "The folder is the service's: it is sent with the request, and the report names\n"
           "it, but no folder is created and no file is written on this machine.\n";
  }
  return {};
}

std::string option_entry(const OptionDefinition& option, std::string_view note = {}) {
  std::string out = ".TP\n" + bold(std::string("-") + option.short_flag) + ", " + bold("--" + std::string(option.long_flag));
  if (option.kind == OptionKind::value) out += " " + italic("<" + std::string(option.value_name) + ">");
  out += "\n" + escaped(option.help);
  if (!option.default_value.empty()) out += " [default: " + escaped(option.default_value) + "]";
  out += "\n";
  if (!note.empty()) out += ".IP\n" + std::string(note);
  return out;
}

std::string command_section(const CommandDefinition& command) {
  std::string out = ".SS \"" + usage(command) + "\"\n" + escaped(command.description) + "\n";
  if (std::string_view note = command_note(command.id); !note.empty()) out += ".PP\n" + std::string(note);
  for (const auto& positional : command.positionals) {
    out += ".TP\n" + italic(cli::positional_field(positional)) + "\n" + escaped(positional.help) + "\n";
  }
  for (const OptionDefinition& option : command.options) out += option_entry(option, option_note(command.id, option));
  return out;
}

constexpr std::string_view kEnvironment = R"(.SH ENVIRONMENT
.TP
.B VELKARO_API_URL
The service's base URL, used exactly as given (for example
\fBhttp://127.0.0.1:8080\fR). When it is not set, the hosted service is used.
A user name and password in the URL are sent as Basic authorization and never
shown in messages.
.TP
.BR http_proxy ", " https_proxy ", " all_proxy
The proxy for plain HTTP, for HTTPS, and for both when the first two are not
set. Upper-case names are accepted; lower case wins.
.TP
.BR no_proxy ", " NO_PROXY
Host names and domains that are reached without a proxy, separated by commas.
.TP
.B VELKARO_HISTORY
Keeps the history of \fBchat\fR on a terminal between sessions. Unset, empty
or \fB0\fR: the history lives in memory only and no file is created or read.
\fB1\fR: the file \fI$XDG_STATE_HOME/vlk/history\fR, or
\fI~/.local/state/vlk/history\fR when \fBXDG_STATE_HOME\fR is not set. An
absolute path: that file. Any other value gives a warning and memory-only
history. The file is created with mode 0600 in folders of mode 0700 and keeps
the last 1000 entries; lines that start with a space, empty lines, exit, quit
and repeats are not saved. A symbolic link, FIFO or folder at the path is
refused with a warning. Saved history is available on Linux only.
.TP
.B VELKARO_DEBUG
A trace of every connection and request on standard error, each line starting
with \fB[vlk debug +\fIms\fB]\fR: the proxy chosen and why, the addresses,
the TLS handshake and the server certificate, the headers, redirects and
timings. \fB1\fR turns it on; \fBapi\fR adds the request and reply bodies
(text only, at most 64 KiB each), which hold the prompt. Unset, empty or
\fB0\fR: off. Passwords in URLs, Authorization, Proxy-Authorization, Cookie
and Set-Cookie values are always replaced by \fB***\fR. The trace never
changes the output or the exit status.
.TP
.B VELKARO_DEBUG_FILE
With \fBVELKARO_DEBUG\fR, the trace is appended to this file instead of
standard error. A new file is created readable by its owner only; a symbolic
link, a folder or a place that cannot be written is refused with one warning
line, and the command runs without the trace.
.TP
.B NO_COLOR
When set, the program's own text uses no colours unless \fBCLICOLOR_FORCE\fR
asks for them. The help and error texts of the command line use none when it
is set and not empty.
.TP
.B CLICOLOR
When set to \fB0\fR, no colours are used unless \fBCLICOLOR_FORCE\fR asks
for them.
.TP
.B CLICOLOR_FORCE
When set to a value other than \fB0\fR, colours are used even when the output
is not a terminal.
)";

constexpr std::string_view kExitStatus = R"(.SH EXIT STATUS
.TP
.B 0
Success, help, version, and the hint printed without a command.
.TP
.B 1
A command failed; the error and its causes are on standard error.
.TP
.B 2
The command line was malformed.
.TP
.B 101
An internal failure, for example standard output that can no longer be
written.
)";

constexpr std::string_view kFiles = R"(.SH FILES
.TP
.I .velkaro/config.json
The project file that \fBvlk init\fR creates in the current folder. It is
created once and never replaced.
.TP
.I $XDG_STATE_HOME/vlk/history
The chat history kept between sessions when \fBVELKARO_HISTORY\fR is
\fB1\fR (\fI~/.local/state/vlk/history\fR without \fBXDG_STATE_HOME\fR).
)";

constexpr std::string_view kExamples = R"(.SH EXAMPLES
Chat with the service's assistant, starting with a first message:
.PP
.RS
.EX
vlk chat \-m "How do I structure this project?"
.EE
.RE
.PP
Hand a task to the security agent:
.PP
.RS
.EX
vlk agent security "review the login code"
.EE
.RE
.PP
Generate code into the folder \fIout\fR:
.PP
.RS
.EX
vlk build "a notes service" \-o out
.EE
.RE
.PP
Use a service on this machine:
.PP
.RS
.EX
VELKARO_API_URL=http://127.0.0.1:8080 vlk chat
.EE
.RE
)";

}  // namespace

std::string man_page() {
  const CommandDefinition& program = cli::definition(CommandId::program);
  std::string out;
  out += ".TH VLK 1 \"\" \"vlk " + std::string(cli::kVersion) + "\" \"User Commands\"\n";
  out += ".SH NAME\nvlk \\- terminal front end of the VELKARO service\n";

  out += ".SH SYNOPSIS\n";
  out += usage(program) + "\n";
  for (CommandId id : program.subcommands) out += ".br\n" + usage(cli::definition(id)) + "\n";

  out += ".SH DESCRIPTION\n" + escaped(program.description) + ".\n.PP\n";
  out += "\\fBvlk\\fR talks to the VELKARO service, a remote AI service that chats, runs named\n"
         "agents and generates code. Run it in a terminal, in the folder of the project at\n"
         "hand. Each run carries out one command.\n";

  out += ".SH COMMANDS\n";
  for (CommandId id : program.subcommands) out += command_section(cli::definition(id));

  out += ".SH OPTIONS\n";
  for (const OptionDefinition& option : program.options) out += option_entry(option);

  out += kEnvironment;
  out += kExitStatus;
  out += kFiles;
  out += kExamples;
  return out;
}

}  // namespace vlk::docs
