#pragma once
// Runs one client operation to completion on a runtime of its own, for the
// client's in-process tests against the stand-in service. An exception that
// escapes the operation is thrown again here.

#include <asio/co_spawn.hpp>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/runtime.h"

namespace vlk::api::test_support {

inline Result<std::string> run_operation(std::function<asio::awaitable<Result<std::string>>()> operation) {
  runtime::Runtime runtime;
  std::optional<Result<std::string>> outcome;
  auto task = [&operation, &outcome]() -> asio::awaitable<void> { outcome.emplace(co_await operation()); };
  asio::co_spawn(runtime.main_loop(), task(), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  runtime.main_loop().run();
  return std::move(*outcome);
}

}  // namespace vlk::api::test_support
