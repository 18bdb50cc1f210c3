/*
 * Adds to the caller's set the non-negative integer "seq" of each object in a JSON array; input
 * that is not an array adds nothing.
 */
#include "meeting/upload_seqs.h"

namespace quillet::meeting::upload {

void collect_seqs(const json::Value& segments, std::set<uint64_t>& seqs) {
  if (!segments.is_array()) return;
  for (const json::Value& segment : segments) {
    if (!segment.is_object()) continue;
    auto seq = segment.find("seq");
    if (seq == segment.end()) continue;
    // Unsigned values go in directly; signed ones only when at least 0, so 7 is added and -1 is
    // skipped.
    if (seq->is_number_unsigned()) seqs.insert(seq->get<uint64_t>());
    else if (seq->is_number_integer() && seq->get<int64_t>() >= 0) seqs.insert(static_cast<uint64_t>(seq->get<int64_t>()));
  }
}

}  // namespace quillet::meeting::upload
