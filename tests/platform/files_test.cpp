// Writing a new file without ever replacing one: the race with a file that
// appears after the caller's check is made to happen through the test seam.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/files.h"
#include "platform/new_file_seam.h"

namespace vlk::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

class WriteNewFileTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vlk-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    new_file_seam::set_fallback_only(GetParam());
  }
  void TearDown() override {
    new_file_seam::set_before_publish(nullptr);
    new_file_seam::set_fallback_only(false);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder;
};

TEST_P(WriteNewFileTest, WritesTheWholeFileAndLeavesNothingElse) {
  auto written = write_new_file((folder / "config.json").string(), "{\n}");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, NewFile::written);
  EXPECT_EQ(read_file(folder / "config.json"), "{\n}");
  EXPECT_EQ(names_in_folder(), std::vector<std::string>{"config.json"});
}

TEST_P(WriteNewFileTest, WhatAppearsJustBeforePublishingIsKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_appear;
    const char* kept_kind;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "someone else's"; }, "file"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "folder"},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "nowhere", at); }, "link"},
  };
  for (const auto& c : cases) {
    const fs::path target = folder / c.name;
    int calls = 0;
    new_file_seam::set_before_publish([&](const std::string& path) {
      ++calls;
      EXPECT_EQ(path, target.string());
      c.make_appear(target);
    });
    auto written = write_new_file(target.string(), "ours");
    ASSERT_TRUE(written) << c.name << ": " << written.error().message();
    EXPECT_EQ(*written, NewFile::already_there) << c.name;
    EXPECT_EQ(calls, 1) << c.name;
    const std::string kind = fs::is_symlink(fs::symlink_status(target)) ? "link"
                             : fs::is_directory(target)                ? "folder"
                                                                        : "file";
    EXPECT_EQ(kind, c.kept_kind) << c.name;
    if (kind == "file") {
      EXPECT_EQ(read_file(target), "someone else's");
    }
    if (kind == "link") {
      EXPECT_FALSE(fs::exists(folder / "nowhere")) << "written through the link";
    }
  }
  // No temporary file is left behind.
  EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"a dangling link", "a file", "a folder"}));
}

TEST_P(WriteNewFileTest, AMissingFolderIsReportedAndLeavesNothing) {
  auto written = write_new_file((folder / "absent" / "config.json").string(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in_folder().empty());
}

INSTANTIATE_TEST_SUITE_P(ExclusiveRenameAndLinkFallback, WriteNewFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LinkFallback") : std::string("ExclusiveRename");
                         });

}  // namespace
}  // namespace vlk::platform
