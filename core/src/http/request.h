#pragma once
// A request as the HTTP layer sends it: method, absolute URL, headers, an
// optional body (bytes, a stream of pieces of known length, or a multipart
// form) and an optional time-out that replaces the client's for this request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillet::http {

using Header = std::pair<std::string, std::string>;

// A body handed out piece by piece. `next` returns the next piece, or nullopt
// at the end; the pieces add up to `length` bytes.
struct StreamBody {
  std::uint64_t length = 0;
  std::function<std::optional<std::string>()> next;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::variant<std::string, StreamBody> data;
};

struct Multipart {
  std::vector<MultipartPart> parts;
};

using Body = std::variant<std::monostate, std::string, StreamBody, Multipart>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  Body body;
  std::optional<std::chrono::milliseconds> timeout;
  // The most the answer's body may weigh as it travels, before any content
  // decoding: a larger one fails while it arrives. None: no bound of its own.
  std::optional<std::uint64_t> max_wire_bytes;
  // The most the decoded body may hold when it is read whole
  // (Response::read_all); none: the layer's general bound.
  std::optional<std::size_t> max_body_bytes;

  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The body as JSON text with the JSON content type.
  Request& json(std::string text) {
    headers.emplace_back("Content-Type", "application/json");
    body = std::move(text);
    return *this;
  }
};

}  // namespace quillet::http
