/*
 * Resolves a file path to a media type in two steps. extension_of cuts the extension from the last
 * path segment. mime_for_extension then lowercases it and binary-searches a fixed table of 44
 * extension and type pairs. The table must stay sorted by extension in plain byte order, or
 * lookups miss without any error.
 */
#include "api/mime_types.h"

#include "base/ascii_case.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillet::api {
namespace {

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTable{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"excalidraw", "application/vnd.excalidraw+json"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
}};

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  // The name starts after the last "/", so for "a/b.c/readme" the name is "readme" and has no
  // extension; a dot in a folder name is never taken.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  // dot == 0 covers names such as ".profile". "a.tar.gz" gives "gz", and "name." gives an empty
  // extension, which the table does not hold.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<std::string_view> mime_for_extension(std::string_view extension) {
  std::string lower = base::to_lower(extension);
  // lower_bound finds the first entry not less than the key, and only an exact match counts. For
  // example, "jp" lands on "jpeg" and is refused.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), lower,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (it == kTable.end() || it->first != lower) return std::nullopt;
  return it->second;
}

}  // namespace quillet::api
