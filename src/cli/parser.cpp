#include "cli/parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "cli/error_text.h"
#include "cli/grammar.h"
#include "cli/help_text.h"
#include "cli/program_name.h"
#include "cli/similarity.h"

namespace vlk::cli {

namespace {

ParserMessage error_message(const ParseError& error) {
  return ParserMessage{render_error(error), OutputStream::standard_error, 2};
}

// Length in bytes of the code point that starts `text`; 0 when the bytes
// there are not valid UTF-8.
size_t code_point_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > text.size() || utf8::valid_prefix_length(text.substr(0, length)) != length) return 0;
  return length;
}

// A word taken for an option or positional whose checks (value present,
// option not repeated, valid UTF-8) have not been made yet. They are made
// when the next option, flag or positional arrives, or after the last word;
// a word that is itself in error is reported instead.
struct Pending {
  const OptionDefinition* option = nullptr;  // null for a positional
  std::optional<std::string> value;
};

// One pass over the words that belong to one command (the program or a
// subcommand), from left to right.
class CommandParser {
 public:
  CommandParser(const std::vector<std::string>& words, const std::string& program_name,
                const CommandDefinition& command)
      : words_(words), program_name_(program_name), command_(command), option_values_(command.options.size()) {}

  ParseOutcome parse(size_t first) {
    for (size_t i = first; i < words_.size(); ++i) {
      const std::string& word = words_[i];
      if (!escaped_) {
        if (!command_.subcommands.empty()) {
          if (const CommandDefinition* sub = find_subcommand(command_, word)) {
            if (sub->id == CommandId::help) return parse_help_names(i + 1);
            return CommandParser(words_, program_name_, *sub).parse(i + 1);
          }
        }
        if (word == "--") {
          escaped_ = true;
          continue;
        }
        if (word.starts_with("--")) {
          if (auto stop = long_option(word)) return std::move(*stop);
          continue;
        }
        if (word.size() > 1 && word.front() == '-') {
          if (auto stop = short_options(word)) return std::move(*stop);
          continue;
        }
        if (pending_ && pending_->option && !pending_->value) {
          pending_->value = word;
          continue;
        }
      }
      if (positionals_seen_ < command_.positionals.size()) {
        if (auto error = resolve_pending()) return error_message(*error);
        pending_ = Pending{nullptr, word};
        ++positionals_seen_;
        continue;
      }
      (void)resolve_pending();
      return error_message(unexpected_word(word));
    }
    if (auto error = resolve_pending()) return error_message(*error);
    return finish();
  }

 private:
  RichText usage() const { return usage_line(command_, program_name_); }

  ParserMessage help() const {
    return ParserMessage{help_screen(command_, program_name_), OutputStream::standard_output, 0};
  }

  ParserMessage flag_outcome(const OptionDefinition& flag) const {
    if (flag.kind == OptionKind::version) return ParserMessage{version_line(), OutputStream::standard_output, 0};
    return help();
  }

  // The usage line of errors about an unknown or misused long option: the
  // narrowed form once anything was given or an option is suggested.
  RichText usage_with(const OptionDefinition* extra) const {
    std::vector<const OptionDefinition*> options = given_options_;
    if (extra && std::find(options.begin(), options.end(), extra) == options.end()) options.push_back(extra);
    if (!anything_given_ && options.empty()) return usage();
    return narrowed_usage_line(command_, program_name_, options);
  }

  std::optional<ParseError> resolve_pending() {
    if (!pending_) return std::nullopt;
    Pending pending = std::move(*pending_);
    pending_.reset();
    if (pending.option == nullptr) {
      if (!utf8::is_valid(*pending.value)) return invalid_utf8(usage());
      positional_values_.push_back(std::move(*pending.value));
      anything_given_ = true;
      return std::nullopt;
    }
    if (!pending.value) return missing_value(*pending.option);
    std::optional<std::string>& slot = option_values_[static_cast<size_t>(pending.option - command_.options.data())];
    if (slot && !may_repeat(*pending.option)) return repeated_option(*pending.option, usage());
    if (!utf8::is_valid(*pending.value)) return invalid_utf8(usage());
    slot = std::move(*pending.value);
    given_options_.push_back(pending.option);
    anything_given_ = true;
    return std::nullopt;
  }

  // The error for a plain word that nothing accepts.
  ParseError unexpected_word(const std::string& word) const {
    if (!utf8::is_valid(word)) return invalid_utf8(usage());
    if (!command_.subcommands.empty()) {
      if (!escaped_) {
        std::vector<std::string_view> names;
        for (CommandId id : command_.subcommands) names.push_back(definition(id).name);
        return unrecognized_subcommand(word, similar_names(word, names), usage());
      }
      if (find_subcommand(command_, word)) return subcommand_after_escape(word, usage());
    }
    return unexpected_argument(word, std::nullopt, false, usage());
  }

  std::optional<ParseOutcome> long_option(const std::string& word) {
    const std::string_view body = std::string_view(word).substr(2);
    const size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string_view::npos) value = std::string(body.substr(equals + 1));

