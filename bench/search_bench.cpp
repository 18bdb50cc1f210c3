// Prints the local search's figures over 50,000 notes of realistic size
// (titles, tags, 2 KB bodies of mixed-language text):
//   - the median time of each one- and two-term query through the prepared
//     search (texts already prepared, as after the first search of a run);
//   - the same queries as SQLite LIKE '%term%' over the same prepared texts;
//   - the same queries as a plain memmem scan of the same bytes, with as many
//     threads as the prepared search has shards;
//   - the prepared search's memory.
// The last line reads "search_vs_like=<times faster> search_vs_memmem=<times slower>"
// (aim: at least 10 and at most 2). Usage: search_bench [notes] (default 50000).
#include "search/store.h"
#include "search/text.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

using namespace quillet;
using Clock = std::chrono::steady_clock;
using api::models::Note;

namespace {

// Each timed query runs this many times. median_ms sorts the 7 times and takes index 3, which is
// the median because the count is odd.
constexpr int kRuns = 7;

// A vocabulary of real words in several scripts and made-up ones, drawn with
// Zipf-like frequencies as words of real notes are: a few very common, most rare.
class Vocabulary {
 public:
  // The 36 fixed words come first, then made-up words fill the list up to 4000 entries. Because
  // the weights fall with position, index 0 is drawn most often. A made-up word may repeat an
  // earlier entry, since only entries are counted, not distinct words.
  explicit Vocabulary(std::mt19937& random) {
    words_ = {"meeting", "roadmap", "budget", "quarter", "launch", "customer", "design", "review", "follow-up",
              "décision", "Straße", "Größe", "café", "naïve", "résumé", "Ёлка", "встреча", "бюджет", "план",
              "решение", "회의", "예산", "한국어", "日程", "予算", "会议", "計画", "Σύσκεψη", "σχέδιο", "ＡＢＣ",
              "🎉", "📅", "action", "owner", "deadline", "notes"};
    // Each made-up word takes all its syllables from one set, so a generated word never mixes
    // scripts.
    const std::vector<std::vector<std::string>> syllables = {
        {"ka", "lo", "mi", "ten", "ra", "sun", "vel", "dor", "pri", "qua", "zen", "tor"},
        {"ко", "ла", "ми", "ред", "сто", "ны", "вер", "паль", "же", "ёр"},
        {"가", "나", "다", "라", "마", "바", "사", "아", "자", "한"},
        {"Ü", "ä", "ber", "sch", "ö", "lich", "keit", "ung", "ß"},
        {"日", "本", "語", "会", "議", "計", "画", "予", "算"},
    };
    while (words_.size() < 4000) {
      const auto& set = syllables[random() % syllables.size()];
      std::string word;
      // n starts at 2 + random() % 3, so a made-up word has 2, 3 or 4 syllables.
      for (size_t n = 2 + random() % 3; n > 0; --n) word += set[random() % set.size()];
      words_.push_back(word);
    }
    std::vector<double> weights;
    // Entry k (counting from 1) gets weight 1/k. Entry 1 is therefore drawn twice as often as
    // entry 2 and ten times as often as entry 10.
    for (size_t rank = 1; rank <= words_.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
    pick_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  const std::string& draw(std::mt19937& random) { return words_[pick_(random)]; }
  // Indexes from 0 in draw order, so at(1) is the second most frequent word and larger indexes are
  // rarer.
  const std::string& at(size_t rank) const { return words_[rank]; }

 private:
  std::vector<std::string> words_;
  std::discrete_distribution<size_t> pick_;
};

// Appends whole words until the length reaches `bytes`, so the result can overshoot by one word
// and its separator. About one separator in 12 is ".\n", which breaks the text into sentences and
// lines.
std::string text_of_size(Vocabulary& words, std::mt19937& random, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += words.draw(random);
    out += (random() % 12 == 0) ? ".\n" : " ";
  }
  return out;
}

std::vector<Note> make_notes(Vocabulary& words, std::mt19937& random, size_t count) {
  std::vector<Note> notes(count);
  for (size_t i = 0; i < count; ++i) {
    Note& n = notes[i];
    // Ids are the product printed as 24 zero-padded hex digits. The multiplier is odd and the
    // products stay far below 2^64, so distinct note numbers give distinct ids.
    n.id = fmt::format("{:024x}", i * 2654435761ULL);
    n.title = text_of_size(words, random, 30);
    // The second tag cycles "t0" to "t39" by note number.
    n.tags = {words.draw(random), "t" + std::to_string(i % 40)};
    n.text = text_of_size(words, random, 2048);
    n.activity_at = base::DateTime::from_unix(1'700'000'000 + static_cast<int64_t>(random() % 10'000'000));
  }
  return notes;
}

template <typename Run>
double median_ms(Run run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void check(int rc, sqlite3* db, const char* what) {
  // SQLITE_DONE and SQLITE_ROW are normal results of sqlite3_step, so only other codes print the
  // message and exit.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fmt::print(stderr, "search_bench: {}: {}\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Thread t takes haystacks t, t + threads, t + 2·threads and so on. With 4 threads and 10
// haystacks, thread 0 takes 0, 4 and 8. A note counts when every term occurs in its bytes. Each
// thread has its own counter, summed after joining. With no terms, every note counts.
size_t memmem_scan(const std::vector<std::string>& haystacks, const std::vector<std::string>& terms, size_t threads) {
  std::vector<size_t> found(threads, 0);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t; i < haystacks.size(); i += threads) {
        const std::string& h = haystacks[i];
        bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
          return ::memmem(h.data(), h.size(), term.data(), term.size()) != nullptr;
        });
        if (all) ++found[t];
      }
    });
  }
  for (auto& w : workers) w.join();
  size_t total = 0;
  for (size_t f : found) total += f;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 50'000;
  // A fixed seed gives the same vocabulary and notes on every run, so figures can be compared
  // across runs.
  std::mt19937 random(1234);
  Vocabulary words(random);
  std::vector<Note> notes = make_notes(words, random, count);
  std::vector<const Note*> candidates;
  // candidates points into notes, so notes must not grow or move after this.
  for (const Note& n : notes) candidates.push_back(&n);

  search::prepared::PreparedSearch search;
  const size_t shards = search.shards().size();
  // A query that matches nothing makes the prepared search build its texts before any timing. An
  // error here ends the program with status 1.
  auto warm = search::store::search_page_prepared(candidates, search, "zzzz-not-there", 0, 30);
  if (!warm) return 1;

  std::vector<std::string> haystacks;
  haystacks.reserve(count);
  // Each haystack is a copy of the text the note's shard holds for its id, so LIKE and memmem scan
  // the same bytes as the prepared search.
  for (const Note& n : notes) haystacks.emplace_back(*search.shard_of(n.id).kept(n.id));

  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  check(sqlite3_exec(db, "CREATE TABLE t (h TEXT NOT NULL)", nullptr, nullptr, nullptr), db, "create");
  // All rows go in one transaction through one reused statement. SQLITE_STATIC tells SQLite not to
  // copy the text, which holds because haystacks outlives every step.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1)", -1, &insert, nullptr), db, "prepare");
  for (const std::string& h : haystacks) {
    sqlite3_bind_text(insert, 1, h.data(), static_cast<int>(h.size()), SQLITE_STATIC);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

  // Common and rarer words of the vocabulary, alone and in pairs, and one that is nowhere.
  const std::vector<std::string> queries = {words.at(1),   words.at(20),  words.at(150), words.at(900),
                                            words.at(2500), words.at(3) + " " + words.at(40),
                                            words.at(60) + " " + words.at(700), "t7 " + words.at(300),
                                            "Roadmap ÉCLAIR", "absent-word"};
  fmt::print("{} notes, {} shards, {} queries, median of {} runs\n", count, shards, queries.size(), kRuns);
  fmt::print("{:<16} {:>8} {:>12} {:>12} {:>12}\n", "query", "hits", "prepared ms", "LIKE ms", "memmem ms");
  double total_search = 0, total_like = 0, total_memmem = 0;
  for (const std::string& q : queries) {
    // The split terms feed the LIKE patterns and the memmem scan. The prepared search is given the
    // whole query string itself.
    std::vector<std::string> terms = search::text::query_terms(q);
    uint64_t hits = 0;
    double prepared_ms = median_ms([&] {
      auto page = search::store::search_page_prepared(candidates, search, q, 0, 30);
      // hits is the page's total match count, not the at most 30 entries on the page.
      hits = page ? page->total : 0;
    });
    // "WHERE 1" lets every term append the same clause. Two terms give "... WHERE 1 AND h LIKE ?1
    // AND h LIKE ?2".
    std::string sql = "SELECT count(*) FROM t WHERE 1";
    for (size_t i = 0; i < terms.size(); ++i) sql += fmt::format(" AND h LIKE ?{}", i + 1);
    sqlite3_stmt* like = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &like, nullptr), db, "prepare like");
    std::vector<std::string> patterns;
    // In SQLite, LIKE ignores case for ASCII letters only, and % or _ inside a term act as
    // wildcards. So the LIKE count can differ from the other two.
    for (const std::string& t : terms) patterns.push_back("%" + t + "%");
    int64_t like_hits = 0;
    double like_ms = median_ms([&] {
      for (size_t i = 0; i < patterns.size(); ++i) {
        // SQLITE_STATIC with length -1 is allowed because patterns stays alive until the statement
        // is finalized.
        sqlite3_bind_text(like, static_cast<int>(i + 1), patterns[i].c_str(), -1, SQLITE_STATIC);
      }
      check(sqlite3_step(like), db, "like");
      like_hits = sqlite3_column_int64(like, 0);
      // Resetting after reading the single count(*) row lets the next timed run step the same
      // statement again.
      sqlite3_reset(like);
    });
    sqlite3_finalize(like);
    size_t scan_hits = 0;
    // Using as many threads as the prepared search has shards gives the scan the same degree of
    // parallelism.
    double memmem_ms = median_ms([&] { scan_hits = memmem_scan(haystacks, terms, shards); });
    // The note in brackets appears only when the prepared hits differ from the memmem hits. The
    // LIKE count is shown only then and is never compared itself.
    fmt::print("{:<16} {:>8} {:>12.2f} {:>12.2f} {:>12.2f}{}\n", q, hits, prepared_ms, like_ms, memmem_ms,
               hits == scan_hits ? "" : fmt::format("  (LIKE {} and memmem {} hits)", like_hits, scan_hits));
    // The final ratios compare sums over all queries, so slow queries weigh more than fast ones.
    total_search += prepared_ms;
    total_like += like_ms;
    total_memmem += memmem_ms;
  }
  sqlite3_close(db);

  uint64_t used = 0, entries = 0, overhead = 0;
  for (const auto& shard : search.shards()) {
    used += shard.used;
    entries += shard.texts.size();
    overhead += shard.texts.index_bytes();
  }
  // 1048576 bytes make one MiB. The second figure adds each shard's index_bytes to the bytes of
  // ids and texts.
  fmt::print("prepared search memory: {:.1f} MiB of ids and texts in {} entries, about {:.1f} MiB with the maps\n",
             used / 1048576.0, entries, (used + overhead) / 1048576.0);
  // search_vs_like is LIKE time over prepared time (higher is better), and search_vs_memmem is
  // prepared time over memmem time (lower is better). With totals of 2 ms prepared, 30 ms LIKE and
  // 1.5 ms memmem, the line reads 15.0 and 1.33.
  fmt::print("search_vs_like={:.1f} search_vs_memmem={:.2f}\n", total_like / total_search, total_search / total_memmem);
  return 0;
}
