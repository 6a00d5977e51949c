// The playlist page, the queue, the edits with their undo steps, and the save.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

#include <QUndoStack>

#include <limits>
#include <random>

#include "OndrelApp/Control/ReplyFitting.h"
#include "OndrelCore/Playlist/PlaylistFile.h"

namespace ondrel {
namespace {

using testing::ControlAPITest;

// Fixture for tests that change the list: it loads made-up rows, reads the order back and sends
// edits through the same call() as the other requests, so the checks cover the whole path from
// request to reply.
class ControlPlaylistTest : public ControlAPITest {
 protected:
  // Rows with the given titles (none: no title) over files that do not exist.
  void rows(const std::vector<std::optional<std::string>>& titles) {
    std::vector<PlaylistItem> items;
    // The row number goes into the file name, so an untitled row shows as "row 2" and can still be
    // told apart; the query test relies on that.
    for (std::size_t i = 0; i < titles.size(); ++i)
      items.emplace_back(URL::fileURL("/nowhere/row " + std::to_string(i) + ".wav"), titles[i], 60.0);
    testing::run(queue, playback.replace(std::move(items), false));
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    // The display title falls back to the file name, so this also works for rows loaded without a
    // title.
    for (const auto& item : playback.playlist().items()) out.push_back(item.displayTitle());
    return out;
  }
  ControlResponse edit(ControlAction action, std::vector<std::string> ids, std::optional<std::int64_t> index = {}) {
    // itemIDs is set even for an empty list, while a left-out index stays absent in the request,
    // which is how a missing index is tested.
    ControlRequest r(action);
    r.itemIDs = std::move(ids);
    r.index = index;
    return call(r);
  }
};

TEST_F(ControlPlaylistTest, PageEdges) {
  ControlResponse empty = call("playlist");
  ASSERT_TRUE(empty.playlist);
  EXPECT_TRUE(empty.playlist->items.empty());
  EXPECT_EQ(empty.playlist->total, 0);
  EXPECT_FALSE(empty.playlist->current);
  EXPECT_FALSE(empty.state) << "a page carries no state";

  rows({"a", "b", "c"});
  testing::run(queue, playback.play(2));
  ControlRequest past(ControlAction::playlist);
  // The largest offset there is: adding a limit to it would overflow. The request must still
  // succeed with an empty page and give the offset back unchanged.
  past.offset = std::numeric_limits<std::int64_t>::max();
  ControlResponse beyond = call(past);
  ASSERT_TRUE(beyond.ok);
  EXPECT_TRUE(beyond.playlist->items.empty());
  EXPECT_EQ(beyond.playlist->total, 3);
  EXPECT_EQ(beyond.playlist->offset, std::numeric_limits<std::int64_t>::max());
  // The current row is counted in the whole list, so it is reported even though this page holds no
  // rows.
  EXPECT_EQ(beyond.playlist->current, 2);

  // Each pair breaks one bound only: a limit just below the range, one just above it, and a
  // negative offset with a good limit.
  for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 101}, {-1, 10}}) {
    ControlRequest bad(ControlAction::playlist);
    bad.offset = offset;
    bad.limit = limit;
    EXPECT_EQ(call(bad).error, "Offset must be nonnegative and limit must be 1–100");
  }

  // The queue: listed in queue order, not located, without state; queueing twice keeps one place.
  ControlRequest q(ControlAction::queue);
  // Row 1 is queued before row 0, so a reply in playlist order would fail. Queue positions count
  // from 1: row 0, queued second, has position 2 even after being sent twice.
  q.itemID = id(1);
  call(q);
  q.itemID = id(0);
  call(q);
  ControlResponse queued = call(q);
  ASSERT_TRUE(queued.ok);
  ASSERT_EQ(queued.playlist->items.size(), 2u);
  EXPECT_EQ(queued.playlist->items[0].id, id(1));
  EXPECT_EQ(queued.playlist->items[1].queuePosition, 2);
  EXPECT_FALSE(queued.playlist->current);
  EXPECT_FALSE(queued.state);
  // Two different failures: no id at all is an error of form, while a well-formed UUID that no row
  // has is reported as not found.
  ControlRequest remove(ControlAction::queueRemove);
  EXPECT_EQ(call(remove).error, "queue-remove requires a UUID itemID");
  remove.itemID = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(call(remove).error, "Playlist item not found");
  EXPECT_TRUE(call("queue-clear").playlist->items.empty());
}

