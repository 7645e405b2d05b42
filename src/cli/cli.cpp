#include "cli/cli.h"

#include <string>
#include <variant>

#include "cli/colour_choice.h"
#include "cli/parser.h"
#include "platform/command_line.h"
#include "platform/process_end.h"
#include "platform/terminal.h"

namespace vlk::cli {

Cli Cli::parse() {
  const std::vector<std::string>& words = platform::command_line();
  const std::string executable = words.empty() ? platform::executable_path() : std::string();
  ParseOutcome outcome = parse_words(words, executable);
  if (Cli* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);

  const ParserMessage& message = std::get<ParserMessage>(outcome);
  const platform::Stream stream =
      message.stream == OutputStream::standard_output ? platform::Stream::output : platform::Stream::error;
  const bool colour = parser_output_coloured(process_colour_environment(), platform::is_terminal(stream));
  // A failed write changes nothing: the exit status stays that of the outcome.
  const std::string text = message.text.render(colour);
  (void)(colour ? platform::write_with_escape_sequences(stream, text) : platform::write_all(stream, text));
  platform::end_process(message.exit_status);
}

}  // namespace vlk::cli