    const OptionDefinition* option = find_long_option(command_, name);
    if (option == nullptr) {
      (void)resolve_pending();
      if (!utf8::is_valid(name)) return error_message(invalid_utf8(usage()));
      std::vector<std::string_view> long_names;
      for (const OptionDefinition& candidate : command_.options) long_names.push_back(candidate.long_flag);
      const std::vector<std::string> similar = similar_names(name, long_names);
      const OptionDefinition* suggested = similar.empty() ? nullptr : find_long_option(command_, similar.back());
      std::optional<std::string> suggestion;
      if (suggested) suggestion = "--" + std::string(suggested->long_flag);
      const bool offer_escape = suggested == nullptr && !command_.positionals.empty();
      return error_message(
          unexpected_argument("--" + std::string(name), suggestion, offer_escape, usage_with(suggested)));
    }
    if (option->kind != OptionKind::value) {
      if (value) {
        (void)resolve_pending();
        if (!utf8::is_valid(*value)) return error_message(invalid_utf8(usage()));
        std::vector<const OptionDefinition*> options = given_options_;
        options.push_back(option);
        return error_message(unexpected_value(*value, *option, narrowed_usage_line(command_, program_name_, options)));
      }
      if (auto error = resolve_pending()) return error_message(*error);
      return flag_outcome(*option);
    }
    if (auto error = resolve_pending()) return error_message(*error);
    pending_ = Pending{option, std::move(value)};
    if (pending_->value) {
      if (auto error = resolve_pending()) return error_message(*error);
    }
    return std::nullopt;
  }

  // A cluster of short flags: "-h", "-mhello", "-m=hello", "-hV".
  std::optional<ParseOutcome> short_options(const std::string& word) {
    size_t position = 1;
    while (position < word.size()) {
      const size_t length = code_point_length(std::string_view(word).substr(position));
      if (length == 0) {
        (void)resolve_pending();
        return error_message(invalid_utf8(usage()));
      }
      const std::string letter = word.substr(position, length);
      const OptionDefinition* option = length == 1 ? find_short_option(command_, letter.front()) : nullptr;
      if (option == nullptr) {
        (void)resolve_pending();
        return error_message(unexpected_argument("-" + letter, std::nullopt, !command_.positionals.empty(), usage()));
      }
      if (auto error = resolve_pending()) return error_message(*error);
      if (option->kind != OptionKind::value) return flag_outcome(*option);
      std::string_view rest = std::string_view(word).substr(position + length);
      if (rest.empty()) {
        pending_ = Pending{option, std::nullopt};
        return std::nullopt;
      }
      if (rest.front() == '=') rest.remove_prefix(1);
      pending_ = Pending{option, std::string(rest)};
      if (auto error = resolve_pending()) return error_message(*error);
      return std::nullopt;
    }
    return std::nullopt;
  }

  // `help` followed by subcommand names: the help of the last one named.
  ParseOutcome parse_help_names(size_t first) const {
    const CommandDefinition* command = &command_;
    std::vector<std::string_view> names;
    for (size_t i = first; i < words_.size(); ++i) {
      const std::string& name = words_[i];
      if (!utf8::is_valid(name)) return error_message(invalid_utf8(usage_line(*command, program_name_)));
      names.push_back(name);
      const CommandDefinition* sub = help_target(names);
      if (sub == nullptr) return error_message(unrecognized_subcommand(name, {}, usage_line(*command, program_name_)));
      command = sub;
    }
    return ParserMessage{help_screen(*command, program_name_), OutputStream::standard_output, 0};
  }

  ParseOutcome finish() const {
    std::vector<std::string_view> missing;
    for (size_t i = positionals_seen_; i < command_.positionals.size(); ++i) {
      if (!command_.positionals[i].repeatable) missing.push_back(command_.positionals[i].value_name);
    }
    if (!missing.empty()) {
      return error_message(
          missing_arguments(missing, narrowed_usage_line(command_, program_name_, given_options_)));
    }
    return make_cli();
  }

  std::string option_or_default(size_t index) const {
    if (option_values_[index]) return *option_values_[index];
    return std::string(command_.options[index].default_value);
  }

  Cli make_cli() const {
    Cli cli;
    switch (command_.id) {
      case CommandId::program:
      case CommandId::help:
        break;
      case CommandId::chat:
        cli.command = Commands{Commands::Chat{option_values_[0]}};
        break;
      case CommandId::build:
        cli.command = Commands{Commands::Build{positional_values_[0], option_or_default(0)}};
        break;
      case CommandId::agent:
        cli.command = Commands{Commands::Agent{positional_values_[0], positional_values_[1]}};
        break;
      case CommandId::monitor:
        cli.command = Commands{Commands::Monitor{}};
        break;
      case CommandId::init:
        cli.command = Commands{Commands::Init{}};
        break;
    }
    return cli;
  }

  const std::vector<std::string>& words_;
  const std::string& program_name_;
  const CommandDefinition& command_;
  std::vector<std::optional<std::string>> option_values_;  // by index in command_.options
  std::vector<std::string> positional_values_;
  std::vector<const OptionDefinition*> given_options_;  // in the order they were accepted
  bool anything_given_ = false;
  size_t positionals_seen_ = 0;
  std::optional<Pending> pending_;
  bool escaped_ = false;
};

}  // namespace

ParseOutcome parse_words(const std::vector<std::string>& words, std::string_view executable_path) {
  const std::string name = program_name(words, executable_path);
  return CommandParser(words, name, definition(CommandId::program)).parse(1);
}

}  // namespace vlk::cli
