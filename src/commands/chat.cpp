#include "commands/commands.h"

namespace vlk::commands::chat {

asio::awaitable<Result<void>> run(std::optional<std::string>) { co_return Error("not implemented yet"); }

}  // namespace vlk::commands::chat
