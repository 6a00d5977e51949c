#include <fstream>

#include <random>

#include "OndrelCore/Playlist/MediaScanner.h"
#include "tests/OndrelCore/Playback/PlaybackTestSupport.h"
#include "tests/OndrelCore/Playlist/PlaylistTestAccess.h"

namespace ondrel::testing {
namespace {

using E = PlaybackEvent;

std::vector<UUID> ids(const std::vector<PlaylistItem>& items) {
  std::vector<UUID> out;
  for (const auto& i : items) out.push_back(i.id());
  return out;
}

// Each edit: the undo name it reports (none: no step), and whether it sends playlistChanged.
TEST_F(PlaybackTest, EditsReportTheirUndoNameWithTheContentsFromBefore) {
  struct Case {
    const char* name;
    std::function<void(Playback&)> edit;
    std::optional<std::string> undo;
    bool changes = true;  // playlistChanged sent
  };
  const auto& items = [&] { return playback->playlist().items(); };
  const std::vector<Case> cases = {
      {"remove", [](Playback& p) { p.remove({0}); }, "Remove"},
      {"remove nothing", [](Playback& p) { p.remove({}); }, std::nullopt},
      {"move", [](Playback& p) { p.move({0}, 3); }, "Move"},
      {"move to where it is", [](Playback& p) { p.move({1}, 1); }, std::nullopt},
      {"moveItems undoable",
       [&](Playback& p) { EXPECT_EQ(p.moveItems({items()[0].id()}, 2, true), 2); }, "Move"},
      {"moveItems later drag step",  // the same row, now the third
       [&](Playback& p) { EXPECT_EQ(p.moveItems({items()[2].id()}, 1, false), 1); }, std::nullopt},
      {"moveItems at the top",
       [&](Playback& p) { EXPECT_EQ(p.moveItems({items()[0].id()}, -1, true), 0); }, std::nullopt, false},
      {"sort", [](Playback& p) { p.sort(Playlist::SortKey::fileName); }, "Sort"},
      {"sort when sorted", [](Playback& p) { p.sort(Playlist::SortKey::fileName); }, std::nullopt},
      {"reverse", [](Playback& p) { p.reverse(); }, "Reverse"},
      {"randomize", [](Playback& p) { p.randomize(); }, "Randomize"},
      {"insert two queued",
       [](Playback& p) {
         const std::vector<PlaylistItem> two = {PlaylistItem(file("t0.wav")), PlaylistItem(file("t1.wav"))};
         EXPECT_EQ(p.insert(two, 1, true), 2u);
         EXPECT_EQ(p.playlist().queue(), ids(two)) << "both rows queued, in order";
         EXPECT_EQ(p.playlist().items()[1].id(), two[0].id());
         EXPECT_EQ(p.playlist().items()[2].id(), two[1].id());
       },
       "Add"},
      {"insert nothing", [](Playback& p) { EXPECT_EQ(p.insert(std::vector<PlaylistItem>{}, 0, false), 0u); },
       std::nullopt, false},
      {"remove duplicates", [](Playback& p) { p.removeDuplicates(); }, "Remove Duplicates"},
      {"remove duplicates again", [](Playback& p) { p.removeDuplicates(); }, std::nullopt},
      {"enqueue", [&](Playback& p) { p.enqueue({items()[2].id()}); }, std::nullopt},
      {"toggle queued", [&](Playback& p) { p.toggleQueued({items()[2].id(), items()[1].id()}); }, std::nullopt},
      {"dequeue", [&](Playback& p) { p.dequeue({items()[1].id()}); }, std::nullopt},
      {"clear queue", [](Playback& p) { p.clearQueue(); }, std::nullopt},
      {"shuffle", [](Playback& p) { p.setShuffle(true); }, std::nullopt},
      {"repeat", [](Playback& p) { p.setRepeatAll(true); }, std::nullopt},
      {"remove all", [](Playback& p) { p.removeAll(); }, "Remove All"},
  };
  run(playback->replace(tones(5), false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = playback->playlist().contents();
    take();
    edits.clear();
    c.edit(*playback);
    EXPECT_EQ(take(), c.changes ? std::vector<E>{E::playlistChanged} : std::vector<E>{});
    if (c.undo) {
      ASSERT_EQ(edits.size(), 1u);
      EXPECT_EQ(edits[0].first, *c.undo);
      // The step gives the rows back in their order (on a copy, as the undo would).
      Playlist undone = playback->playlist();
      undone.revertStep(edits[0].second, std::nullopt);
      EXPECT_EQ(ids(undone.items()), before.ids);
      EXPECT_EQ(edits[0].second.queue, before.queue);
      EXPECT_EQ(edits[0].second.current, before.current);
    } else {
      EXPECT_TRUE(edits.empty());
    }
    queue.runUntilIdle();
  }
  EXPECT_TRUE(playback->playlist().isEmpty());
}

TEST_F(PlaybackTest, OpenIsReportedWithoutComparingAndRevertRestoresWithoutAStep) {
  EXPECT_EQ(run(playback->replace(std::vector<PlaylistItem>{}, true)), 0u);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(edits.empty());

  const auto first = tones(3);
  EXPECT_EQ(run(playback->replace(first, false)), 3u);
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged, E::currentChanged}));
  playback->enqueue({first[2].id()});
  run(playback->play(1));
  const auto before = playback->playlist().contents();
  edits.clear();
  // Opening the very same rows is still one "Open" step.
  EXPECT_EQ(run(playback->replace(playback->playlist().items(), false)), 3u);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first, "Open");
  EXPECT_EQ(edits[0].second.queue, before.queue);

  run(playback->play(1));
  const auto beforeRemove = ids(playback->playlist().items());
  playback->remove({0, 1});
  EXPECT_FALSE(playback->playlist().current());
  ASSERT_EQ(edits.size(), 2u);
  take();
  const auto snapshot = edits[1].second;
  playback->revert(snapshot);
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged}));
  EXPECT_EQ(edits.size(), 2u) << "the undo itself reports nothing";
  EXPECT_EQ(ids(playback->playlist().items()), beforeRemove);
  EXPECT_EQ(playback->playlist().queue(), snapshot.queue);
  ASSERT_TRUE(playback->playlist().current());
  EXPECT_EQ(playback->playlist().current()->url(), file("t1.wav"));  // the playing row comes back
}

