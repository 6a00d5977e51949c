/*
 * Runs the resume position list against a real preferences store on disk and checks which
 * positions it keeps, in what order, and how often it writes. The fixture gives a test its own
 * folder and store, and the tests build the list over that store, change it through record and
 * forget, and compare three views: the list's own answers, the stored JSON text and the store's
 * write count. Because the store outlives a list object, a second list built over it shows what
 * was really saved.
 */
#include "OndrelCore/Playback/ResumePositions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "Platform/Foundation/Preferences.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

class ResumePositionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep tests that run at the same time in separate processes
    // out of each other's folder.
    folder_ = fs::path(::testing::TempDir()) /
              fmt::format("ondrel-resume-{}-{}", info->name(), static_cast<long>(::getpid()));
    // A process id can come round again, so leftovers of an earlier run are cleared first; an old
    // preferences file would otherwise supply entries and spoil the write counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    store_ = std::make_unique<PreferencesStore>(folder_ / "preferences.json");
  }
  void TearDown() override {
    // The store goes before the folder that holds its file.
    store_.reset();
    fs::remove_all(folder_);
  }

  // Puts raw bytes under the list's key, past the list's own checks. This goes through the store,
  // so a test that counts writes takes its baseline afterwards.
  void storeText(const std::string& text) {
    store_->setData(ResumePositions::preferencesKey, PreferencesStore::Data(text.begin(), text.end()));
  }
  std::string storedText() const {
    const auto bytes = store_->data(ResumePositions::preferencesKey);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }
  std::vector<std::string> paths(const ResumePositions& positions) const {
    std::vector<std::string> out;
    for (const auto& entry : positions.entries()) out.push_back(entry.path);
    return out;
  }

  fs::path folder_;
  std::unique_ptr<PreferencesStore> store_;
};

URL track(const std::string& name) { return URL::fileURL("/music/" + name); }

