#pragma once
// A note store on a fresh temporary file, and calls into the local API.
#include "local_api/local_api.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quillet::test {

class LocalApiTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores a note read from JSON (members without braces; id, times and text
  // get defaults) as a local create, and returns it as stored.
  api::models::Note put(const std::string& id, const std::string& members = "");
  void bootstrapped() { store->set_sync_state("bootstrap_complete", "true"); }

  // The answer, or none when not handled; fails the test on a lock error.
  local_api::Handled call(const std::string& method, const std::string& path, const std::string& body = "null",
                          bool offline = false);
  // The reply of a call that must be answered.
  local_api::LocalReply reply(const std::string& method, const std::string& path, const std::string& body = "null",
                              bool offline = false);
  // The ids of the "notes" rows of a reply.
  static std::vector<std::string> note_ids(const json::Value& body);
  // Makes every later note write of the store fail.
  void break_writes();

  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
};

}  // namespace quillet::test
