#pragma once
// The five command routines. Each does all of its own printing, returns
// success when its work is done, and returns an error, without printing it,
// when it cannot continue; the entry reports errors.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace vlk::commands {

namespace chat {
/// The interactive chat session; `message` is sent first when given.
asio::awaitable<Result<void>> run(std::optional<std::string> message);
}

namespace agent {
/// One task for the named agent, behind the wait spinner.
asio::awaitable<Result<void>> run(std::string name, std::string task);
}

namespace build {
/// One code-generation request, behind the wait spinner.
asio::awaitable<Result<void>> run(std::string prompt, std::string output);
}

namespace monitor {
/// The placeholder monitor screen, closed with Ctrl+C.
asio::awaitable<Result<void>> run();
}

namespace init {
/// Creates .velkaro/config.json once; warns when it already exists.
asio::awaitable<Result<void>> run();
}

}  // namespace vlk::commands
