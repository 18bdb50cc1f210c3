#pragma once
// What the program tells a pre-built window to show ("note-load",
// "compose-load"), and the rows of the open-windows list. Written only.
#include "json/codec.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillet::windows {

struct NoteLoad {
  std::string id;
  bool edit = false;
  std::optional<json::Value> note;  // the note as the opening page had it
  std::optional<double> at;         // the opening page's `at`; not finite: null

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "id", id);
    json::member(w, "edit", edit);
    json::member_if(w, "note", note);
    json::member_if(w, "at", at);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

struct ComposeLoad {
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> title;
  std::optional<std::string> tag;

  // From the arguments of opening a compose window: `kind` as given (none when
  // empty), `text` as given (none when blank), `title` and `tag` trimmed (none
  // when empty after trimming).
  static ComposeLoad from_arguments(std::optional<std::string_view> kind,
                                    std::optional<std::string_view> text,
                                    std::optional<std::string_view> title,
                                    std::optional<std::string_view> tag);

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "type", type);
    json::member(w, "text", text);
    json::member(w, "title", title);
    json::member(w, "tag", tag);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

// Sent as "note-load" too; the page tells them apart by their key.
struct TagLoad {
  std::string tag;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "tag", tag);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

struct TopicLoad {
  std::string topic;  // the topic's title

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "topic", topic);
    w.end_object();
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }
  json::Value to_value() const { return json::record_to_value(*this).value(); }
};

struct OpenWindow {
  std::string kind;   // "note", "tag", "topic" or "compose"
  std::string key;    // note id, tag or topic title; empty for compose
  std::string title;

  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "kind", kind);
    json::member(w, "key", key);
    json::member(w, "title", title);
    w.end_object();
  }
};

// The answer of the open-windows list, most recently used first.
std::string open_windows_to_json(const std::vector<OpenWindow>& rows);

}  // namespace quillet::windows
