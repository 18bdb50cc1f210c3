#pragma once
// Media keys: OWNER "/" NAME, naming one file on the server and, once it is on
// this machine, one file under a library's media folder or the media cache.
// Keys come from notes, pages and the server, so the grammar is strict enough
// that a key is always a safe relative path of two segments.
#include "json/value.h"

#include <set>
#include <string>
#include <string_view>

namespace quillet::media {

// OWNER: 24 of 0-9a-f; then "/"; NAME: at least one byte, no "/", no control
// byte (NUL included) or space, not "."; no ".." anywhere in the key.
bool is_media_key(std::string_view text);

// The owner part of a key (up to its first "/"; the whole text without one).
std::string_view key_owner(std::string_view key);

// Adds every media key found in the value's strings. Strings are split at
// white space and at the characters " ' ( ) < > [ ]; member names are never
// searched.
void collect_keys(const json::Value& value, std::set<std::string>& keys);

// In every object (at any depth) whose "key" is the string `key`, copies the
// server's metadata members ("originalKey", "width", "height", "previewKey",
// "name", "size", "contentType") that `metadata` holds. A metadata value that
// is not an object changes nothing.
void attach_metadata(json::Value& value, std::string_view key, const json::Value& metadata);

// Replaces the key `from` by `to` in every string of the value, wherever it
// stands as a whole key: bounded by the string's ends or by the characters
// that separate keys in text. "o/local-1" never rewrites "o/local-10".
// Member names are never changed.
void rewrite(json::Value& value, std::string_view from, std::string_view to);

}  // namespace quillet::media
