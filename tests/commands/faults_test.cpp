// Faults around the built vlk: a service that breaks off or never answers,
// standard output that is full, a disk that is full, long sessions.

#include <climits>
#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "command_runner.h"
#include "standin/server.h"

namespace vlk::commands_test {
namespace {

namespace fs = std::filesystem;
using standin::ScriptedResponse;
using testing::HasSubstr;
using testing::StartsWith;

TEST(FaultsTest, AServiceThatClosesHalfwayThroughTheBodyIsReported) {
  auto server = start_service();
  ASSERT_TRUE(server);
  server->enqueue(ScriptedResponse::cut_short(500, R"({"response":"half of it)"));
  auto result = test_support::run_program(vlk_options({"agent", "security", "x"}, server->base_url()));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.stderr_bytes,
              StartsWith("Error: error reading response body for url (" + server->base_url() +
                         "/api/agents/security)\n\nCaused by:\n"));
  EXPECT_THAT(result.stderr_bytes, HasSubstr("bytes remaining to read"));
  EXPECT_THAT(result.stdout_bytes, testing::Not(HasSubstr("Agent Response:")));
}

TEST(FaultsTest, CtrlCEndsAWaitForAServiceThatNeverAnswers) {
  auto server = start_service();
  ASSERT_TRUE(server);
  server->enqueue(ScriptedResponse::never_answer());
  RunOptions options = vlk_options({"agent", "security", "x"}, server->base_url());
  options.signals.push_back({test_support::StreamId::standard_output, "  Task: x\n\n", SIGINT});
  options.timeout = std::chrono::seconds(10);
  auto result = test_support::run_program(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGINT);
}

TEST(FaultsTest, AFullStandardOutputStopsEveryCommandWith101) {
  auto server = start_service();
  ASSERT_TRUE(server);
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"chat"}, {"agent", "a", "b"}, {"build", "p"}, {"init"}, {"monitor"},
  };
  for (const auto& arguments : command_lines) {
    char directory[] = "/tmp/vlk-full-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    RunOptions options = vlk_options(arguments, server->base_url());
    options.working_directory = directory;
    options.stdin_bytes = "exit\n";
    // /dev/full accepts the open but refuses every write.
    options.arguments = {"sh", "-c", "exec \"$@\" >/dev/full", "sh", options.program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.program = "/bin/sh";
    auto result = test_support::run_program(options);
    std::string name = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.exit_status, 101) << name;
    EXPECT_EQ(result.stderr_bytes, "failed printing to stdout: No space left on device (os error 28)\n") << name;
    fs::remove_all(directory);
  }
}

TEST(FaultsTest, InitOnAFullDiskLeavesNoHalfWrittenProjectFile) {
  char directory[] = "/tmp/vlk-disk-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  if (mount("tmpfs", directory, "tmpfs", 0, "size=8k") != 0) {
    fs::remove(directory);
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  }
  {
    // Fill the file system up.
    std::ofstream filler(fs::path(directory) / "filler", std::ios::binary);
    std::string block(1024, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
  }
  RunOptions options = vlk_options({"init"});
  options.working_directory = directory;
  auto result = test_support::run_program(options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, "Error: No space left on device (os error 28)\n");
  EXPECT_FALSE(fs::exists(fs::path(directory) / ".velkaro" / "config.json"));
  if (fs::exists(fs::path(directory) / ".velkaro")) {
    EXPECT_TRUE(fs::is_empty(fs::path(directory) / ".velkaro")) << "a temporary file was left behind";
  }
  umount(directory);
  fs::remove_all(directory);
}

TEST(FaultsTest, AThousandChatMessagesThroughOneSessionAndOneConnection) {
  standin::ServerOptions server_options;
  auto started = standin::Server::start(server_options);
  ASSERT_TRUE(started);
  auto& server = *started;
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "message " + std::to_string(i) + "\n";
  RunOptions options = vlk_options({"chat"}, server->base_url());
  options.stdin_bytes = input + "exit\n";
  options.timeout = std::chrono::seconds(60);
  auto result = test_support::run_program(options);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  for (int i : {0, 1, 500, 998, 999}) {
    EXPECT_THAT(result.stdout_bytes, HasSubstr("VELKARO: You said: message " + std::to_string(i) + "\n\n"));
  }
  size_t replies = 0;
  for (size_t at = result.stdout_bytes.find("VELKARO: "); at != std::string::npos;
       at = result.stdout_bytes.find("VELKARO: ", at + 1)) {
    ++replies;
  }
  EXPECT_EQ(replies, 1000u);
  EXPECT_EQ(server->requests().size(), 1000u);
  EXPECT_EQ(server->connections_accepted(), 1u);
}

// Where the loader finds libcurl for this process, resolved to the file
// itself; empty when it is not installed.
std::string installed_libcurl() {
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) path = resolved;
  }
  dlclose(handle);
  return path;
}

// A user without libcurl: the library file is hidden behind an empty one in
// a mount namespace of the child's own, so that loading it fails as on a
// system where the package is missing. The status stays 101 (an internal
// failure), and the diagnostic says which package to install.
TEST(FaultsTest, AMissingLibcurlSaysWhatToInstall) {
  const std::string library = installed_libcurl();
  ASSERT_FALSE(library.empty()) << "libcurl.so.4 is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "hiding a library file needs root";
  RunOptions options = vlk_options({"agent", "security", "hi"});
  options.arguments = {"unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$1\" || exit 99; shift; exec \"$@\"",
                       "sh", library, options.program, "agent", "security", "hi"};
  options.program = "/usr/bin/unshare";
  auto result = test_support::run_program(options);
  if (result.exit_status == 99 || result.stderr_bytes.rfind("unshare:", 0) == 0) {
    GTEST_SKIP() << "no mount namespace here: " << result.stderr_bytes;
  }
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_THAT(result.stderr_bytes,
              StartsWith("internal failure: the HTTP client cannot be set up: cannot load libcurl.so.4: "));
  EXPECT_THAT(result.stderr_bytes,
              testing::EndsWith("\nvlk needs libcurl: install the package libcurl4 on Debian and Ubuntu, libcurl on "
                                "Fedora and RHEL, libcurl4 on openSUSE\n"));
}

}  // namespace
}  // namespace vlk::commands_test
