// The manual page and the shell completions: generated from the grammar,
// they name exactly its subcommands and options, and the shells and man
// accept them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/grammar.h"
#include "docs/completions.h"
#include "docs/man_page.h"
#include "support/process.h"

namespace vlk::docs {
namespace {

using test_support::basic_environment;
using test_support::RunOptions;
using test_support::run_program;

std::set<std::string> grammar_subcommands() {
  std::set<std::string> names;
  for (cli::CommandId id : cli::definition(cli::CommandId::program).subcommands) {
    names.insert(std::string(cli::definition(id).name));
  }
  return names;
}

// Every flag of every command, as "--long" and "-s".
std::set<std::string> grammar_flags() {
  std::set<std::string> flags;
  for (auto id : {cli::CommandId::program, cli::CommandId::chat, cli::CommandId::build, cli::CommandId::agent,
                  cli::CommandId::monitor, cli::CommandId::init, cli::CommandId::help}) {
    for (const auto& option : cli::definition(id).options) {
      flags.insert("--" + std::string(option.long_flag));
      flags.insert(std::string("-") + option.short_flag);
    }
  }
  return flags;
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

std::set<std::string> prefixed(const std::set<std::string>& names, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& name : names) out.insert(prefix + name);
  return out;
}

TEST(ManPage, NamesExactlyTheGrammarsCommandsAndOptions) {
  const std::string page = man_page();
  EXPECT_EQ(matches(page, R"re(\.SS "\\fBvlk ([a-z]+))re"), grammar_subcommands());
  // Flags are written with roff's minus sign: \-\-message, \-m. The examples'
  // "-o" counts too, so an example with an option that does not exist fails.
  std::set<std::string> flags = prefixed(matches(page, R"re(\\-\\-([a-z]+))re"), "--");
  for (const auto& letter : matches(page, R"re((?:^|[^-])\\-([A-Za-z])\b)re")) flags.insert("-" + letter);
  EXPECT_EQ(flags, grammar_flags());
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS", ".SH OPTIONS",
                              ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH FILES", ".SH EXAMPLES"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  for (const char* name : {"VELKARO_API_URL", "VELKARO_HISTORY", "VELKARO_DEBUG", "VELKARO_DEBUG_FILE", "https_proxy", "no_proxy", "NO_COLOR", "CLICOLOR_FORCE",
                           ".velkaro/config.json", ".B 101"}) {
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
}

TEST(Completions, NameExactlyTheGrammarsCommandsAndOptions) {
  const std::set<std::string> flags = grammar_flags();
  std::set<std::string> long_flags;
  for (const auto& flag : flags) {
    if (flag.rfind("--", 0) == 0) long_flags.insert(flag);
  }
  const std::string bash = bash_completion();
  std::set<std::string> bash_words;
  for (const auto& list : matches(bash, R"re(compgen -W '([^']*)')re")) {
    std::istringstream words(list);
    for (std::string word; words >> word;) bash_words.insert(word);
  }
  std::set<std::string> expected = flags;
  for (const auto& name : grammar_subcommands()) expected.insert(name);
  EXPECT_EQ(bash_words, expected);

  EXPECT_EQ(prefixed(matches(zsh_completion(), R"re((--[a-z]+))re"), ""), long_flags);
  EXPECT_EQ(matches(zsh_completion(), R"re(    '([a-z]+):)re"), grammar_subcommands());

  const std::string fish = fish_completion();
  EXPECT_EQ(prefixed(matches(fish, R"re( -l ([a-z]+))re"), "--"), long_flags);
  EXPECT_EQ(matches(fish, R"re( -a ([a-z]+) -d)re"), grammar_subcommands());
}

// The generated files, as the build wrote them for installation.
std::string generated(const std::string& name) { return std::string(VLK_DOCS_DIR) + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

TEST(GeneratedFiles, AreWhatTheGeneratorsGive) {
  EXPECT_EQ(read_file(generated("vlk.1")), man_page());
  EXPECT_EQ(read_file(generated("vlk.bash")), bash_completion());
  EXPECT_EQ(read_file(generated("_vlk")), zsh_completion());
  EXPECT_EQ(read_file(generated("vlk.fish")), fish_completion());
}

test_support::RunResult run_shell(const std::string& shell, const std::vector<std::string>& arguments,
                                  const std::string& directory = {}) {
  RunOptions options;
  options.program = shell;
  options.arguments = arguments;
  options.environment = basic_environment({{"MANWIDTH", "80"}, {"HOME", "/nonexistent"}});
  options.stdin_bytes = "";
  options.working_directory = directory;
  return run_program(options);
}

TEST(ManPage, RendersWithoutWarnings) {
  auto result = run_shell("/usr/bin/man", {"man", "--warnings", "-l", generated("vlk.1")});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_NE(result.stdout_bytes.find("vlk build [OPTIONS] <PROMPT>"), std::string::npos) << result.stdout_bytes;
}

// What the bash completion offers for the words typed so far (the last one
// being the word under the cursor), one candidate per line.
std::string bash_candidates(const std::string& words, const std::string& directory = {}) {
  const std::string script = "source '" + generated("vlk.bash") +
                             "'; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vlk; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
  auto result = run_shell("/bin/bash", {"bash", "-c", script}, directory);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  return result.stdout_bytes;
}

TEST(BashCompletion, OffersWhatTheGrammarAllows) {
  char folder_template[] = "/tmp/vlk-completion-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  std::ofstream(folder + "/notes.txt") << "x";
  std::ofstream(folder + "/My notes") << "x";
  for (const char* name : {"src", "site", "My Project", "x[ab]", "xa", "it's"}) {
    ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0700), 0) << name;
  }

