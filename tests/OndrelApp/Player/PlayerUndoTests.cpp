// The undo history of playlist edits, through the player controller's real undo stack: each step
// keeps only what its edit changed (the rows it took out and their places, the places of moved or
// added rows, an order), and must restore exactly what a step holding a full copy of the playlist
// restores. The reference is a copy of the playlist, edited the same way,
// whose steps are full copies.
#include <malloc.h>

#include <filesystem>

#include <QUndoStack>

#include "OndrelApp/Player/PlayerController.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelCore/Playlist/PlaylistTestAccess.h"

namespace ondrel {
namespace {

using testing::ControllerTest;

// Everything of a playlist: the private fields and every row with its listing data.
::testing::AssertionResult same(const Playlist& a, const Playlist& b) {
  const std::string sa = PlaylistTestAccess::state(a);
  const std::string sb = PlaylistTestAccess::state(b);
  if (sa != sb) return ::testing::AssertionFailure() << "state\n  " << sa << "\nagainst\n  " << sb;
  if (a.items() != b.items()) return ::testing::AssertionFailure() << "rows differ in their listing data";
  if (a.currentIndex() != b.currentIndex()) return ::testing::AssertionFailure() << "current row differs";
  return PlaylistTestAccess::invariants(a);
}

class PlayerUndoTest : public ControllerTest {
 protected:
  // The reference: the same playlist, its undo and redo steps as full copies.
  std::optional<Playlist> reference;
  std::vector<Playlist::Contents> undos;
  std::vector<Playlist::Contents> redos;