TEST_F(ResumePositionsTest, Thresholds) {
  struct Case {
    double position, duration;
    bool recorded;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limits are inclusive: a duration of at least 1200, a position of at least 30, and at least
  // 30 left before the end. For 3600 the last accepted position is 3600 - 30 = 3570, and 3570.1 is
  // refused. An infinite duration passes with a finite position, while NaN on either side does
  // not.
  const std::vector<Case> cases = {
      {600, 1200, true},     {600, 1199.9, false}, {600, nan, false},   {29.9, 3600, false},
      {30, 3600, true},      {3570, 3600, true},   {3570.1, 3600, false}, {nan, 3600, false},
      {inf, inf, false},     {1800, inf, true},    {-1, 3600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("position {} duration {}", c.position, c.duration));
    ResumePositions positions(*store_);
    // The cases share one store, so the entry of the case before is still there. Without this call
    // {600, 1199.9} would find the 600 recorded by {600, 1200}, since a short track leaves an
    // existing entry untouched.
    positions.forget(track("t.mp3"));
    positions.record(track("t.mp3"), c.position, c.duration);
    if (c.recorded) {
      EXPECT_EQ(positions.position(track("t.mp3")), c.position);
    } else {
      EXPECT_FALSE(positions.position(track("t.mp3")).has_value());
    }
  }
}

TEST_F(ResumePositionsTest, ShortTracksLeaveAnExistingEntryAloneAndMarginsForgetIt) {
  ResumePositions positions(*store_);
  positions.record(track("a.mp3"), 600, 3600);
  const auto writes = store_->writeCount();
  positions.record(track("a.mp3"), 900, 1199.9);  // too short: nothing at all
  EXPECT_EQ(positions.position(track("a.mp3")), 600);
  EXPECT_EQ(store_->writeCount(), writes);
  positions.record(track("a.mp3"), 10, 3600);  // near the start: the entry goes
  EXPECT_FALSE(positions.position(track("a.mp3")).has_value());
  EXPECT_EQ(store_->writeCount(), writes + 1);
  // Removing the last entry stores an empty list; the key itself stays.
  EXPECT_EQ(storedText(), "[]");
}

TEST_F(ResumePositionsTest, WritesOnlyWhatChangesAndKeepsTheNewestLast) {
  ResumePositions positions(*store_);
  positions.record(track("a.mp3"), 600, 3600);
  EXPECT_EQ(store_->writeCount(), 1u);
  positions.record(track("a.mp3"), 600, 3600);  // unchanged: no write
  EXPECT_EQ(store_->writeCount(), 1u);
  EXPECT_EQ(positions.entries().size(), 1u);

  positions.record(track("b.mp3"), 100, 3600);
  positions.record(track("a.mp3"), 700, 3600);  // replaced and moved to the newest place
  EXPECT_EQ(paths(positions), (std::vector<std::string>{"/music/b.mp3", "/music/a.mp3"}));
  EXPECT_EQ(positions.position(track("a.mp3")), 700);
  // One write for the first A, one for B and one for A's move: replacing an entry and moving it to
  // the end is a single write.
  EXPECT_EQ(store_->writeCount(), 3u);
  EXPECT_EQ(storedText(),
            R"([{"path":"/music/b.mp3","time":100.0},{"path":"/music/a.mp3","time":700.0}])");

  // A's time is unchanged but A is not the newest entry: it moves behind B again.
  positions.record(track("b.mp3"), 150, 3600);
  positions.record(track("a.mp3"), 700, 3600);
  EXPECT_EQ(paths(positions), (std::vector<std::string>{"/music/b.mp3", "/music/a.mp3"}));
  // B at 150 makes the order A, B, so recording A at its old 700 still changes the order and has
  // to be written: 3 + 2 = 5.
  EXPECT_EQ(store_->writeCount(), 5u);

  positions.forget(track("c.mp3"));  // no entry: no write
  EXPECT_EQ(store_->writeCount(), 5u);
  positions.forget(track("a.mp3"));
  EXPECT_FALSE(positions.position(track("a.mp3")).has_value());
  EXPECT_EQ(store_->writeCount(), 6u);

  // The list survives a new store over the same preferences file.
  store_ = std::make_unique<PreferencesStore>(folder_ / "preferences.json");
  ResumePositions reread(*store_);
  EXPECT_EQ(reread.entries(), (std::vector<ResumePositions::Entry>{{"/music/b.mp3", 150}}));
  // The count belongs to the store object and starts again with the new one; zero shows that
  // reading the list writes nothing back.
  EXPECT_EQ(store_->writeCount(), 0u);
}

TEST_F(ResumePositionsTest, KeepsTheNewest200) {
  ResumePositions positions(*store_);
  // Numbers 0 to 200 make 201 records, one more than the list holds, so the oldest, 0.mp3, drops
  // out at the front.
  for (int i = 0; i < 201; ++i) positions.record(track(fmt::format("{}.mp3", i)), 600, 3600);
  ASSERT_EQ(positions.entries().size(), 200u);
  EXPECT_FALSE(positions.position(track("0.mp3")).has_value());
  EXPECT_EQ(positions.entries().front().path, "/music/1.mp3");
  EXPECT_EQ(positions.entries().back().path, "/music/200.mp3");
  // The shortened list must also be the stored one, not just the one in memory.
  EXPECT_EQ(ResumePositions(*store_).entries(), positions.entries());
}

TEST_F(ResumePositionsTest, PathsMatchInNFC) {
  // The same visible name in two byte forms: one code point for the accented letter here, a plain
  // e followed by a combining accent below. A byte comparison would treat them as two tracks.
  const URL composed = track("Caf\u00e9.mp3");
  const URL decomposed = track("Cafe\u0301.mp3");
  ResumePositions positions(*store_);
  positions.record(composed, 600, 3600);
  EXPECT_EQ(positions.position(decomposed), 600);
  positions.record(decomposed, 700, 3600);
  EXPECT_EQ(positions.entries().size(), 1u);
  EXPECT_EQ(positions.position(composed), 700);
  positions.forget(decomposed);
  EXPECT_TRUE(positions.entries().empty());
}

// The lone byte E9 is not valid UTF-8 and so cannot stand in a JSON string. Such a path is stored
// as a file URL with the byte escaped as %E9, and reading turns it back into the same path;
// ordinary paths stay plain.
TEST_F(ResumePositionsTest, PathsThatAreNotUTF8TravelAsFileURLs) {
  const URL latin1 = URL::fileURL("/music/Caf\xe9.mp3");
  ResumePositions positions(*store_);
  positions.record(latin1, 600, 3600);
  positions.record(track("b.mp3"), 900, 3600);
  EXPECT_EQ(storedText(), R"([{"path":"file:///music/Caf%E9.mp3","time":600.0},)"
                          R"({"path":"/music/b.mp3","time":900.0}])");
  EXPECT_EQ(ResumePositions(*store_).position(latin1), 600);
}

TEST_F(ResumePositionsTest, UnreadableListsStartEmptyWithoutWriting) {
  // One bad entry discards the whole list: the first text has a good entry for a.mp3, yet nothing
  // of it is kept. 1e400 is well-formed JSON but too large for a double.
  const char* bad[] = {
      R"([{"path":"/music/a.mp3","time":600},{"path":"/music/b.mp3"}])",  // no time
      R"([{"time":600}])",
      R"([{"path":"/music/a.mp3","time":"600"}])",
      R"([{"path":7,"time":600}])",
      R"([{"path":"/music/a.mp3","time":1e400}])",
      R"(["/music/a.mp3"])",
      R"({"path":"/music/a.mp3","time":600})",
      "[",
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    storeText(text);
    const auto writes = store_->writeCount();
    ResumePositions positions(*store_);
    EXPECT_TRUE(positions.entries().empty());
    EXPECT_EQ(store_->writeCount(), writes);
    // The unreadable text stays as it was until a change is recorded.
    EXPECT_EQ(storedText(), text);
  }
  // A stored value that is not data holds no list either.
  store_->set(ResumePositions::preferencesKey, std::string(R"([{"path":"/a","time":600}])"));
  EXPECT_TRUE(ResumePositions(*store_).entries().empty());

  // The first change replaces the unreadable value with a one-entry list.
  storeText(R"([{"path":"/music/a.mp3"}])");
  ResumePositions positions(*store_);
  positions.record(track("b.mp3"), 600, 3600);
  EXPECT_EQ(storedText(), R"([{"path":"/music/b.mp3","time":600.0}])");
}

TEST_F(ResumePositionsTest, ReadListsMayHoldDuplicatesAndTheNewestWins) {
  storeText(R"([{"path":"/music/a.mp3","time":100,"extra":true},)"
            R"({"path":"/music/Cafe\u0301.mp3","time":200},)"
            R"({"path":"/music/a.mp3","time":300}])");
  ResumePositions positions(*store_);
  // Reading does not merge duplicates; the lookup settles them by taking the entry nearest the
  // end, so 300 beats 100.
  EXPECT_EQ(positions.entries().size(), 3u);
  EXPECT_EQ(positions.position(track("a.mp3")), 300);
  EXPECT_EQ(positions.position(track("Caf\u00e9.mp3")), 200);
  positions.record(track("a.mp3"), 400, 3600);  // every entry of the path goes
  // Both old entries of a.mp3 give way to one new entry at the end. The other entry keeps its
  // stored decomposed spelling, as only the comparison is normalized.
  EXPECT_EQ(paths(positions),
            (std::vector<std::string>{"/music/Cafe\u0301.mp3", "/music/a.mp3"}));
}

}  // namespace
}  // namespace ondrel
