/*
 * Tests the JSON reading and writing of the account, plugin and counted-item models. Each model is
 * read with from_json from either an object with named fields or an array of values in field
 * order, and the tests compare the written text or the exact error message of a failed read.
 * to_value output, printed by json::to_text, has its keys sorted and keeps absent optional fields
 * as null. The plugin models' to_json writes every key in a fixed order, with defaults filled in
 * for absent fields.
 */
#include "api/models/account.h"
#include "api/models/counted_item.h"
#include "api/models/plugins.h"

#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

// Returns "no error" on success, so an input that reads when it should fail shows up as a plain
// mismatch instead of reading error() from a success.
template <typename T>
std::string error_of(std::string_view text) {
  auto r = T::from_json(text);
  return r ? "no error" : r.error().message;
}

TEST(AccountTest, ReadsAndWritesUsers) {
  // In the array form the token comes first and the user second. An absent name reads as an empty
  // string, and a null avatarUrl reads as an empty optional.
  auto auth = AuthResponse::from_json(R"(["tok",{"id":"u","email":"e","avatarUrl":null}])").value();
  EXPECT_EQ(auth.token, "tok");
  EXPECT_EQ(auth.user.name, "");
  EXPECT_FALSE(auth.user.avatar_url);
  EXPECT_EQ(json::to_text(auth.user.to_value()),
            R"({"avatarUrl":null,"email":"e","id":"u","language":null,"name":"",)"
            R"("subscriptionExpiresAt":null,"subscriptionStatus":null})");
  // Seven array values fill the user fields in this order: id, email, name, avatarUrl, language,
  // subscriptionStatus, subscriptionExpiresAt.
  auto full = User::from_json(R"(["u","e","n","a","de","active","2025-01-01"])").value();
  EXPECT_EQ(json::to_text(full.to_value()),
            R"({"avatarUrl":"a","email":"e","id":"u","language":"de","name":"n",)"
            R"("subscriptionExpiresAt":"2025-01-01","subscriptionStatus":"active"})");
  // Unknown keys such as "x" are skipped and do not fail the read.
  EXPECT_TRUE(AuthResponse::from_json(R"({"x":1,"token":"t","user":{"id":"u","email":"e"}})"));

  // A present null name is a type error, even though an absent name reads as an empty string. A
  // one-value array fails on its length.
  struct Case {
    std::string got, error;
  } cases[] = {
      {error_of<AuthResponse>(R"({"token":"t"})"), "missing field `user`"},
      {error_of<AuthResponse>("{}"), "missing field `token`"},
      {error_of<AuthResponse>(R"(["t"])"), "invalid length 1, expected struct AuthResponse with 2 elements"},
      {error_of<AuthResponse>(R"({"token":"t","user":{"id":"u"}})"), "missing field `email`"},
      {error_of<User>(R"({"id":"u","email":"e","name":null})"), "invalid type: null, expected a string"},
      {error_of<User>("5"), "invalid type: integer `5`, expected struct User"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

// Absent description, enabled and system are written as "", false and false. Unknown keys such as
// "extra" are dropped. "rev" is read as another name for revision. A list may mix object and array
// elements.
TEST(PluginsTest, WrittenWithEveryKeyAndDefaults) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {PluginInfo::from_json(R"({"name":"n","id":"p","extra":{}})")->to_json().value(),
       R"({"id":"p","name":"n","description":"","enabled":false,"system":false})"},
      {UserPlugin::from_json(R"({"id":"u","slug":"s","manifestYaml":"a: 1\n","enabled":true})")
           ->to_json()
           .value(),
       R"({"id":"u","slug":"s","manifestYaml":"a: 1\n","enabled":true,"createdAt":"","updatedAt":""})"},
      {PluginRevision::from_json(R"({"manifestYaml":"m"})")->to_json().value(),
       R"({"pluginId":"","slug":"","revision":0,"manifestYaml":"m","createdAt":""})"},
      {PluginRevision::from_json(R"({"rev":3,"manifestYaml":"m"})")->to_json().value(),
       R"({"pluginId":"","slug":"","revision":3,"manifestYaml":"m","createdAt":""})"},
      {list_to_json(PluginInfo::list_from_json(R"([{"id":"a","name":"A"},["b","B","d",true]])").value()),
       R"([{"id":"a","name":"A","description":"","enabled":false,"system":false},)"
       R"({"id":"b","name":"B","description":"d","enabled":true,"system":false}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Because "rev" and "revision" name the same field, giving both counts as a duplicate. 2147483648
// is one past the i32 maximum, so it fails as a value rather than as a type.
TEST(PluginsTest, ReadErrors) {
  struct Case {
    std::string got, error;
  } cases[] = {
      {error_of<PluginInfo>(R"({"id":"p","name":"n","enabled":null})"),
       "invalid type: null, expected a boolean"},
      {error_of<UserPlugin>(R"({"id":"u","slug":"s"})"), "missing field `manifestYaml`"},
      {error_of<PluginRevision>(R"({"rev":3,"revision":3,"manifestYaml":"m"})"),
       "duplicate field `revision`"},
      {error_of<PluginRevision>(R"({"revision":2147483648,"manifestYaml":"m"})"),
       "invalid value: integer `2147483648`, expected i32"},
      {error_of<PluginRevision>(R"({"revision":1.5,"manifestYaml":"m"})"),
       "invalid type: floating point `1.5`, expected i32"},
      {error_of<PluginRevision>(R"(["p","s",1])"),
       "invalid length 3, expected struct PluginRevision with 5 elements"},
      {error_of<UserPlugin>(R"("u")"), "invalid type: string \"u\", expected struct UserPlugin"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
  // The second element has no id, so the whole list read fails and reports that element's message.
  auto list = UserPlugin::list_from_json(R"([{"id":"u","slug":"s","manifestYaml":""},{"slug":"s","manifestYaml":""}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "missing field `id`");
}

// lastAt is written only when a time is set. The .250 fraction is written as .25, and the +00:00
// offset is written as Z.
TEST(CountedItemTest, TimeOnlyWhenPresent) {
  CountedItem plain{"tag", 3, std::nullopt};
  EXPECT_EQ(json::to_text(plain.to_value().value()), R"({"count":3,"name":"tag"})");
  CountedItem dated{"tag", 3, base::DateTime::parse("2024-05-01T10:00:00.250+00:00").value()};
  EXPECT_EQ(json::to_text(dated.to_value().value()),
            R"({"count":3,"lastAt":"2024-05-01T10:00:00.25Z","name":"tag"})");
}

}  // namespace
}  // namespace quillet::api::models
