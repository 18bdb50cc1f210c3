#include "faults.h"

#include <zlib.h>

#include <chrono>
#include <memory>
#include <thread>

namespace quillet::test_server {

std::optional<Fault> Faults::from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
  Fault f;
  f.path = j["path"];
  f.method = j.value("method", "");
  f.count = j.value("count", 1);
  f.after = j.value("after", 0);
  f.chance = j.value("chance", 1.0);
  f.delay_ms = j.value("delayMs", 0);
  f.drop = j.value("drop", false);
  f.drop_after = j.value("dropAfter", false);
  f.stall = j.value("stall", false);
  f.stall_ms = j.value("stallMs", f.stall_ms);
  f.endless = j.value("endless", false);
  if (j.contains("status")) f.status = j["status"].get<int>();
  if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  if (j.contains("repeat") && j["repeat"].is_object()) {
    f.repeat_text = j["repeat"].value("text", "");
    f.repeat_count = j["repeat"].value("count", std::size_t{0});
  }
  f.body_end = j.value("bodyEnd", "");
  f.gzip = j.value("gzip", false);
  f.content_type = j.value("contentType", f.content_type);
  return f;
}

namespace {

std::string gzip(const std::string& bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string whole_body(const Fault& f) {
  std::string body = f.body;
  body.reserve(body.size() + f.repeat_text.size() * f.repeat_count + f.body_end.size());
  for (std::size_t i = 0; i < f.repeat_count; ++i) body += f.repeat_text;
  return body + f.body_end;
}

}  // namespace

void Faults::add(Fault f) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(f));
}

void Faults::seed(std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  draws_.seed(seed);
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    bool prefix = !it->path.empty() && it->path.back() == '*';
    bool match = prefix ? path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0
                        : path == it->path;
    if (!match) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    if (it->chance < 1 && std::uniform_real_distribution<double>(0, 1)(draws_) >= it->chance) continue;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

bool Faults::answer(const Fault& f, httplib::Response& res) {
  if (f.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
  if (f.drop) {
    // Promise a body, then close the connection before sending it.
    res.set_content_provider(1024, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (f.stall || f.endless) {
    res.status = f.status.value_or(200);
    auto sent_head = std::make_shared<bool>(false);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.stall_ms);
    auto total = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        f.content_type, [f, sent_head, until, total](std::size_t, httplib::DataSink& sink) {
          if (!*sent_head) {
            *sent_head = true;
            if (!f.body.empty()) return sink.write(f.body.data(), f.body.size());
          }
          if (f.endless) {
            // A line that never ends; a client that stops reading ends it by
            // the write time-out, and 1 GiB ends it in any case.
            static const std::string chunk(64 * 1024, 'x');
            *total += chunk.size();
            return *total < (std::size_t{1} << 30) && sink.write(chunk.data(), chunk.size());
          }
          if (std::chrono::steady_clock::now() >= until) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return true;
        });
    return true;
  }
  if (!f.status) return false;
  res.status = *f.status;
  if (f.gzip) {
    // The HTTP library compresses a bare "application/json" or "text/..."
    // answer itself when the client accepts it; with a charset named it
    // leaves the type alone, so the body goes out gzip-compressed once.
    std::string type = f.content_type.find(';') == std::string::npos ? f.content_type + "; charset=utf-8"
                                                                       : f.content_type;
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(whole_body(f)), type.c_str());
  } else {
    res.set_content(whole_body(f), f.content_type.c_str());
  }
  return true;
}

}  // namespace quillet::test_server
