#include "docs/completions.h"

#include <string_view>
#include <vector>

#include "cli/grammar.h"

namespace vlk::docs {

namespace {

using cli::CommandDefinition;
using cli::CommandId;
using cli::OptionDefinition;
using cli::OptionKind;
using cli::ValueHint;

const CommandDefinition& program() { return cli::definition(CommandId::program); }

std::vector<const CommandDefinition*> subcommands() {
  std::vector<const CommandDefinition*> out;
  for (CommandId id : program().subcommands) out.push_back(&cli::definition(id));
  return out;
}

std::string short_flag(const OptionDefinition& option) { return std::string("-") + option.short_flag; }
std::string long_flag(const OptionDefinition& option) { return "--" + std::string(option.long_flag); }

// "-m --message -h --help"
std::string option_words(const CommandDefinition& command) {
  std::string out;
  for (const OptionDefinition& option : command.options) {
    if (!out.empty()) out += ' ';
    out += short_flag(option) + ' ' + long_flag(option);
  }
  return out;
}

// "chat build agent"
std::string words(const std::vector<const CommandDefinition*>& commands) {
  std::string out;
  for (const CommandDefinition* command : commands) {
    if (!out.empty()) out += ' ';
    out += command->name;
  }
  return out;
}

std::string subcommand_words() { return words(subcommands()); }

// Text inside single quotes in a bash or zsh script, where nothing is an
// escape: a quote closes them, so it is written as '\''.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

}  // namespace

std::string fish_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

namespace {

// A description inside zsh's "[...]" or "name:description" forms.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ']' || c == ':' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Every chain of names that `help` may be followed by and that names a
// command with subcommands, with those subcommands: what completes after
// `help` and that chain ("" for `help` alone).
struct HelpStep {
  std::string path;                 // the names typed after `help`, joined by spaces
  std::vector<const CommandDefinition*> names;  // what may come next
};

void add_help_steps(const std::vector<std::string_view>& path, std::vector<HelpStep>& steps) {
  const CommandDefinition* command = cli::help_target(path);
  if (command == nullptr || command->subcommands.empty()) return;
  HelpStep step;
  for (std::string_view name : path) step.path += (step.path.empty() ? "" : " ") + std::string(name);
  for (CommandId id : command->subcommands) step.names.push_back(&cli::definition(id));
  const std::vector<const CommandDefinition*> names = step.names;
  steps.push_back(std::move(step));
  for (const CommandDefinition* sub : names) {
    std::vector<std::string_view> next = path;
    next.push_back(sub->name);
    add_help_steps(next, steps);
  }
}

std::vector<HelpStep> help_steps() {
  std::vector<HelpStep> steps;
  add_help_steps({}, steps);
  return steps;
}

// Positional values are free text: nothing to offer but the options.
bool takes_free_text(const CommandDefinition& command) {
  return !command.positionals.empty() && command.id != CommandId::help;
}

}  // namespace

std::string bash_completion() {
  std::string out =
      "# bash completion for vlk, generated from its command-line grammar.\n"
      "\n"
      "# Folders whose names begin with the word under the cursor, each one whole:\n"
      "# one per line (spaces kept, no glob expansion), quoted by bash on insertion.\n"
      "# The word is taken without its quoting first: a leading ' or \", and\n"
      "# backslashes (outside single quotes).\n"
      "_vlk_folders() {\n"
      "  local typed=$1 word='' i\n"
      "  case $typed in\n"
      "    \\'*) word=${typed#?} ;;\n"
      "    *)\n"
      "      typed=${typed#\\\"}\n"
      "      for ((i = 0; i < ${#typed}; i++)); do\n"
      "        if [[ ${typed:i:1} == \\\\ ]]; then ((i++)); fi\n"
      "        word+=${typed:i:1}\n"
      "      done\n"
      "      ;;\n"
      "  esac\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  mapfile -t COMPREPLY < <(compgen -d -- \"$word\")\n"
      "}\n"
      "\n"
      "# True when the option named $1 (short) or $2 (long) was typed after the\n"
      "# subcommand (at word $at of _vlk), in any form: -m, -mVALUE, --message,\n"
      "# --message=VALUE.\n"
      "_vlk_given() {\n"
      "  local i\n"
      "  for ((i = at + 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      --) return 1 ;;\n"
      "      \"$1\"* | \"$2\" | \"$2\"=*) return 0 ;;\n"
      "    esac\n"
      "  done\n"
      "  return 1\n"
      "}\n"
      "\n"
      "_vlk() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command='' at=0 i\n"
      "  # The first word that is not an option names the subcommand.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      -*) ;;\n"
      "      *) command=${COMP_WORDS[i]}; at=$i; break ;;\n"
      "    esac\n"
      "  done\n"
      "  # \"--output=dir\" arrives as three words when '=' breaks words.\n"
      "  if [[ $prev == = && COMP_CWORD -ge 2 ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
      "  if [[ $cur == = ]]; then prev=${COMP_WORDS[COMP_CWORD-1]}; cur=''; fi\n"
      "  COMPREPLY=()\n"
      "  case $command in\n";
  out += "    '')\n";
  out += "      if [[ $cur == -* ]]; then\n";
  out += "        COMPREPLY=($(compgen -W " + single_quoted(option_words(program())) + " -- \"$cur\"))\n";
  out += "      else\n";
  out += "        COMPREPLY=($(compgen -W " + single_quoted(subcommand_words()) + " -- \"$cur\"))\n";
  out += "      fi\n      ;;\n";
  for (const CommandDefinition* command : subcommands()) {
    out += "    " + std::string(command->name) + ")\n";
    if (command->id == CommandId::help) {
      // The names typed after `help` decide what may come next.
      out += "      case \"${COMP_WORDS[*]:at+1:COMP_CWORD-at-1}\" in\n";
      for (const HelpStep& step : help_steps()) {
        out += "        " + single_quoted(step.path) + ") COMPREPLY=($(compgen -W " + single_quoted(words(step.names)) +
               " -- \"$cur\")) ;;\n";
      }
      out += "      esac\n      ;;\n";
      continue;
    }
    std::string values;
    for (const OptionDefinition& option : command->options) {
      if (option.kind != OptionKind::value) continue;
      values += "        " + short_flag(option) + "|" + long_flag(option) + ")";
      if (option.value_hint == ValueHint::directory) {
        values += " _vlk_folders \"$cur\"; return ;;\n";
      } else {
        values += " return ;;\n";
      }
    }
    if (!values.empty()) out += "      case $prev in\n" + values + "      esac\n";
    std::string condition = takes_free_text(*command) ? "[[ $cur == -* ]]" : "[[ -z $cur || $cur == -* ]]";
    out += "      if " + condition + "; then\n";
    // An option that may not repeat is offered until it is given.
    out += "        local offer=''\n";
    for (const OptionDefinition& option : command->options) {
      const std::string flags = single_quoted(" " + short_flag(option) + " " + long_flag(option));
      if (cli::may_repeat(option)) {
        out += "        offer+=" + flags + "\n";
      } else {
        out += "        _vlk_given " + short_flag(option) + " " + long_flag(option) + " || offer+=" + flags + "\n";
      }
    }
    out += "        COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\"))\n";
    out += "      fi\n      ;;\n";
  }
  out += "  esac\n}\ncomplete -F _vlk vlk\n";
  return out;
}

std::string zsh_completion() {
  std::string out =
      "#compdef vlk\n"
      "# zsh completion for vlk, generated from its command-line grammar.\n"
      "\n"
      "_vlk() {\n"
      "  local curcontext=$curcontext state line\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const CommandDefinition* command : subcommands()) {
    out += "    " + single_quoted(std::string(command->name) + ":" + zsh_description(command->description)) + "\n";
  }
  out += "  )\n";
  const auto option_specs = [](const CommandDefinition& command, std::string_view indent) {
    std::string specs;
    for (const OptionDefinition& option : command.options) {
      std::string help = zsh_description(option.help);
      if (option.kind == OptionKind::value) {
        std::string action = option.value_hint == ValueHint::directory ? "_files -/" : " ";
        // An option that may not repeat excludes itself once given.
        const std::string exclusion =
            cli::may_repeat(option) ? "*" : "(" + short_flag(option) + " " + long_flag(option) + ")";
        specs += std::string(indent) + single_quoted(exclusion) + "{" +
                 short_flag(option) + "+," + long_flag(option) + "=}" +
                 single_quoted("[" + help + "]:" + std::string(option.value_name) + ":" + action) + " \\\n";
      } else {
        specs += std::string(indent) + single_quoted("(- *)") + "{" + short_flag(option) + "," + long_flag(option) +
                 "}" + single_quoted("[" + help + "]") + " \\\n";
      }
    }
    return specs;
  };
  out += "  _arguments -C \\\n" + option_specs(program(), "    ") +
         "    '1: :->command' \\\n"
         "    '*:: :->arguments' && return\n"
         "  case $state in\n"
         "    command)\n"
         "      _describe -t commands 'vlk command' commands\n"
         "      ;;\n"
         "    arguments)\n"
         "      case $words[1] in\n";
  for (const CommandDefinition* command : subcommands()) {
    out += "        " + std::string(command->name) + ")\n";
    if (command->id == CommandId::help) {
      // The names typed after `help` decide what may come next.
      out += "          local -a names\n          case ${(j: :)words[2,CURRENT-1]} in\n";
      for (const HelpStep& step : help_steps()) {
        out += "            " + single_quoted(step.path) + ")\n              names=(";
        for (const CommandDefinition* name : step.names) {
          out += " " + single_quoted(std::string(name->name) + ":" + zsh_description(name->description));
        }
        out += " )\n              _describe -t commands 'vlk command' names\n              ;;\n";
      }
      out += "          esac\n          ;;\n";
      continue;
    }
    out += "          _arguments \\\n" + option_specs(*command, "            ");
    for (const auto& positional : command->positionals) {
      out += "            " + single_quoted(":" + std::string(positional.value_name) + ": ") + " \\\n";
    }
    out.erase(out.size() - 3);  // the last " \\\n"
    out += "\n          ;;\n";
  }
  out += "      esac\n"
         "      ;;\n"
         "  esac\n"
         "}\n"
         "\n"
         "_vlk \"$@\"\n";
  return out;
}

