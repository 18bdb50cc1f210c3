/*
 * Tests the update package cache. Package::keep writes downloaded bytes into a cache folder. The
 * tests check the folder and file modes and that reading back returns the same bytes. They also
 * check that any rewrite of the file is refused as ChangedOnDisk, that a removed file is an Io
 * error, and that a folder which cannot be made leaves the package in memory. A last test compares
 * the sha256 helper with a fixed digest.
 */
#include "temp_dir.h"
#include "updates/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

using quillet::test::TempDir;
using quillet::updates::Package;
using quillet::updates::UpdateError;

namespace {

// Returns only the permission bits, so 0700 and 0600 compare directly; a failed stat is recorded
// as a test failure and yields 0 from the zeroed struct.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Truncates and writes the whole file, so a test can shrink, grow or alter the kept package behind
// its back.
void overwrite(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The explicit length of 15 keeps the zero and the 0xff byte after the 13 text bytes; without it
// the string would end at the zero.
const std::string kBytes = std::string("package bytes\0\xff", 15);

}  // namespace

TEST(KeptPackage, IsAPrivateFileInAPrivateFolderAndReadsBackWhole) {
  TempDir dir;
  auto cache = dir.path() / "cache" / "app.quillet.companion";
  auto old_umask = ::umask(0);  // what the package gets must not depend on a strict umask
  auto package = Package::keep(cache, kBytes);
  ::umask(old_umask);

  ASSERT_TRUE(package.on_disk());
  // The kept file has a fixed name directly inside the cache folder.
  EXPECT_EQ(package.path(), cache / "update-package");
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(package.path()), 0600u);
  // No file under the .partial name may remain once keep has returned.
  EXPECT_FALSE(std::filesystem::exists(cache / "update-package.partial"));
  auto bytes = package.bytes();
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(*bytes, kBytes);

  // discard yields nothing on success and removes the kept file.
  EXPECT_FALSE(package.discard());
  EXPECT_FALSE(std::filesystem::exists(package.path()));
}

TEST(KeptPackage, AnExistingCacheFolderBecomesPrivate) {
  TempDir dir;
  auto cache = dir.path() / "cache";
  std::filesystem::create_directories(cache);
  // The folder is opened to everyone first, so the test shows that keep tightens an existing
  // folder rather than only choosing the mode on creation.
  std::filesystem::permissions(cache, std::filesystem::perms::all);
  auto package = Package::keep(cache, kBytes);
  ASSERT_TRUE(package.on_disk());
  EXPECT_EQ(mode_of(cache), 0700u);
}

TEST(KeptPackage, ARewrittenFileIsRefused) {
  TempDir dir;
  std::string changed_one_byte = kBytes;
  changed_one_byte[0] = 'P';
  // The rewrites change content, shorten and lengthen the file; all three must be reported as
  // ChangedOnDisk with the same display text.
  const std::pair<const char*, std::string> rewrites[] = {
      {"one byte changed", changed_one_byte},
      {"cut short", kBytes.substr(0, 3)},
      {"grown", kBytes + "x"},
  };
  for (const auto& [name, content] : rewrites) {
    // A fresh keep per row, so each rewrite starts from the good file in the same folder.
    auto package = Package::keep(dir.path(), kBytes);
    ASSERT_TRUE(package.on_disk());
    overwrite(package.path(), content);
    auto bytes = package.bytes();
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error().kind, UpdateError::Kind::ChangedOnDisk) << name;
    EXPECT_EQ(bytes.error().display(), "the downloaded update changed on disk");
  }
  auto package = Package::keep(dir.path(), kBytes);
  // A removed file is a read failure rather than a change, so its kind is Io and its text is not
  // empty.
  std::filesystem::remove(package.path());
  auto missing = package.bytes();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, UpdateError::Kind::Io);
  EXPECT_FALSE(missing.error().display().empty());
}

TEST(KeptPackage, StaysInMemoryWhenTheFolderCannotBeMade) {
  TempDir dir;
  overwrite(dir.path() / "a-file", "not a folder");
  // One path runs through a regular file and cannot become a folder, and the other is empty; in
  // both cases keep holds the bytes in memory instead.
  for (const auto& folder : {dir.path() / "a-file" / "cache", std::filesystem::path()}) {
    auto package = Package::keep(folder, kBytes);
    EXPECT_FALSE(package.on_disk()) << folder;
    auto bytes = package.bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, kBytes);
    // Discarding an in-memory package also succeeds.
    EXPECT_FALSE(package.discard());
  }
}

TEST(PackageDigest, IsTheStandardSha256) {
  const quillet::updates::Sha256 abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                        0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // The helper's digest of the three bytes "abc" must equal the fixed 32 bytes above.
  EXPECT_EQ(quillet::updates::sha256("abc"), abc);
}
