#pragma once
// libarchive, opened when an update is first unpacked instead of being linked
// into every start of the program (base/shared_library.h).
#include <archive.h>
#include <archive_entry.h>
#include <tl/expected.hpp>

#include <string>

namespace quillet::updates {

// The libarchive functions the package installer calls, without their
// "archive_" prefix.
struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_perm) entry_perm;
};

// libarchive, opened on the first call; every later call gives the same
// answer. The error names what was missing.
tl::expected<const ArchiveLibrary*, std::string> archive_library();

}  // namespace quillet::updates
