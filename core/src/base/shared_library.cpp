#include "base/shared_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace quillet::base {

tl::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // RTLD_LOCAL keeps the library and the ones it needs out of the global
  // symbol scope, so later look-ups of the whole program do not pass them.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return tl::unexpected(fmt::format("{} could not be opened: {}", soname, why ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::symbol(const char* name) {
  void* found = ::dlsym(handle_, name);
  if (found == nullptr && missing_.empty()) missing_ = name;
  return found;
}

tl::expected<void, std::string> SharedLibrary::complete() const {
  if (missing_.empty()) return {};
  return tl::unexpected(fmt::format("{} has no {}", soname_, missing_));
}

}  // namespace quillet::base
