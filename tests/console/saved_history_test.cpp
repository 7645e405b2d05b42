// The saved chat history on a real file system: modes under any umask,
// paths that are refused, the 1,000-entry limit, and appends that race with
// rewrites in other processes.

#include "console/saved_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/history_format.h"
#include "platform/history_file.h"

namespace vlk::console {
namespace {

namespace fs = std::filesystem;

class SavedHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vlk-saved-history-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<SavedHistory> open(const fs::path& path) {
    return SavedHistory::open(path.string(), [this](std::string_view line) { warnings_.emplace_back(line); });
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::vector<std::string> entries_in(const fs::path& path) {
    return history_format::decode_file(contents(path)).value_or(std::vector<std::string>{"(not a history file)"});
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  fs::path root_;
  std::vector<std::string> warnings_;
};

TEST_F(SavedHistoryTest, FoldersAndFileArePrivateUnderAnyUmask) {
  for (mode_t mask : {0000, 0022, 0277}) {
    const fs::path folder = root_ / ("umask-" + std::to_string(mask));
    const fs::path path = folder / "state" / "vlk" / "history";
    const mode_t previous = ::umask(mask);
    auto history = open(path);
    if (history) history->save("hello\n", "hello");
    ::umask(previous);
    ASSERT_TRUE(history) << mask;
    EXPECT_EQ(mode_of(folder / "state"), 0700u) << mask;
    EXPECT_EQ(mode_of(folder / "state" / "vlk"), 0700u) << mask;
    EXPECT_EQ(mode_of(path), 0600u) << mask;
    // Saved at once: a session killed now has lost nothing.
    EXPECT_EQ(entries_in(path), std::vector<std::string>{"hello"});
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SavedHistoryTest, AnythingButARegularFileAtThePathIsRefusedAndLeftAlone) {
  const fs::path target = root_ / "target";
  write(target, "precious\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"symlink", [&](const fs::path& p) { fs::create_symlink(target, p); }, "is a symbolic link"},
      {"dangling", [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }, "is a symbolic link"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder"},
      {"other file", [](const fs::path& p) { write(p, "export A=1\n"); }, "is not a vlk chat history file"},
      {"another user's",
       [](const fs::path& p) {
         write(p, std::string(history_format::kFormatLine));
         fs::permissions(p, fs::perms(0666));
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    const fs::path path = root_ / c.name;
    // Only root can give a file away (the suite and CI run as root).
    if (c.name == "another user's" && ::geteuid() != 0) {
      std::cout << "not run without root: " << c.name << "\n";
      continue;
    }
    c.make(path);
    const auto kind = fs::symlink_status(path).type();
    warnings_.clear();
    EXPECT_EQ(open(path), nullptr) << c.name;
    ASSERT_EQ(warnings_.size(), 1u) << c.name;
    EXPECT_NE(warnings_[0].find(path.string() + " " + c.reason), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find("memory only"), std::string::npos) << warnings_[0];
    EXPECT_EQ(fs::symlink_status(path).type(), kind) << c.name;
  }
  EXPECT_EQ(contents(target), "precious\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "nowhere")));
  EXPECT_EQ(contents(root_ / "other file"), "export A=1\n");
}

TEST_F(SavedHistoryTest, AFileOpenToOthersIsUsedButNotWidenedWithOneWarning) {
  const fs::path path = root_ / "history";
  write(path, std::string(history_format::kFormatLine) + "old\n");
  fs::permissions(path, fs::perms(0644));
  auto history = open(path);
  ASSERT_TRUE(history);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("chmod 600 " + path.string()), std::string::npos) << warnings_[0];
  EXPECT_EQ(history->loaded(), std::vector<std::string>{"old"});
  history->save("new\n", "new");
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(entries_in(path), (std::vector<std::string>{"old", "new"}));
}

TEST_F(SavedHistoryTest, TheOldestEntriesGoPastAThousand) {
  const fs::path path = root_ / "history";
  std::vector<std::string> entries;
  for (int i = 1; i <= 1001; ++i) entries.push_back("entry " + std::to_string(i));
  std::string file(history_format::kFormatLine);
  for (const auto& entry : entries) file += history_format::encode_entry(entry);
  write(path, file);
  fs::permissions(path, fs::perms(0600));

  auto history = open(path);
  ASSERT_TRUE(history);
  const std::vector<std::string> last_thousand(entries.begin() + 1, entries.end());
  EXPECT_EQ(history->loaded(), last_thousand);
  EXPECT_EQ(entries_in(path), last_thousand);  // trimmed on opening
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(warnings_.empty()) << warnings_[0];

  // A session that takes the file past the limit trims it when it ends.
  history->save("newest\n", "newest");
  EXPECT_EQ(entries_in(path).size(), 1001u);
  history.reset();
  const auto after = entries_in(path);
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.front(), "entry 3");
  EXPECT_EQ(after.back(), "newest");
  EXPECT_TRUE(warnings_.empty()) << warnings_[0];
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(SavedHistoryTest, SessionsAppendingWhileTheFileIsRewrittenLoseNothing) {
  const fs::path path = root_ / "history";
  constexpr int kSessions = 2, kLines = 400;
  std::vector<pid_t> children;
  for (int session = 0; session < kSessions; ++session) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto history = SavedHistory::open(path.string(), [](std::string_view) { ::_exit(2); });
      if (!history) ::_exit(3);
      for (int line = 0; line < kLines; ++line) {
        // Long entries of several lines, so that a torn write would show.
        const std::string entry = "session " + std::to_string(session) + " line " + std::to_string(line) + "\n" +
                                  std::string(2000, static_cast<char>('a' + session));
        history->save(entry, entry);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Meanwhile, rewrites that keep every entry, each swapping in a new file.
  auto file = platform::HistoryFile::open(path.string());
  ASSERT_TRUE(file) << file.error().message();
  for (int rewrite = 0; rewrite < 100; ++rewrite) {
    auto rewritten = (*file)->rewrite([](std::string_view text) { return std::optional<std::string>(text); });
    ASSERT_TRUE(rewritten) << rewritten.error().message();
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string text = contents(path);
  ASSERT_TRUE(text.starts_with(history_format::kFormatLine));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kSessions * kLines + 1);
  std::vector<std::string> found = entries_in(path), expected;
  for (int session = 0; session < kSessions; ++session) {
    for (int line = 0; line < kLines; ++line) {
      expected.push_back("session " + std::to_string(session) + " line " + std::to_string(line) + "\n" +
                         std::string(2000, static_cast<char>('a' + session)));
    }
  }
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vlk::console