TEST_F(PlaybackTest, RemoveMissingFilesChecksOffTheMainThread) {
  run(playback->replace(tones(2), false));
  take();
  edits.clear();
  run(playback->removeMissingFiles());
  EXPECT_TRUE(take().empty()) << "every file exists: no event at all";
  EXPECT_TRUE(edits.empty());

  playback->insert({PlaylistItem(missing("a"), "gone", 1.0), PlaylistItem(file("t0.wav"), "again", 1.0),
                    PlaylistItem(missing("b"), "gone too", 1.0)},
                   std::nullopt, false);
  edits.clear();
  take();
  run(playback->removeMissingFiles());
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged}));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first, "Remove Missing Files");
  EXPECT_EQ(edits[0].second.places, (std::vector<std::uint32_t>{2, 4})) << "and their places";
  ASSERT_EQ(edits[0].second.rows.size(), 2u) << "the step carries the rows it removed";
  EXPECT_EQ(edits[0].second.rows[0].title, "gone");
  EXPECT_EQ(edits[0].second.rows[1].title, "gone too");
  EXPECT_EQ(playback->playlist().items().size(), 3u);
}

// Folders and playlist files are expanded by the scanner away from the main thread, in order.
TEST_F(PlaybackTest, AddingFoldersAndPlaylistFilesExpandsThem) {
  const auto dir = makeTempFolder("playback-expand");
  std::filesystem::create_directories(dir / "album");
  std::filesystem::copy_file(PlaybackFiles::get().dir / "t0.wav", dir / "album" / "02.wav");
  std::filesystem::copy_file(PlaybackFiles::get().dir / "t1.wav", dir / "album" / "01.wav");
  std::ofstream(dir / "list.m3u") << "#EXTM3U\n#EXTINF:7,Named\n" << (PlaybackFiles::get().dir / "t2.wav").string()
                                   << "\n";
  const std::vector<URL> urls = {URL::fileURL((dir / "album").string() + "/"), URL::fileURL((dir / "list.m3u").string()),
                                 URL::fileURL((dir / "nothing-here").string())};
  EXPECT_EQ(run(playback->insert(urls, std::nullopt, false)), 3u);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first, "Add");
  const auto& items = playback->playlist().items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].url().lastPathComponent(), "01.wav");
  EXPECT_EQ(items[1].url().lastPathComponent(), "02.wav");
  EXPECT_EQ(items[2].title, "Named");
  EXPECT_EQ(items[2].duration, 7.0);
  // The folder's rows had no duration: the fill read them.
  EXPECT_EQ(items[0].duration, 1.0);
  EXPECT_EQ(run(playback->replace({URL::fileURL((dir / "nothing-here").string())}, true)), 0u);
  EXPECT_EQ(playback->playlist().items().size(), 3u) << "opening nothing keeps the list";
}

