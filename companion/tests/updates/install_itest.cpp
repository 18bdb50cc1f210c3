// Installing update packages over a tree that `cmake --install` made, as the
// program is installed: the package's files replace the old ones by rename,
// the restart runs the new program, and a package that would write outside
// its folder is refused before anything changes.
#include "app/quit.h"
#include "app/state.h"
#include "app_fixture.h"
#include "package_writer.h"
#include "updates/install.h"
#include "updates/package_install.h"
#include "updates/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

using namespace quillet;
namespace fs = std::filesystem;
using test::PackageEntry;
using Type = test::PackageEntry::Type;

namespace {

void cmake_install(const fs::path& prefix) {
  const std::string command = std::string("\"") + QUILLET_CMAKE + "\" --install \"" + QUILLET_BUILD_DIR +
                              "\" --prefix \"" + prefix.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

// Every path under `root` with what it holds (a link: its target).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).string();
    if (item.is_symlink()) tree[name] = "-> " + fs::read_symlink(item.path()).string();
    else if (item.is_directory()) tree[name] = "/";
    else tree[name] = test::read_text(item.path());
  }
  return tree;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

ino_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(cmake_install(prefix)); }

  test::AppFixture fx{test::unreachable_base_url()};
  fs::path root = fx.dir.path() / "installs";
  fs::path prefix = root / "prefix";
};

TEST_F(InstalledTree, TheNewTreeReplacesTheOldOneByRenameAndTheRestartRunsTheNewProgram) {
  // A second install becomes the package, with a companion that says it is
  // the new one, a new data file and a link inside the tree.
  const fs::path next = fx.dir.path() / "next";
  ASSERT_NO_FATAL_FAILURE(cmake_install(next));
  write_file(next / "bin/quillet-companion", "#!/bin/sh\necho \"new $0\" > \"$QUILLET_RESTART_MARK\"\n",
             fs::perms::owner_all);
  write_file(next / "share/quillet/notes.txt", "new data");
  fs::create_symlink("../../bin/quillet-recorder", next / "share/quillet/recorder");
  // A file of another program in the shared prefix stays.
  write_file(prefix / "share/other-app/keep.txt", "theirs");
  const ino_t old_program = inode_of(prefix / "bin/quillet-companion");
  const ino_t old_recorder = inode_of(prefix / "bin/quillet-recorder");
  auto expected = tree_of(next);
  expected["share/other-app"] = "/";
  expected["share/other-app/keep.txt"] = "theirs";

  // Kept as the ready update, then installed through the steps every install takes.
  updates::Updates& updates = fx.state->updates();
  updates.cache_dir = fx.dir.path() / "cache";
  const auto package = updates::Package::keep(updates.cache_dir, test::pack_tree(next));
  ASSERT_TRUE(package.on_disk());
  updates::Release release;
  release.version = "0.9.4";
  **updates.ready().lock() = updates::Ready{release, package};
  const fs::path mark = fx.dir.path() / "restart-mark";
  std::vector<fs::path> restarted;
  updates.installer.prefix = [&] { return tl::expected<fs::path, std::string>(prefix); };
  updates.installer.restart = [&](const fs::path& program) -> std::string {
    restarted.push_back(program);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("QUILLET_RESTART_MARK", mark.c_str(), 1);
      updates::exec_program(program);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return "the test's restart ended with " + std::to_string(WEXITSTATUS(status));
  };
  const auto failure = fx.run(updates::save_install_restart(*fx.app, std::string(*package.bytes())));

  ASSERT_EQ(restarted, std::vector<fs::path>{prefix / "bin/quillet-companion"}) << failure.error.display();
  EXPECT_EQ(test::read_text(mark), "new " + (prefix / "bin/quillet-companion").string() + "\n");
  EXPECT_EQ(tree_of(prefix), expected);
  EXPECT_NE(inode_of(prefix / "bin/quillet-companion"), old_program);
  EXPECT_NE(inode_of(prefix / "bin/quillet-recorder"), old_recorder) << "replaced in place rather than by rename";
  EXPECT_EQ(names_in(root), std::set<std::string>{"prefix"}) << "a staging or backup folder was left beside the install";
  EXPECT_TRUE(quit::exiting());
  EXPECT_FALSE(**updates.ready().lock()) << "the installed release is still offered";
  EXPECT_FALSE(fs::exists(updates.cache_dir / updates::kPackageFileName));
  std::vector<std::string> phases;
  for (const auto& event : fx.shell.events("update-progress")) phases.push_back(event["phase"].get<std::string>());
  EXPECT_EQ(phases, (std::vector<std::string>{"saving", "installing"}));
}

TEST_F(InstalledTree, APackageThatWouldWriteOutsideItsFolderIsRefusedAndChangesNothing) {
  const fs::path outside = fx.dir.path() / "outside";
  const PackageEntry program{Type::File, "bin/quillet-companion", "#!/bin/sh\n", 0755};
  struct Case {
    const char* what;
    std::vector<PackageEntry> entries;
    updates::InstallError::Kind refusal;
  };
  const std::vector<Case> cases = {
      {"a name climbing out", {program, {Type::File, "../x", "escaped"}}, updates::InstallError::Kind::UnsafeEntry},
      {"a name climbing out midway", {program, {Type::File, "bin/../../../x", "escaped"}},
       updates::InstallError::Kind::UnsafeEntry},
      {"an absolute name", {program, {Type::File, (outside / "abs").string(), "escaped"}},
       updates::InstallError::Kind::UnsafeEntry},
      {"a link out, then a file through it",
       {program, {Type::Link, "share/out", "../../../outside"}, {Type::File, "share/out/through", "escaped"}},
       updates::InstallError::Kind::UnsafeEntry},
      {"a link to an absolute path", {program, {Type::Link, "share/out", outside.string()}},
       updates::InstallError::Kind::UnsafeEntry},
      {"a link through a link back out", {program, {Type::Link, "a", "."}, {Type::Link, "b", "a/../.."}},
       updates::InstallError::Kind::UnsafeEntry},
      {"a hard link to a file outside", {program, {Type::HardLink, "bin/h", "../../outside/target"}},
       updates::InstallError::Kind::UnsafeEntry},
      {"no program", {{Type::File, "bin/quillet-recorder", "#!/bin/sh\n", 0755}},
       updates::InstallError::Kind::Incomplete},
  };
  fs::create_directories(outside);
  write_file(outside / "target", "mine");
  const auto before = tree_of(prefix);
  for (const Case& c : cases) {
    auto installed = updates::install_package(test::write_package(c.entries), prefix);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error().kind, c.refusal) << c.what << ": " << installed.error().display();
    EXPECT_EQ(tree_of(prefix), before) << c.what;
    EXPECT_EQ(names_in(root), std::set<std::string>{"prefix"}) << c.what;
    EXPECT_EQ(names_in(outside), std::set<std::string>{"target"}) << c.what;
    EXPECT_FALSE(fs::exists(fx.dir.path() / "x")) << c.what;
    EXPECT_EQ(test::read_text(outside / "target"), "mine") << c.what;
  }
  auto garbage = updates::install_package("not a package", prefix);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, updates::InstallError::Kind::Unreadable);
  EXPECT_EQ(tree_of(prefix), before);
}

}  // namespace