TEST_F(ControlPlaylistTest, QueryIgnoresCaseAndAccentsAndUsesFileNamesForUntitledRows) {
  rows({"Café", "café", std::nullopt, "Other"});
  struct Row {
    const char* query;
    std::vector<std::string> titles;
  };
  // Case and accents are ignored on both sides: "cafe" finds "Café" and "CAFÉ" finds "café". The
  // third row has no title and is found by its file name.
  for (const Row& row : {Row{"cafe", {"Café", "café"}}, Row{"CAFÉ", {"Café", "café"}}, Row{"row 2", {"row 2"}},
                         Row{"zzz", {}}}) {
    SCOPED_TRACE(row.query);
    ControlRequest r(ControlAction::playlist);
    r.query = row.query;
    ControlResponse page = call(r);
    std::vector<std::string> got;
    for (const auto& item : page.playlist->items) got.push_back(item.title);
    EXPECT_EQ(got, row.titles);
    // With a query the total counts the matches, not the list: "zzz" gives 0 although four rows
    // are loaded.
    EXPECT_EQ(page.playlist->total, static_cast<std::int64_t>(row.titles.size()));
  }
}

// A long list's names are folded on a worker, off the main thread. Forms folded while the list
// changed again are made anew: the page follows the list as it is when the reply is made.
TEST_F(ControlPlaylistTest, ALongListIsFoldedOnAWorkerAndAnEditMeanwhileIsSeen) {
  std::vector<std::optional<std::string>> many;
  // The condition holds for 5, 1005 and 2005, so exactly three of the 3000 names match the query
  // before the edit.
  for (int i = 0; i < 3000; ++i) many.push_back((i % 1000 == 5 ? "Café " : "Song ") + std::to_string(i));
  rows(many);
  ControlRequest r(ControlAction::playlist);
  r.query = "CAFE";
  std::optional<ControlResponse> reply;
  // The lambda captures nothing and takes all it needs as parameters. Those are copied into the
  // coroutine's frame, whereas the closure is gone after this statement, while the coroutine is
  // still suspended.
  startDetached([](std::shared_ptr<ControlAPI> handler, ControlRequest request,
                   std::optional<ControlResponse>* out) -> Task<void> {
    out->emplace(co_await handler->handle(std::move(request)));
  }(api, r, &reply));
  EXPECT_FALSE(reply) << "the names are folded on a worker";
  // This runs before the queue does, so it falls between the start of the folding and the reply. A
  // reply built from the old forms would still list "Café 5" or count 3.
  playback.remove(Playlist::IndexSet{5});  // "Café 5" goes meanwhile
  queue.runUntilIdle();
  ASSERT_TRUE(reply);
  std::vector<std::string> got;
  for (const auto& item : reply->playlist->items) got.push_back(item.title);
  EXPECT_EQ(got, (std::vector<std::string>{"Café 1005", "Café 2005"}));
  EXPECT_EQ(reply->playlist->total, 2);
  // The forms are kept until the next change.
  playback.remove(Playlist::IndexSet{0});
  // The row just removed was "Song 0", which the query does not match, so the total stays at 2.
  ControlResponse again = call(r);
  EXPECT_EQ(again.playlist->total, 2);
  r.query = "song 2999";
  EXPECT_EQ(call(r).playlist->total, 1);
}

TEST_F(ControlPlaylistTest, MoveRemoveAndTheirChecks) {
  struct Row {
    std::int64_t index;
    std::vector<std::string> order;
  };
  // The index counts among the rows that are not moved. With d and e taken out, a, b, c, f remain:
  // index 1 puts them after a, index 4 after f, and 9 is beyond the end and lands there too.
  for (const Row& row : {Row{0, {"d", "e", "a", "b", "c", "f"}}, Row{1, {"a", "d", "e", "b", "c", "f"}},
                         Row{4, {"a", "b", "c", "f", "d", "e"}}, Row{9, {"a", "b", "c", "f", "d", "e"}}}) {
    SCOPED_TRACE(row.index);
    rows({"a", "b", "c", "d", "e", "f"});
    // The ids come in reverse and with one repeated, yet the rows must keep their list order, d
    // before e, and each move once.
    ControlResponse moved = edit(ControlAction::playlistMove, {id(4), id(3), id(3)}, row.index);
    ASSERT_TRUE(moved.ok) << moved.error.value_or("");
    EXPECT_EQ(titles(), row.order);
  }
  rows({"a", "b", "c"});
  const std::vector<std::string> before = titles();
  EXPECT_EQ(edit(ControlAction::playlistMove, {id(0), "00000000-0000-4000-8000-000000000000"}).error,
            "Playlist item not found")
      << "the ids are checked before the index";
  EXPECT_EQ(edit(ControlAction::playlistMove, {id(0)}, -1).error,
            "playlist-move requires index: where the items go, 0 for the top");
  EXPECT_EQ(edit(ControlAction::playlistRemove, {id(0), "not-a-uuid"}).error, "playlist-remove requires item UUIDs");
  ControlRequest both(ControlAction::playlistRemove);
  // An empty id list beside a valid single id is refused; the single id does not stand in for it.
  both.itemIDs = std::vector<std::string>{};
  both.itemID = id(0);
  EXPECT_EQ(call(both).error, "playlist-remove requires item UUIDs");
  EXPECT_EQ(titles(), before);
  // The same id twice takes out one row. Removing by position twice would also take "c", which
  // moves up into the gap.
  ControlResponse removed = edit(ControlAction::playlistRemove, {id(1), id(1)});
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(removed.playlist->total, 2);
}

