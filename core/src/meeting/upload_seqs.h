#pragma once
// The sequence numbers of the transcript segments the server already holds.
#include "json/value.h"

#include <cstdint>
#include <set>

namespace quillet::meeting::upload {

// Adds the "seq" of every object element whose "seq" is a non-negative integer.
void collect_seqs(const json::Value& segments, std::set<uint64_t>& seqs);

}  // namespace quillet::meeting::upload
