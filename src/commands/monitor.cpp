// The placeholder monitor screen: fixed rows, then a wait for Ctrl+C.

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <system_error>

#include "commands/commands.h"
#include "console/output.h"
#include "console/styled_text.h"

namespace vlk::commands::monitor {

using console::Colour;
using console::StyledText;

namespace {

void print_screen() {
  console::print(StyledText("  \U0001F4CA System Monitor", Colour::bright_green));
  console::print_line();
  console::print(StyledText::dimmed("  (Placeholder - Full TUI coming soon)"));
  console::print_line();
  console::print_line();
  console::print("  CPU: ");
  console::print(StyledText("Monitoring...", Colour::bright_cyan));
  console::print_line();
  console::print("  Memory: ");
  console::print(StyledText("Monitoring...", Colour::bright_cyan));
  console::print_line();
  console::print("  Neural Link: ");
  console::print(StyledText("Connected", Colour::bright_green));
  console::print_line();
  console::print_line();
  console::print(StyledText::dimmed("  Press Ctrl+C to exit"));
  console::print_line();
}

}  // namespace

asio::awaitable<Result<void>> run() {
  // The listener is registered before the screen is drawn, so that a Ctrl+C
  // pressed as soon as the hint shows is never lost; a failure to register is
  // still reported only after the screen, as if registering came last. Only
  // the interrupt is listened for; every other signal keeps its default.
  asio::signal_set interrupt(co_await asio::this_coro::executor);
  std::error_code registration;
  interrupt.add(SIGINT, registration);

  print_screen();
  if (registration) co_return Error::from_errno(registration.value());

  std::error_code ignored;
  co_await interrupt.async_wait(asio::redirect_error(asio::use_awaitable, ignored));

  console::print_line();
  console::print(StyledText::dimmed("  Monitor closed."));
  console::print_line();
  co_return Result<void>();
}

}  // namespace vlk::commands::monitor
