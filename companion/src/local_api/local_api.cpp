// The router: path and query parsing, the route table with its bootstrap
// gate, the note-id checks and the reply builders shared by every route.
#include "local_api/local_api.h"

#include "api/body_text.h"
#include "base/log.h"
#include "local_api/routes.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>

namespace quillet::local_api {

namespace {


// -1 marks a non-hex character; percent escapes and server ids both rely on it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text`, with "+" as a space when `plus_is_space`; the
// decoded bytes are made valid UTF-8.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      bytes.push_back(' ');
    } else {
      bytes.push_back(c);
    }
  }
  return api::utf8_lossy(bytes);
}

// What the URL parser makes of a path: its segments (dot segments resolved,
// characters outside the path set percent-encoded) and its query.
struct ParsedPath {
  std::string path;
  std::optional<std::string> query;
};

bool in_path_encode_set(unsigned char c) {
  // "%" is not in the set, so existing escapes pass through unchanged.
  return c < 0x20 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c >= 0x7F;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool double_dot(std::string_view s) {
  // The length check rejects most segments cheaply; the comparison ignores case, so "%2E%2e"
  // counts.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path and query of the placeholder origin followed by `raw`, by the
// rules of an http URL. Only paths that begin with "/" (or "\") are read.
std::optional<ParsedPath> parse_path(std::string_view raw) {
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.pop_back();
  if (input.empty() || (input[0] != '/' && input[0] != '\\')) return std::nullopt;
  size_t end = input.find_first_of("?#");
  std::string_view path_part = std::string_view(input).substr(0, end);
  ParsedPath parsed;
  if (end != std::string::npos && input[end] == '?') {
    size_t hash = input.find('#', end);
    parsed.query = input.substr(end + 1, hash == std::string::npos ? std::string::npos : hash - end - 1);
  }
  std::vector<std::string> segments;
  // The leading separator is dropped so the first piece is the first segment; "\" separates
  // segments like "/".
  path_part.remove_prefix(1);
  while (true) {
    size_t cut = path_part.find_first_of("/\\");
    std::string_view piece = path_part.substr(0, cut);
    bool last = cut == std::string_view::npos;
    // ".." removes one segment but never goes above the root, and "." is dropped. When either
    // comes last it leaves an empty final segment, so "/api/notes/../tags" gives "/api/tags" and
    // "/api/notes/.." gives "/api/".
    if (double_dot(piece)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(piece)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      for (unsigned char c : piece) {
        if (in_path_encode_set(c)) {
          static const char* digits = "0123456789ABCDEF";
          encoded.push_back('%');
          encoded.push_back(digits[c >> 4]);
          encoded.push_back(digits[c & 15]);
        } else {
          encoded.push_back(static_cast<char>(c));
        }
      }
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path_part.remove_prefix(cut + 1);
  }
  for (const std::string& segment : segments) {
    parsed.path += '/';
    parsed.path += segment;
  }
  if (parsed.path.empty()) parsed.path.push_back('/');
  return parsed;
}

// The gate opens only when the store's sync state holds the exact text "true" for
// bootstrap_complete.
bool bootstrapped(store::Store& store) { return store.get_sync_state("bootstrap_complete") == "true"; }

Outcome not_handled() { return Handled{}; }

// The store is read before the gate is checked. A missing note or a closed gate goes to the
// server, and deleted notes are returned like live ones.
Outcome single_note(store::Store& store, std::string_view id, bool gate_open) {
  auto note = store.get(id);
  if (!note || !gate_open) return not_handled();
  return Handled{Answer{ok(note_preview(*note, false)), LocalEffect::none()}};
}

Outcome route(store::Store& store, std::string_view method, const std::vector<std::string>& s, const QueryPairs& pairs,
              const json::Value& body, bool offline, bool gate_open) {
  // s holds the path segments, so s[0] must be "api". gated sends the request to the server until
  // the gate opens.
  if (s.empty() || s[0] != "api") return not_handled();
  const size_t n = s.size();
  auto gated = [&](auto&& handler) -> Outcome { return gate_open ? handler() : not_handled(); };
  if (method == "GET") {
    if (n == 2 && s[1] == "tags") return gated([&] { return tag_list(store); });
    if (n == 2 && s[1] == "topics") return gated([&] { return topic_list(store); });
    if (n == 2 && s[1] == "notes") return gated([&] { return list_notes(store, pairs, offline); });
    if (n == 3 && s[1] == "topics" && s[2] == "index") return gated([&] { return topic_index(store, pairs); });
    if (n == 3 && s[1] == "notes" && s[2] == "count") return gated([&] { return count_notes(store, pairs, offline); });
    if (n == 3 && s[1] == "notes" && valid_note_id(s[2])) return single_note(store, s[2], gate_open);
    if (n == 4 && s[1] == "topics" && s[3] == "backlinks") {
      // The topic name is percent-decoded and trimmed. Note backlinks need a 24-digit server id,
      // not an "n-" id.
      return gated([&] { return topic_backlinks(store, trimmed(decode_segment(s[2])), pairs); });
    }
    if (n == 4 && s[1] == "notes" && s[3] == "backlinks" && valid_server_id(s[2])) {
      return gated([&] { return note_backlinks(store, s[2], pairs); });
    }
    return not_handled();
  }
  if (method == "POST") {
    // Creating and restoring notes, and the PUT, PATCH and DELETE writes below, are not gated, so
    // they are answered locally even before bootstrap.
    if (n == 2 && s[1] == "notes") return create_note(store, body);
    if (n == 3 && s[1] == "topics" && s[2] == "lookup") return gated([&] { return lookup_topics(store, body); });
    if (n == 4 && s[1] == "notes" && s[3] == "restore" && valid_note_id(s[2])) return restore_note(store, s[2]);
    return not_handled();
  }
  // Any other method is served only under /api/notes/{id}.
  if (n < 3 || s[1] != "notes" || !valid_note_id(s[2])) return not_handled();
  if (method == "PUT" && n == 4 && s[3] == "reminders") return put_reminders(store, s[2], body, offline);
  if (method == "PATCH" && n == 3) return update_note(store, s[2], body, offline);
  if (method == "PATCH" && n == 4 && s[3] == "data") return patch_data(store, s[2], body, offline);
  // Only a purge=true pair anywhere in the query asks delete_note to purge.
  if (method == "DELETE" && n == 3) return delete_note(store, s[2], purge_requested(pairs));
  return not_handled();
}

}  // namespace

Outcome respond(store::Store& store, std::string_view method, std::string_view path, const json::Value& body,
                bool offline) {
  auto parsed = parse_path(path);
  if (!parsed) return not_handled();
  // Slashes are trimmed at both ends first, so "/api/tags/" and "/api/tags" reach the same route.
  std::string_view trimmed_path = parsed->path;
  while (!trimmed_path.empty() && trimmed_path.front() == '/') trimmed_path.remove_prefix(1);
  while (!trimmed_path.empty() && trimmed_path.back() == '/') trimmed_path.remove_suffix(1);
  std::vector<std::string> segments = path_segments(trimmed_path);
  QueryPairs pairs = parsed->query ? query_pairs(*parsed->query) : QueryPairs{};
  // Offline, the gate is open whether or not bootstrap has finished.
  bool gate_open = offline || bootstrapped(store);
  return route(store, method, segments, pairs, body, offline, gate_open);
}

bool catalog_write(std::string_view method, std::string_view path) {
  // The query is cut before matching. POST /api/notes/bulk and any non-GET under "/api/topics/" or
  // "/api/tags/" count, except lookup, which is answered locally. "/api/topics" with no trailing
  // slash does not count.
  path = path.substr(0, path.find('?'));
  if (method == "GET") return false;
  if (method == "POST" && path == "/api/notes/bulk") return true;
  if (path == "/api/topics/lookup") return false;
  return path.starts_with("/api/topics/") || path.starts_with("/api/tags/");
}

LocalReply refused(uint16_t status, std::string_view message) {
  return LocalReply{status, json::Value{{"error", std::string(message)}}};
}

LocalReply ok(const json::Value& value) {
  // A fresh copy through the serialiser: a value that cannot be written
  // (invalid UTF-8 in a string) becomes null rather than a broken reply.
  try {
    return LocalReply{200, json::Value::parse(value.dump())};
  } catch (const json::Value::exception&) {
    return LocalReply{200, json::Value()};
  }
}

Answer written(const store::Result<Note>& stored) {
  // A failed store write is logged and becomes a 500 with no effect, so nothing is notified or
  // woken.
  if (!stored) {
    QLOG_WARN(kTarget, "library write: {}", stored.error().display());
    return {refused(500, "local storage"), LocalEffect::none()};
  }
  return {ok(note_preview(*stored, false)), LocalEffect::changed(*stored)};
}

bool valid_server_id(std::string_view text) {
  return text.size() == 24 && std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

bool valid_note_id(std::string_view text) { return valid_server_id(text) || text.starts_with("n-"); }

std::string decode_segment(std::string_view segment) {
  // Segments without "%" skip decoding and UTF-8 repair.
  if (segment.find('%') == std::string_view::npos) return std::string(segment);
  return percent_decode(segment, false);
}

QueryPairs query_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces, as from "a=1&&b=2", are skipped. A key with no "=" gets an empty value, and
    // "a=1=2" gives the value "1=2".
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
  }
  return pairs;
}

bool purge_requested(const QueryPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "purge" && p.second == "true"; });
}

}  // namespace quillet::local_api
