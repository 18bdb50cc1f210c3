#pragma once
// libsodium, opened when an update's signature is first checked instead of
// being linked into every start of the program (base/shared_library.h).
#include <sodium.h>
#include <tl/expected.hpp>

#include <string>

namespace quillet::updates {

// The libsodium functions the signature check calls, without their
// "sodium_" or "crypto_" prefix.
struct SodiumLibrary {
  decltype(&::sodium_init) init;
  decltype(&::sodium_base642bin) base642bin;
  decltype(&::crypto_generichash_init) generichash_init;
  decltype(&::crypto_generichash_update) generichash_update;
  decltype(&::crypto_generichash_final) generichash_final;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

// libsodium, opened and initialised on the first call; every later call gives
// the same answer. The error names what was missing.
tl::expected<const SodiumLibrary*, std::string> sodium_library();

}  // namespace quillet::updates
