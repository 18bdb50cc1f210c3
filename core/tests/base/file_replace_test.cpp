/*
 * Tests replace_file and read_file. replace_file creates missing parent folders and puts new
 * content in place of the target, leaving no temporary file behind. Each test works in its own
 * folder under the system temp directory. The folder is named from the process id and test name
 * and cleared before and after, so reruns and parallel processes do not collide.
 */
#include "base/file_replace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet::base {
namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("quillet-file-replace-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FileReplaceTest, CreatesPrivateFoldersAndReplacesTheFile) {
  fs::path file = root_ / "a" / "b" / "settings.json";
  fs::path temp = root_ / "a" / "b" / "settings.json.tmp";
  ASSERT_TRUE(replace_file(file, temp, "one"));
  ASSERT_TRUE(replace_file(file, temp, "two"));
  EXPECT_EQ(read_file(file).value(), "two");
  EXPECT_FALSE(fs::exists(temp));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file ends up owner-only (0600), and the folders it created are 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileReplaceTest, FailureLeavesTheOldFile) {
  fs::path file = root_ / "settings.json";
  ASSERT_TRUE(replace_file(file, root_ / "settings.json.tmp", "old"));
  // A temporary path in a folder that cannot exist: the write fails, the file stays.
  auto failed = replace_file(file, root_ / "settings.json" / "x.tmp", "new");
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_file(file).value(), "old");
  // Reading a missing file is an error, not empty content.
  EXPECT_FALSE(read_file(root_ / "missing.json"));
}

}  // namespace
}  // namespace quillet::base
