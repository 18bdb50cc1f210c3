#include "store/files.h"

#include "base/log.h"
#include "store/sqlite.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace quillet::store::files {

namespace {

constexpr std::string_view kLog = "quillet_core::store";

// The stored redirect text, or nothing when there is none to read.
std::optional<std::string> read_redirect(const std::string& accounts) {
  auto db = Database::open(accounts);
  if (!db) return std::nullopt;
  auto text = db->query_optional_text("SELECT path FROM active WHERE id=1");
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string with_extension(const std::string& path, std::string_view extension) {
  std::filesystem::path p(path);
  p.replace_extension(std::string(extension));
  return p.string();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string choose_library_file(const std::string& path) {
  std::string accounts = with_extension(path, "accounts");
  if (!exists(accounts)) return path;
  std::optional<std::string> stored = read_redirect(accounts);
  if (!stored) return path;

  std::filesystem::path stored_path(*stored);
  std::string name = stored_path.has_filename() ? stored_path.filename().string() : std::string();
  if (name == "." || name == "..") name.clear();
  std::string sibling = (std::filesystem::path(path).parent_path() / name).string();
  std::string target = (!stored->empty() && (*stored)[0] == '/' && !exists(sibling)) ? *stored : sibling;

  // Only an existing regular file is followed: a redirect must never make us
  // create a library somewhere new or open a folder or device.
  if (!name.empty() && is_regular_file(target)) {
    QLOG_INFO(kLog, "library {} redirected to {}", path, target);
    return target;
  }
  QLOG_WARN(kLog, "library {}: redirect to {} ignored (no such file)", path, *stored);
  return path;
}

}  // namespace quillet::store::files
