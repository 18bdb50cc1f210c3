/*
 * Exercises the meeting journal in a temporary data folder supplied by the JournalTest fixture.
 * Each test writes records, transcript lines or chunk files, either through the journal or
 * directly with the fixture's read and write helpers, then checks the bytes, permissions and paths
 * left on disk. The record is pretty-printed JSON with mode 0600 inside a 0700 folder. Transcripts
 * hold one compact, sorted-key JSON object per line. Audio chunks are numbered .json/.wav pairs
 * split between a new-audio folder and an unsent folder. Several tests plant symlinks or malformed
 * names to confirm the journal refuses or skips them instead of writing outside its folder.
 */
#include "meeting/journal.h"
#include "support/flush_watch.h"
#include "support/journal_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::meeting::test {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Returns only the permission bits of p, or 0 when stat fails, so a missing path never matches an
// expected mode such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(JournalTest, SavesThePrettyRecordPrivatelyAndLoadsItBack) {
  Record r = record();
  r.note_id = "n1";
  r.pending_mark = Value{{"status", "transcribing"}};
  journal.save(r);
  const std::string text = read(journal.record_path(kId));
  // The first 21 characters pin the layout: an opening brace, a newline and a two-space indent
  // before the first key, platform.
  EXPECT_EQ(text.substr(0, 21), "{\n  \"platform\": \"linu");
  EXPECT_NE(text.find("\n  \"pendingMark\": {\n    \"status\": \"transcribing\"\n  }\n}"), std::string::npos);
  // No trailing line feed, so the record reloaded and serialised again with to_json must equal the
  // file byte for byte, as checked after load.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(mode_of(journal.dir()), 0700u);
  EXPECT_EQ(mode_of(journal.record_path(kId)), 0600u);
  // No temporary file may remain beside the record once save returns.
  EXPECT_FALSE(fs::exists(journal.dir() / (std::string(kId) + ".json.tmp")));
  auto loaded = journal.load(kId);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->to_json(), text);

  // A record that does not parse and one that does not exist both load as an empty result.
  write(journal.record_path(kOtherId), "{not json");
  EXPECT_FALSE(journal.load(kOtherId));
  EXPECT_FALSE(journal.load("meeting-none"));
}

TEST_F(JournalTest, RefusesClientIdsThatCannotNameItsFiles) {
  // Path steps, an empty id and a bare prefix are all rejected. save and forget are called only to
  // show that they create and delete nothing for such ids, as the checks after the loop confirm.
  for (const char* bad : {"../escape", "meeting-../../x", "", "meeting-"}) {
    auto appended = journal.append_segment(bad, Value{{"seq", 1}});
    ASSERT_FALSE(appended) << bad;
    EXPECT_EQ(appended.error().kind, JournalError::Kind::InvalidId);
    EXPECT_FALSE(journal.segments(bad));
    Record r = record(bad);
    journal.save(r);
    journal.forget(bad);
  }
  EXPECT_FALSE(fs::exists(temp.path() / "escape.jsonl"));
  // The rejected calls must not even create the journal folder.
  EXPECT_FALSE(fs::exists(journal.dir()));
}

TEST_F(JournalTest, WritesSegmentLinesCompactWithSortedKeys) {
  // Keys come out sorted with no spaces, and the unknown key extra is dropped.
  ASSERT_TRUE(journal.append_segment(kId, Value{{"text", "hi"}, {"seq", 3}, {"speaker", "me"}, {"startMs", 10},
                                               {"endMs", 20}, {"echoFree", true}, {"extra", 1}}));
  // echoFree false is left out entirely, and every missing field is written as null.
  ASSERT_TRUE(journal.append_segment(kId, Value{{"text", "x"}, {"echoFree", false}}));
  // A string "true" is not taken as echoFree, so it is left out too.
  ASSERT_TRUE(journal.append_segment(kId, Value{{"echoFree", "true"}}));
  // Even a non-object value yields a line, with every field null.
  ASSERT_TRUE(journal.append_segment(kId, Value("not an object")));
  EXPECT_EQ(read(journal.segments_path(kId)),
            "{\"echoFree\":true,\"endMs\":20,\"seq\":3,\"speaker\":\"me\",\"startMs\":10,\"text\":\"hi\"}\n"
            "{\"endMs\":null,\"seq\":null,\"speaker\":null,\"startMs\":null,\"text\":\"x\"}\n"
            "{\"endMs\":null,\"seq\":null,\"speaker\":null,\"startMs\":null,\"text\":null}\n"
            "{\"endMs\":null,\"seq\":null,\"speaker\":null,\"startMs\":null,\"text\":null}\n");
  EXPECT_EQ(mode_of(journal.segments_path(kId)), 0600u);
}

