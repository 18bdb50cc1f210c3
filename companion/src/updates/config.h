#pragma once
// Whether this build looks for updates: the manifest address and the public
// key that signs the packages, both given when the program is built (CMake
// options QUILLET_UPDATE_URL and QUILLET_UPDATE_PUBLIC_KEY, empty by default).
#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

struct UpdateConfig {
  std::string endpoint;    // the manifest's https address
  std::string public_key;  // base64 of a minisign public key file
};

// The configuration that these texts give, trimmed of surrounding white
// space: none unless the address is https with a host, no user name, no
// password and no fragment, and the key is not empty.
std::optional<UpdateConfig> parse_config(std::string_view endpoint_text, std::string_view public_key_text);

// This build's configuration; none means "updates are not configured for this build".
std::optional<UpdateConfig> configured();

}  // namespace quillet::updates
