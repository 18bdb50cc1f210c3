/*
 * Installs an update package in two phases. install_package resolves the install folder and
 * unpacks the gzip tar into a hidden SideFolder beside it, entry by entry through unpack_entry,
 * and checks that the program is present. swap_in then plans the moves and renames each staged
 * item into the prefix, first moving any old item into a second SideFolder so put_back can undo
 * the finished steps in reverse. entry_path and link_stays_inside vet every name and link target
 * before it is written, and both side folders are removed when install_package returns.
 */
#include "updates/package_install.h"

#include "base/file_replace.h"

#include "updates/archive_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace quillet::updates {
namespace fs = std::filesystem;

namespace {

using Result = tl::expected<void, InstallError>;

InstallError failure(InstallError::Kind kind, std::string detail) { return {kind, std::move(detail)}; }
InstallError write_failure(const fs::path& path, const std::error_code& error) {
  return failure(InstallError::Kind::Write, path.string() + ": " + error.message());
}

// A folder made beside `prefix`, removed with its contents when dropped.
class SideFolder {
 public:
  static tl::expected<SideFolder, InstallError> make(const fs::path& prefix, std::string_view role) {
    // mkdtemp replaces the six X's; e.g. prefix /opt/quillet and role "update" give
    // /opt/.quillet.update-XXXXXX, in the prefix's parent folder next to the prefix.
    std::string pattern = (prefix.parent_path() / ("." + prefix.filename().string() + "." + std::string(role) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(write_failure(pattern, base::last_error()));
    return SideFolder(pattern);
  }
  // The moved-from object's path is emptied so only one destructor removes the folder.
  SideFolder(SideFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~SideFolder() {
    std::error_code ignored;
    // Errors are ignored because this cleanup runs on every return path, success included.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit SideFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

struct ArchiveCloser {
  const ArchiveLibrary* library;
  void operator()(archive* a) const { library->read_free(a); }
};

// libarchive's text for the reader's last error; it may have none.
std::string error_text(const ArchiveLibrary& library, archive* reader) {
  const char* text = library.error_string(reader);
  return text != nullptr ? text : "the package could not be read";
}

Result unpack_file(const ArchiveLibrary& library, archive* reader, const fs::path& path, mode_t mode) {
  // O_EXCL and O_NOFOLLOW make the open fail rather than write through a file or link an earlier
  // entry already put at this name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(write_failure(path, base::last_error()));
  std::array<char, 64 * 1024> buffer{};
  Result result;
  for (;;) {
    const la_ssize_t got = library.read_data(reader, buffer.data(), buffer.size());
    // read_data gives 0 at the end of the entry's data and a negative value on an error.
    if (got == 0) break;
    if (got < 0) {
      result = tl::unexpected(failure(InstallError::Kind::Unreadable, error_text(library, reader)));
      break;
    }
    if (auto written = base::write_all(fd, {buffer.data(), static_cast<size_t>(got)}); !written) {
      result = tl::unexpected(write_failure(path, written.error()));
      break;
    }
  }
  // fsync runs only when every piece was written, so the data is on disk before a rename puts it
  // in place; the descriptor is closed on every path.
  if (result && ::fsync(fd) != 0) result = tl::unexpected(write_failure(path, base::last_error()));
  ::close(fd);
  return result;
}

Result unpack_entry(const ArchiveLibrary& library, archive* reader, archive_entry* entry, const fs::path& root) {
  const char* raw_name = library.entry_pathname(entry);
  // A null name becomes empty, which entry_path turns into the tree's root; the checks below
  // refuse a root that is a file or link.
  const std::string name = raw_name ? raw_name : "";
  const auto relative = entry_path(name);
  if (!relative) return tl::unexpected(failure(InstallError::Kind::UnsafeEntry, name));
  const fs::path path = root / *relative;
  std::error_code ec;

  // A hard link names an earlier entry by its archive name; that name gets the same check, may not
  // be the root, and is linked within the staging tree.
  if (const char* hard = library.entry_hardlink(entry)) {
    const auto existing = entry_path(hard);
    if (!existing || existing->empty()) return tl::unexpected(failure(InstallError::Kind::UnsafeEntry, name));
    if (::link((root / *existing).c_str(), path.c_str()) != 0) return tl::unexpected(write_failure(path, base::last_error()));
    return {};
  }
  switch (library.entry_filetype(entry)) {
    case AE_IFDIR:
      // The root itself is never created, and an existing real folder is kept; create_directories
      // giving false with no error means the folder already existed.
      if (!relative->empty() && !fs::is_directory(fs::symlink_status(path)) && !fs::create_directories(path, ec) && ec) {
        return tl::unexpected(write_failure(path, ec));
      }
      return {};
    case AE_IFREG:
      if (relative->empty()) return tl::unexpected(failure(InstallError::Kind::UnsafeEntry, name));
      // Parents are made for files whose folder entry came later or never; an error here surfaces
      // when the file is opened.
      fs::create_directories(path.parent_path(), ec);
      // Set-user and group bits and write access for others are never taken over.
      return unpack_file(library, reader, path, library.entry_perm(entry) & 0755);
    case AE_IFLNK: {
      const char* target = library.entry_symlink(entry);
      // The link must have a name below the root and a target that link_stays_inside accepts from
      // where the link sits.
      if (relative->empty() || target == nullptr || !link_stays_inside(*relative, target)) {
        return tl::unexpected(failure(InstallError::Kind::UnsafeEntry, name));
      }
      fs::create_directories(path.parent_path(), ec);
      if (::symlink(target, path.c_str()) != 0) return tl::unexpected(write_failure(path, base::last_error()));
      return {};
    }
    default:  // devices, pipes, sockets
      return tl::unexpected(failure(InstallError::Kind::UnsafeEntry, name));
  }
}

Result unpack(std::string_view package, const fs::path& root) {
  auto opened = archive_library();
  if (!opened) return tl::unexpected(failure(InstallError::Kind::Unreadable, opened.error()));
  const ArchiveLibrary& library = **opened;
  // ArchiveCloser frees the reader through the same library on every return.
  std::unique_ptr<archive, ArchiveCloser> reader(library.read_new(), ArchiveCloser{&library});
  library.read_support_filter_gzip(reader.get());
  library.read_support_format_tar(reader.get());
  if (library.read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return tl::unexpected(failure(InstallError::Kind::Unreadable, error_text(library, reader.get())));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = library.read_next_header(reader.get(), &entry);
    // An entry read with ARCHIVE_WARN is still unpacked; any other status besides OK stops the
    // whole package.
    if (next == ARCHIVE_EOF) return {};
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
      return tl::unexpected(failure(InstallError::Kind::Unreadable, error_text(library, reader.get())));
    }
    // The first failing entry stops the loop; what was unpacked so far stays in staging, which its
    // SideFolder removes.
    if (auto unpacked = unpack_entry(library, reader.get(), entry, root); !unpacked) return unpacked;
  }
}

// One step of the swap: what was at `target` before (moved to `backup`), so
// that a failure can put it back.
struct Moved {
  fs::path target;
  fs::path staged;
  std::optional<fs::path> backup;
};

// Walks the finished steps from last to first: each new item goes back to its staging place, then
// the old one, if any, returns from the backup.
void put_back(const std::vector<Moved>& done) {
  std::error_code ignored;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    fs::rename(it->target, it->staged, ignored);
    if (it->backup) fs::rename(*it->backup, it->target, ignored);
  }
}

// Folders the install folder already has are entered; anything else of the
// unpacked tree (a file, a link, a folder that is new) is renamed into place.
Result plan_swap(const fs::path& staged_root, const fs::path& prefix, std::vector<Moved>& plan) {
  std::error_code ec;
  // Example: staged bin/ and share/quillet/ against a prefix that has bin/ and share/: bin and
  // share are entered, bin/quillet-companion is one step, and a new share/quillet is one step
  // moved whole with its contents.
  for (fs::recursive_directory_iterator it(staged_root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(staged_root);
    const fs::path target = prefix / relative;
    const auto installed = fs::symlink_status(target);
    const bool staged_folder = it->is_directory() && !it->is_symlink();
    if (staged_folder && fs::is_directory(installed)) continue;
    // Recursion stops under an item that will be moved whole, and under an installed folder met by
    // a staged non-folder, whose mismatch is refused next.
    if (staged_folder || fs::is_directory(installed)) it.disable_recursion_pending();
    // A staged folder over an installed file, or a file over an installed folder, refuses the
    // whole plan before anything moves; a target that does not exist passes.
    if (fs::is_directory(installed) != staged_folder && fs::exists(installed)) {
      return tl::unexpected(failure(InstallError::Kind::Write, target.string() + ": a folder and a file of one name"));
    }
    plan.push_back({target, it->path(), std::nullopt});
  }
  // An iteration error ends the loop above and fails the plan.
  if (ec) return tl::unexpected(write_failure(staged_root, ec));
  return {};
}

Result swap_in(const fs::path& staged_root, const fs::path& prefix, const fs::path& backup_root) {
  std::vector<Moved> plan;
  if (auto planned = plan_swap(staged_root, prefix, plan); !planned) return planned;
  std::vector<Moved> done;
  // The step is copied so its backup can be filled in before it joins done.
  for (Moved step : plan) {
    std::error_code ec;
    // symlink_status, so an installed link is itself moved aside rather than what it points to.
    if (fs::exists(fs::symlink_status(step.target))) {
      const fs::path backup = backup_root / step.target.lexically_relative(prefix);
      fs::create_directories(backup.parent_path(), ec);
      fs::rename(step.target, backup, ec);
      if (ec) {
        put_back(done);
        return tl::unexpected(write_failure(step.target, ec));
      }
      step.backup = backup;
    }
    fs::rename(step.staged, step.target, ec);
    if (ec) {
      // This step's own backup is restored first, since it is not yet in done, then the earlier
      // steps are undone.
      if (step.backup) fs::rename(*step.backup, step.target, ec);
      put_back(done);
      return tl::unexpected(write_failure(step.target, ec));
    }
    done.push_back(std::move(step));
  }
  // The prefix and its bin folder are synced so the renames in them persist; the sync results are
  // not checked.
  for (const fs::path& folder : {prefix, prefix / "bin"}) base::sync_folder(folder);
  return {};
}

}  // namespace

std::string InstallError::display() const {
  switch (kind) {
    case Kind::Unreadable: return "the update package cannot be read: " + detail;
    case Kind::UnsafeEntry: return "the update package holds an entry outside its folder: " + detail;
    case Kind::Incomplete: return "the update package holds no " + std::string(kInstalledProgram);
    case Kind::Write: return "the update cannot be written: " + detail;
  }
  // Reached only for a value outside the enum's four kinds.
  return detail;
}

std::optional<fs::path> entry_path(std::string_view name) {
  // Example: "./bin//x" gives bin/x, "." gives an empty path, and "bin/../x" and "/etc" give none.
  if (name.starts_with('/')) return std::nullopt;
  fs::path result;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    result /= std::string(part);
  }
  return result;
}

bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // Example: a link at share/q/l has room 2, so "../../x" passes, "../../../x" fails, and "a/../b"
  // fails because its ".." follows a downward step.
  long room = std::distance(link.begin(), link.end()) - 1;  // folders above the link, inside the tree
  bool went_down = false;
  while (!target.empty()) {
    const size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (went_down || --room < 0) return false;
    } else {
      went_down = true;
    }
  }
  return true;
}

tl::expected<void, InstallError> install_package(std::string_view package, const fs::path& install_folder) {
  std::error_code ec;
  // canonical requires the folder to exist and resolves links, so the side folders are made beside
  // the real folder.
  const fs::path prefix = fs::canonical(install_folder, ec);
  if (ec) return tl::unexpected(write_failure(install_folder, ec));
  auto staging = SideFolder::make(prefix, "update");
  if (!staging) return tl::unexpected(staging.error());
  if (auto unpacked = unpack(package, staging->path()); !unpacked) return unpacked;
  // symlink_status, so a link named like the program does not count; nothing in the prefix has
  // been touched when this fails.
  if (!fs::is_regular_file(fs::symlink_status(staging->path() / kInstalledProgram))) {
    return tl::unexpected(failure(InstallError::Kind::Incomplete, ""));
  }
  // The backup folder is made only once staging holds a complete tree; both side folders are
  // removed after swap_in returns, so on success the old files are deleted.
  auto backup = SideFolder::make(prefix, "previous");
  if (!backup) return tl::unexpected(backup.error());
  return swap_in(staging->path(), prefix, backup->path());
}

}  // namespace quillet::updates
