/*
 * Checks how base folders are resolved from the XDG variables and HOME, and that app_folder
 * creates the program's folder beneath its base with owner-only permissions. The first test
 * changes the environment step by step, so each expectation depends on what the earlier lines left
 * set. The second test works inside a fresh temporary directory and removes it at the end.
 */
#include "app/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

using namespace quillet::directories;
namespace fs = std::filesystem;

TEST(Directories, XdgFoldersAndTheirFallbacks) {
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(base(Base::Data), fs::path("/x/data"));
  EXPECT_EQ(base(Base::Cache), fs::path("/home/u/.cache"));
  // With XDG_RUNTIME_DIR unset, the runtime base comes out the same as the cache fallback.
  EXPECT_EQ(base(Base::Runtime), fs::path("/home/u/.cache"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(base(Base::Data), fs::path("/home/u/.local/share"));
  unsetenv("HOME");
  // With neither XDG_DATA_HOME nor HOME set, there is no base at all.
  EXPECT_FALSE(base(Base::Data));
}

TEST(Directories, AppFolderIsCreatedPrivate) {
  char name[] = "/tmp/quillet-dirs-XXXXXX";
  // mkdtemp replaces the X's in place, giving a new empty directory.
  const fs::path root = ::mkdtemp(name);
  setenv("XDG_DATA_HOME", (root / "deep" / "data").c_str(), 1);
  auto folder = app_folder(Base::Data);
  ASSERT_TRUE(folder) << folder.error();
  // The intermediate folders "deep/data" did not exist before, so app_folder creates the whole
  // chain.
  EXPECT_EQ(*folder, root / "deep" / "data" / "app.quillet.companion");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // Only the permission bits are compared; 0700 allows the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the folder should be is a clear error.
  setenv("XDG_DATA_HOME", (root / "file").c_str(), 1);
  { std::FILE* f = std::fopen((root / "file").c_str(), "w"); std::fclose(f); }
  auto refused = app_folder(Base::Data);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot create"), std::string::npos) << refused.error();
  fs::remove_all(root);
}
