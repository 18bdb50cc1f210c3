#pragma once
// Update packages for tests: gzip-compressed tar files written with
// libarchive, from a folder or from entries named as a test wants them
// (including names a real package must never hold).
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {

struct PackageEntry {
  enum class Type { File, Folder, Link, HardLink } type = Type::File;
  std::string name;
  std::string content;  // a file's bytes; a link's target
  unsigned mode = 0644;
};

std::string write_package(const std::vector<PackageEntry>& entries);
// Every folder, file and link under `root`, named relative to it.
std::string pack_tree(const std::filesystem::path& root);

}  // namespace quillet::test
