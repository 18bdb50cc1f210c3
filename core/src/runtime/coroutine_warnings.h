#pragma once
// g++ 12 pairs an Asio coroutine frame's sized operator delete with a plain
// operator new once it inlines a large coroutine, and warns; the frame's own
// allocation and release functions do match. Included by the files whose
// coroutines trip it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