  struct Case {
    const char* words;
    const char* candidates;
  };
  const Case cases[] = {
      {"vlk ch", "chat\n"},
      {"vlk ''", "agent\nbuild\nchat\nhelp\ninit\nmonitor\n"},
      {"vlk -", "--help\n--version\n-V\n-h\n"},
      {"vlk chat --", "--help\n--message\n"},
      {"vlk chat -m ''", "\n"},  // a message is free text
      {"vlk build --o", "--output\n"},
      {"vlk build -o ''", "My Project\nit's\nsite\nsrc\nx[ab]\nxa\n"},  // folders only, not notes.txt
      {"vlk build --output = s", "site\nsrc\n"},
      // Folder names come whole: spaces kept, brackets not taken for a glob.
      {"vlk build -o M", "My Project\n"},
      {"vlk build --output = M", "My Project\n"},
      {"vlk build -o x", "x[ab]\nxa\n"},
      {"vlk build -o x[", "x[ab]\n"},
      // The word as typed, quoted: escaped space, opened double or single quote.
      {R"(vlk build -o 'My\ P')", "My Project\n"},
      {R"(vlk build -o '"My P')", "My Project\n"},
      {R"(vlk build -o "'My P")", "My Project\n"},
      {R"(vlk build -o "it\\'")", "it's\n"},
      {"vlk agent security ''", "\n"},
      {"vlk help ''", "agent\nbuild\nchat\nhelp\ninit\nmonitor\n"},
      {"vlk help m", "monitor\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(bash_candidates(c.words, folder), c.candidates) << c.words;
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST(ZshCompletion, LoadsWithoutError) {
  auto result = run_shell("/usr/bin/zsh", {"zsh", "-f", "-c",
                                           "fpath=('" + std::string(VLK_DOCS_DIR) +
                                               "' $fpath); autoload -Uz +X _vlk && whence -w _vlk"});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(result.stdout_bytes, "_vlk: function\n");
}

// fish reads back each word as it was: quotes, backslashes (a trailing one
// too, and before other characters), and what fish would otherwise expand.
TEST(FishCompletion, WordsAreQuotedByFishsRules) {
  const std::vector<std::string> texts = {
      "plain", "it's", R"(back\slash)", R"(two\\)", R"(\')", R"(end\)", R"(\n \t)", "$HOME (echo x) *", "",
      "caf\u00e9 {a,b} ~"};
  std::string command = "printf '[%s]\\n'";
  std::string expected;
  for (const auto& text : texts) {
    command += " " + fish_word(text);
    expected += "[" + text + "]\n";
  }
  auto result = run_shell("/usr/bin/fish", {"fish", "--no-config", "-c", command});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, expected);
}

TEST(FishCompletion, LoadsAndCompletes) {
  auto syntax = run_shell("/usr/bin/fish", {"fish", "--no-config", "-n", generated("vlk.fish")});
  EXPECT_EQ(syntax.exit_status, 0) << syntax.stderr_bytes;
  auto result = run_shell("/usr/bin/fish", {"fish", "--no-config", "-c",
                                            "source '" + generated("vlk.fish") +
                                                "'; complete -C 'vlk ch'; complete -C 'vlk chat --'"});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes,
            "chat\tStart an interactive AI chat session\n"
            "--help\tPrint help\n"
            "--message\tInitial message to send\n");
}

}  // namespace
}  // namespace vlk::docs