std::string fish_completion() {
  std::string out =
      "# fish completion for vlk, generated from its command-line grammar.\n"
      "\n"
      "# True when the subcommand on the command line is $argv[1]; with an empty\n"
      "# argument, true while no subcommand has been typed yet.\n"
      "function __vlk_subcommand_is\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        string match -q -- '-*' $word; and continue\n"
      "        test \"$word\" = \"$argv[1]\"\n"
      "        return\n"
      "    end\n"
      "    test -z \"$argv[1]\"\n"
      "end\n"
      "\n"
      "# The words typed after the subcommand, before the one under the cursor.\n"
      "function __vlk_arguments\n"
      "    set -l found 0\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        if test $found = 1\n"
      "            printf '%s\\n' $word\n"
      "        else if not string match -q -- '-*' $word\n"
      "            set found 1\n"
      "        end\n"
      "    end\n"
      "end\n"
      "\n"
      "# True when the option named $argv[1] (short) or $argv[2] (long) was typed\n"
      "# after the subcommand, in any form: -m, -mVALUE, --message, --message=VALUE.\n"
      "function __vlk_given\n"
      "    for word in (__vlk_arguments)\n"
      "        test \"$word\" = --; and return 1\n"
      "        string match -q -- \"-$argv[1]*\" $word; and return 0\n"
      "        string match -q -- \"--$argv[2]\" $word; and return 0\n"
      "        string match -q -- \"--$argv[2]=*\" $word; and return 0\n"
      "    end\n"
      "    return 1\n"
      "end\n"
      "\n"
      "# True when the names typed after `help` are $argv[1] (joined by spaces).\n"
      "function __vlk_help_path_is\n"
      "    __vlk_subcommand_is help; or return\n"
      "    test \"$(string join ' ' -- (__vlk_arguments))\" = \"$argv[1]\"\n"
      "end\n"
      "\n"
      "complete -c vlk -f\n";
  const auto options = [](const CommandDefinition& command, std::string_view name) {
    std::string lines;
    for (const OptionDefinition& option : command.options) {
      std::string condition = "__vlk_subcommand_is '" + std::string(name) + "'";
      // An option that may not repeat is offered until it is given.
      if (!cli::may_repeat(option)) {
        condition += std::string("; and not __vlk_given ") + option.short_flag + " " + std::string(option.long_flag);
      }
      lines += "complete -c vlk -n " + fish_word(condition) + " -s " + option.short_flag + " -l " +
               std::string(option.long_flag);
      if (option.kind == OptionKind::value) {
        lines += " -r";
        if (option.value_hint == ValueHint::directory) lines += " -a '(__fish_complete_directories)'";
      }
      lines += " -d " + fish_word(option.help) + "\n";
    }
    return lines;
  };
  out += options(program(), "");
  for (const CommandDefinition* command : subcommands()) {
    out += "complete -c vlk -n \"__vlk_subcommand_is ''\" -a " + std::string(command->name) + " -d " +
           fish_word(command->description) + "\n";
  }
  for (const CommandDefinition* command : subcommands()) {
    if (command->id == CommandId::help) {
      // The names typed after `help` decide what may come next.
      for (const HelpStep& step : help_steps()) {
        for (const CommandDefinition* target : step.names) {
          out += "complete -c vlk -n " + fish_word("__vlk_help_path_is '" + step.path + "'") + " -a " +
                 std::string(target->name) + " -d " + fish_word(target->description) + "\n";
        }
      }
      continue;
    }
    out += options(*command, command->name);
  }
  return out;
}

}  // namespace vlk::docs
