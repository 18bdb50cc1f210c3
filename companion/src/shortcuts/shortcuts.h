#pragma once
// Shortcut bindings: a global hotkey tied to a note, a tag or a topic, kept per
// server and account in shortcuts.json.
#include "json/codec.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillet::shortcuts {

enum class TargetKind : uint8_t { Note, Tag, Topic };
std::string_view kind_name(TargetKind kind);  // "note", "tag", "topic"

// What a binding opens.
struct Target {
  TargetKind kind = TargetKind::Note;
  std::string value;  // the note's id, the tag, or the topic's title

  static json::Status read_node(const json::Node& node, Target& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "kind", std::string(kind_name(kind)));
    json::member(w, "value", value);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Target)

  friend bool operator==(const Target&, const Target&) = default;
};

// A binding's id: the compact text of its target.
std::string binding_id(const Target& target);

struct Binding {
  std::string id;
  Target target;
  std::string title;
  std::string hotkey;  // accelerator text

  static json::Status read_node(const json::Node& node, Binding& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "id", id);
    json::member(w, "target", target);
    json::member(w, "title", title);
    json::member(w, "hotkey", hotkey);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Binding)
};

// A binding as the pages see it.
struct BindingView {
  Binding binding;
  bool registered = false;  // its hotkey is registered with the system right now

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "id", binding.id);
    json::member(w, "target", binding.target);
    json::member(w, "title", binding.title);
    json::member(w, "hotkey", binding.hotkey);
    json::member(w, "registered", registered);
    w.end_object();
  }
};

// One view per binding, in order; registered is false exactly when the
// binding's id is among those whose hotkey is not registered (it failed, it
// repeats an earlier binding's hotkey, or it does not read as a hotkey).
// Ids, not hotkey texts: of two bindings on one hotkey the first stays
// registered.
std::vector<BindingView> binding_views(const std::vector<Binding>& bindings,
                                       const std::set<std::string>& unregistered_ids);

// A compact JSON array of views, in the given order.
std::string views_to_json(const std::vector<BindingView>& views);

// shortcuts.json: store key (see store_key) -> that account's bindings.
using Document = std::map<std::string, std::vector<Binding>>;

// The member name of an account: the compact text of [base_url, owner].
std::string store_key(std::string_view base_url, std::string_view owner);

// One bad binding anywhere fails the whole document; a repeated member keeps the later value.
json::Result<Document> read_document(std::string_view text);
std::string write_document(const Document& document);  // pretty
// Writes the pretty document to "<path minus extension>.json.tmp" and renames it over `path`.
tl::expected<void, std::error_code> save_document(const std::filesystem::path& path,
                                                  const Document& document);

}  // namespace quillet::shortcuts
