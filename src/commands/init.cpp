// Project initialisation: .velkaro/config.json with fixed contents, once.

#include "commands/commands.h"
#include "commands/project_config.h"
#include "commands/screen.h"
#include "console/output.h"
#include "console/styled_text.h"
#include "platform/files.h"

namespace vlk::commands::init {

using console::Colour;
using console::StyledText;

namespace {

void print_already_initialized() {
  console::print("  ");
  console::print(StyledText("\u26A0\uFE0F", Colour::yellow));
  console::print(" VELKARO already initialized in this directory.");
  console::print_line();
}

}  // namespace

asio::awaitable<Result<void>> run() {
  print_heading("  \u26A1 Initializing VELKARO Context");
  console::print_line();

  const std::string folder = ".velkaro";
  const std::string path = platform::join_path(folder, "config.json");

  // Anything standing there counts, a symbolic link included (dangling or
  // not): the command never writes through a link it did not make.
  if (platform::something_exists_at(path)) {
    print_already_initialized();
    co_return Result<void>();
  }

  if (auto created = platform::create_directories(folder); !created) co_return created;
  auto written = platform::write_new_file(path, project_config_text());
  if (!written) co_return std::move(written).error();
  // Something may have appeared at the path after the check above: it is
  // kept, and reported as it would have been had it been there first.
  if (*written == platform::NewFile::already_there) {
    print_already_initialized();
    co_return Result<void>();
  }

  console::print("  ");
  console::print(StyledText("\u2705", Colour::green));
  console::print(" Created ");
  console::print(StyledText(".velkaro/config.json", Colour::bright_white));
  console::print_line();
  console::print_line();
  print_dimmed_line("  VELKARO is ready. Use 'vlk chat' to start.");
  co_return Result<void>();
}

}  // namespace vlk::commands::init
