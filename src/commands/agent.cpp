// One task for one named agent, with the wait spinner while the service works.

#include "api/client.h"
#include "commands/commands.h"
#include "console/output.h"
#include "console/spinner.h"
#include "console/styled_text.h"

namespace vlk::commands::agent {

using console::Colour;
using console::StyledText;

asio::awaitable<Result<void>> run(std::string name, std::string task) {
  console::print(StyledText("  \U0001F916 Agent Mode Active", Colour::bright_green));
  console::print_line();
  console::print("  Agent: ");
  console::print(StyledText(name, Colour::bright_yellow));
  console::print_line();
  console::print("  Task: ");
  console::print(StyledText(task, Colour::bright_white));
  console::print_line();
  console::print_line();

  const api::ApiClient client = api::ApiClient::create();

  auto spinner = console::Spinner::start("{spinner:.yellow} {msg}", "Agent " + name + " processing...");
  if (!spinner) co_return std::move(spinner).error();

  Result<std::string> answer = co_await client.agent(name, task);
  if (!answer) {
    (*spinner)->discard();
    co_return std::move(answer).error();
  }
  (*spinner)->finish_with_message("Done!");

  console::print_line();
  console::print(StyledText("Agent Response:", Colour::bright_magenta));
  console::print(" ");
  console::print_line(*answer);
  co_return Result<void>();
}

}  // namespace vlk::commands::agent
