#include "meeting/journal.h"

#include "base/file_replace.h"
#include "base/log.h"
#include "json/writer.h"
#include "meeting/journal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillet::meeting {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kJournalLog = "quillet_core::meeting";

std::string with_suffix(std::string_view client_id, std::string_view suffix) {
  std::string name(client_id);
  name += suffix;
  return name;
}
}  // namespace

std::string JournalError::display() const {
  switch (kind) {
    case Kind::InvalidId: return "invalid meeting id";
    case Kind::Lock: return std::string(kJournalLockName);
    case Kind::Io: break;
  }
  return detail.empty() ? io.message() : detail + ": " + io.message();
}

fs::path Chunk::audio() const {
  fs::path p = description;
  p.replace_extension("wav");
  return p;
}

std::vector<Chunk> audio_chunks(const fs::path& dir) {
  std::vector<Chunk> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto seq = files::chunk_seq(it->path().filename().native())) out.push_back({*seq, it->path()});
  }
  std::stable_sort(out.begin(), out.end(), [](const Chunk& a, const Chunk& b) { return a.seq < b.seq; });
  return out;
}

Journal::Journal(fs::path dir) : dir_(std::move(dir)) {}

fs::path Journal::record_path(std::string_view id) const { return dir_ / with_suffix(id, ".json"); }
fs::path Journal::segments_path(std::string_view id) const { return dir_ / with_suffix(id, ".jsonl"); }
fs::path Journal::audio_dir(std::string_view id) const { return dir_ / with_suffix(id, ".audio"); }
fs::path Journal::unsent_dir(std::string_view id) const { return dir_ / with_suffix(id, ".unsent"); }

tl::expected<Journal::Guard, base::LockError> Journal::lock() { return lock_.lock(); }

std::optional<Record> Journal::load(std::string_view client_id) const {
  if (!valid_recording_id(client_id)) return std::nullopt;
  auto text = files::read_regular(record_path(client_id), files::kRecordLimit);
  if (!text) return std::nullopt;
  auto record = Record::from_json(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

void Journal::save_unlocked(const Record& record) { save_locked(record); }

void Journal::save_locked(const Record& record) {
  if (!valid_recording_id(record.client_id)) {
    QLOG_WARN(kJournalLog, "meeting record: invalid meeting id");
    return;
  }
  if (auto made = base::create_folders(dir_); !made) {
    QLOG_WARN(kJournalLog, "meeting {}: cannot save its record", record.client_id);
    return;
  }
  const std::string text = record.to_json();
  fs::path path = record_path(record.client_id);
  fs::path temp = dir_ / with_suffix(record.client_id, ".json.tmp");
  // Flushed before the rename: a crash must never leave an empty record behind.
  if (!base::replace_file(path, temp, text)) QLOG_WARN(kJournalLog, "meeting {}: cannot save its record", record.client_id);
}

void Journal::save(const Record& record) {
  auto guard = lock();
  if (!guard) {
    QLOG_WARN(kJournalLog, "meeting {}: cannot save its record: {}", record.client_id, guard.error().message());
    return;
  }
  save_locked(record);
}

void Journal::forget(std::string_view client_id) {
  if (!valid_recording_id(client_id)) return;
  auto guard = lock();
  if (!guard) {
    QLOG_WARN(kJournalLog, "meeting {}: cannot forget it: {}", client_id, guard.error().message());
    return;
  }
  std::error_code ec;
  // remove_all removes a symbolic link itself and never descends through one.
  fs::remove_all(audio_dir(client_id), ec);
  fs::remove_all(unsent_dir(client_id), ec);
  fs::remove(record_path(client_id), ec);
  fs::remove(segments_path(client_id), ec);
}

JournalResult<void> Journal::append_segment(std::string_view client_id, const json::Value& segment) {
  if (!valid_recording_id(client_id)) return tl::unexpected(JournalError::invalid_id());
  std::string line = files::segment_line(segment);
  auto guard = lock();
  if (!guard) return tl::unexpected(JournalError::lock());
  if (auto made = base::create_folders(dir_); !made) return tl::unexpected(JournalError::io_error(made.error()));
  auto appended = files::append_line(segments_path(client_id), line);
  if (!appended) return tl::unexpected(JournalError::io_error(appended.error()));
  return {};
}

JournalResult<std::vector<json::Value>> Journal::segments(std::string_view client_id) const {
  if (!valid_recording_id(client_id)) return tl::unexpected(JournalError::invalid_id());
  auto text = files::read_regular(segments_path(client_id), files::kNoLimit);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<json::Value>{};
    return tl::unexpected(JournalError::io_error(text.error(), "transcript"));
  }
  return files::parse_lines(*text);
}

std::vector<Chunk> Journal::audio_chunks(std::string_view client_id) const {
  if (!valid_recording_id(client_id)) return {};
  return meeting::audio_chunks(audio_dir(client_id));
}

std::vector<Chunk> Journal::unsent_chunks(std::string_view client_id) const {
  if (!valid_recording_id(client_id)) return {};
  return meeting::audio_chunks(unsent_dir(client_id));
}

bool Journal::mend_chunk(std::string_view client_id, const fs::path& description) {
  if (!valid_recording_id(client_id)) return false;
  if (!description.has_filename() || !description.has_parent_path()) return false;
  auto guard = lock();
  if (!guard) return false;
  const fs::path unsent = unsent_dir(client_id);
  const bool in_unsent = description.parent_path() == unsent;
  const fs::path other = in_unsent ? audio_dir(client_id) : unsent;
  fs::path audio_name = description.filename();
  audio_name.replace_extension("wav");
  std::error_code ec;
  if (fs::symlink_status(other / audio_name, ec).type() == fs::file_type::regular) {
    if (in_unsent) {
      fs::rename(other / audio_name, unsent / audio_name, ec);
    } else {
      fs::rename(description, unsent / description.filename(), ec);
    }
    return !ec;
  }
  fs::remove(description, ec);
  return false;
}

JournalResult<void> Journal::remove_audio_chunk(const fs::path& description, const fs::path& audio) {
  auto guard = lock();
  if (!guard) return tl::unexpected(JournalError::lock());
  // unlink removes a symbolic link, never what it points to.
  if (::unlink(description.c_str()) != 0) {
    return tl::unexpected(JournalError::io_error({errno, std::generic_category()}, "remove chunk"));
  }
  ::unlink(audio.c_str());
  return {};
}

JournalResult<void> Journal::set_aside_audio_chunk(std::string_view client_id, const fs::path& description,
                                                   const fs::path& audio) {
  if (!valid_recording_id(client_id)) return tl::unexpected(JournalError::invalid_id());
  auto guard = lock();
  if (!guard) return tl::unexpected(JournalError::lock());
  const fs::path unsent = unsent_dir(client_id);
  if (auto made = base::create_folders(unsent); !made) return tl::unexpected(JournalError::io_error(made.error()));
  if (!description.has_filename() || !audio.has_filename()) {
    return tl::unexpected(
        JournalError::io_error(std::make_error_code(std::errc::invalid_argument), "chunk without a name"));
  }
  std::error_code ec;
  fs::rename(audio, unsent / audio.filename(), ec);
  if (!ec) fs::rename(description, unsent / description.filename(), ec);
  if (ec) return tl::unexpected(JournalError::io_error(ec, "set aside chunk"));
  return {};
}

bool Journal::holds_unsent(const Record& record) const {
  auto lines = segments(record.client_id);
  if (!lines || lines->size() > record.sent) return true;
  return !audio_chunks(record.client_id).empty() || !unsent_chunks(record.client_id).empty();
}

}  // namespace quillet::meeting
