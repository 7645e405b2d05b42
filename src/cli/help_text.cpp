#include "cli/help_text.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace vlk::cli {

namespace {

// One entry of a help section: the name field and the help text.
struct Entry {
  RichText name_field;
  std::string help;
};

bool has_own_options(const CommandDefinition& command) {
  return std::any_of(command.options.begin(), command.options.end(),
                     [](const OptionDefinition& option) { return option.kind == OptionKind::value; });
}

RichText option_field(const OptionDefinition& option) {
  RichText field;
  field.add(std::string("-") + option.short_flag, Style::literal);
  field.add(", ");
  field.add("--" + std::string(option.long_flag), Style::literal);
  if (option.kind == OptionKind::value) field.add(" <" + std::string(option.value_name) + ">");
  return field;
}

void add_section(RichText& out, std::string_view heading, const std::vector<Entry>& entries) {
  if (entries.empty()) return;
  size_t width = 0;
  for (const Entry& entry : entries) width = std::max(width, entry.name_field.plain().size());
  out.add("\n");
  out.add(heading, Style::heading);
  out.add("\n");
  for (const Entry& entry : entries) {
    out.add("  ");
    out.add(entry.name_field);
    out.add(std::string(width + 2 - entry.name_field.plain().size(), ' '));
    out.add(entry.help);
    out.add("\n");
  }
}

}  // namespace

std::string positional_field(const PositionalDefinition& positional) {
  if (positional.repeatable) return text::concatenated({"[", positional.value_name, "]..."});
  return text::concatenated({"<", positional.value_name, ">"});
}

std::string usage_name(const CommandDefinition& command, std::string_view program_name) {
  std::string name(program_name);
  if (command.id != CommandId::program) {
    name.push_back(' ');
    name.append(command.name);
  }
  return name;
}

RichText usage_line(const CommandDefinition& command, std::string_view program_name) {
  RichText line(usage_name(command, program_name), Style::literal);
  if (has_own_options(command)) line.add(" [OPTIONS]");
  for (const PositionalDefinition& positional : command.positionals) {
    line.add(text::concatenated({" ", positional_field(positional)}));
  }
  if (!command.subcommands.empty()) line.add(" [COMMAND]");
  return line;
}

RichText narrowed_usage_line(const CommandDefinition& command, std::string_view program_name,
                             const std::vector<const OptionDefinition*>& given_options) {
  RichText line(usage_name(command, program_name), Style::literal);
  for (const OptionDefinition* option : given_options) {
    line.add(" ");
    line.add("--" + std::string(option->long_flag), Style::literal);
    if (option->kind == OptionKind::value) line.add(text::concatenated({" <", option->value_name, ">"}));
  }
  for (const PositionalDefinition& positional : command.positionals) {
    line.add(text::concatenated({" ", positional_field(positional)}));
  }
  return line;
}

RichText help_screen(const CommandDefinition& command, std::string_view program_name) {
  RichText out;
  out.add(command.description);
  out.add("\n\n");
  out.add("Usage:", Style::heading);
  out.add(" ");
  out.add(usage_line(command, program_name));
  out.add("\n");

  std::vector<Entry> subcommands;
  for (CommandId id : command.subcommands) {
    const CommandDefinition& sub = definition(id);
    subcommands.push_back({RichText(sub.name, Style::literal), std::string(sub.description)});
  }
  std::vector<Entry> positionals;
  for (const PositionalDefinition& positional : command.positionals) {
    positionals.push_back({RichText(positional_field(positional)), std::string(positional.help)});
  }
  std::vector<Entry> options;
  for (const OptionDefinition& option : command.options) {
    std::string help(option.help);
    if (!option.default_value.empty()) help += " [default: " + std::string(option.default_value) + "]";
    options.push_back({option_field(option), help});
  }
  add_section(out, "Commands:", subcommands);
  add_section(out, "Arguments:", positionals);
  add_section(out, "Options:", options);
  return out;
}

RichText version_line() { return RichText(std::string(kCommandName) + " " + std::string(kVersion) + "\n"); }

}  // namespace vlk::cli