TEST_F(ControlPlaylistTest, EditsRecordTheirUndoNamesAndNoStepWhenNothingChanges) {
  QUndoStack& undo = controller->undoStack();
  struct Row {
    const char* action;
    std::optional<std::string> mode;
    const char* undoName;
  };
  const std::vector<Row> table = {
      {"playlist-sort", "title", "Sort"},
      {"playlist-dedupe", std::nullopt, "Remove Duplicates"},
      {"playlist-remove", std::nullopt, "Remove"},
      {"playlist-move", std::nullopt, "Move"},
      {"playlist-clear", std::nullopt, "Remove All"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.action);
    // Unsorted, with a duplicate file.
    std::vector<PlaylistItem> items = {PlaylistItem(URL::fileURL("/m/b.wav"), "b"),
                                       PlaylistItem(URL::fileURL("/m/a.wav"), "a"),
                                       PlaylistItem(URL::fileURL("/m/b.wav"), "b")};
    // The list is loaded anew for each action, since the one before has changed or emptied it. The
    // steps are counted only after this, so the difference is the edit's own.
    testing::run(queue, playback.replace(std::move(items), false));
    int steps = undo.count();
    ControlRequest r(ControlRequest(1, row.action));
    r.mode = row.mode;
    // One request serves all the actions. The third row is the one to remove or to move to the
    // top, so both really change the list.
    r.itemIDs = std::vector<std::string>{id(2)};
    r.index = 0;
    ControlResponse reply = call(r);
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    ASSERT_TRUE(reply.playlist);
    EXPECT_EQ(undo.count(), steps + 1);
    // The stack's undo text is that of the step that would be undone next, here the one just
    // recorded.
    EXPECT_EQ(undo.undoText().toStdString(), row.undoName);
    // Again where it changes nothing: no step, still a page.
    if (std::string(row.action) == "playlist-sort" || std::string(row.action) == "playlist-clear") {
      // Sorting a sorted list and clearing an empty one change nothing, so the count is taken
      // again and must stay.
      steps = undo.count();
      ControlResponse again = call(r);
      EXPECT_TRUE(again.ok);
      EXPECT_TRUE(again.playlist);
      EXPECT_EQ(undo.count(), steps);
    }
  }
  ControlRequest sort(ControlAction::playlistSort);
  sort.mode = "fileName";
  EXPECT_EQ(call(sort).error, "Sort mode must be title, file or path");
}

// The one-by-one shrinking that the page's measure must equal.
std::size_t shrunkLength(const ControlResponse& full) {
  // Works on a copy and encodes the whole reply again after each dropped item. That is slow, but
  // it has no size arithmetic of its own that could be wrong. A reply of exactly 65536 bytes is
  // already too long.
  ControlResponse r = full;
  while (encodeJSON(r).size() >= 65536 && !r.playlist->items.empty()) r.playlist->items.pop_back();
  return r.playlist->items.size();
}

