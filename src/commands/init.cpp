#include "commands/commands.h"

namespace vlk::commands::init {

asio::awaitable<Result<void>> run() { co_return Error("not implemented yet"); }

}  // namespace vlk::commands::init
