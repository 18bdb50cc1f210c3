#pragma once
// The interface pages carried inside the program: a table of paths and their
// Brotli-compressed bytes, generated at build time from the pages' output,
// and what the program's scheme answers for a path.
#include <tl/expected.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillet::assets {

struct Entry {
  std::string_view path;  // begins with "/"
  const unsigned char* brotli;
  std::size_t size;
};

// The table built into the program (the generated source defines it).
std::span<const Entry> embedded();

struct Asset {
  std::string content_type;
  std::string bytes;  // decompressed
};

enum class Error { NotFound, Corrupt };
std::string_view display(Error error);

// The file at `path` of `table`, decompressed, with the content type of its
// extension.
tl::expected<Asset, Error> load(std::span<const Entry> table, std::string_view path);

// "text/html; charset=utf-8" for ".html", "font/woff2" for ".woff2", ...;
// "application/octet-stream" for an extension nobody knows.
std::string content_type_for(std::string_view path);

}  // namespace quillet::assets
