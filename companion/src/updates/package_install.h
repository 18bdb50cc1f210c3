#pragma once
// Installing an update package: a gzip-compressed tar of the installed tree
// (bin/quillet-companion, bin/quillet-recorder, share/...). It is unpacked
// into a folder beside the install folder, and only once every entry is
// unpacked is each of its files renamed into the install folder, over the old
// one; a failed rename puts back what was already moved. Entries that could
// write elsewhere (absolute paths, "..", links leading outside the tree,
// device files) refuse the whole package before anything is swapped.
//
// Only the package's own files are replaced: the install folder may be a
// prefix shared with other programs (~/.local), whose files stay.
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::updates {

inline constexpr std::string_view kInstalledProgram = "bin/quillet-companion";

struct InstallError {
  enum class Kind { Unreadable, UnsafeEntry, Incomplete, Write };
  Kind kind;
  std::string detail;
  std::string display() const;
};

tl::expected<void, InstallError> install_package(std::string_view package, const std::filesystem::path& prefix);

// The path inside the tree that an archive entry's name gives; none when the
// name is absolute or climbs with "..". "./" and "." parts are dropped; the
// tree's root itself gives an empty path.
std::optional<std::filesystem::path> entry_path(std::string_view name);
// Whether a symbolic link at `link` (inside the tree) with `target` stays
// inside the tree: relative, and climbing (leading "..") no higher than the
// link's own folder allows, with no ".." after a downward step.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target);

}  // namespace quillet::updates
