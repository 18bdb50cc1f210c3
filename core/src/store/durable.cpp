/*
 * Implements the three-way merge that durable.h declares. merge_value takes the usual shortcuts,
 * recurses into objects key by key, and merges the tags, images, mediaRefs and tasks lists element
 * by element by key or id. Under merge_object, the "text" path goes to merge_text, which decodes
 * the texts to code points and trims their shared prefix and suffix. It then diffs base against
 * each side with an LCS table, drops local edits that collide with current's, and applies the rest
 * in order of position. When the middles are too large it retries on lines, and then it keeps
 * current.
 */
#include "store/durable.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quillet::store::durable {

namespace {

using json::Value;

// A shared null returned for absent members, so a key missing on one side merges as a JSON null.
const Value kNull;

const Value& member(const Value& object, const std::string& key) {
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// ---- token diff and merge ---------------------------------------------------

template <typename T>
std::vector<Edit<T>> diff(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t n = a.size(), m = b.size();
  const size_t width = m + 1;
  // lcs[i * width + j]: length of a longest common subsequence of a[i..] and b[j..].
  std::vector<uint32_t> lcs((n + 1) * width, 0);
  // The table is filled from the ends backwards, so each cell reads cells for later positions that
  // are already computed.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      lcs[i * width + j] = a[i] == b[j] ? lcs[(i + 1) * width + j + 1] + 1
                                        : std::max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  std::vector<Edit<T>> edits;
  size_t k = 0, j = 0;
  // Both cursors sit on equal tokens, so the walk steps over a match without starting an edit.
  auto in_step = [&] { return k < n && j < m && a[k] == b[j]; };
  while (k < n || j < m) {
    if (in_step()) {
      ++k;
      ++j;
      continue;
    }
    Edit<T> edit;
    edit.start = k;
    // Within an edit, a base token is dropped when skipping it keeps a longer common subsequence
    // than skipping the new token; otherwise the new token is inserted. The edit ends at the next
    // match or at the end of both sequences. For example, base "abc" against "axc" gives one edit:
    // start 1, end 2, insert "x".
    do {
      if (j == m) {
        ++k;
      } else if (k < n && lcs[k * width + j + 1] < lcs[(k + 1) * width + j]) {
        ++k;
      } else {
        edit.insert.push_back(b[j]);
        ++j;
      }
    } while (!((k == n && j == m) || in_step()));
    edit.end = k;
    edits.push_back(std::move(edit));
  }
  return edits;
}

template <typename T>
bool conflicts(const Edit<T>& local, const Edit<T>& current) {
  // A pure insertion at n clashes with a current edit whose range p..q contains n, ends included.
  // A replacement clashes when the ranges overlap, or when current inserts inside it or at either
  // end. So local [2,4) clashes with a current insertion at 4 but not with current [4,6).
  const size_t n = local.start, o = local.end, p = current.start, q = current.end;
  if (n == o) return p <= n && n <= q;
  return (n < q && p < o) || (p == q && n <= p && p <= o);
}

template <typename T>
std::vector<T> merge(const std::vector<T>& base, const std::vector<T>& local, const std::vector<T>& current) {
  // Every edit of current is kept. Local edits are tested only against current's edits (the first
  // current_count entries), never against local edits accepted before them.
  std::vector<Edit<T>> kept = diff(base, current);
  const size_t current_count = kept.size();
  for (Edit<T>& edit : diff(base, local)) {
    bool clash = false;
    for (size_t i = 0; i < current_count && !clash; ++i) clash = conflicts(edit, kept[i]);
    if (!clash) kept.push_back(std::move(edit));
  }
  // Sorting by start lets the loop below copy the base segments between edits in order.
  std::stable_sort(kept.begin(), kept.end(), [](const Edit<T>& x, const Edit<T>& y) { return x.start < y.start; });
  std::vector<T> out;
  size_t cursor = 0;
  for (const Edit<T>& edit : kept) {
    // Copies the base tokens from the previous edit's end to this edit's start, then this edit's
    // insert. This relies on the kept edits not overlapping.
    out.insert(out.end(), base.begin() + cursor, base.begin() + edit.start);
    out.insert(out.end(), edit.insert.begin(), edit.insert.end());
    cursor = edit.end;
  }
  out.insert(out.end(), base.begin() + cursor, base.end());
  return out;
}

// ---- texts --------------------------------------------------------------------

// Bytes that are not valid UTF-8 become code points above U+10FFFF so that
// they survive the round trip unchanged.
constexpr char32_t kRawByte = 0x110000;

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A continuation byte, or 0xF8 and above, gives 0 and is rejected below.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if (ok) {
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Overlong forms, values above U+10FFFF and surrogates are rejected. For example, C0 80
      // decodes to 0, which is below kMin[2] = 0x80, so C0 becomes the raw code point 0x1100C0 and
      // 80 is then read on its own.
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!ok) {
      // Only the first byte is consumed on a failure, so the bytes after it get their own chance
      // to start a valid sequence.
      out.push_back(kRawByte + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

void encode_into(std::string& out, char32_t cp) {
  if (cp >= kRawByte) {
    // A raw-byte code point writes back the single byte it was made from, so invalid input
    // survives decoding and re-encoding unchanged.
    out.push_back(static_cast<char>(cp - kRawByte));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Each line keeps its newline, and a final line without one is kept too, so joining the pieces
// gives back the exact text; an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t feed = text.find('\n', start);
    size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

template <typename T>
size_t common_prefix(const std::vector<T>& a, const std::vector<T>& b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

template <typename T>
size_t common_suffix(const std::vector<T>& a, const std::vector<T>& b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// The product is taken in 128 bits so that huge lengths cannot wrap around and pass the check.
bool within_limit(uint64_t x, uint64_t y) {
  unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
  return product <= kMergeCellLimit;
}

// Cuts the common prefix and suffix, merges the middles when they are small
// enough, and returns the whole merged sequence; nothing when too large.
template <typename T>
std::optional<std::vector<T>> merge_trimmed(const std::vector<T>& base, const std::vector<T>& local,
                                            const std::vector<T>& current) {
  size_t p = std::min(common_prefix(base, local), common_prefix(base, current));
  size_t s = std::min(common_suffix(base, local), common_suffix(base, current));
  size_t shortest = std::min({base.size(), local.size(), current.size()});
  // The prefix and suffix can overlap in the shortest sequence. With base "aa" and local "aaa",
  // both are 2, so the suffix is cut to 0 to keep the middles well formed.
  if (p + s > shortest) s = shortest - p;
  auto middle = [&](const std::vector<T>& v) { return std::vector<T>(v.begin() + p, v.end() - s); };
  std::vector<T> b = middle(base), l = middle(local), c = middle(current);
  // The limit is checked on the base middle's length times the longer side's middle length,
  // roughly the size of the larger LCS table.
  if (!within_limit(b.size(), std::max(l.size(), c.size()))) return std::nullopt;
  std::vector<T> out(base.begin(), base.begin() + p);
  std::vector<T> merged = merge(b, l, c);
  out.insert(out.end(), merged.begin(), merged.end());
  out.insert(out.end(), base.end() - s, base.end());
  return out;
}

// ---- values -------------------------------------------------------------------

std::string child_path(std::string_view parent, const std::string& key) {
  if (parent.empty()) return key;
  std::string path(parent);
  path += '.';
  path += key;
  return path;
}

// The result starts from current, so keys whose merge equals current's value stay as they are. A
// key present on several sides is merged again for each of them, which gives the same result each
// time.
Value merge_object(const Value& base, const Value& local, const Value& current, std::string_view path) {
  Value result = current;
  auto merge_key = [&](const std::string& key) {
    const Value& b = member(base, key);
    const Value& l = member(local, key);
    const Value& c = member(current, key);
    std::string child = child_path(path, key);
    // Only the path "text" takes the text merge; a nested key such as "a.text" goes through
    // merge_value.
    Value merged = child == "text" && b.is_string() && l.is_string() && c.is_string()
                       ? Value(merge_text(b.get_ref<const std::string&>(), l.get_ref<const std::string&>(),
                                          c.get_ref<const std::string&>()))
                       : merge_value(b, l, c, child);
    // A null merge removes the key: a key deleted on one side and unchanged on the other
    // disappears, and so does a key whose merged value is JSON null.
    if (merged.is_null()) {
      result.erase(key);
    } else {
      result[key] = std::move(merged);
    }
  };
  for (const Value* side : {&base, &local, &current}) {
    for (auto it = side->begin(); it != side->end(); ++it) merge_key(it.key());
  }
  return result;
}

// The identity is the named member when the element is an object that has one, else the whole
// element, so plain strings in a list match by value.
const Value& identity(const Value& element, const char* field) {
  if (element.is_object()) {
    auto found = element.find(field);
    if (found != element.end()) return *found;
  }
  return element;
}

const Value* first_with_identity(const Value& list, const Value& id, const char* field) {
  if (!list.is_array()) return nullptr;
  for (const Value& element : list) {
    if (json::same(identity(element, field), id)) return &element;
  }
  return nullptr;
}

// Elements come in current's order, then local's new ones. Each identity is merged once, from its
// first element on each side. Later duplicates are skipped, and an element that merges to null
// (removed on one side, unchanged on the other) is left out.
Value merge_keyed_list(const Value& base, const Value& local, const Value& current, const char* field) {
  Value result = Value::array();
  std::vector<const Value*> seen;
  auto visit = [&](const Value& element) {
    const Value& id = identity(element, field);
    for (const Value* other : seen) {
      if (json::same(*other, id)) return;
    }
    seen.push_back(&id);
    const Value* b = first_with_identity(base, id, field);
    const Value* l = first_with_identity(local, id, field);
    const Value* c = first_with_identity(current, id, field);
    Value merged = merge_value(b ? *b : kNull, l ? *l : kNull, c ? *c : kNull, "item");
    if (!merged.is_null()) result.push_back(std::move(merged));
  };
  for (const Value& element : current) visit(element);
  for (const Value& element : local) visit(element);
  return result;
}

}  // namespace

Value merge_value(const Value& base, const Value& local, const Value& current, std::string_view path) {
  // A side unchanged from base, or both sides agreeing, yields the other side's value.
  if (json::same(local, base) || json::same(local, current)) return current;
  if (json::same(current, base)) return local;
  if (base.is_object() && local.is_object() && current.is_object()) {
    return merge_object(base, local, current, path);
  }
  // Only these named paths are merged element by element. Other arrays, scalars and mixed kinds
  // changed on both sides keep current.
  if (local.is_array() && current.is_array()) {
    if (path == "tags" || path == "images" || path == "mediaRefs") {
      return merge_keyed_list(base, local, current, "key");
    }
    if (path == "tasks") return merge_keyed_list(base, local, current, "id");
  }
  return current;
}

std::string merge_text(std::string_view base, std::string_view local, std::string_view current) {
  if (local == base || local == current) return std::string(current);
  if (current == base) return std::string(local);

  // Characters are tried first; if their middles exceed the limit, lines are tried, and if those
  // exceed it too, current wins.
  if (auto chars = merge_trimmed(decode(base), decode(local), decode(current))) {
    std::string out;
    out.reserve(std::max(local.size(), current.size()));
    for (char32_t cp : *chars) encode_into(out, cp);
    return out;
  }
  if (auto lines = merge_trimmed(split_lines(base), split_lines(local), split_lines(current))) {
    std::string out;
    for (std::string_view line : *lines) out += line;
    return out;
  }
  return std::string(current);
}

// Runs the plain token merge, without the prefix and suffix trimming or the size limit.
std::vector<char32_t> merge_tokens(const std::vector<char32_t>& base, const std::vector<char32_t>& local,
                                   const std::vector<char32_t>& current) {
  return merge(base, local, current);
}

std::vector<std::string_view> merge_tokens(const std::vector<std::string_view>& base,
                                           const std::vector<std::string_view>& local,
                                           const std::vector<std::string_view>& current) {
  return merge(base, local, current);
}

std::vector<Edit<char32_t>> diff_tokens(const std::vector<char32_t>& base, const std::vector<char32_t>& changed) {
  return diff(base, changed);
}

std::vector<Edit<std::string_view>> diff_tokens(const std::vector<std::string_view>& base,
                                                const std::vector<std::string_view>& changed) {
  return diff(base, changed);
}

}  // namespace quillet::store::durable
