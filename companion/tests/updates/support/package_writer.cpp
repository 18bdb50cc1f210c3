/*
 * Produces gzip-compressed pax tar archives in memory for tests, through libarchive with a write
 * callback that appends to a string. write_package turns each PackageEntry into a header of its
 * type and writes data only for plain files. pack_tree walks a folder and maps each item to an
 * entry with its permission bits, link target or contents, then hands the list to write_package.
 */
#include "package_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::test {
namespace fs = std::filesystem;

namespace {
// libarchive's write callback: out is the std::string given to archive_write_open, and every byte
// is reported as accepted.
la_ssize_t append(archive*, void* out, const void* bytes, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), length);
  return static_cast<la_ssize_t>(length);
}
}  // namespace

std::string write_package(const std::vector<PackageEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  // The gzip filter and the pax format are chosen before the archive is opened.
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // No open or close callback is needed; the string lives in this function for as long as the
  // writer does.
  if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer));
  }
  for (const PackageEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // Only the permission bits are set here; the file type comes from the switch below.
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case PackageEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A file's size goes into its header before its data is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case PackageEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PackageEntry::Type::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is a regular-file entry whose header names an earlier entry; no data is
      // written for it, since data follows only File entries.
      case PackageEntry::Type::HardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    // A header libarchive rejects throws with libarchive's own message.
    if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
    if (e.type == PackageEntry::Type::File) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last compressed bytes through the callback, so out is complete only after
  // this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string pack_tree(const fs::path& root) {
  std::vector<PackageEntry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    PackageEntry e;
    // Names are relative to root, so the archive holds no leading folder from the test's own
    // paths.
    e.name = item.path().lexically_relative(root).string();
    // symlink_status reads a link's own mode rather than its target's; the mask keeps setuid,
    // setgid, sticky and permission bits.
    e.mode = static_cast<unsigned>(fs::symlink_status(item.path()).permissions()) & 07777;
    // The link test comes first because is_directory follows links, so a link to a folder would
    // otherwise be packed as a folder.
    if (item.is_symlink()) {
      e.type = PackageEntry::Type::Link;
      e.content = fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      e.type = PackageEntry::Type::Folder;
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      e.content = bytes.str();
    }
    entries.push_back(std::move(e));
  }
  return write_package(entries);
}

}  // namespace quillet::test
