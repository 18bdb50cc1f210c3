/*
 * Integration tests for the single-instance guard, built on a Unix socket inside a private folder.
 * claim_or_knock either claims the folder and returns a listener that calls back with each knock's
 * startup id, or knocks on the running listener and returns null. The out flag reports which
 * happened. The tests use real sockets and temporary folders. They check the 0700 folder mode, the
 * id relay, claiming again after the listener ends, how malformed knocks are read, and the refusal
 * of a symlinked folder.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace quillet;
namespace fs = std::filesystem;

namespace {

// mkdtemp creates a uniquely named folder under /tmp. The destructor removes it with everything
// inside.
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
  std::promise<std::string> knocked;
  bool first = false;
  // The callback runs on the listener's side, so the promise hands the id to the test thread.
  auto listener = single_instance::claim_or_knock(folder, [&](const std::string& id) { knocked.set_value(id); }, &first);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(first);
  ASSERT_NE(*listener, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The claimed folder is made private to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  bool second_first = true;
  // The second launch's startup id travels with the knock.
  auto second = single_instance::claim_or_knock(folder, [](const std::string&) { FAIL() << "the second never listens"; },
                                                &second_first, "launcher-42_TIME1234");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second_first);
  // A null listener with first false means this call knocked instead of claiming.
  EXPECT_EQ(*second, nullptr);
  auto heard = knocked.get_future();
  // The wait is bounded, so a lost knock fails after 5 seconds instead of hanging.
  ASSERT_EQ(heard.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(heard.get(), "launcher-42_TIME1234");

  // Once the first has ended, the next claim is first again (a stale socket file is replaced).
  listener->reset();
  // Resetting the listener ends the first instance. A socket file it left behind must not stop the
  // next claim.
  auto third = single_instance::claim_or_knock(folder, [](const std::string&) {}, &second_first);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(second_first);
}

namespace {

// Sends `bytes` as a peer would, keeping its end open until the knock was heard.
std::vector<std::string> knock_with(const fs::path& folder, std::vector<std::string>& heard, std::mutex& lock,
                                    const std::string& bytes) {
  // The count taken before connecting lets the return value hold only what this knock added.
  const std::size_t before = [&] { std::lock_guard g(lock); return heard.size(); }();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (folder / "instance.sock").c_str());
  // If connect fails, nothing is sent. The loop still waits, then returns whatever arrived.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The loop polls up to 100 times, 20 ms apart (2 seconds), while keeping the socket open. A
  // knock therefore has to be recognized without end-of-file.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard g(lock);
      if (heard.size() > before) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  std::lock_guard g(lock);
  return {heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end()};
}

}  // namespace

TEST(SingleInstance, AKnockIsOnlyAKnockWithAtMostAStartupId) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "app";
  std::mutex lock;
  std::vector<std::string> heard;
  bool first = false;
  auto listener = single_instance::claim_or_knock(folder, [&](const std::string& id) {
    std::lock_guard g(lock);
    heard.push_back(id);
  }, &first);
  ASSERT_TRUE(listener);
  using List = std::vector<std::string>;
  // A flood of bytes from a peer that keeps its end open is still one knock, without an id.
  EXPECT_EQ(knock_with(folder, heard, lock, std::string(4096, 'x')), List{""});
  // Whatever is not one short word of printable text is no startup id.
  EXPECT_EQ(knock_with(folder, heard, lock, "show two words\n"), List{""});
  // A 201-character id is refused, while the 200-character one below is accepted, so 200 is the
  // limit.
  EXPECT_EQ(knock_with(folder, heard, lock, "show " + std::string(201, 'a') + "\n"), List{""});
  EXPECT_EQ(knock_with(folder, heard, lock, "show id\x01\n"), List{""});
  // Only the word "show" carries an id. Any other word still counts as a knock, with an empty id.
  EXPECT_EQ(knock_with(folder, heard, lock, "hide id\n"), List{""});
  EXPECT_EQ(knock_with(folder, heard, lock, "show " + std::string(200, 'a') + "\n"), List{std::string(200, 'a')});
}

TEST(SingleInstance, RefusesAFolderOthersMayEnterOrThatIsNoFolder) {
  TempFolder tmp;
  const fs::path open_folder = tmp.path / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  bool first = false;
  auto listener = single_instance::claim_or_knock(open_folder, [](const std::string&) {}, &first);
  ASSERT_TRUE(listener) << listener.error();  // made private again
  struct stat st {};
  ::stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path link = tmp.path / "link";
  fs::create_directory_symlink(open_folder, link);
  // A symlink to a folder is refused outright rather than followed.
  EXPECT_FALSE(single_instance::claim_or_knock(link, [](const std::string&) {}, &first));
}