// A long list's sort is worked out on a worker. Rows added while it works make it start over; the
// result is the list sorted with those rows, in one "Sort" step after the "Add".
TEST_F(PlaybackTest, ALongSortStartsOverWhenRowsChangeWhileItWorks) {
  auto item = [](int n) {
    return PlaylistItem(URL::fileURL("/music/x/" + std::to_string(n) + " song.mp3"), "Song " + std::to_string(n), 60.0);
  };
  std::vector<PlaylistItem> items;
  for (int i = 0; i < 3000; ++i) items.push_back(item((i * 7919) % 3000));
  run(playback->replace(items, false));
  edits.clear();
  // Runs while the order is worked out on the worker: posted first, so that it runs before the
  // worker's result however quickly the worker ends.
  MainQueue::shared().post([&] { playback->insert({item(3001), item(-1)}, 5, false); });
  playback->sort(Playlist::SortKey::title);
  queue.runUntilIdle();
  const auto& rows = playback->playlist().items();
  ASSERT_EQ(rows.size(), 3002u);
  EXPECT_EQ(*rows.front().title, "Song -1");
  EXPECT_EQ(*rows.back().title, "Song 3001");
  for (std::size_t i = 1; i < rows.size(); ++i)
    ASSERT_LT(std::stoi(rows[i - 1].title->substr(5)), std::stoi(rows[i].title->substr(5))) << i;
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].first, "Add");
  EXPECT_EQ(edits[1].first, "Sort");
  EXPECT_EQ(edits[1].second.order.size(), 3002u);
}

// A long list's duplicates are searched on a worker. The rows that stay are those the playlist's
// own search keeps (the first of each file, "x/.." forms included), also when rows are added while
// the worker searches: the search then starts over and sees them, in one step after the "Add".
TEST_F(PlaybackTest, ALongListsDuplicatesAreTheFirstOfEachFileAlsoWhenRowsChangeMeanwhile) {
  auto item = [](int n, bool roundabout) {
    const std::string folder = roundabout ? "/music/x/y/../" : "/music/x/";
    return PlaylistItem(URL::fileURL(folder + std::to_string(n) + " song.mp3"), "Song " + std::to_string(n), 60.0);
  };
  std::vector<PlaylistItem> items;
  // Every fifth row a file of an earlier row, every other of those written with "y/..".
  for (int i = 0; i < 3000; ++i) items.push_back(i % 5 == 4 ? item(i / 3, i % 10 == 9) : item(i, false));
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::vector<std::string> undoNames;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [] {}, {"Remove Duplicates"}},
      {"rows added",
       [&] { playback->insert({item(7, true), item(5000, false), item(4, false)}, 0, false); },
       {"Add", "Remove Duplicates"}},
      {"a row removed", [&] { playback->remove({1}); }, {"Remove", "Remove Duplicates"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(playback->replace(items, false));
    edits.clear();
    // Posted first, so it runs before the worker's result, however quickly the worker ends.
    MainQueue::shared().post(c.meanwhile);
    playback->removeDuplicates();
    queue.runUntilIdle();
    // The reference: the playlist as the edits left it before the search, searched at once.
    ASSERT_FALSE(edits.empty());
    Playlist reference = playback->playlist();
    reference.revert(edits.back().second, std::nullopt);
    reference.removeDuplicates();
    EXPECT_EQ(ids(playback->playlist().items()), ids(reference.items()));
    EXPECT_LT(playback->playlist().items().size(), 2700u) << "some 400 rows are second rows of a file";
    std::vector<std::string> names;
    for (const auto& e : edits) names.push_back(e.first);
    EXPECT_EQ(names, c.undoNames);
  }
}

