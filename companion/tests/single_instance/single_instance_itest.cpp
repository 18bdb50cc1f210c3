#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

using namespace quillet;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    char name[] = "/tmp/quillet-single-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST(SingleInstance, SecondClaimKnocksOnTheFirst) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "app.quillet.companion";
  std::promise<void> knocked;
  bool first = false;
  auto listener = single_instance::claim_or_knock(folder, [&] { knocked.set_value(); }, &first);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(first);
  ASSERT_NE(*listener, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  bool second_first = true;
  auto second = single_instance::claim_or_knock(folder, [] { FAIL() << "the second never listens"; }, &second_first);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second_first);
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(knocked.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  // Once the first has ended, the next claim is first again (a stale socket file is replaced).
  listener->reset();
  auto third = single_instance::claim_or_knock(folder, [] {}, &second_first);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(second_first);
}

TEST(SingleInstance, AKnockIsOnlyAKnock) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "app";
  std::atomic<int> knocks = 0;
  bool first = false;
  auto listener = single_instance::claim_or_knock(folder, [&] { ++knocks; }, &first);
  ASSERT_TRUE(listener);
  // A peer that sends a flood of bytes and keeps its end open is still one knock.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (folder / "instance.sock").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string junk(4096, 'x');
  [[maybe_unused]] auto sent = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 100 && knocks == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::close(fd);
  EXPECT_EQ(knocks, 1);
}

TEST(SingleInstance, RefusesAFolderOthersMayEnterOrThatIsNoFolder) {
  TempFolder tmp;
  const fs::path open_folder = tmp.path / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  bool first = false;
  auto listener = single_instance::claim_or_knock(open_folder, [] {}, &first);
  ASSERT_TRUE(listener) << listener.error();  // made private again
  struct stat st {};
  ::stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path link = tmp.path / "link";
  fs::create_directory_symlink(open_folder, link);
  EXPECT_FALSE(single_instance::claim_or_knock(link, [] {}, &first));
}
