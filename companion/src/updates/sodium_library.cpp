/*
 * Opens libsodium at run time and fills SodiumLibrary with the functions the signature check
 * calls; sodium_library does this once, on the first call, and keeps the outcome, failure
 * included.
 */
#include "updates/sodium_library.h"

#include "base/shared_library.h"

namespace quillet::updates {
namespace {

// The soname of the libsodium whose header this was built against.
constexpr const char* kSodiumSoname = "libsodium.so.23";

tl::expected<SodiumLibrary, std::string> open_sodium() {
  auto library = base::SharedLibrary::open(kSodiumSoname);
  if (!library) return tl::unexpected(library.error());
  SodiumLibrary s{};
  // find fills each pointer; complete then reports any name that was missing, before init is
  // called through its pointer.
  library->find("sodium_init", s.init);
  library->find("sodium_base642bin", s.base642bin);
  library->find("crypto_generichash_init", s.generichash_init);
  library->find("crypto_generichash_update", s.generichash_update);
  library->find("crypto_generichash_final", s.generichash_final);
  library->find("crypto_sign_verify_detached", s.sign_verify_detached);
  if (auto complete = library->complete(); !complete) return tl::unexpected(complete.error());
  // sodium_init returns a negative value only on failure; 1, for an already started library,
  // passes.
  if (s.init() < 0) return tl::unexpected(std::string(kSodiumSoname) + " could not start");
  return s;
}

}  // namespace

tl::expected<const SodiumLibrary*, std::string> sodium_library() {
  // The function-local static runs open_sodium once even with concurrent first callers, and a
  // failure is kept, so it is never retried.
  static const tl::expected<SodiumLibrary, std::string> opened = open_sodium();
  if (!opened) return tl::unexpected(opened.error());
  return &*opened;
}

}  // namespace quillet::updates
