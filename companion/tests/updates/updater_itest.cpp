/*
 * Runs the real Updater against a loopback https server whose certificate comes from a test
 * authority, given to the updater as its CA file. A plain http server is also running and must
 * never be reached. The fixture maps request paths to scripted answers under a mutex, records each
 * path's Accept header, and drives the asynchronous check and download to completion with
 * block_on. The tests cover which manifests offer a release and which fail with which kind and
 * reason, redirects that must stay on https, an unreachable server, and downloads accepted only
 * with a signature valid for the release's version.
 */
#include "https_stand_in.h"
#include "runtime/runtime.h"
#include "signing.h"
#include "temp_dir.h"
#include "updates/package.h"
#include "updates/updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

using namespace quillet::updates;
using quillet::runtime::Task;
using quillet::test::LoopbackServer;
using quillet::test::SigningKey;
using quillet::test::TestAuthority;

namespace {

// The version the updater is told it runs; a manifest must name a newer one to offer a release.
constexpr std::string_view kRunning = "0.9.3";

// What the stand-in answers on a route; the test changes it between cases.
struct Answer {
  int status = 200;
  std::string body = {};
  // An empty body or location is left out of the response, so a redirect needs only a status and a
  // location.
  std::string location = {};
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Making the authority runs openssl several times, so it is made once for the whole suite and
  // deleted after the last test.
  static void SetUpTestSuite() { authority_ = new TestAuthority(); }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }

  void SetUp() override {
    // A fresh runtime per test, with two workers and one blocking thread.
    runtime_ = std::move(*quillet::runtime::Runtime::create({.workers = 2, .blocking_threads = 1}));
    // emplace builds the https server from the suite's certificate and key.
    https_.emplace(*authority_);
    // One handler for every path: it records the Accept header, then answers from routes_, or 404
    // for a path with no script. The lock is needed because the handler runs on the server thread
    // while the test thread changes routes.
    https_->server().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      accept_[request.path] = request.get_header_value("Accept");
      auto it = routes_.find(request.path);
      if (it == routes_.end()) {
        response.status = 404;
        return;
      }
      response.status = it->second.status;
      if (!it->second.location.empty()) response.set_header("Location", it->second.location);
      if (!it->second.body.empty()) response.set_content(it->second.body, "application/octet-stream");
    });
    https_->start();
    // The plain server answers any path with a manifest offering a far newer release; the tests
    // require that it is never hit.
    plain_.server().Get(R"(/(.*))", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"version":"9.0.0","url":"https://127.0.0.1/p","signature":"c2ln"})",
                           "application/json");
    });
    plain_.start();
  }

  // Replaces the script for a path; later requests to it see the new answer.
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(a);
  }
  // Empty when the path was never requested, since operator[] inserts an empty value.
  std::string accept_header_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return accept_[path];
  }

  std::string url(const std::string& path) const { return https_->origin() + path; }

  // An updater for the endpoint with the fixture key's public key, running 0.9.3, for
  // linux-x86_64, with the authority's certificate as its CA file; a failed create is recorded as
  // a test failure.
  Updater updater(std::string endpoint) {
    auto made = Updater::create(runtime_->executor(), UpdateConfig{std::move(endpoint), key_.public_key_text()},
                                {.current_version = std::string(kRunning),
                                 .target = "linux-x86_64",
                                 .ca_file = authority_->ca_file()});
    EXPECT_TRUE(made) << made.error().display();
    return std::move(*made);
  }

  // The coroutine lambda captures nothing and takes the updater as a parameter, so the updater
  // lives in the coroutine frame for the whole check while block_on runs it to the end.
  tl::expected<std::optional<Release>, UpdateError> check(const std::string& endpoint) {
    return runtime_->block_on([](Updater u) -> Task<tl::expected<std::optional<Release>, UpdateError>> {
      co_return co_await u.check();
    }(updater(endpoint)));
  }

  struct Downloaded {
    tl::expected<std::string, UpdateError> bytes;
    std::uint64_t reported = 0;
    std::optional<std::uint64_t> total;
  };
  // The progress callback adds up each piece and keeps the last total, for comparison with the
  // body's size. The endpoint only serves to create the updater; the download goes to
  // release.download_url.
  Downloaded download(const Release& release) {
    return runtime_->block_on([](Updater u, Release r) -> Task<Downloaded> {
      std::uint64_t reported = 0;
      std::optional<std::uint64_t> total;
      auto bytes = co_await u.download(r, [&](std::uint64_t piece, std::optional<std::uint64_t> t) {
        reported += piece;
        total = t;
      });
      co_return Downloaded{std::move(bytes), reported, total};
    }(updater(url("/latest.json")), release));
  }

  // A manifest with notes "Notes of <version>" and one linux-x86_64 entry; the values are pasted
  // in as they are, so they must not hold quotes.
  std::string manifest(const std::string& version, const std::string& package_url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"Notes of )" + version +
           R"(","platforms":{"linux-x86_64":{"url":")" + package_url + R"(","signature":")" + signature + R"("}}})";
  }

  static TestAuthority* authority_;
  std::unique_ptr<quillet::runtime::Runtime> runtime_;
  // Held in an optional so SetUp can build it; plain_ needs no argument and is built with the
  // fixture.
  std::optional<LoopbackServer> https_;
  LoopbackServer plain_;
  SigningKey key_;
  // Guards routes_ and accept_, which both the server thread and the test thread use.
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
  std::map<std::string, std::string> accept_;
};

