#pragma once
// What one sync answer may cost. A page of changes is read whole, parsed and
// applied in one transaction, so these bound the memory and the work of one
// cycle; an answer past them fails the cycle with a clear error (the loop
// tries again after its back-off) instead of taking the program down.
#include "api/client.h"

#include <cstddef>

namespace quillet::sync {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// A page of the full download or the change feed, and a push's answer. A page
// holds about a hundred changes of whole notes: a few megabytes, rarely tens.
// Compressed it travels at a fraction of that, so a page that unpacks past
// 64 MiB is refused as it arrives, and 4 million values (64 MiB as a value
// tree) are far more than a page of notes holds.
inline constexpr api::AnswerLimit kPageAnswer{.wire_bytes = 64 * kMiB, .body_bytes = 64 * kMiB, .values = 4'000'000};

// Changes in one page: the server chooses its page size (about a hundred);
// this leaves it a hundredfold room, and the store's work per page stays bounded.
inline constexpr std::size_t kMaxPageEvents = 10'000;

// The plugin catalogues and one plugin's schema: kilobytes in practice. They
// are read into a record tree that costs far more a value than the text does,
// hence the smaller bound.
inline constexpr api::AnswerLimit kCatalogAnswer{.wire_bytes = 4 * kMiB, .body_bytes = 4 * kMiB, .values = 500'000};

}  // namespace quillet::sync
