// In-process tests of the command-line parser: accepted command lines, help
// screens, every error text, suggestions, usage lines and styling.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parser.h"
#include "expected_texts.h"

namespace vlk::cli {
namespace {

using Words = std::vector<std::string>;

Words command_line(std::initializer_list<std::string> rest) {
  Words words{"vlk"};
  words.insert(words.end(), rest);
  return words;
}

std::string describe(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// ---------------------------------------------------------------- accepted

struct AcceptedCase {
  Words words;
  Cli expected;
};

Cli with(Commands::Chat chat) { return Cli{Commands{std::move(chat)}}; }
Cli with(Commands::Build build) { return Cli{Commands{std::move(build)}}; }
Cli with(Commands::Agent agent) { return Cli{Commands{std::move(agent)}}; }

TEST(ParseWords, AcceptsValidCommandLines) {
  const std::vector<AcceptedCase> cases{
      {{"vlk"}, Cli{}},
      {command_line({"--"}), Cli{}},
      {{}, Cli{}},
      {command_line({"chat"}), with(Commands::Chat{})},
      {command_line({"chat", "-m", "hello"}), with(Commands::Chat{"hello"})},
      {command_line({"chat", "--message", "hello"}), with(Commands::Chat{"hello"})},
      {command_line({"chat", "--message=hello"}), with(Commands::Chat{"hello"})},
      {command_line({"chat", "-mhello"}), with(Commands::Chat{"hello"})},
      {command_line({"chat", "-m=hello"}), with(Commands::Chat{"hello"})},
      {command_line({"chat", "-m=a=b"}), with(Commands::Chat{"a=b"})},
      {command_line({"chat", "--message=a=b"}), with(Commands::Chat{"a=b"})},
      {command_line({"chat", "-m", "-"}), with(Commands::Chat{"-"})},
      {command_line({"chat", "-m", ""}), with(Commands::Chat{""})},
      {command_line({"chat", "--message="}), with(Commands::Chat{""})},
      {command_line({"chat", "-m="}), with(Commands::Chat{""})},
      {command_line({"chat", "--message=-x"}), with(Commands::Chat{"-x"})},
      {command_line({"chat", "-m", "  spaced  Text "}), with(Commands::Chat{"  spaced  Text "})},
      {command_line({"chat", "-m", "h\xC3\xA9llo \xF0\x9F\x92\xA1"}), with(Commands::Chat{"h\xC3\xA9llo \xF0\x9F\x92\xA1"})},
      {command_line({"chat", "-m", "chat"}), with(Commands::Chat{"chat"})},
      {command_line({"build", "make-a-site"}), with(Commands::Build{"make-a-site", "."})},
      {command_line({"build", "-o", "out", "make-a-site"}), with(Commands::Build{"make-a-site", "out"})},
      {command_line({"build", "make-a-site", "--output", "out"}), with(Commands::Build{"make-a-site", "out"})},
      {command_line({"build", "-oout", "site"}), with(Commands::Build{"site", "out"})},
      {command_line({"build", "--", "-x"}), with(Commands::Build{"-x", "."})},
      {command_line({"build", "-o", "o", "--", "--output"}), with(Commands::Build{"--output", "o"})},
      {command_line({"build", "-"}), with(Commands::Build{"-", "."})},
      {command_line({"build", ""}), with(Commands::Build{"", "."})},
      {command_line({"build", "--", "--"}), with(Commands::Build{"--", "."})},
      {command_line({"build", "--", "--help"}), with(Commands::Build{"--help", "."})},
      {command_line({"agent", "security", "check the login"}), with(Commands::Agent{"security", "check the login"})},
      {command_line({"agent", "", ""}), with(Commands::Agent{"", ""})},
      {command_line({"agent", "--", "-n", "-t"}), with(Commands::Agent{"-n", "-t"})},
      {command_line({"agent", "a", "--", "-t"}), with(Commands::Agent{"a", "-t"})},
      {command_line({"monitor"}), Cli{Commands{Commands::Monitor{}}}},
      {command_line({"init"}), Cli{Commands{Commands::Init{}}}},
      {command_line({"init", "--"}), Cli{Commands{Commands::Init{}}}},
  };
  for (const AcceptedCase& test : cases) {
    ParseOutcome outcome = parse_words(test.words);
    const Cli* cli = std::get_if<Cli>(&outcome);
    ASSERT_NE(cli, nullptr) << describe(test.words) << "\n" << std::get<ParserMessage>(outcome).text.plain();
    EXPECT_EQ(*cli, test.expected) << describe(test.words);
  }
}

// ---------------------------------------------------------------- messages

struct MessageCase {
  Words words;
  std::string text;  // without styling
  OutputStream stream;
  int status;
};

void expect_messages(const std::vector<MessageCase>& cases) {
  for (const MessageCase& test : cases) {
    ParseOutcome outcome = parse_words(test.words);
    const ParserMessage* message = std::get_if<ParserMessage>(&outcome);
    ASSERT_NE(message, nullptr) << describe(test.words);
    EXPECT_EQ(message->text.plain(), test.text) << describe(test.words);
    EXPECT_EQ(message->text.render(false), test.text) << describe(test.words);
    EXPECT_EQ(message->stream, test.stream) << describe(test.words);
    EXPECT_EQ(message->exit_status, test.status) << describe(test.words);
  }
}

TEST(ParseWords, PrintsHelpAndVersion) {
  using namespace expected;
  constexpr auto out = OutputStream::standard_output;
  expect_messages({
      {command_line({"--help"}), kProgramHelp, out, 0},
      {command_line({"-h"}), kProgramHelp, out, 0},
      {command_line({"help"}), kProgramHelp, out, 0},
      {command_line({"--help", "build"}), kProgramHelp, out, 0},
      {command_line({"-hV"}), kProgramHelp, out, 0},
      {command_line({"-h", "--bogus"}), kProgramHelp, out, 0},
      {command_line({"--version"}), kVersion, out, 0},
      {command_line({"-V"}), kVersion, out, 0},
      {command_line({"-Vh"}), kVersion, out, 0},
      {command_line({"chat", "--help"}), kChatHelp, out, 0},
      {command_line({"chat", "-h"}), kChatHelp, out, 0},
      {command_line({"help", "chat"}), kChatHelp, out, 0},
      {command_line({"chat", "-m", "x", "-h"}), kChatHelp, out, 0},
      {command_line({"chat", "-hm"}), kChatHelp, out, 0},
      {command_line({"chat", "--help", "extra"}), kChatHelp, out, 0},
      {command_line({"build", "--help"}), kBuildHelp, out, 0},
      {command_line({"help", "build"}), kBuildHelp, out, 0},
      {command_line({"agent", "--help"}), kAgentHelp, out, 0},
      {command_line({"agent", "one", "-h"}), kAgentHelp, out, 0},
      {command_line({"help", "agent"}), kAgentHelp, out, 0},
      {command_line({"monitor", "-h"}), kMonitorHelp, out, 0},
      {command_line({"help", "monitor"}), kMonitorHelp, out, 0},
      {command_line({"init", "--help"}), kInitHelp, out, 0},
      {command_line({"help", "init"}), kInitHelp, out, 0},
      {command_line({"help", "help"}), kHelpHelp, out, 0},
  });
}

TEST(ParseWords, ReportsMalformedCommandLines) {
  using expected::error;
  constexpr auto err = OutputStream::standard_error;
  const std::string chat_usage = "vlk chat [OPTIONS]";
  const std::string build_usage = "vlk build [OPTIONS] <PROMPT>";
  const std::string agent_usage = "vlk agent <NAME> <TASK>";
  const std::string escape_tip_x = "  tip: to pass '-x' as a value, use '-- -x'\n";
  expect_messages({
      // unknown subcommands and suggestions
      {command_line({"chta"}), error("unrecognized subcommand 'chta'", "  tip: a similar subcommand exists: 'chat'\n", "vlk [COMMAND]"), err, 2},
      {command_line({"Chat"}), error("unrecognized subcommand 'Chat'", "  tip: a similar subcommand exists: 'chat'\n", "vlk [COMMAND]"), err, 2},
      {command_line({"hlep"}), error("unrecognized subcommand 'hlep'", "  tip: a similar subcommand exists: 'help'\n", "vlk [COMMAND]"), err, 2},
      {command_line({"aint"}), error("unrecognized subcommand 'aint'", "  tip: some similar subcommands exist: 'agent', 'init'\n", "vlk [COMMAND]"), err, 2},
      {command_line({"che"}), error("unrecognized subcommand 'che'", "  tip: some similar subcommands exist: 'chat', 'help'\n", "vlk [COMMAND]"), err, 2},
      {command_line({"xyz"}), error("unrecognized subcommand 'xyz'", "", "vlk [COMMAND]"), err, 2},
      {command_line({""}), error("unrecognized subcommand ''", "", "vlk [COMMAND]"), err, 2},
      {command_line({"-"}), error("unrecognized subcommand '-'", "", "vlk [COMMAND]"), err, 2},
      // help with unknown names
      {command_line({"help", "foo"}), error("unrecognized subcommand 'foo'", "", "vlk [COMMAND]"), err, 2},
      {command_line({"help", "chta"}), error("unrecognized subcommand 'chta'", "", "vlk [COMMAND]"), err, 2},
      {command_line({"help", "-h"}), error("unrecognized subcommand '-h'", "", "vlk [COMMAND]"), err, 2},
      {command_line({"help", "chat", "foo"}), error("unrecognized subcommand 'foo'", "", chat_usage), err, 2},
      {command_line({"help", "build", "x"}), error("unrecognized subcommand 'x'", "", build_usage), err, 2},
      {command_line({"help", "help", "chat"}), error("unrecognized subcommand 'chat'", "", "vlk help [COMMAND]..."), err, 2},
      // unknown hyphen words
      {command_line({"--foo"}), error("unexpected argument '--foo' found", "", "vlk [COMMAND]"), err, 2},
      {command_line({"-x"}), error("unexpected argument '-x' found", "", "vlk [COMMAND]"), err, 2},
      {command_line({"--hlep"}), error("unexpected argument '--hlep' found", "  tip: a similar argument exists: '--help'\n", "vlk --help"), err, 2},
      {command_line({"--verison"}), error("unexpected argument '--verison' found", "  tip: a similar argument exists: '--version'\n", "vlk --version"), err, 2},
      {command_line({"chat", "-V"}), error("unexpected argument '-V' found", "", chat_usage), err, 2},
      {command_line({"chat", "--version"}), error("unexpected argument '--version' found", "", chat_usage), err, 2},
      {command_line({"chat", "-x"}), error("unexpected argument '-x' found", "", chat_usage), err, 2},
      {command_line({"chat", "-xm"}), error("unexpected argument '-x' found", "", chat_usage), err, 2},
      {command_line({"chat", "-\xC3\xA9"}), error("unexpected argument '-\xC3\xA9' found", "", chat_usage), err, 2},
      {command_line({"chat", "--mesage", "hi"}), error("unexpected argument '--mesage' found", "  tip: a similar argument exists: '--message'\n", "vlk chat --message <MESSAGE>"), err, 2},
      {command_line({"chat", "--foo=bar"}), error("unexpected argument '--foo' found", "", chat_usage), err, 2},
      {command_line({"chat", "-m", "hi", "--foo"}), error("unexpected argument '--foo' found", "", "vlk chat --message <MESSAGE>"), err, 2},
      {command_line({"build", "-x"}), error("unexpected argument '-x' found", escape_tip_x, build_usage), err, 2},
      {command_line({"build", "-xyz"}), error("unexpected argument '-x' found", escape_tip_x, build_usage), err, 2},
      {command_line({"build", "site", "-x"}), error("unexpected argument '-x' found", escape_tip_x, build_usage), err, 2},
      {command_line({"build", "--foo"}), error("unexpected argument '--foo' found", "  tip: to pass '--foo' as a value, use '-- --foo'\n", build_usage), err, 2},
      {command_line({"build", "site", "--foo"}), error("unexpected argument '--foo' found", "  tip: to pass '--foo' as a value, use '-- --foo'\n", "vlk build <PROMPT>"), err, 2},
      {command_line({"build", "-o", "out", "--foo"}), error("unexpected argument '--foo' found", "  tip: to pass '--foo' as a value, use '-- --foo'\n", "vlk build --output <OUTPUT> <PROMPT>"), err, 2},
      {command_line({"build", "--outptu", "x"}), error("unexpected argument '--outptu' found", "  tip: a similar argument exists: '--output'\n", "vlk build --output <OUTPUT> <PROMPT>"), err, 2},
      {command_line({"build", "-o", "a", "--ouput=b"}), error("unexpected argument '--ouput' found", "  tip: a similar argument exists: '--output'\n", "vlk build --output <OUTPUT> <PROMPT>"), err, 2},
      {command_line({"agent", "-n"}), error("unexpected argument '-n' found", "  tip: to pass '-n' as a value, use '-- -n'\n", agent_usage), err, 2},
      {command_line({"agent", "--hepl"}), error("unexpected argument '--hepl' found", "  tip: a similar argument exists: '--help'\n", "vlk agent --help <NAME> <TASK>"), err, 2},
      {command_line({"monitor", "--foo"}), error("unexpected argument '--foo' found", "", "vlk monitor"), err, 2},
      {command_line({"init", "-x"}), error("unexpected argument '-x' found", "", "vlk init"), err, 2},
      // surplus positionals
      {command_line({"chat", "hello"}), error("unexpected argument 'hello' found", "", chat_usage), err, 2},
      {command_line({"chat", "-m", "a", "b"}), error("unexpected argument 'b' found", "", chat_usage), err, 2},
      {command_line({"chat", "--", "-m"}), error("unexpected argument '-m' found", "", chat_usage), err, 2},
      {command_line({"build", "a", "b"}), error("unexpected argument 'b' found", "", build_usage), err, 2},
      {command_line({"build", "--", "a", "-b"}), error("unexpected argument '-b' found", "", build_usage), err, 2},
      {command_line({"agent", "a", "b", "c"}), error("unexpected argument 'c' found", "", agent_usage), err, 2},
      {command_line({"agent", "a", "b", "c", "--help"}), error("unexpected argument 'c' found", "", agent_usage), err, 2},
      {command_line({"monitor", "now"}), error("unexpected argument 'now' found", "", "vlk monitor"), err, 2},
      {command_line({"init", "here"}), error("unexpected argument 'here' found", "", "vlk init"), err, 2},
      {command_line({"--", "foo"}), error("unexpected argument 'foo' found", "", "vlk [COMMAND]"), err, 2},
      // missing positionals
      {command_line({"build"}), error("the following required arguments were not provided:\n  <PROMPT>", "", "vlk build <PROMPT>"), err, 2},
      {command_line({"build", "-o", "out"}), error("the following required arguments were not provided:\n  <PROMPT>", "", "vlk build --output <OUTPUT> <PROMPT>"), err, 2},
      {command_line({"agent"}), error("the following required arguments were not provided:\n  <NAME>\n  <TASK>", "", agent_usage), err, 2},
      {command_line({"agent", "security"}), error("the following required arguments were not provided:\n  <TASK>", "", agent_usage), err, 2},
      // options without values
      {command_line({"chat", "-m"}), error("a value is required for '--message <MESSAGE>' but none was supplied", "", ""), err, 2},
      {command_line({"chat", "--message"}), error("a value is required for '--message <MESSAGE>' but none was supplied", "", ""), err, 2},
      {command_line({"chat", "-m", "--help"}), error("a value is required for '--message <MESSAGE>' but none was supplied", "", ""), err, 2},
      {command_line({"chat", "-m", "--"}), error("a value is required for '--message <MESSAGE>' but none was supplied", "", ""), err, 2},
      {command_line({"build", "site", "-o"}), error("a value is required for '--output <OUTPUT>' but none was supplied", "", ""), err, 2},
      {command_line({"build", "-o", "--", "site"}), error("a value is required for '--output <OUTPUT>' but none was supplied", "", ""), err, 2},
      {command_line({"build", "--output"}), error("a value is required for '--output <OUTPUT>' but none was supplied", "", ""), err, 2},
      // repeated options
      {command_line({"chat", "-m", "a", "-m", "b"}), error("the argument '--message <MESSAGE>' cannot be used multiple times", "", chat_usage), err, 2},
      {command_line({"chat", "--message=a", "-mb"}), error("the argument '--message <MESSAGE>' cannot be used multiple times", "", chat_usage), err, 2},
      {command_line({"build", "-o", "a", "x", "--output", "b"}), error("the argument '--output <OUTPUT>' cannot be used multiple times", "", build_usage), err, 2},
      // subcommand after "--"
      {command_line({"--", "chat"}), error("unexpected argument 'chat' found", "  tip: subcommand 'chat' exists; to use it, remove the '--' before it\n", "vlk [COMMAND]"), err, 2},
      {command_line({"--", "help"}), error("unexpected argument 'help' found", "  tip: subcommand 'help' exists; to use it, remove the '--' before it\n", "vlk [COMMAND]"), err, 2},
      // a value given to a flag
      {command_line({"--help=yes"}), error("unexpected value 'yes' for '--help' found; no more were expected", "", "vlk --help"), err, 2},
      {command_line({"build", "-o", "x", "--help=1"}), error("unexpected value '1' for '--help' found; no more were expected", "", "vlk build --output <OUTPUT> --help <PROMPT>"), err, 2},
      // an error in an earlier word wins over a later help request
      {command_line({"chat", "hello", "--help"}), error("unexpected argument 'hello' found", "", chat_usage), err, 2},
      {command_line({"build", "-x", "-h"}), error("unexpected argument '-x' found", escape_tip_x, build_usage), err, 2},
  });
}

TEST(ParseWords, ReportsInvalidUtf8) {
  using expected::error;
  constexpr auto err = OutputStream::standard_error;
  const std::string message = "invalid UTF-8 was detected in one or more arguments";
  expect_messages({
      {command_line({"\xFF"}), error(message, "", "vlk [COMMAND]"), err, 2},
      {command_line({"chat", "-m", "bad\xC3"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"chat", "--message=\xED\xA0\x80"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"chat", "-m\xFF"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"chat", "-\xFF"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"chat", "--\xFF"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"chat", "\xC0\xAF"}), error(message, "", "vlk chat [OPTIONS]"), err, 2},
      {command_line({"build", "\xFF"}), error(message, "", "vlk build [OPTIONS] <PROMPT>"), err, 2},
      {command_line({"build", "\xFF", "--help"}), error(message, "", "vlk build [OPTIONS] <PROMPT>"), err, 2},
      {command_line({"agent", "ok", "\xF8\x88\x80\x80\x80"}), error(message, "", "vlk agent <NAME> <TASK>"), err, 2},
      {command_line({"help", "\xFF"}), error(message, "", "vlk [COMMAND]"), err, 2},
  });
}

// ---------------------------------------------------------------- program name

TEST(ParseWords, UsageLinesShowTheProgramNameAsInvoked) {
  struct NameCase {
    Words words;
    std::string executable;
    std::string usage;
  };
  const std::vector<NameCase> cases{
      {{"/usr/local/bin/vlk.exe", "chta"}, "", "Usage: vlk.exe [COMMAND]"},
      {{"vlk.exe", "chat", "x"}, "", "Usage: vlk.exe chat [OPTIONS]"},
      {{"./tools/my-vlk", "build"}, "", "Usage: my-vlk build <PROMPT>"},
      {{"/opt/dir/", "-x"}, "", "Usage: dir [COMMAND]"},
      {{"/opt/vlk/.", "-x"}, "", "Usage: vlk [COMMAND]"},
      {{"", "-x"}, "", "Usage: vlk [COMMAND]"},
      {{"/", "-x"}, "", "Usage: vlk [COMMAND]"},
      {{"bin/..", "-x"}, "", "Usage: vlk [COMMAND]"},
      {{"/bin/v\xFFk", "-x"}, "", "Usage: vlk [COMMAND]"},
      {{"/\xFF/named", "-x"}, "", "Usage: named [COMMAND]"},
      {{"/usr/bin/\xC3\xA9vlk", "-x"}, "", "Usage: \xC3\xA9vlk [COMMAND]"},
  };
  for (const NameCase& test : cases) {
    ParseOutcome outcome = parse_words(test.words, test.executable);
    const ParserMessage& message = std::get<ParserMessage>(outcome);
    EXPECT_NE(message.text.plain().find("\n" + test.usage + "\n"), std::string::npos)
        << describe(test.words) << "\n" << message.text.plain();
  }
}

TEST(ParseWords, EmptyCommandLineIsAValidCommandLine) {
  // With no words at all nothing is printed, so the executable's name is
  // never shown; the result is a command line without a subcommand.
  ParseOutcome outcome = parse_words({}, "/opt/velkaro/vlk-custom.exe");
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  EXPECT_FALSE(std::get<Cli>(outcome).command.has_value());
}

TEST(ParseWords, VersionLineIgnoresTheProgramName) {
  ParseOutcome outcome = parse_words({"/x/vlk.exe", "-V"});
  EXPECT_EQ(std::get<ParserMessage>(outcome).text.plain(), expected::kVersion);
}

TEST(ParseWords, HelpShowsTheProgramNameInUsageAndKeepsCommandNames) {
  ParseOutcome outcome = parse_words({"C:vlk.exe", "help", "agent"});
  std::string expected = expected::kAgentHelp;
  expected.replace(expected.find("vlk agent"), 3, "C:vlk.exe");
  EXPECT_EQ(std::get<ParserMessage>(outcome).text.plain(), expected);
}

TEST(ParseWords, HelpSubcommandAndHelpFlagGiveTheSameBytes) {
  for (const char* name : {"chat", "build", "agent", "monitor", "init"}) {
    ParseOutcome via_help = parse_words(command_line({"help", name}));
    ParseOutcome via_flag = parse_words(command_line({name, "--help"}));
    EXPECT_EQ(std::get<ParserMessage>(via_help).text.render(true), std::get<ParserMessage>(via_flag).text.render(true))
        << name;
  }
}

// ---------------------------------------------------------------- styling

std::string coloured(const Words& words) { return std::get<ParserMessage>(parse_words(words)).text.render(true); }

TEST(ParserStyling, HelpScreenStylesHeadingsAndNames) {
  EXPECT_EQ(coloured(command_line({"monitor", "-h"})),
            "Display live system monitoring dashboard\n"
            "\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mvlk monitor\x1b[0m\n"
            "\n"
            "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
            "  \x1b[1m-h\x1b[0m, \x1b[1m--help\x1b[0m  Print help\n");
  EXPECT_EQ(coloured(command_line({"build", "-h"})),
            "Generate code from a prompt\n"
            "\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mvlk build\x1b[0m [OPTIONS] <PROMPT>\n"
            "\n"
            "\x1b[1m\x1b[4mArguments:\x1b[0m\n"
            "  <PROMPT>  The prompt describing what to build\n"
            "\n"
            "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
            "  \x1b[1m-o\x1b[0m, \x1b[1m--output\x1b[0m <OUTPUT>  Output directory [default: .]\n"
            "  \x1b[1m-h\x1b[0m, \x1b[1m--help\x1b[0m             Print help\n");
  const std::string program = coloured(command_line({"-h"}));
  EXPECT_NE(program.find("\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mvlk\x1b[0m [COMMAND]\n"), std::string::npos);
  EXPECT_NE(program.find("\n\x1b[1m\x1b[4mCommands:\x1b[0m\n  \x1b[1mchat\x1b[0m     Start"), std::string::npos);
  EXPECT_NE(program.find("  \x1b[1m-V\x1b[0m, \x1b[1m--version\x1b[0m  Print version\n"), std::string::npos);
}

TEST(ParserStyling, VersionLineIsNeverStyled) { EXPECT_EQ(coloured(command_line({"-V"})), expected::kVersion); }

TEST(ParserStyling, ErrorsStyleEachElement) {
  const std::string error = "\x1b[1m\x1b[31merror:\x1b[0m ";
  const std::string usage = "\x1b[1m\x1b[4mUsage:\x1b[0m ";
  const std::string closing = "\n\nFor more information, try '\x1b[1m--help\x1b[0m'.\n";
  const std::string tip = "  \x1b[32mtip:\x1b[0m ";
  EXPECT_EQ(coloured(command_line({"chta"})),
            error + "unrecognized subcommand '\x1b[33mchta\x1b[0m'\n\n" + tip +
                "a similar subcommand exists: '\x1b[32mchat\x1b[0m'\n\n" + usage + "\x1b[1mvlk\x1b[0m [COMMAND]" + closing);
  EXPECT_EQ(coloured(command_line({"aint"})),
            error + "unrecognized subcommand '\x1b[33maint\x1b[0m'\n\n" + tip +
                "some similar subcommands exist: '\x1b[32magent\x1b[0m', '\x1b[32minit\x1b[0m'\n\n" + usage +
                "\x1b[1mvlk\x1b[0m [COMMAND]" + closing);
  EXPECT_EQ(coloured(command_line({"build", "-x"})),
            error + "unexpected argument '\x1b[33m-x\x1b[0m' found\n\n" + tip + "to pass '\x1b[33m-x\x1b[0m' as a value, use '\x1b[32m-- -x\x1b[0m'\n\n" +
                usage + "\x1b[1mvlk build\x1b[0m [OPTIONS] <PROMPT>" + closing);
  EXPECT_EQ(coloured(command_line({"build", "-o", "o", "--outpt"})),
            error + "unexpected argument '\x1b[33m--outpt\x1b[0m' found\n\n" + tip +
                "a similar argument exists: '\x1b[32m--output\x1b[0m'\n\n" + usage +
                "\x1b[1mvlk build\x1b[0m \x1b[1m--output\x1b[0m <OUTPUT> <PROMPT>" + closing);
  EXPECT_EQ(coloured(command_line({"agent", "x"})),
            error + "the following required arguments were not provided:\n  \x1b[32m<TASK>\x1b[0m\n\n" + usage +
                "\x1b[1mvlk agent\x1b[0m <NAME> <TASK>" + closing);
  EXPECT_EQ(coloured(command_line({"chat", "-m"})),
            error + "a value is required for '\x1b[1m--message <MESSAGE>\x1b[0m' but none was supplied" + closing);
  EXPECT_EQ(coloured(command_line({"chat", "-ma", "-mb"})),
            error + "the argument '\x1b[33m--message <MESSAGE>\x1b[0m' cannot be used multiple times\n\n" + usage +
                "\x1b[1mvlk chat\x1b[0m [OPTIONS]" + closing);
  EXPECT_EQ(coloured(command_line({"--", "init"})),
            error + "unexpected argument '\x1b[33minit\x1b[0m' found\n\n" + tip +
                "subcommand '\x1b[32minit\x1b[0m' exists; to use it, remove the '\x1b[33m--\x1b[0m' before it\n\n" + usage +
                "\x1b[1mvlk\x1b[0m [COMMAND]" + closing);
  EXPECT_EQ(coloured(command_line({"init", "\xFF"})),
            error + "invalid UTF-8 was detected in one or more arguments\n\n" + usage + "\x1b[1mvlk init\x1b[0m" + closing);
}

}  // namespace
}  // namespace vlk::cli
