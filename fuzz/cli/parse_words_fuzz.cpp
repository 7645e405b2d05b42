// Feeds random argument lists to the pure command-line parser. The input
// bytes are split at NUL bytes into words (the first is the program name).
// Every outcome must be a Cli or a text with status 0 (help, version, on
// standard output) or 2 (an error, on standard error), and must render.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) words.push_back(current);

  vlk::cli::ParseOutcome outcome = vlk::cli::parse_words(words, "/fuzz/vlk");
  if (const auto* message = std::get_if<vlk::cli::ParserMessage>(&outcome)) {
    const bool help_or_version =
        message->exit_status == 0 && message->stream == vlk::cli::OutputStream::standard_output;
    const bool error = message->exit_status == 2 && message->stream == vlk::cli::OutputStream::standard_error;
    if (!help_or_version && !error) std::abort();
    const std::string plain = message->text.render(false);
    if (plain.empty() || plain.back() != '\n') std::abort();
    if (plain.find('\x1b') != std::string::npos && message->text.plain().find('\x1b') == std::string::npos) std::abort();
    if (message->text.render(true).size() < plain.size()) std::abort();
  }
  return 0;
}
