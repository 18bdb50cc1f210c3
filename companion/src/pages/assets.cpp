/*
 * Serves the built-in page files from a table of Brotli-compressed entries. load finds an entry by
 * its exact path and inflates it with decompress. It pairs the bytes with the type that
 * content_type_for gives the path's extension; text types get a UTF-8 charset.
 */
#include "pages/assets.h"

#include "api/mime_types.h"
#include "base/ascii_case.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace quillet::assets {
namespace {

// Web files that the general table of media types does not know.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWebTypes{{
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"mjs", "text/javascript"},
    {"wasm", "application/wasm"},
}};

// Text types get the charset suffix in content_type_for.
bool is_text(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

tl::expected<std::string, Error> decompress(const Entry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return tl::unexpected(Error::Corrupt);
  std::string out;
  std::size_t available_in = entry.size;
  const std::uint8_t* next_in = entry.brotli;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder is fed all the input at once; output is drained in 64 KiB pieces for as long as it
  // reports its output buffer full.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that stops needing input, an error, or input left over after the stream ends all
  // count as Corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return tl::unexpected(Error::Corrupt);
  return out;
}

}  // namespace

std::string_view display(Error error) {
  // Every error other than NotFound reads as damage.
  return error == Error::NotFound ? "not found" : "the embedded file is damaged";
}

std::string content_type_for(std::string_view path) {
  auto extension = api::extension_of(path);
  if (!extension) return "application/octet-stream";
  // Lowered, so "APP.WOFF2" matches too.
  std::string lower = base::to_lower(*extension);
  std::string type;
  // For the four extensions it lists, this table takes precedence over the general one.
  for (const auto& [ext, web_type] : kWebTypes)
    if (ext == lower) type = web_type;
  if (type.empty()) {
    auto known = api::mime_for_extension(lower);
    if (!known) return "application/octet-stream";
    type = *known;
  }
  return is_text(type) ? type + "; charset=utf-8" : type;
}

tl::expected<Asset, Error> load(std::span<const Entry> table, std::string_view path) {
  // The first entry whose path matches exactly, case included, is used.
  for (const Entry& entry : table) {
    if (entry.path != path) continue;
    auto bytes = decompress(entry);
    if (!bytes) return tl::unexpected(bytes.error());
    return Asset{content_type_for(path), std::move(*bytes)};
  }
  return tl::unexpected(Error::NotFound);
}

}  // namespace quillet::assets