TestAuthority* UpdaterTest::authority_ = nullptr;

}  // namespace

TEST_F(UpdaterTest, OffersOnlyANewerReleaseOnPublicHttps) {
  struct Case {
    const char* name;
    Answer manifest;
    std::optional<const char*> offered;        // the version of the release found
    std::optional<UpdateError::Kind> failure;  // or the failure
  };
  const std::string package = url("/p.tar.gz");
  // Running 0.9.3, the same, an older or its own pre-release offers nothing, while 0.9.4-beta.1
  // counts as newer. A 204 means no release rather than a failure. A package over http or with a
  // user and password is InsecureDownload.
  const Case cases[] = {
      {"no content", {.status = 204}, std::nullopt, std::nullopt},
      {"the running version", {.body = manifest("0.9.3", package, "c2ln")}, std::nullopt, std::nullopt},
      {"an older version", {.body = manifest("0.9.2", package, "c2ln")}, std::nullopt, std::nullopt},
      {"our version's pre-release", {.body = manifest("0.9.3-beta.1", package, "c2ln")}, std::nullopt, std::nullopt},
      {"the next version's pre-release", {.body = manifest("0.9.4-beta.1", package, "c2ln")}, "0.9.4-beta.1",
       std::nullopt},
      {"a newer version", {.body = manifest("1.0.0", package, "c2ln")}, "1.0.0", std::nullopt},
      {"a package over http", {.body = manifest("0.9.4", "http://127.0.0.1/p.tar.gz", "c2ln")}, std::nullopt,
       UpdateError::Kind::InsecureDownload},
      {"a package with a password", {.body = manifest("0.9.4", "https://u:pw@127.0.0.1/p", "c2ln")}, std::nullopt,
       UpdateError::Kind::InsecureDownload},
      {"a server error", {.status = 500, .body = "oops"}, std::nullopt, UpdateError::Kind::Status},
      {"a broken manifest", {.body = "{\"version\":"}, std::nullopt, UpdateError::Kind::Manifest},
      {"nothing for this machine", {.body = R"({"version":"0.9.4","platforms":{}})"}, std::nullopt,
       UpdateError::Kind::NoTarget},
  };
  // Each row rescripts the same path, and check creates a new updater for it.
  for (const auto& c : cases) {
    answer("/latest.json", c.manifest);
    auto found = check(url("/latest.json"));
    if (c.failure) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().kind, *c.failure) << c.name << ": " << found.error().display();
      // Only a manifest without this machine's package is no fault of the server's.
      auto reason = *c.failure == UpdateError::Kind::NoTarget ? std::nullopt : std::optional<std::string_view>("server");
      EXPECT_EQ(found.error().reason(), reason) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().display();
    ASSERT_EQ(found->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*found)->version, *c.offered);
      EXPECT_EQ((*found)->notes, std::string("Notes of ") + *c.offered);
      EXPECT_EQ((*found)->download_url, package);
    }
  }
  // The recorded header is the last request's, showing that the manifest is asked for as JSON.
  EXPECT_EQ(accept_header_of("/latest.json"), "application/json");

  // The insecure-download failure's display text and server reason are checked once more, outside
  // the table.
  answer("/latest.json", {.body = manifest("0.9.4", "http://127.0.0.1/p.tar.gz", "c2ln")});
  auto insecure = check(url("/latest.json"));
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().display(), "update download must use public HTTPS");
  EXPECT_EQ(insecure.error().reason(), "server");
}

