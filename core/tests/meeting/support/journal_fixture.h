#pragma once
// A journal in a fresh temporary folder, with helpers that write its files
// the way the program or the recorder would.
#include "meeting/journal.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillet::meeting::test {

inline constexpr const char* kId = "meeting-0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";
inline constexpr const char* kOtherId = "meeting-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

class JournalTest : public ::testing::Test {
 protected:
  // A finished local record of `owner` on the built-in server.
  static Record record(std::string id = kId, std::string owner = "owner-1");
  // Writes text to a file, making its folder.
  static void write(const std::filesystem::path& path, std::string_view text);
  static std::string read(const std::filesystem::path& path);
  // A chunk pair <seq>.json + <seq>.wav in `dir` (the description with its
  // "seq" and the given times).
  static void chunk(const std::filesystem::path& dir, uint64_t seq, int64_t start_ms = 0, int64_t end_ms = 1000,
                    bool with_audio = true);
  // A WAV file of that many bytes (a header and silence).
  static std::string wav(size_t bytes);
  // `count` transcript lines with "seq" 0.. and "endMs" (seq + 1) * 1000.
  void transcript(std::string_view id, int count);

  quillet::test::TempDir temp;
  Journal journal{temp.path() / "meetings"};
};

}  // namespace quillet::meeting::test