  std::optional<URL> playing() const {
    if (const auto& track = player->track()) return track->url();
    return std::nullopt;
  }
  // A new step shows as a step further in the history: count() also holds the steps undone, which
  // a new step throws away, so it may not grow.
  void edit(const std::function<void(Playback&)>& onPlayback, const std::function<void(Playlist&)>& onReference) {
    const int before = controller->undoStack().index();
    auto snapshot = reference->contents();
    onPlayback(playback);
    queue.runUntilIdle();
    onReference(*reference);
    if (controller->undoStack().index() > before) {
      undos.push_back(std::move(snapshot));
      redos.clear();
    }
  }
  void undo() {
    controller->undoStack().undo();
    queue.runUntilIdle();
    redos.push_back(reference->contents());
    reference->revert(undos.back(), playing());
    undos.pop_back();
  }
  void everyEditUndoneAndRedone(int count);
  void redo() {
    controller->undoStack().redo();
    queue.runUntilIdle();
    undos.push_back(reference->contents());
    reference->revert(redos.back(), playing());
    redos.pop_back();
  }
};

// The whole history over a short list, whose sort and duplicate search run at once, and over a
// long one, whose sort and duplicate search run on a worker and apply in a later main-queue step.
TEST_F(PlayerUndoTest, EveryEditUndoneAndRedoneMatchesFullCopies) {
  for (const int count : {12, 2600}) {
    SCOPED_TRACE(std::to_string(count) + " rows");
    undos.clear();
    redos.clear();
    everyEditUndoneAndRedone(count);
    if (HasFatalFailure()) return;
  }
}

void PlayerUndoTest::everyEditUndoneAndRedone(int count) {
  // Rows with titles and durations (no listing fill runs), several files more than once, the
  // first playing. Past the first twelve, files that do not exist, every tenth a duplicate.
  std::vector<PlaylistItem> rows;
  for (int i = 0; i < count; ++i) {
    const std::string name = (i == 5 || i == 9) ? "t1.wav" : "t" + std::to_string(i % 5) + ".wav";
    const URL url = i < 12 || i % 10 == 0 ? file(name) : URL::fileURL("/nonexistent/" + std::to_string(i) + ".wav");
    rows.emplace_back(url, "Title " + std::to_string((i * 7) % count), 1.0 + i);
  }
  rows.emplace_back(file("gone.wav"), "Gone", 2.0);
  testing::run(queue, playback.replace(rows, false));
  testing::run(queue, playback.play(2));
  const auto& items = playback.playlist().items();
  playback.enqueue({items[7].id(), items[4].id(), items[10].id()});
  playback.setShuffle(true);
  queue.runUntilIdle();
  controller->undoStack().clear();
  reference.emplace(playback.playlist());
  const Playlist initial = playback.playlist();
  ASSERT_TRUE(same(playback.playlist(), *reference));
  const std::vector<PlaylistItem> opened = {PlaylistItem(file("t0.wav"), "Opened", 1.0),
                                            PlaylistItem(file("t3.wav"), "Opened too", 1.0)};

  auto id = [&](std::size_t i) { return playback.playlist().items()[i].id(); };
  Playlist::IDSet dragged;  // the rows of the drag, chosen at its first step
  struct Edit {
    const char* name;
    std::function<void(Playback&)> onPlayback;
    std::function<void(Playlist&)> onReference;
  };
  const std::vector<Edit> table = {
      {"remove one", [](Playback& p) { p.remove({3}); }, [](Playlist& p) { p.remove({3}); }},
      {"remove the playing row and a queued one", [](Playback& p) { p.remove({1, 2, 6}); },
       [](Playlist& p) { p.remove({1, 2, 6}); }},
      {"move", [](Playback& p) { p.move({0, 4}, 8); }, [](Playlist& p) { p.move({0, 4}, 8); }},
      {"drag, first step",
       [&](Playback& p) {
         dragged = {id(2), id(3)};
         p.moveItems(dragged, 2, true);
       },
       [&](Playlist& p) { p.moveItems(dragged, 2); }},
      {"drag, later step", [&](Playback& p) { p.moveItems(dragged, 1, false); },
       [&](Playlist& p) { p.moveItems(dragged, 1); }},
      {"sort by title", [](Playback& p) { p.sort(Playlist::SortKey::title); },
       [](Playlist& p) { p.sort(Playlist::SortKey::title); }},
      {"sort by file", [](Playback& p) { p.sort(Playlist::SortKey::fileName); },
       [](Playlist& p) { p.sort(Playlist::SortKey::fileName); }},
      {"sort by path", [](Playback& p) { p.sort(Playlist::SortKey::path); },
       [](Playlist& p) { p.sort(Playlist::SortKey::path); }},
      {"remove duplicates", [](Playback& p) { p.removeDuplicates(); }, [](Playlist& p) { p.removeDuplicates(); }},
      {"reverse", [](Playback& p) { p.reverse(); }, [](Playlist& p) { p.reverse(); }},
      {"randomize", [](Playback& p) { p.randomize(); }, [](Playlist& p) { p.randomize(); }},
      {"add two queued",
       [](Playback& p) {
         p.insert(std::vector<PlaylistItem>{PlaylistItem(file("t3.wav"), "New A", 3.0),
                                            PlaylistItem(file("t4.wav"), "New B", 4.0)},
                  1, true);
       },
       [&](Playlist& p) {
         // The rows the controller just made, with their ids.
         const auto& made = playback.playlist().items();
         p.insert({made[1], made[2]}, 1);
         p.enqueue({made[1].id(), made[2].id()});
       }},
      {"remove missing files", [&](Playback& p) { testing::run(queue, p.removeMissingFiles()); },
       [](Playlist& p) {
         Playlist::IndexSet gone;
         for (std::size_t i = 0; i < p.items().size(); ++i)
           if (!std::filesystem::exists(p.items()[i].url().path())) gone.insert(i);
         p.remove(gone);
       }},
      {"open", [&](Playback& p) { testing::run(queue, p.replace(opened, false)); },
       [&](Playlist& p) { p.replace(opened); }},
      {"remove all", [](Playback& p) { p.removeAll(); }, [](Playlist& p) { p.removeAll(); }},
  };
  for (const Edit& e : table) {
    SCOPED_TRACE(e.name);
    edit(e.onPlayback, e.onReference);
    ASSERT_TRUE(same(playback.playlist(), *reference));
  }
  ASSERT_EQ(controller->undoStack().count(), static_cast<int>(undos.size()));
  // Every edit but the later drag step (part of the first) and an edit that changed nothing.
  ASSERT_GT(undos.size(), 10u);

  // All the way back, all the way forward, then half back and a new edit on top.
  for (std::size_t n = undos.size(); n > 0; --n) {
    SCOPED_TRACE("undo " + std::to_string(n));
    undo();
    ASSERT_TRUE(same(playback.playlist(), *reference));
  }
  EXPECT_EQ(playback.playlist().items(), reference->items());
  for (std::size_t n = redos.size(); n > 0; --n) {
    SCOPED_TRACE("redo " + std::to_string(n));
    redo();
    ASSERT_TRUE(same(playback.playlist(), *reference));
  }
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE("undo again " + std::to_string(n));
    undo();
    ASSERT_TRUE(same(playback.playlist(), *reference));
  }
  edit([](Playback& p) { p.remove({0}); }, [](Playlist& p) { p.remove({0}); });
  ASSERT_TRUE(same(playback.playlist(), *reference));
  EXPECT_FALSE(controller->undoStack().canRedo());
  ASSERT_EQ(controller->undoStack().index(), static_cast<int>(undos.size())) << "the new edit is one step";
  while (!undos.empty()) {
    SCOPED_TRACE("undo to the start, " + std::to_string(undos.size()) + " left");
    undo();
    ASSERT_TRUE(same(playback.playlist(), *reference));
  }
  // Back at the start: the rows, their order, the queue and the playing row as they were.
  EXPECT_EQ(playback.playlist().items(), initial.items());
  EXPECT_EQ(playback.playlist().queue(), initial.queue());
  EXPECT_EQ(playback.playlist().currentIndex(), initial.currentIndex());
}

// Fifty edits of a 100,000-row list, each kind in turn: each level keeps what its edit changed (a
// sort's or a shuffle's order at 4 bytes a row at most), not a copy of the list or of its ids, so
// the whole history stays within a few times the list; undoing every step gives the list back as
// it was.
TEST_F(PlayerUndoTest, FiftyEditsOfALongListKeepNoCopiesOfIt) {
  // Blocks in use, the large ones the allocator maps on their own included.
  auto heap = [] {
    const auto info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
  };
  const double empty = heap();
  {
    std::vector<PlaylistItem> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i)
      rows.emplace_back(URL::fileURL("/music/Some Artist/Some Album/" + std::to_string(i) + " A Song Title.flac"),
                        "A Song Title Of Some Length " + std::to_string((i * 7919) % 100000), 200.0);
    testing::run(queue, playback.replace(std::move(rows), false));
  }
  controller->undoStack().clear();
  queue.runUntilIdle();
  const double list = heap() - empty;
  const Playlist initial = playback.playlist();
  const double before = heap();  // with the copy to compare with at the end
  int step = 0;
  const std::vector<std::function<void(Playback&)>> edits = {
      [&](Playback& p) { p.remove({static_cast<std::size_t>(1000 * step + 7)}); },
      [](Playback& p) { p.move({10, 20, 30}, 90000); },
      [](Playback& p) { p.sort(Playlist::SortKey::title); },
      [](Playback& p) { p.reverse(); },
      [](Playback& p) { p.randomize(); },
      [&](Playback& p) {
        // Two rows of a file already in the list, which the next edit takes out again.
        const URL twice = p.playlist().items()[step].url();
        p.insert(std::vector<PlaylistItem>{PlaylistItem(twice, "Again", 1.0), PlaylistItem(twice, "Again", 1.0)}, 5,
                 true);
      },
      [](Playback& p) { p.removeDuplicates(); },
      [](Playback& p) { p.sort(Playlist::SortKey::path); },
  };
  for (step = 0; step < 50; ++step) {
    edits[static_cast<std::size_t>(step) % edits.size()](playback);
    queue.runUntilIdle();
  }
  ASSERT_EQ(controller->undoStack().count(), 50);
  const double history = heap() - before;
  RecordProperty("list_mb", std::to_string(list / 1e6));
  RecordProperty("history_mb", std::to_string(history / 1e6));
  EXPECT_LT(history, 5 * list) << "history " << history / 1e6 << " MB for a list of " << list / 1e6 << " MB";
  // Undoing everything brings every row back, in its place.
  for (int i = 0; i < 50; ++i) controller->undoStack().undo();
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().items(), initial.items());
  EXPECT_EQ(playback.playlist().queue(), initial.queue());
  EXPECT_EQ(playback.playlist().currentIndex(), initial.currentIndex());
}

}  // namespace
}  // namespace ondrel
