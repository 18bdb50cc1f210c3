#include "windows/link_targets.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillet::link_targets {
namespace {

// Formats that browsers and other programs offer for a copied address.
constexpr std::array<std::string_view, 6> kLinkFormats = {
    "text/uri-list", "text/x-moz-url", "_NETSCAPE_URL", "x-url/http", "application/x-url", "UniformResourceLocator",
};
// File managers offer a list of addresses for copied files too.
constexpr std::array<std::string_view, 2> kFileFormats = {"x-special/gnome-copied-files", "application/x-kde-cutselection"};

bool any_of(const std::vector<std::string>& targets, auto formats) {
  return std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
    return std::find(formats.begin(), formats.end(), std::string_view(t)) != formats.end();
  });
}

}  // namespace

bool offers_link(const std::vector<std::string>& targets) {
  return any_of(targets, kLinkFormats) && !any_of(targets, kFileFormats);
}

}  // namespace quillet::link_targets
