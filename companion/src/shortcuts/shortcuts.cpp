/*
 * Reads and writes the JSON of shortcut bindings: targets in an object form or a two-element array
 * form, bindings, and the whole per-account document. It also saves that document by writing a
 * temporary file and replacing the destination with it. Binding ids and store keys are built as
 * JSON text, so equal inputs always give the same key.
 */
#include "shortcuts/shortcuts.h"

#include "base/file_replace.h"

#include <fmt/format.h>

#include <array>

namespace quillet::shortcuts {
namespace {

// The order matches TargetKind's enumerators, so an index and a kind convert into each other by a
// cast.
constexpr std::array<std::string_view, 3> kKindNames = {"note", "tag", "topic"};

// Matching is exact, so any name not in the table, "Note" included, fails.
json::Status kind_from_name(const json::Node& at, std::string_view name, TargetKind& out) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) {
      out = static_cast<TargetKind>(i);
      return {};
    }
  }
  return json::fail(at, fmt::format("unknown variant `{}`, expected one of `note`, `tag`, `topic`",
                                    name));
}

// A kind is its name, or the one-member object form {"note": null}.
json::Status read_kind(const json::Node& node, TargetKind& out) {
  // Accepts "tag" or {"tag": null}. An object with more than one member, or with a non-null value,
  // is an error.
  if (node.kind == json::Node::Kind::String) return kind_from_name(node, node.text, out);
  if (node.is_object() && node.members.size() == 1) {
    const json::Member& only = node.members.front();
    TRY_VOID(kind_from_name(node, only.key, out));
    if (!only.value.is_null()) return json::invalid_type(only.value, "unit variant");
    return {};
  }
  if (node.from_text()) return json::fail(node, "expected value");
  return json::invalid_type(node, "string or map");
}

}  // namespace

std::string_view kind_name(TargetKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Accepts [kind, value] or {"kind": ..., "value": ...}.
json::Status Target::read_node(const json::Node& node, Target& out) {
  if (node.is_array()) {
    // The length is checked first, then the two elements are read, and only then is an extra
    // element reported.
    if (node.items.size() < 2) {
      return json::fail(node, fmt::format("invalid length {}, expected struct Target with 2 elements",
                                          node.items.size()));
    }
    TRY_VOID(read_kind(node.items[0], out.kind));
    TRY_VOID(json::read(node.items[1], out.value));
    if (node.items.size() > 2) {
      if (node.from_text()) return json::fail(node.items[2], "trailing characters");
      return json::fail(node, fmt::format("invalid length {}, expected fewer elements in array",
                                          node.items.size()));
    }
    return {};
  }
  if (!node.is_object()) return json::invalid_type(node, "struct Target");
  bool has_kind = false;
  const json::Node* value = nullptr;
  // Other members are ignored. A second kind or value fails, with the error placed at the end of
  // that key.
  for (const json::Member& member : node.members) {
    if (member.key == "kind" || member.key == "value") {
      bool seen = member.key == "kind" ? has_kind : value != nullptr;
      if (seen) {
        return tl::unexpected(json::Error{fmt::format("duplicate field `{}`", member.key), member.key_end});
      }
      if (member.key == "kind") {
        TRY_VOID(read_kind(member.value, out.kind));
        has_kind = true;
      } else {
        value = &member.value;  // checked once the kind is known
      }
    }
  }
  if (!has_kind) return json::fail(node, "missing field `kind`");
  if (!value) return json::fail(node, "missing field `value`");
  return json::read(*value, out.value);
}

// Compact JSON with kind before value, e.g. a tag "work" gives {"kind":"tag","value":"work"}, so
// equal targets share one id.
std::string binding_id(const Target& target) { return target.to_json().value(); }

json::Status Binding::read_node(const json::Node& node, Binding& out) {
  using json::required;
  return json::read_fields(node, json::StructShape{"Binding"}, required("id", out.id),
                           required("target", out.target), required("title", out.title),
                           required("hotkey", out.hotkey));
}

std::vector<BindingView> binding_views(const std::vector<Binding>& bindings,
                                       const std::set<std::string>& unregistered_ids) {
  std::vector<BindingView> views;
  views.reserve(bindings.size());
  // A binding is registered unless its id is in the set; bindings that repeat an id all share that
  // state.
  for (const Binding& binding : bindings) views.push_back(BindingView{binding, !unregistered_ids.contains(binding.id)});
  return views;
}

std::string views_to_json(const std::vector<BindingView>& views) {
  std::string out;
  json::TextWriter w(out);
  json::put(w, views);
  return out;
}

// Builds the bracketed, comma-separated pair of escaped strings that serves as the account's
// member name.
std::string store_key(std::string_view base_url, std::string_view owner) {
  std::string out = "[";
  json::append_escaped(out, base_url);
  out += ",";
  json::append_escaped(out, owner);
  return out + "]";
}

json::Result<Document> read_document(std::string_view text) {
  return json::read_text<Document>(text);
}

std::string write_document(const Document& document) {
  std::string out;
  json::TextWriter w(out, /*pretty*/ true);
  json::put(w, document);
  return out;
}

tl::expected<void, std::error_code> save_document(const std::filesystem::path& path,
                                                  const Document& document) {
  // replace_extension turns shortcuts.json into shortcuts.json.tmp in the same folder.
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  return base::replace_file(path, temp, write_document(document));
}

}  // namespace quillet::shortcuts
