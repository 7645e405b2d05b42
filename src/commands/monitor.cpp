// The placeholder monitor screen: fixed rows, then a wait for Ctrl+C.

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <system_error>

#include "commands/commands.h"
#include "console/output.h"
#include "commands/screen.h"

namespace vlk::commands::monitor {

using console::Colour;

namespace {

void print_screen() {
  print_heading("  \U0001F4CA System Monitor");
  print_dimmed_line("  (Placeholder - Full TUI coming soon)");
  console::print_line();
  print_labelled("  CPU: ", "Monitoring...", Colour::bright_cyan);
  print_labelled("  Memory: ", "Monitoring...", Colour::bright_cyan);
  print_labelled("  Neural Link: ", "Connected", Colour::bright_green);
  console::print_line();
  print_dimmed_line("  Press Ctrl+C to exit");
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
  print_dimmed_line("  Monitor closed.");
  co_return Result<void>();
}

}  // namespace vlk::commands::monitor
