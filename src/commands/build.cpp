// One code-generation request, with the wait spinner while the service works.

#include "api/client.h"
#include "commands/commands.h"
#include "console/output.h"
#include "console/spinner.h"
#include "console/styled_text.h"

namespace vlk::commands::build {

using console::Colour;
using console::StyledText;

asio::awaitable<Result<void>> run(std::string prompt, std::string output) {
  console::print(StyledText("  \U0001F3D7\uFE0F Build Mode Active", Colour::bright_green));
  console::print_line();
  console::print("  Prompt: ");
  console::print(StyledText(prompt, Colour::bright_white));
  console::print_line();
  console::print("  Output: ");
  console::print(StyledText(output, Colour::bright_white));
  console::print_line();
  console::print_line();

  const api::ApiClient client = api::ApiClient::create();

  auto spinner = console::Spinner::start("{spinner:.cyan} {msg}", "Generating code...");
  if (!spinner) co_return std::move(spinner).error();

  Result<std::string> summary = co_await client.build(prompt, output);
  if (!summary) {
    (*spinner)->discard();
    co_return std::move(summary).error();
  }
  (*spinner)->finish_with_message("Done!");

  console::print_line();
  console::print(StyledText("  \u2705 Build Complete", Colour::bright_green));
  console::print_line();
  console::print_line(*summary);
  co_return Result<void>();
}

}  // namespace vlk::commands::build
