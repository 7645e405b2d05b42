#include "cli/error_text.h"

#include <utility>

#include "base/text.h"

namespace vlk::cli {

namespace {

RichText quoted(std::string_view before, std::string_view inside, Style style, std::string_view after) {
  RichText text(before);
  text.add("'");
  text.add(inside, style);
  text.add("'");
  text.add(after);
  return text;
}

}  // namespace

std::string option_display(const OptionDefinition& option) {
  std::string text = "--" + std::string(option.long_flag);
  if (option.kind == OptionKind::value) text += " <" + std::string(option.value_name) + ">";
  return text;
}

RichText render_error(const ParseError& error) {
  RichText out;
  out.add("error:", Style::error);
  out.add(" ");
  out.add(error.message);
  if (!error.tips.empty()) out.add("\n");
  for (const RichText& tip : error.tips) {
    out.add("\n  ");
    out.add("tip:", Style::valid);
    out.add(" ");
    out.add(tip);
  }
  if (error.usage) {
    out.add("\n\n");
    out.add("Usage:", Style::heading);
    out.add(" ");
    out.add(*error.usage);
  }
  out.add("\n\nFor more information, try '");
  out.add("--help", Style::literal);
  out.add("'.\n");
  return out;
}

ParseError unrecognized_subcommand(std::string_view word, const std::vector<std::string>& similar,
                                   RichText usage) {
  ParseError error{quoted("unrecognized subcommand ", word, Style::invalid, ""), {}, std::move(usage)};
  if (similar.size() == 1) {
    error.tips.push_back(quoted("a similar subcommand exists: ", similar[0], Style::valid, ""));
  } else if (similar.size() > 1) {
    RichText tip("some similar subcommands exist: ");
    for (size_t i = 0; i < similar.size(); ++i) {
      if (i != 0) tip.add(", ");
      tip.add(quoted("", similar[i], Style::valid, ""));
    }
    error.tips.push_back(std::move(tip));
  }
  return error;
}

ParseError unexpected_argument(std::string_view word, std::optional<std::string> similar_option,
                               bool offer_escape, RichText usage) {
  ParseError error{quoted("unexpected argument ", word, Style::invalid, " found"), {}, std::move(usage)};
  if (similar_option) error.tips.push_back(quoted("a similar argument exists: ", *similar_option, Style::valid, ""));
  if (offer_escape) {
    RichText tip = quoted("to pass ", word, Style::invalid, " as a value, use ");
    tip.add(quoted("", "-- " + std::string(word), Style::valid, ""));
    error.tips.push_back(std::move(tip));
  }
  return error;
}

ParseError missing_arguments(const std::vector<std::string_view>& value_names, RichText usage) {
  RichText message("the following required arguments were not provided:");
  for (std::string_view name : value_names) {
    message.add("\n  ");
    message.add(text::concatenated({"<", name, ">"}), Style::valid);
  }
  return ParseError{std::move(message), {}, std::move(usage)};
}

ParseError missing_value(const OptionDefinition& option) {
  return ParseError{quoted("a value is required for ", option_display(option), Style::literal, " but none was supplied"),
                    {},
                    std::nullopt};
}

ParseError repeated_option(const OptionDefinition& option, RichText usage) {
  return ParseError{quoted("the argument ", option_display(option), Style::invalid, " cannot be used multiple times"),
                    {},
                    std::move(usage)};
}

ParseError subcommand_after_escape(std::string_view name, RichText usage) {
  ParseError error{quoted("unexpected argument ", name, Style::invalid, " found"), {}, std::move(usage)};
  RichText tip = quoted("subcommand ", name, Style::valid, " exists; to use it, remove the ");
  tip.add(quoted("", "--", Style::invalid, " before it"));
  error.tips.push_back(std::move(tip));
  return error;
}

ParseError invalid_utf8(RichText usage) {
  return ParseError{RichText("invalid UTF-8 was detected in one or more arguments"), {}, std::move(usage)};
}

ParseError unexpected_value(std::string_view value, const OptionDefinition& flag, RichText usage) {
  RichText message = quoted("unexpected value ", value, Style::invalid, " for ");
  message.add(quoted("", option_display(flag), Style::literal, " found; no more were expected"));
  return ParseError{std::move(message), {}, std::move(usage)};
}

}  // namespace vlk::cli
