#include "commands/commands.h"

namespace vlk::commands::agent {

asio::awaitable<Result<void>> run(std::string, std::string) { co_return Error("not implemented yet"); }

}  // namespace vlk::commands::agent
