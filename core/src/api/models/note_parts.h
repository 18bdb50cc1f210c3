/*
 * Declares the five records a note lists. Each one pairs a read_node reader, defined in
 * note_parts.cpp, with an inline write_to template that works with any writer W offering
 * begin_object and end_object. Each write_to emits its keys in the order read_node lists them. It
 * writes plain string members directly and optional members through member_if. Every record also
 * carries QUILLET_JSON_RECORD.
 */
#pragma once
// The small records a note carries in its lists: links, images, media
// references, document references and references to other notes. None of them
// keeps unknown keys; all have an array form (values by position).
#include "base/date_time.h"
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::api::models {

struct Link {
  std::string url;
  std::optional<std::string> title;
  std::optional<base::DateTime> archived_at;

  static json::Status read_node(const json::Node& node, Link& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    // url is written even when empty, to match read_node, which requires it.
    json::member(w, "url", url);
    json::member_if(w, "title", title);
    json::member_if(w, "archivedAt", archived_at);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Link)
};

struct Image {
  std::string key;
  std::optional<std::string> original_key;
  std::optional<int32_t> width;
  std::optional<int32_t> height;

  static json::Status read_node(const json::Node& node, Image& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "key", key);
    json::member_if(w, "originalKey", original_key);
    json::member_if(w, "width", width);
    json::member_if(w, "height", height);
    w.end_object();
  }
  QUILLET_JSON_RECORD(Image)
};

struct MediaRef {
  std::string src;
  // Unlike Image, where only the key is required, MediaRef needs both src and key.
  std::string key;
  std::optional<std::string> original_key;
  std::optional<int32_t> width;
  std::optional<int32_t> height;

  static json::Status read_node(const json::Node& node, MediaRef& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "src", src);
    json::member(w, "key", key);
    json::member_if(w, "originalKey", original_key);
    json::member_if(w, "width", width);
    json::member_if(w, "height", height);
    w.end_object();
  }
  QUILLET_JSON_RECORD(MediaRef)
};

struct DocRef {
  // DocRef has no optional member, so its object always has exactly these two keys.
  std::string src;
  std::string note_id;

  static json::Status read_node(const json::Node& node, DocRef& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "src", src);
    json::member(w, "noteId", note_id);
    w.end_object();
  }
  QUILLET_JSON_RECORD(DocRef)
};

struct NoteRef {
  std::string slug;
  std::string note_id;
  // label is NoteRef's only optional member and the only one written through member_if.
  std::optional<std::string> label;

  static json::Status read_node(const json::Node& node, NoteRef& out);
  template <typename W>
  void write_to(W& w) const {
    w.begin_object();
    json::member(w, "slug", slug);
    json::member(w, "noteId", note_id);
    json::member_if(w, "label", label);
    w.end_object();
  }
  QUILLET_JSON_RECORD(NoteRef)
};

}  // namespace quillet::api::models