TEST_F(JournalTest, AnAppendedSegmentIsOnTheDiskWhenTheAppendReturns) {
  ASSERT_TRUE(journal.append_segment(kId, Value{{"seq", 1}}));
  // Drops the flushes recorded so far, so the search below sees only those made during the second
  // append.
  forget_flushes();
  ASSERT_TRUE(journal.append_segment(kId, Value{{"seq", 2}, {"text", "two"}}));
  struct stat file {};
  ASSERT_EQ(::stat(journal.segments_path(kId).c_str(), &file), 0);
  // Flushed after the new line was written: the whole file as it stands now.
  bool whole = false;
  // A flush counts only if it names this same file (device and inode) at its final size, which
  // shows it happened after the second line reached the file.
  for (const Flush& f : flushes()) whole |= f.device == file.st_dev && f.inode == file.st_ino && f.size == file.st_size;
  EXPECT_TRUE(whole);
}

TEST_F(JournalTest, RepairsATornLastLineBeforeAppending) {
  const std::string big_valid = "{\"text\":\"" + std::string(5000, 'a') + "\"}";
  const std::string big_partial = "{\"text\":\"" + std::string(9000, 'b');
  const std::string next = "{\"endMs\":null,\"seq\":9,\"speaker\":null,\"startMs\":null,\"text\":null}\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty", "", next},
      {"complete", "{\"a\":1}\n", "{\"a\":1}\n" + next},
      {"valid without line feed", "{\"a\":1}\n{\"b\":2}", "{\"a\":1}\n{\"b\":2}\n" + next},
      {"partial", "{\"a\":1}\n{\"b\":", "{\"a\":1}\n" + next},
      {"one partial line", "{\"b\":", next},
      {"long partial", "{\"a\":1}\n" + big_partial, "{\"a\":1}\n" + next},
      {"long partial alone", big_partial, next},
      {"long valid", "{\"a\":1}\n" + big_valid, "{\"a\":1}\n" + big_valid + "\n" + next},
  };
  // Each case overwrites the transcript with before, appends seq 9 and expects after. A last line
  // without a line feed is kept and terminated when it parses, and cut when it does not. The long
  // lines cover a last line thousands of bytes long.
  for (const Case& c : cases) {
    write(journal.segments_path(kId), c.before);
    ASSERT_TRUE(journal.append_segment(kId, Value{{"seq", 9}})) << c.name;
    EXPECT_EQ(read(journal.segments_path(kId)), c.after) << c.name;
  }
}

TEST_F(JournalTest, ReadsSegmentsSkippingBadLinesButFailsOnAnUnreadableFile) {
  // value() would throw if a missing file were reported as a failure; an absent transcript is an
  // empty list.
  EXPECT_EQ(journal.segments(kId).value().size(), 0u);  // no file: no segments
  // The lines are: one ending in a carriage return, an empty one, broken JSON, a string holding a
  // non-UTF-8 byte, an array, and an unterminated final object. The three results show the
  // carriage return tolerated, the array kept, and the final line read without its line feed.
  write(journal.segments_path(kId), "{\"seq\":1}\r\n\n{broken\n\"\xff\"\n[2]\n{\"seq\":3}");
  auto lines = journal.segments(kId);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], (Value{{"seq", 1}}));
  EXPECT_EQ((*lines)[1], Value::array({2}));
  EXPECT_EQ((*lines)[2], (Value{{"seq", 3}}));

  fs::remove(journal.segments_path(kId));
  // A folder in place of the transcript makes it unreadable, which segments reports as a failure
  // rather than as an empty list.
  fs::create_directories(journal.segments_path(kId));
  EXPECT_FALSE(journal.segments(kId));
  Record r = record();
  r.sent = 100;
  EXPECT_TRUE(journal.holds_unsent(r));  // an unreadable transcript may hold anything
}

TEST_F(JournalTest, ListsChunksByNumber) {
  const fs::path dir = journal.audio_dir(kId);
  // Only <decimal>.json names are chunks, and a leading plus is accepted (giving 3). Letters, a
  // .tmp suffix, an empty stem, a minus sign, a number too large for 64 bits and an upper-case
  // extension are all ignored.
  for (const char* name : {"7.json", "12.json", "12.wav", "+3.json", "a.json", "5.json.tmp", ".json", "-4.json",
                           "99999999999999999999.json", "8.JSON"}) {
    write(dir / name, "{}");
  }
  std::vector<uint64_t> seqs;
  for (const Chunk& c : journal.audio_chunks(kId)) seqs.push_back(c.seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{3, 7, 12}));
  // A chunk's audio path is its description path with .wav in place of .json.
  EXPECT_EQ(journal.audio_chunks(kId).back().audio(), dir / "12.wav");
  EXPECT_TRUE(audio_chunks(temp.path() / "missing").empty());
}

