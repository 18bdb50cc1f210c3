#pragma once
// TRY(expr): evaluates a tl::expected; on failure returns its error from the
// calling function, otherwise yields the value. Keeps call sites flat.
#include <tl/expected.hpp>
#include <utility>

#define TRY(expr)                                              \
  ({                                                           \
    auto&& _try_result = (expr);                               \
    if (!_try_result) [[unlikely]]                             \
      return tl::unexpected(std::move(_try_result).error());   \
    std::move(_try_result).value();                            \
  })

// TRY_VOID(expr): the same for an expected<void, E>.
#define TRY_VOID(expr)                                         \
  do {                                                         \
    auto&& _try_result = (expr);                               \
    if (!_try_result) [[unlikely]]                             \
      return tl::unexpected(std::move(_try_result).error());   \
  } while (0)
