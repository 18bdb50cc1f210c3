// Prints the size of the interface pages that the program carries: each
// file's Brotli-compressed and decompressed bytes, and the total against the
// budget of 300 KB compressed. Exits with 1 when the budget is exceeded.
#include "pages/assets.h"

#include <cstdio>

int main() {
  constexpr std::size_t kBudget = 300 * 1024;
  std::size_t packed = 0;
  std::size_t plain = 0;
  for (const auto& entry : quillet::assets::embedded()) {
    auto asset = quillet::assets::load(quillet::assets::embedded(), entry.path);
    const std::size_t size = asset ? asset->bytes.size() : 0;
    std::printf("%8zu %8zu  %.*s\n", entry.size, size, static_cast<int>(entry.path.size()), entry.path.data());
    packed += entry.size;
    plain += size;
  }
  std::printf("pages: %zu files, %zu bytes Brotli-compressed (%.1f KB of the %zu KB budget), %zu bytes plain\n",
              quillet::assets::embedded().size(), packed, packed / 1024.0, kBudget / 1024, plain);
  return packed <= kBudget ? 0 : 1;
}
