#include <atomic>
#include <mutex>

#include "tests/OndrelCore/Playback/PlaybackTestSupport.h"

namespace ondrel::testing {
namespace {

using E = PlaybackEvent;

// Wraps the real listing reader: counts reads and the reads in flight, and lets a test act on the
// main queue or move the virtual clock from inside a read.
struct ReadWatch {
  std::mutex mutex;
  std::vector<URL> reads;  // guarded by mutex
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::function<void(const URL&, std::size_t)> during;  // the URL and its number among the reads

  Playback::ListingReader reader() {
    return [this](const URL& url) {
      const int now = ++inFlight;
      int seen = maxInFlight;
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
      }
      std::size_t number;
      {
        std::lock_guard lock(mutex);
        reads.push_back(url);
        number = reads.size();
      }
      if (during) during(url, number);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets reads overlap
      --inFlight;
      return TrackInfo::readListing(url);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return reads.size();
  }
};

URL shortFile(int i) { return URL::fileURL((PlaybackFiles::get().dir / ("s" + std::to_string(i) + ".wav")).string()); }
double shortDuration(int i) { return double(kPlaybackRate / 10 + i * kPlaybackRate / 100) / kPlaybackRate; }

// 20 rows without durations, 3 of them of one file, plus a row with a duration but no title: 18
// reads in batches of 8, 8 and 2; the first batch is written at once, the last on completion, the
// middle one only when 0.25 s passed since the first write.
TEST_F(PlaybackTest, ListingFillReadsEachFileOnceInBatchesAndWritesAtMostEveryQuarterSecond) {
  for (const bool slowMiddle : {false, true}) {
    SCOPED_TRACE(slowMiddle ? "the middle batch takes 0.3 s" : "all batches at once");
    ReadWatch watch;
    playback->listingReader = watch.reader();
    std::vector<std::size_t> readsAtWrite;
    watch.during = [&](const URL&, std::size_t number) {
      if (slowMiddle && number == 9) queue.clock().advance(0.3);
    };
    playback->addObserver([&](E e) {
      if (e == E::playlistChanged) readsAtWrite.push_back(watch.count());
    });
    std::vector<PlaylistItem> items;
    for (int i = 0; i < 18; ++i) items.emplace_back(shortFile(i));
    items.emplace_back(shortFile(3));
    items.emplace_back(shortFile(5));
    items.emplace_back(shortFile(19), std::nullopt, 9.0);  // has a duration: not read
    run(playback->replace(items, false));
    // The replace's own event, then the writes.
    const std::vector<std::size_t> expected =
        slowMiddle ? std::vector<std::size_t>{0, 8, 16, 18} : std::vector<std::size_t>{0, 8, 18};
    EXPECT_EQ(readsAtWrite, expected);
    EXPECT_EQ(watch.count(), 18u);
    EXPECT_LE(watch.maxInFlight.load(), 8);
    for (const auto& item : playback->playlist().items()) {
      if (item.url() == shortFile(19)) {
        EXPECT_FALSE(item.title);
        continue;
      }
      const int i = std::stoi(item.url().lastPathComponent().substr(1));
      ASSERT_TRUE(item.duration) << i;
      EXPECT_NEAR(*item.duration, shortDuration(i), 1e-9);
      EXPECT_EQ(item.title, "s" + std::to_string(i));
    }
    playback->listingReader = &TrackInfo::readListing;
    playback = Playback::make(player, 42);  // a fresh controller for the next case
    playback->onEdit = [this](const std::string& name, const Playlist::Contents& c) { edits.emplace_back(name, c); };
  }
}

// A second open while the first fill reads its first batch: the first fill stops without writing
// that batch and reads no more.
TEST_F(PlaybackTest, ANewerFillCancelsTheOlderWithoutWritingItsBatch) {
  ReadWatch watch;
  playback->listingReader = watch.reader();
  std::vector<PlaylistItem> second;
  for (int i = 16; i < 20; ++i) second.emplace_back(shortFile(i));
  std::atomic<bool> opened{false};
  watch.during = [&](const URL&, std::size_t) {
    if (!opened.exchange(true))
      MainQueue::shared().post([&] {
        startDetached([](std::shared_ptr<Playback> p, std::vector<PlaylistItem> rows) -> Task<void> {
          co_await p->replace(std::move(rows), false);
        }(playback, second));
      });
  };
  int writes = 0;
  playback->addObserver([&](E e) { writes += e == E::playlistChanged; });
  std::vector<PlaylistItem> first;
  for (int i = 0; i < 16; ++i) first.emplace_back(shortFile(i));
  run(playback->replace(first, false));
  queue.runUntilIdle();
  EXPECT_EQ(watch.count(), 8u + 4u) << "the first fill read one batch only";
  EXPECT_EQ(writes, 3) << "two opens and the second fill's one write";
  for (const auto& item : playback->playlist().items()) EXPECT_TRUE(item.duration);
}

// Rows moved or removed while a batch is read are matched by their file.
TEST_F(PlaybackTest, RowsMovedOrRemovedDuringAFillAreMatchedByLocation) {
  ReadWatch watch;
  playback->listingReader = watch.reader();
  watch.during = [&](const URL&, std::size_t number) {
    if (number != 1) return;
    MainQueue::shared().post([&] {
      playback->reverse();
      playback->remove({0, 5});
    });
  };
  std::vector<PlaylistItem> items;
  for (int i = 0; i < 12; ++i) items.emplace_back(shortFile(i));
  run(playback->replace(items, false));
  queue.runUntilIdle();
  ASSERT_EQ(playback->playlist().items().size(), 10u);
  for (const auto& item : playback->playlist().items()) {
    const int i = std::stoi(item.url().lastPathComponent().substr(1));
    ASSERT_TRUE(item.duration) << i;
    EXPECT_NEAR(*item.duration, shortDuration(i), 1e-9);
  }
}

// Rows inserted at the top while a fill reads join that fill: their files are read once, a file the
// fill already reads is not read again, and every row, moved down by the insertion, gets its data.
TEST_F(PlaybackTest, RowsInsertedDuringAFillJoinIt) {
  ReadWatch watch;
  playback->listingReader = watch.reader();
  watch.during = [&](const URL&, std::size_t number) {
    if (number != 1) return;
    MainQueue::shared().post([&] {
      playback->insert({PlaylistItem(shortFile(12)), PlaylistItem(shortFile(13)), PlaylistItem(shortFile(2))}, 0, false);
    });
  };
  std::vector<PlaylistItem> items;
  for (int i = 0; i < 12; ++i) items.emplace_back(shortFile(i));
  run(playback->replace(items, false));
  queue.runUntilIdle();
  EXPECT_EQ(watch.count(), 14u);
  ASSERT_EQ(playback->playlist().items().size(), 15u);
  for (const auto& item : playback->playlist().items()) {
    const int i = std::stoi(item.url().lastPathComponent().substr(1));
    ASSERT_TRUE(item.duration) << i;
    EXPECT_NEAR(*item.duration, shortDuration(i), 1e-9);
  }
}

TEST_F(PlaybackTest, AFileThatCannotBeReadKeepsItsMissingData) {
  run(playback->replace({PlaylistItem(missing("x")), PlaylistItem(shortFile(1))}, false));
  const auto& items = playback->playlist().items();
  EXPECT_FALSE(items[0].duration);
  EXPECT_FALSE(items[0].title);
  EXPECT_TRUE(items[1].duration);
}

// A long fill, its files read by a stand-in reader: at most 8 reads in flight, every row filled, the
// playlist written at once for the first batch, then at most every quarter second, and on
// completion. When reads take no time the whole fill is written twice; when each takes 2 ms of the
// clock, batches stay short enough that the rows fill in steadily.
TEST_F(PlaybackTest, ALongFillWritesTheFirstBatchAtOnceThenAtMostEveryQuarterSecond) {
  for (const double perRead : {0.0, 0.002}) {
    SCOPED_TRACE(perRead);
    constexpr int kRows = 3000;
    std::atomic<int> inFlight{0}, maxInFlight{0}, reads{0};
    playback->listingReader = [&](const URL& url) {
      const int now = ++inFlight;
      int seen = maxInFlight;
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
      }
      ++reads;
      if (perRead > 0) queue.clock().advance(perRead);
      std::this_thread::yield();
      --inFlight;
      return TrackInfo::Listing{url.deletingPathExtensionName(), 2.5};
    };
    std::vector<std::pair<double, int>> writes;  // (clock, reads so far) at each playlistChanged
    playback->addObserver([&](E e) {
      if (e == E::playlistChanged) writes.emplace_back(Clock::monotonicSeconds(), reads.load());
    });
    std::vector<PlaylistItem> items;
    for (int i = 0; i < kRows; ++i) items.emplace_back(URL::fileURL("/nowhere/f" + std::to_string(i) + ".wav"));
    run(playback->replace(items, false));
    queue.runUntilIdle();
    EXPECT_EQ(reads.load(), kRows);
    EXPECT_LE(maxInFlight.load(), 8);
    for (const auto& item : playback->playlist().items()) {
      ASSERT_EQ(item.duration, 2.5);
      ASSERT_EQ(item.title, item.url().deletingPathExtensionName());
    }
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].second, 0) << "the replace's own event";
    EXPECT_EQ(writes[1].second, 8) << "the first batch, at once";
    EXPECT_EQ(writes.back().second, kRows);
    for (std::size_t k = 2; k + 1 < writes.size(); ++k) EXPECT_GE(writes[k].first - writes[k - 1].first, 0.25 - 1e-9) << k;
    if (perRead == 0) {
      EXPECT_EQ(writes.size(), 3u);
    } else {
      // 3,000 reads of 2 ms, 8 at a time: at least 0.75 s of the clock, written every quarter second
      // or so, not once at the end.
      EXPECT_GE(writes.size(), 5u);
    }
    playback = Playback::make(player, 42);  // a fresh controller for the next case
  }
}

}  // namespace
}  // namespace ondrel::testing
