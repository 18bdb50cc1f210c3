/*
 * Keeps a downloaded update package until it is installed. keep hashes the bytes with SHA-256,
 * tries to write them to the cache folder through write_kept, and otherwise holds them in memory,
 * so the Package carries either the text itself or the file's path with the digest of what was
 * received. bytes re-reads a kept file and re-hashes it, refusing one that no longer matches, and
 * discard removes the file. sha256 wraps GLib's checksum and serves both steps.
 */
#include "updates/package.h"

#include "base/file_replace.h"
#include "base/log.h"

#include <glib.h>
#include <sys/stat.h>

namespace quillet::updates {
namespace {

constexpr std::string_view kTarget = "quillet_companion_lib::updates";

// Refuses an empty folder. Otherwise it creates the folder, narrows it to 0700, and writes through
// a ".partial" name that replace_file puts in place of kPackageFileName, so a half-written package
// never sits under the final name.
tl::expected<std::filesystem::path, std::error_code> write_kept(const std::filesystem::path& folder,
                                                                std::string_view bytes) {
  if (folder.empty()) return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto made = base::create_folders(folder); !made) return tl::unexpected(made.error());
  // The folder may have been made before by someone else's rules; it is ours.
  if (::chmod(folder.c_str(), 0700) != 0) return tl::unexpected(base::last_error());
  auto path = folder / kPackageFileName;
  auto temp = folder / (std::string(kPackageFileName) + ".partial");
  if (auto written = base::replace_file(path, temp, bytes); !written) {
    std::error_code ignored;
    // The leftover temporary file is removed so the next keep starts from nothing; a remove error
    // is dropped because the write's error is the one reported.
    std::filesystem::remove(temp, ignored);
    return tl::unexpected(written.error());
  }
  return path;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  Sha256 digest{};
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  // g_checksum_get_digest takes the buffer's room in `length`; 32 bytes is exactly a SHA-256
  // digest.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return digest;
}

Package Package::keep(const std::filesystem::path& cache_folder, std::string bytes) {
  // The digest is taken from the received bytes before any writing, so bytes() checks the file
  // against what arrived, not against what reached the disk.
  auto digest = sha256(bytes);
  auto path = write_kept(cache_folder, bytes);
  if (!path) {
    // A write failure is not an error here: the package stays usable from memory and the reason is
    // only logged.
    QLOG_INFO(kTarget, "update package kept in memory: {}", path.error().message());
    return Package(std::move(bytes));
  }
  return Package(OnDisk{std::move(*path), digest});
}

tl::expected<std::string, UpdateError> Package::bytes() const {
  if (auto* in_memory = std::get_if<std::string>(&form_)) return *in_memory;
  const auto& kept = std::get<OnDisk>(form_);
  auto read = base::read_file(kept.path);
  if (!read) return tl::unexpected(UpdateError{UpdateError::Kind::Io, read.error().message()});
  // A file whose hash differs is refused with ChangedOnDisk rather than returned, even though it
  // could be read.
  if (sha256(*read) != kept.digest) return tl::unexpected(UpdateError{UpdateError::Kind::ChangedOnDisk, {}});
  return std::move(*read);
}

std::error_code Package::discard() const {
  std::error_code ec;
  if (auto* kept = std::get_if<OnDisk>(&form_)) std::filesystem::remove(kept->path, ec);
  return ec;
}

std::filesystem::path Package::path() const {
  if (auto* kept = std::get_if<OnDisk>(&form_)) return kept->path;
  return {};
}

}  // namespace quillet::updates