// The undo steps the edits report hold only what each edit changed (rows taken out and their
// places, moved rows' places, an order). Random edits, drags whose later steps come after other
// edits or move other rows than the drag's first step, undone and redone in random runs: each
// revert must give exactly what a step holding a full copy of the playlist gives, the queue,
// current row, shuffle order and the rows given back included.
TEST_F(PlaybackTest, EveryStepUndoesAndRedoesAsAFullCopyDoes) {
  std::mt19937_64 rng(59);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  int serial = 0;
  auto made = [&](std::size_t n) {
    std::vector<PlaylistItem> out;
    for (std::size_t i = 0; i < n; ++i, ++serial)
      out.emplace_back(file("t" + std::to_string(serial % 6) + ".wav"), "Row " + std::to_string((serial * 7) % 23), 1.0);
    return out;
  };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run(playback->replace(made(pick(0, 14)), false));
    if (pick(0, 1)) playback->setShuffle(!playback->shuffle());
    Playlist reference = playback->playlist();
    edits.clear();
    std::vector<Playlist::Contents> undos, redos;        // the steps the controller reported
    std::vector<Playlist::Contents> fullUndos, fullRedos;  // full copies, for the reference
    Playlist::IDSet dragged;
    auto someIndexes = [&] {
      Playlist::IndexSet out;
      const std::size_t n = reference.items().size();
      for (std::size_t i = 0, k = pick(0, 3); i < k && n > 0; ++i) out.insert(pick(0, n));  // one past the end too
      return out;
    };
    auto same = [&]() -> ::testing::AssertionResult {
      const Playlist& a = playback->playlist();
      if (PlaylistTestAccess::state(a) != PlaylistTestAccess::state(reference))
        return ::testing::AssertionFailure() << PlaylistTestAccess::state(a) << "\nagainst\n"
                                             << PlaylistTestAccess::state(reference);
      if (a.items() != reference.items()) return ::testing::AssertionFailure() << "listing data differs";
      if (a.currentIndex() != reference.currentIndex()) return ::testing::AssertionFailure() << "current index";
      return PlaylistTestAccess::invariants(a);
    };
    for (int action = 0; action < 24; ++action) {
      const std::size_t n = reference.items().size();
      const std::size_t kind = pick(0, 13);
      SCOPED_TRACE("action " + std::to_string(action) + " kind " + std::to_string(kind));
      if (kind >= 11 && !undos.empty()) {  // undo
        const std::optional<URL> now = playing();
        redos.push_back(playback->revert(std::move(undos.back())));
        undos.pop_back();
        fullRedos.push_back(reference.contents());
        reference.revert(std::move(fullUndos.back()), now);
        fullUndos.pop_back();
      } else if (kind == 10 && !redos.empty()) {  // redo
        const std::optional<URL> now = playing();
        undos.push_back(playback->revert(std::move(redos.back())));
        redos.pop_back();
        fullUndos.push_back(reference.contents());
        reference.revert(std::move(fullRedos.back()), now);
        fullRedos.pop_back();
      } else {
        auto snapshot = reference.contents();
        const std::size_t reported = edits.size();
        switch (kind) {
          case 0: {
            const auto indexes = someIndexes();
            playback->remove(indexes);
            reference.remove(indexes);
            break;
          }
          case 1: {
            const auto indexes = someIndexes();
            const auto to = static_cast<std::ptrdiff_t>(pick(0, n + 1));
            playback->move(indexes, to);
            reference.move(indexes, to);
            break;
          }
          case 2:
          case 3: {  // a drag's first step, or a later one
            if (kind == 2 || dragged.empty()) {
              dragged.clear();
              for (const auto i : someIndexes())
                if (i < n) dragged.insert(reference.items()[i].id());
            }
            const auto by = static_cast<std::ptrdiff_t>(pick(0, 6)) - 3;
            playback->moveItems(dragged, by, kind == 2);
            reference.moveItems(dragged, by);
            break;
          }
          case 4: {
            const auto key = static_cast<Playlist::SortKey>(pick(0, 2));
            playback->sort(key);
            reference.sort(key);
            break;
          }
          case 5:
            playback->reverse();
            reference.reverse();
            break;
          case 6:
            playback->randomize();
            reference.randomize();
            break;
          case 7: {
            const auto at = static_cast<std::ptrdiff_t>(pick(0, n));
            const bool queued = pick(0, 1);
            auto rows = made(pick(1, 3));
            playback->insert(rows, at, queued);
            reference.insert(rows, at);
            if (queued) reference.enqueue(ids(rows));
            break;
          }
          case 8:
            playback->removeDuplicates();
            reference.removeDuplicates();
            break;
          default: {  // no step: the queue changes
            std::vector<UUID> queued;
            if (n > 0) queued.push_back(reference.items()[pick(0, n - 1)].id());
            playback->enqueue(queued);
            reference.enqueue(queued);
            break;
          }
        }
        queue.runUntilIdle();
        if (edits.size() > reported) {
          ASSERT_EQ(edits.size(), reported + 1);
          undos.push_back(std::move(edits.back().second));
          fullUndos.push_back(std::move(snapshot));
          redos.clear();
          fullRedos.clear();
        }
      }
      ASSERT_TRUE(same());
    }
    // All the way back.
    while (!undos.empty()) {
      const std::optional<URL> now = playing();
      playback->revert(std::move(undos.back()));
      undos.pop_back();
      reference.revert(std::move(fullUndos.back()), now);
      fullUndos.pop_back();
      ASSERT_TRUE(same());
    }
  }
}

}  // namespace
}  // namespace ondrel::testing
