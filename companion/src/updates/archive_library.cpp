/*
 * Loads libarchive at run time by its soname and fills an ArchiveLibrary with the functions the
 * installer calls. archive_library opens it once and gives every caller a pointer to that one
 * table, or the same error.
 */
#include "updates/archive_library.h"

#include "base/shared_library.h"

namespace quillet::updates {
namespace {

// The soname of the libarchive whose header this was built against.
constexpr const char* kArchiveSoname = "libarchive.so.13";

tl::expected<ArchiveLibrary, std::string> open_archive() {
  auto library = base::SharedLibrary::open(kArchiveSoname);
  if (!library) return tl::unexpected(library.error());
  ArchiveLibrary a{};
  library->find("archive_read_new", a.read_new);
  library->find("archive_read_free", a.read_free);
  library->find("archive_read_support_filter_gzip", a.read_support_filter_gzip);
  library->find("archive_read_support_format_tar", a.read_support_format_tar);
  library->find("archive_read_open_memory", a.read_open_memory);
  library->find("archive_read_next_header", a.read_next_header);
  library->find("archive_read_data", a.read_data);
  library->find("archive_error_string", a.error_string);
  library->find("archive_entry_pathname", a.entry_pathname);
  library->find("archive_entry_hardlink", a.entry_hardlink);
  library->find("archive_entry_symlink", a.entry_symlink);
  library->find("archive_entry_filetype", a.entry_filetype);
  library->find("archive_entry_perm", a.entry_perm);
  // The lookups are checked together by complete; on its error no table is returned.
  if (auto complete = library->complete(); !complete) return tl::unexpected(complete.error());
  return a;
}

}  // namespace

tl::expected<const ArchiveLibrary*, std::string> archive_library() {
  // A function-local static is initialised once, even with concurrent first calls. A failure is
  // kept too, so a missing library is not tried again, and the pointer stays valid for the rest of
  // the program.
  static const tl::expected<ArchiveLibrary, std::string> opened = open_archive();
  if (!opened) return tl::unexpected(opened.error());
  return &*opened;
}

}  // namespace quillet::updates