TEST_F(JournalTest, MendsSplitPairsIntoTheUnsentFolder) {
  const fs::path audio = journal.audio_dir(kId), unsent = journal.unsent_dir(kId);
  // A description left behind in the new chunks, its audio already set aside.
  write(audio / "4.json", "{}");
  write(unsent / "4.wav", "RIFF");
  // The description follows its audio into the unsent folder, and true means the pair is whole
  // again.
  EXPECT_TRUE(journal.mend_chunk(kId, audio / "4.json"));
  EXPECT_TRUE(fs::exists(unsent / "4.json"));
  EXPECT_FALSE(fs::exists(audio / "4.json"));
  // A set-aside description whose audio stayed behind.
  write(unsent / "5.json", "{}");
  write(audio / "5.wav", "RIFF");
  // Here it is the audio that moves from the new-audio folder to join its description.
  EXPECT_TRUE(journal.mend_chunk(kId, unsent / "5.json"));
  EXPECT_TRUE(fs::exists(unsent / "5.wav"));
  // No audio anywhere: the description goes.
  write(audio / "6.json", "{}");
  // false means nothing could be mended, and the lone description is deleted.
  EXPECT_FALSE(journal.mend_chunk(kId, audio / "6.json"));
  EXPECT_FALSE(fs::exists(audio / "6.json"));
}

TEST_F(JournalTest, SetsAsideAndRemovesChunkPairs) {
  chunk(journal.audio_dir(kId), 1);
  chunk(journal.audio_dir(kId), 2);
  auto chunks = journal.audio_chunks(kId);
  // Moves chunk 1's pair into the unsent folder, which is created with mode 0700.
  ASSERT_TRUE(journal.set_aside_audio_chunk(kId, chunks[0].description, chunks[0].audio()));
  EXPECT_EQ(journal.unsent_chunks(kId).size(), 1u);
  EXPECT_TRUE(fs::exists(journal.unsent_dir(kId) / "1.wav"));
  EXPECT_EQ(mode_of(journal.unsent_dir(kId)), 0700u);
  ASSERT_TRUE(journal.remove_audio_chunk(chunks[1].description, chunks[1].audio()));
  EXPECT_TRUE(journal.audio_chunks(kId).empty());
  EXPECT_FALSE(fs::exists(chunks[1].audio()));
  // Once a pair is removed, removing it or setting it aside again fails.
  EXPECT_FALSE(journal.remove_audio_chunk(chunks[1].description, chunks[1].audio()));
  EXPECT_FALSE(journal.set_aside_audio_chunk(kId, chunks[1].description, chunks[1].audio()));
}

TEST_F(JournalTest, HoldsUnsentWhileLinesOrChunksWait) {
  Record r = record();
  transcript(kId, 4);
  // transcript(kId, 4) writes four lines, so sent = 3 leaves one unsent and sent = 4 leaves none.
  r.sent = 3;
  EXPECT_TRUE(journal.holds_unsent(r));
  r.sent = 4;
  EXPECT_FALSE(journal.holds_unsent(r));
  chunk(journal.unsent_dir(kId), 1);
  // An unsent chunk alone keeps the record holding unsent data even when every line is sent.
  EXPECT_TRUE(journal.holds_unsent(r));
}

TEST_F(JournalTest, ForgetDeletesEverythingWithoutFollowingLinks) {
  journal.save(record());
  transcript(kId, 2);
  chunk(journal.unsent_dir(kId), 1);
  const fs::path outside = temp.path() / "outside";
  chunk(outside, 5);
  // The audio folder is a symlink to an outside folder holding chunk 5. forget must remove the
  // link itself and leave that chunk in place.
  fs::create_directory_symlink(outside, journal.audio_dir(kId));
  journal.forget(kId);
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
  EXPECT_FALSE(fs::exists(journal.segments_path(kId)));
  // symlink_status inspects the link itself, while exists on the path would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(journal.audio_dir(kId))));
  EXPECT_FALSE(fs::exists(journal.unsent_dir(kId)));
  EXPECT_TRUE(fs::exists(outside / "5.wav"));
  journal.forget(kId);  // nothing left: silently nothing
}

TEST_F(JournalTest, AppendingDoesNotFollowALinkedTranscript) {
  const fs::path target = temp.path() / "elsewhere.txt";
  write(target, "keep");
  fs::create_directories(journal.dir());
  // The transcript path is a symlink to a file outside the journal, so the append must fail and
  // leave that file's contents untouched.
  fs::create_symlink(target, journal.segments_path(kId));
  EXPECT_FALSE(journal.append_segment(kId, Value{{"seq", 1}}));
  EXPECT_EQ(read(target), "keep");
}

}  // namespace
}  // namespace quillet::meeting::test
