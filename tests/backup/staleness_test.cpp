// Staleness by tables: times around a last backup T, the 7-day boundary, a clock behind T, a
// change after now, the saturating day count, and which tables count (fixture made with the
// sqlite3 shell); and the newest generation of one notebook.
#include "backup/format/staleness.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"

namespace quillstow {
namespace {

constexpr std::int64_t kDay = 86'400;
// The two ends of the time range, used to show that extreme inputs neither fail nor wrap around.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A database of tables with and without updated_at, made by the sqlite3 shell.
class Staleness : public ::testing::Test {
 protected:
  // Runs the SQL on the same file each time, so a second call in one test changes the tables the
  // first one made. db_ is then replaced by a new connection. A failed ASSERT leaves only this
  // helper, not the test.
  void make(const std::string& sql) {
    const auto r = test::run("sqlite3 " + test::shell_quote(path().string()), sql);
    ASSERT_EQ(r.exit_code, 0) << sql;
    auto db = sqlite::Database::open(path().string());
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }
  std::filesystem::path path() const { return dir_ / "notebook.db"; }
  test::TempDir dir_;
  sqlite::Database db_;
};

// The smallest times, 2, 5 and 7, sit in tables that must not count: Updated_At differs in case,
// and both other names begin with search_index, search_indexer included. If one of them counted,
// the first case would not give 250. The table with quotes in its name does count and gives 260.
TEST_F(Staleness, OnlyTablesWithUpdatedAtOutsideTheSearchIndexCount) {
  make(
      "CREATE TABLE nodes(id, updated_at); INSERT INTO nodes VALUES (1, 500), (2, 300), (3, NULL);"
      "CREATE TABLE canvas_instances(updated_at INTEGER); INSERT INTO canvas_instances VALUES (250);"
      "CREATE TABLE search_index_words(updated_at); INSERT INTO search_index_words VALUES (5);"
      "CREATE TABLE search_indexer(updated_at); INSERT INTO search_indexer VALUES (7);"
      "CREATE TABLE plain(created_at, \"Updated_At\"); INSERT INTO plain VALUES (1, 2);"
      "CREATE TABLE \"odd \"\"name\"\"\"(updated_at); INSERT INTO \"odd \"\"name\"\"\" VALUES (260);");
  struct Case {
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> oldest;
  };
  // A change counts only when it is later than since, not equal to it: 249 gives 250, but 250
  // gives 260, and 500 leaves nothing. The NULL in nodes is passed over. No lower bound and the
  // smallest possible one give the same answer here.
  const Case cases[] = {
      {std::nullopt, 250}, {kMin, 250}, {249, 250},          {250, 260},
      {260, 300},          {499, 500},  {500, std::nullopt}, {kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = staleness::oldest_change_since(db_, c.since);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.oldest) << (c.since ? *c.since : -1);
  }
}

TEST_F(Staleness, EvaluateAroundTheLastBackup) {
  constexpr std::int64_t T = 1'700'000'000;
  // One change lies before the backup at T and one just after it. The first matters only when
  // there is no last backup.
  make("CREATE TABLE nodes(updated_at); INSERT INTO nodes VALUES (" + std::to_string(T - 10) + "), (" +
       std::to_string(T + 1) + ");");
  using S = StalenessState;
  struct Case {
    bool configured;
    std::optional<std::int64_t> last;
    std::int64_t now;
    S state;
    std::optional<std::uint32_t> days;
    bool signal;
  };
  // Days are whole days since the oldest change not backed up, here T + 1. At T + 7 * kDay one
  // second is missing, so it is 6 days and no signal; one second later it is 7 and the signal is
  // on. A backup at T + 1 covers that change. Without a backup the count starts at T - 10. A clock
  // earlier than the last backup signals without a day count.
  const Case cases[] = {
      {false, T, T + 100 * kDay, S::NoDestination, std::nullopt, false},
      {true, T, T - 1, S::ClockUnusable, std::nullopt, true},
      {true, T, T + 1 + 7 * kDay, S::Stale, 7, true},
      {true, T, T + 7 * kDay, S::Stale, 6, false},
      {true, T, T + 2, S::Stale, 0, false},
      {true, T, T, S::Stale, 0, false},  // a change after now counts 0 days
      {true, T + 1, T + 50 * kDay, S::UpToDate, std::nullopt, false},
      {true, std::nullopt, T - 10 + 8 * kDay, S::NeverBackedUp, 8, true},
      {true, std::nullopt, T - 10 + 6 * kDay, S::NeverBackedUp, 6, false},
      {true, T, kMax, S::Stale, 4'294'967'295u, true},
  };
  for (const Case& c : cases) {
    // from_cache is only handed through to the report; state, days and signal must be the same
    // either way.
    for (bool from_cache : {false, true}) {
      auto r = staleness::evaluate(db_, c.configured, c.last, from_cache, c.now);
      ASSERT_TRUE(r) << r.error().message();
      StalenessReport expected;
      expected.state = c.state;
      // Without a destination the last backup is left out of the report, even though the case
      // passes one in.
      expected.last_backup_at = c.configured ? c.last : std::nullopt;
      expected.oldest_unbacked_change_days = c.days;
      expected.from_cache = from_cache;
      expected.signal = c.signal;
      EXPECT_EQ(*r, expected) << staleness_word(c.state) << " now " << c.now;
      EXPECT_EQ(r->threshold_days, 7u);
    }
  }
}

TEST_F(Staleness, TheDayCountSaturates) {
  // Elapsed time of exactly 86,400 x 2^32 seconds and one second less.
  constexpr std::int64_t limit = kDay * (std::int64_t{1} << 32);
  // With the change at time 0, now is also the elapsed time.
  make("CREATE TABLE nodes(updated_at); INSERT INTO nodes VALUES (0);");
  // Exactly 2^32 days, one more than 32 bits can hold, so the count stays at 4,294,967,295.
  EXPECT_EQ(staleness::evaluate(db_, true, std::nullopt, false, limit)->oldest_unbacked_change_days,
            4'294'967'295u);
  // One second less is 2^32 - 1 whole days, which still fits: the same number, but reached without
  // the cap.
  EXPECT_EQ(staleness::evaluate(db_, true, std::nullopt, false, limit - 1)->oldest_unbacked_change_days,
            4'294'967'295u);
  // A full day less again gives 2^32 - 2, so the count below the cap is exact.
  EXPECT_EQ(
      staleness::evaluate(db_, true, std::nullopt, false, limit - kDay - 1)->oldest_unbacked_change_days,
      4'294'967'294u);
  // A change just after the smallest time, now at the largest: the elapsed time saturates.
  make("DELETE FROM nodes; INSERT INTO nodes VALUES (-9223372036854775807);");
  // The difference of the two times is about twice the largest 64-bit number, so a plain
  // subtraction would overflow.
  EXPECT_EQ(staleness::evaluate(db_, true, std::nullopt, false, kMax)->oldest_unbacked_change_days,
            4'294'967'295u);
  // Nothing changed at all in a notebook never backed up: no days, no signal.
  make("DROP TABLE nodes; CREATE TABLE nodes(updated_at);");
  // The table exists but has no rows, so there is no oldest change to count from, unlike a change
  // made today, which would give 0 days.
  auto none = staleness::evaluate(db_, true, std::nullopt, false, 5);
  EXPECT_EQ(none->state, StalenessState::NeverBackedUp);
  EXPECT_FALSE(none->oldest_unbacked_change_days);
  EXPECT_FALSE(none->signal);
}

TEST_F(Staleness, FailuresAreSqliteErrorsWithTheirStep) {
  // A file that is not a database: listing the tables cannot be prepared.
  auto broken = sqlite::Database::open((dir_ / "not-a-db").string());
  ASSERT_TRUE(broken);
  test::write_file(dir_ / "not-a-db", std::string(4096, 'z'));
  auto f = staleness::oldest_change_since(*broken, std::nullopt);
  ASSERT_FALSE(f);
  // The text after the step comes from SQLite and is not compared.
  EXPECT_TRUE(f.error().message().starts_with("sqlite error: staleness: list tables: "))
      << f.error().message();
}

TEST(StalenessNames, WordsAndDisplayNames) {
  const char* words[] = {"no_destination", "never_backed_up", "up_to_date",
                         "stale",          "clock_unusable",  "locked"};
  const char* names[] = {"NoDestination", "NeverBackedUp", "UpToDate", "Stale", "ClockUnusable", "Locked"};
  // The number of each state is used as the index into both lists, so a state added or moved in
  // the enum needs the same change in both.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(staleness_word(static_cast<StalenessState>(i)), words[i]);
    EXPECT_EQ(staleness_display_name(static_cast<StalenessState>(i)), names[i]);
  }
}

TEST(NewestEntry, OnlyTheAskedNotebook) {
  auto manifest = [](std::string notebook, std::int64_t created_at) {
    BackupManifest m;
    m.notebook_id = std::move(notebook);
    m.created_at = created_at;
    return m;
  };
  // The newest is picked by created_at, not by place in the list, and ids match by exact case: A
  // with 100 does not count for a. An entry without a generation name is allowed and takes part
  // like the others.
  const destination::GenerationManifests list = {{"g1", manifest("a", 5)},
                                                 {"g2", manifest("b", 90)},
                                                 {std::nullopt, manifest("a", -3)},
                                                 {"g3", manifest("a", 40)},
                                                 {"g4", manifest("A", 100)}};
  EXPECT_EQ(staleness::newest_entry(list, "a"), 40);
  EXPECT_EQ(staleness::newest_entry(list, "b"), 90);
  // A notebook without entries gives no value, not 0, so it cannot be mistaken for a backup made
  // at time 0.
  EXPECT_EQ(staleness::newest_entry(list, "c"), std::nullopt);
  EXPECT_EQ(staleness::newest_entry({}, "a"), std::nullopt);
}

}  // namespace
}  // namespace quillstow