TEST_F(ControlPlaylistTest, LongTitlesShrinkThePageFromItsEndUntilItFits) {
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xE4\xB8\x80";  // a three-byte character
  // Each title is 1800 bytes, or 1536 once cut to 512 characters. A hundred of them make over
  // 150000 bytes, so the page has to shrink. The name hides the fixture's titles() here.
  std::vector<std::optional<std::string>> titles(150, wide);
  rows(titles);
  ControlRequest r(ControlAction::playlist);
  r.limit = 100;
  // From row 20 of 150 there are 130 rows left, so neither the limit nor the list's end explains a
  // page shorter than 100.
  r.offset = 20;
  ControlResponse page = call(r);
  ASSERT_TRUE(page.ok);
  std::size_t size = encodeJSON(page).size();
  EXPECT_LT(size, 65536u);
  EXPECT_LT(page.playlist->items.size(), 100u);
  // One item is a title of 1536 bytes plus its id and the field names. If 1700 more bytes would
  // still fit, an item was dropped needlessly.
  EXPECT_GT(size + 1700, 65536u) << "no more than one item's room is left";
  EXPECT_EQ(page.playlist->total, 150);
  EXPECT_EQ(page.playlist->offset, 20);
  EXPECT_EQ(page.playlist->items[0].title.size(), 512u * 3) << "cut to 512 characters";

  // The measure equals one-by-one shrinking on random pages of random title lengths.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<PlaylistItem> items;
    for (int i = 0; i < 100; ++i) {
      std::string title;
      // Lengths up to 700 fall on both sides of the 512-character cut, and 0 gives an empty title.
      int length = std::uniform_int_distribution<int>(0, 700)(random);
      // A quote is one byte in the title but two in JSON, where it is escaped, so a measure that
      // counts title bytes instead of encoded ones gives a different page.
      for (int c = 0; c < length; ++c) title += (random() % 3) ? "\xE4\xB8\x80" : "\"";
      items.emplace_back(URL::fileURL("/x/" + std::to_string(i) + ".wav"), title);
    }
    ControlResponse measured = api->page(items, 0, 100, true);
    // The expected count comes from a reply put together by hand. Its encoding must have the
    // length of the real one, so a field that page() newly fills for these items has to be set
    // here too.
    std::size_t expected = [&] {
      ControlResponse reference;
      reference.ok = true;
      reference.playlist.emplace();
      reference.playlist->total = 100;
      for (const auto& item : items) {
        ControlPlaylistItem wired;
        wired.id = item.id().uuidString();
        wired.title = controlfit::clipped(*item.title);
        reference.playlist->items.push_back(wired);
      }
      return shrunkLength(reference);
    }();
    EXPECT_EQ(measured.playlist->items.size(), expected) << "round " << round;
  }
}

TEST_F(ControlPlaylistTest, SaveWritesThroughThePlaylistWriterAndAnswersALateWriteBare) {
  const auto folder = testing::makeTempFolder("control-save");
  // Line breaks in a title and a file name must not make entries of their own.
  std::vector<PlaylistItem> items = {PlaylistItem(URL::fileURL("/music/first.wav"), "x\n/music/other.wav", 61.0),
                                     PlaylistItem(URL::fileURL("/music/a\nb.wav"), "Second", 2.0)};
  testing::run(queue, playback.replace(std::move(items), false));
  struct Row {
    std::vector<std::string> paths;
    std::string error;
  };
  // Each row fails one check: a relative path, two paths, a wrong extension, and a parent folder
  // that does not exist.
  for (const Row& row : {Row{{"Saved.m3u8"}, "playlist-save requires one absolute path"},
                         Row{{"/a.m3u8", "/b.m3u8"}, "playlist-save requires one absolute path"},
                         Row{{(folder / "x.m3u").string()}, "Playlists save as .m3u8: " + (folder / "x.m3u").string()},
                         Row{{(folder / "no/x.m3u8").string()}, "No such folder: " + (folder / "no").string()}}) {
    ControlRequest r(ControlAction::playlistSave);
    r.paths = row.paths;
    EXPECT_EQ(call(r).error, row.error);
  }
  ControlRequest save(ControlAction::playlistSave);
  // The extension is accepted in capitals, and the file keeps the name exactly as given.
  save.paths = {(folder / "Saved.M3U8").string()};
  ControlResponse saved = call(save);
  ASSERT_TRUE(saved.ok) << saved.error.value_or("");
  EXPECT_EQ(saved.playlist->total, 2);
  std::vector<PlaylistEntry> back = PlaylistFile::read(URL::fileURL((folder / "Saved.M3U8").string()));
  // Had the line break in the first title been written as it is, its second half would read back
  // as a third entry.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].url, URL::fileURL("/music/first.wav"));
  EXPECT_EQ(back[1].url, URL::fileURL("/music/a\nb.wav"));

  // A write held past 4 s: the bare success, and the file afterwards.
  api->probes.beforeSave = []() -> Task<void> { co_await sleepFor(5); };
  save.paths = {(folder / "Late.m3u8").string()};
  std::optional<ControlResponse> late;
  startDetached([](std::shared_ptr<ControlAPI> a, ControlRequest r, std::optional<ControlResponse>* out) -> Task<void> {
    out->emplace(co_await a->handle(std::move(r)));
  }(api, save, &late));
  // 3.9 s and then 4.1 s lie on either side of the 4 s limit, so the reply is shown to come at the
  // limit and not before.
  queue.advance(3.9);
  EXPECT_FALSE(late);
  queue.advance(0.2);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->ok);
  EXPECT_FALSE(late->playlist) << "a bare success";
  // At 4.1 s the write is still held, so the success was answered before the file existed.
  EXPECT_FALSE(std::filesystem::exists(folder / "Late.m3u8"));
  // This brings the clock to 5.1 s, past the 5 s hold. The time-out ended only the wait, not the
  // write.
  queue.advance(1);
  EXPECT_TRUE(std::filesystem::exists(folder / "Late.m3u8"));
}

}  // namespace
}  // namespace ondrel
