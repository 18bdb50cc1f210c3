#pragma once
// System libraries that only some runs need, opened on first use instead of
// being linked. Every library a program links is loaded at each start, and
// each one lengthens the symbol look-ups of all the others; opened later with
// a symbol scope of their own, these cost nothing until they are needed.
#include <tl/expected.hpp>

#include <string>

namespace quillet::base {

// An opened library. It is never closed: what it made may live to the end of
// the run.
class SharedLibrary {
 public:
  // The error is the loader's own text.
  static tl::expected<SharedLibrary, std::string> open(const char* soname);

  // Sets `out` to the named function (null when the library has none).
  template <class Function>
  void find(const char* name, Function& out) {
    out = reinterpret_cast<Function>(symbol(name));
  }
  // Whether every function asked for was found; else which was not first.
  tl::expected<void, std::string> complete() const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name);

  void* handle_;
  std::string soname_;
  std::string missing_;
};

}  // namespace quillet::base
