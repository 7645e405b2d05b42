#pragma once
// Runs the built vlk for the command tests, against a stand-in service.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/server.h"
#include "support/process.h"

namespace vlk::commands_test {

using test_support::Channel;
using test_support::RunOptions;
using test_support::RunResult;

/// Options for running vlk with `arguments` (argv[0] added), talking to
/// `api_url`, with no colour variables set.
RunOptions vlk_options(std::vector<std::string> arguments, const std::string& api_url = "http://127.0.0.1:9",
                       std::vector<std::pair<std::string, std::string>> extra_environment = {});

/// The banner exactly as vlk prints it without colour.
std::string plain_banner();

/// `output` with the plain banner removed from its start; fails the test
/// when the output does not start with it.
std::string after_banner(const std::string& output);

/// A stand-in service on loopback, or nullptr (and a test failure) when it
/// cannot be started.
std::unique_ptr<standin::Server> start_service();

}  // namespace vlk::commands_test
