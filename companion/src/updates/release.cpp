/*
 * Reads the update server's JSON manifest. Both entry points parse the text as an object and then
 * require a "version" that Version::parse accepts; manifest_version stops there. read_release also
 * takes optional "notes" and a "pub_date" that must parse as a date-time, then the required "url"
 * and "signature" from the "platforms" entry for `target` or, without "platforms", from the top
 * level. A member of the wrong type becomes a Manifest error naming the key.
 */
#include "updates/release.h"

#include "base/date_time.h"
#include "json/value.h"
#include "updates/version.h"

namespace quillet::updates {
namespace {

UpdateError invalid(std::string what) { return {UpdateError::Kind::Manifest, std::move(what)}; }

tl::expected<json::Value, UpdateError> parse_object(std::string_view text) {
  auto value = json::Value::parse(text, nullptr, false);
  // Text that fails to parse is caught through is_discarded; valid JSON that is an array, number
  // or string is refused the same way.
  if (value.is_discarded() || !value.is_object()) return tl::unexpected(invalid("not a JSON object"));
  return value;
}

// A member that must be text when present; none when absent or null.
tl::expected<std::optional<std::string>, UpdateError> optional_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  // Null counts as absent, so "notes": null is accepted and gives none.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return tl::unexpected(invalid(std::string("\"") + key + "\" is not a string"));
  return it->get<std::string>();
}

tl::expected<std::string, UpdateError> required_text(const json::Value& object, const char* key) {
  auto text = optional_text(object, key);
  if (!text) return tl::unexpected(text.error());
  // An absent key and a null one both fail as missing, e.g. no "url".
  if (!*text) return tl::unexpected(invalid(std::string("no \"") + key + "\""));
  return std::move(**text);
}

tl::expected<std::string, UpdateError> version_of(const json::Value& manifest) {
  auto version = required_text(manifest, "version");
  if (!version) return version;
  // The version is kept as published text; it is only checked to parse.
  if (!Version::parse(*version)) return tl::unexpected(invalid("\"version\" is not a semantic version"));
  return version;
}

}  // namespace

std::optional<std::string_view> build_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return std::nullopt;
#endif
}

tl::expected<std::string, UpdateError> manifest_version(std::string_view manifest) {
  auto object = parse_object(manifest);
  if (!object) return tl::unexpected(object.error());
  return version_of(*object);
}

tl::expected<Release, UpdateError> read_release(std::string manifest, std::string_view target) {
  auto object = parse_object(manifest);
  if (!object) return tl::unexpected(object.error());
  Release release;
  auto version = version_of(*object);
  if (!version) return tl::unexpected(version.error());
  release.version = std::move(*version);
  auto notes = optional_text(*object, "notes");
  if (!notes) return tl::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(*object, "pub_date");
  if (!date) return tl::unexpected(date.error());
  // An absent or null "pub_date" passes; present text must parse as a date-time.
  if (*date && !base::DateTime::parse(**date)) return tl::unexpected(invalid("\"pub_date\" is not a date-time"));
  release.date = std::move(*date);

  const json::Value* entry = &*object;
  // A null "platforms" counts as absent, so url and signature are then read from the top level.
  if (auto platforms = object->find("platforms"); platforms != object->end() && !platforms->is_null()) {
    if (!platforms->is_object()) return tl::unexpected(invalid("\"platforms\" is not an object"));
    auto own = platforms->find(std::string(target));
    // A manifest without an entry for this machine fails with NoTarget carrying the target's name,
    // not with a Manifest error.
    if (own == platforms->end()) return tl::unexpected(UpdateError{UpdateError::Kind::NoTarget, std::string(target)});
    if (!own->is_object()) return tl::unexpected(invalid("the platform entry is not an object"));
    entry = &*own;
  }
  auto url = required_text(*entry, "url");
  if (!url) return tl::unexpected(url.error());
  auto signature = required_text(*entry, "signature");
  if (!signature) return tl::unexpected(signature.error());
  release.download_url = std::move(*url);
  release.signature = std::move(*signature);
  // The manifest text is stored only after every field has been checked.
  release.manifest = std::move(manifest);
  return release;
}

}  // namespace quillet::updates
