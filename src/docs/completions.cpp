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

std::string subcommand_words() {
  std::string out;
  for (const CommandDefinition* command : subcommands()) {
    if (!out.empty()) out += ' ';
    out += command->name;
  }
  return out;
}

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
      "_vlk() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command='' i\n"
      "  # The first word that is not an option names the subcommand.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      -*) ;;\n"
      "      *) command=${COMP_WORDS[i]}; break ;;\n"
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
      out += "      COMPREPLY=($(compgen -W " + single_quoted(subcommand_words()) + " -- \"$cur\"))\n      ;;\n";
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
    out += "        COMPREPLY=($(compgen -W " + single_quoted(option_words(*command)) + " -- \"$cur\"))\n";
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
        specs += std::string(indent) + single_quoted("(" + short_flag(option) + " " + long_flag(option) + ")") + "{" +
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
      out += "          _describe -t commands 'vlk command' commands\n          ;;\n";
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
      "complete -c vlk -f\n";
  const auto options = [](const CommandDefinition& command, std::string_view name) {
    std::string lines;
    for (const OptionDefinition& option : command.options) {
      lines += "complete -c vlk -n " + fish_word("__vlk_subcommand_is '" + std::string(name) + "'") + " -s " +
               option.short_flag + " -l " + std::string(option.long_flag);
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
      for (const CommandDefinition* target : subcommands()) {
        out += "complete -c vlk -n \"__vlk_subcommand_is help\" -a " + std::string(target->name) + " -d " +
               fish_word(target->description) + "\n";
      }
      continue;
    }
    out += options(*command, command->name);
  }
  return out;
}

}  // namespace vlk::docs