TEST_F(UpdaterTest, FollowsRedirectsOnlyWhileTheyStayOnHttps) {
  // Chain: /moved-away is a 301 to the absolute URL of /moved, which is a 302 to the relative
  // /latest.json; both forms of location must be followed.
  answer("/latest.json", {.body = manifest("0.9.4", url("/p.tar.gz"), "c2ln")});
  answer("/moved", {.status = 302, .location = "/latest.json"});
  answer("/moved-away", {.status = 301, .location = url("/moved")});
  auto found = check(url("/moved-away"));
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.9.4");

  // A 307 to the plain server is refused before any request goes there, as its hit count of zero
  // shows.
  answer("/to-http", {.status = 307, .location = plain_.origin() + "/latest.json"});
  auto refused = check(url("/to-http"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::InsecureRedirect);
  EXPECT_EQ(refused.error().reason(), "server");
  EXPECT_EQ(plain_.hits(), 0);

  // A redirect to itself must end in a failure with reason server; its kind is not fixed by the
  // test.
  answer("/loop", {.status = 302, .location = "/loop"});
  auto looping = check(url("/loop"));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().reason(), "server");
}

TEST_F(UpdaterTest, AnUnreachableServerIsOffline) {
  // The port is bound but has no listener, so the connection is refused, and that must be reported
  // as offline rather than server.
  auto found = check("https://127.0.0.1:" + std::to_string(quillet::test::closed_port()) + "/latest.json");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().reason(), "offline");
}

TEST_F(UpdaterTest, DownloadsAndKeepsOnlyAPackageSignedForItsRelease) {
  // The byte sum of the progress reports and the last total must both equal this size.
  const std::string package(300'000, 'q');
  answer("/p.tar.gz", {.body = package});
  // The package is reached through a 302, so the download must follow redirects too.
  answer("/p-moved", {.status = 302, .location = "/p.tar.gz"});
  Release release;
  release.version = "0.9.4";
  release.download_url = url("/p-moved");

  // Signed by the fixture key for 0.9.4 over exactly these bytes, the only combination that
  // verifies.
  release.signature = key_.sign(package, {.trusted_comment = SigningKey::comment_for("0.9.4")});
  auto good = download(release);
  ASSERT_TRUE(good.bytes) << good.bytes.error().display();
  EXPECT_EQ(*good.bytes, package);
  EXPECT_EQ(good.reported, package.size());
  EXPECT_EQ(good.total, package.size());
  // Package requests ask for octet-stream.
  EXPECT_EQ(accept_header_of("/p.tar.gz"), "application/octet-stream");

  // Kept, then changed on disk: refused before any use.
  quillet::test::TempDir cache;
  // Kept in a cache folder inside a temporary folder, after the bytes were verified.
  auto kept = Package::keep(cache.path() / "app.quillet.companion", std::move(*good.bytes));
  ASSERT_TRUE(kept.on_disk());
  ASSERT_TRUE(kept.bytes());
  {
    // The stream is closed at the end of the block, before the package is read again.
    std::fstream file(kept.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    file.put('Q');
  }
  auto changed = kept.bytes();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "the downloaded update changed on disk");

  SigningKey stranger;
  std::string other_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // Each signature breaks one thing: another key, a foreign key id, a comment for 0.9.2, bytes
  // with one extra character, and text that is no signature file; all must fail with reason
  // signature.
  const std::pair<const char*, std::string> bad_signatures[] = {
      {"made by another key", stranger.sign(package, {.trusted_comment = SigningKey::comment_for("0.9.4")})},
      {"another key id",
       key_.sign(package, {.trusted_comment = SigningKey::comment_for("0.9.4"), .other_key_id = other_id})},
      {"a comment for another version", key_.sign(package, {.trusted_comment = SigningKey::comment_for("0.9.2")})},
      {"over other bytes", key_.sign(package + "x", {.trusted_comment = SigningKey::comment_for("0.9.4")})},
      {"not a signature", "c2ln"},
  };
  for (const auto& [name, signature] : bad_signatures) {
    release.signature = signature;
    auto refused = download(release);
    ASSERT_FALSE(refused.bytes) << name;
    EXPECT_EQ(refused.bytes.error().reason(), "signature") << name << ": " << refused.bytes.error().display();
  }

  // A good signature again, so the two failures below come only from the URL.
  release.signature = key_.sign(package, {.trusted_comment = SigningKey::comment_for("0.9.4")});
  // A package URL on the plain server is refused as insecure without contacting it.
  release.download_url = plain_.origin() + "/p.tar.gz";
  auto over_http = download(release);
  ASSERT_FALSE(over_http.bytes);
  EXPECT_EQ(over_http.bytes.error().display(), "update download must use public HTTPS");
  // A 404 for the package is a server failure.
  answer("/gone", {.status = 404});
  release.download_url = url("/gone");
  auto missing = download(release);
  ASSERT_FALSE(missing.bytes);
  EXPECT_EQ(missing.bytes.error().reason(), "server");
  // No step of the test reached the plain server.
  EXPECT_EQ(plain_.hits(), 0);
}
