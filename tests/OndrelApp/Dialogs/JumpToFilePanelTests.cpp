// The jump-to-file panel over a real Playback on the virtual output, on Qt's offscreen platform:
// its rows and cells, its keys, and how it follows playlist edits while open.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

const fs::path& toneFolder() {
  // Built on the first call and shared by the tests in this process, so the wave files are written
  // once.
  static const fs::path folder = [] {
    fs::path f = testing::makeTempFolder("jump-panel");
    for (const char* name : {"blue", "moonlight", "honeymoon"})
      testing::writeWav(f / (std::string(name) + ".wav"), testing::sine(440, 0.2, 4410, 44100, 2), 44100, 2);
    return f;
  }();
  return folder;
}

// Only "blue", "moonlight" and "honeymoon" have a file behind them; another name gives a URL to
// nothing.
URL tone(const char* name) { return URL::fileURL((toneFolder() / (std::string(name) + ".wav")).string()); }

// 0 "Blue Moon", 1 "Moonlight", 2 "Dark Side of the Moon", 3 "Honeymoon", 4 a row without a title,
// 5 ... 40 fillers, 41 "Target Song". Rows 0, 1 and 3 are real files that play.
std::vector<PlaylistItem> rows() {
  std::vector<PlaylistItem> items;
  items.emplace_back(tone("blue"), "Blue Moon", 61.0);
  items.emplace_back(tone("moonlight"), "Moonlight", 4500.0);
  items.emplace_back(URL::fileURL("/nowhere/side.mp3"), "Dark Side of the Moon");
  items.emplace_back(tone("honeymoon"), "Honeymoon", 5.4);
  // Without a title the row is listed, and found by the query "untitled", through its file name.
  items.emplace_back(URL::fileURL("/nowhere/Untitled Track.flac"), std::nullopt, 200.0);
  // 36 fillers bring the list to 42 rows with the last one. Their titles contain none of the words
  // the tests search for, so they show up only under an empty query.
  for (int i = 5; i < 41; ++i) items.emplace_back(URL::fileURL("/nowhere/f.mp3"), "Filler " + std::to_string(i), 1.0);
  items.emplace_back(URL::fileURL("/nowhere/t.mp3"), "Target Song", 1.0);
  return items;
}

class JumpPanelTest : public ::testing::Test {
 protected:
  // Destruction runs in reverse order, so the panel, playback and player are gone before the queue
  // and the application they run on.
  testing::OffscreenApp app;
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<Playback> playback = Playback::make(player, 42);
  // Optional so that SetUp can build it after the playlist is filled and TearDown can destroy it
  // ahead of the other members.
  std::optional<JumpToFilePanel> panel;

  void SetUp() override {
    playback->insert(rows(), std::nullopt, false);
    panel.emplace(playback);
  }
  void TearDown() override {
    // The panel goes first, then the queue is drained while playback and player still exist, so
    // work left over from a test runs against live objects and not in the next test.
    panel.reset();
    queue.runUntilIdle();
  }

  // A reference to the live playlist: after an edit the same index can name another entry, so
  // tests that edit take the ids they need beforehand.
  const std::vector<PlaylistItem>& items() const { return playback->playlist().items(); }
  std::vector<std::ptrdiff_t> listed() const {
    std::vector<std::ptrdiff_t> out;
    for (const auto& m : panel->matches()) out.push_back(m.index);
    return out;
  }
  // Clearing first makes the text the whole query; an empty text leaves the full list. Each key is
  // a separate edit, so the list is filtered again on the way to the final query.
  void type(const char* text) {
    panel->field().clear();
    QTest::keyClicks(&panel->field(), text);
  }
  // Sent to the text field and not to the table, since the field is where the user types while
  // steering the list.
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&panel->field(), k, modifiers);
  }
};

TEST_F(JumpPanelTest, BuildsThePanelAndListsRankedMatchesWithTheirCells) {
  QDialog& dialog = panel->panel();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Jump to File"));
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(dialog.size(), QSize(440, 360));
  EXPECT_EQ(dialog.minimumSize(), QSize(300, 200));
  EXPECT_EQ(panel->field().placeholderText(), QStringLiteral("Search the playlist"));
  EXPECT_EQ(panel->hint().text(), QStringLiteral("↑↓ choose · Return plays · ⇧Return plays next · Esc closes"));
  EXPECT_EQ(panel->hint().font().pixelSize(), 11);
  EXPECT_EQ(panel->hint().palette().color(QPalette::WindowText),
            panel->hint().palette().color(QPalette::PlaceholderText));
  EXPECT_FALSE(panel->isOpen());

  panel->show(nullptr);
  EXPECT_TRUE(panel->isOpen());
  EXPECT_EQ(panel->table().horizontalHeader()->sectionSize(1), 48);
  // An empty query lists the whole playlist in playlist order, row 0 selected.
  ASSERT_EQ(panel->matches().size(), 42u);
  for (std::size_t r = 0; r < 42; ++r) EXPECT_EQ(panel->matches()[r].index, static_cast<std::ptrdiff_t>(r));
  EXPECT_EQ(panel->selectedRow(), 0);
  // matchedIDs runs parallel to the rows: entry 3 is the id of the entry shown in row 3.
  EXPECT_EQ(panel->matchedIDs()[3], items()[3].id());

  // Title cells: position + ". " + title, or the file name without extension; time cells: m:ss
  // without hours, empty without a duration.
  const struct {
    // Durations from rows(): 61.0 gives 1:01, 4500.0 is 75 minutes and stays 75:00 instead of
    // turning into 1:15:00, 5.4 gives 0:05 with a padded zero, and row 2 has no duration at all.
    int row;
    const char* title;
    const char* time;
  } cells[] = {{0, "1. Blue Moon", "1:01"},   {1, "2. Moonlight", "75:00"},        {2, "3. Dark Side of the Moon", ""},
               {3, "4. Honeymoon", "0:05"},   {4, "5. Untitled Track", "3:20"},    {41, "42. Target Song", "0:01"}};
  QAbstractItemModel& model = *panel->table().model();
  for (const auto& c : cells) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(panel->titleText(c.row), c.title);
    EXPECT_EQ(panel->timeText(c.row), c.time);
    // The accessors and the model are checked against the same text, because the table draws from
    // the model.
    EXPECT_EQ(model.data(model.index(c.row, 0)).toString().toStdString(), c.title);
    EXPECT_EQ(model.data(model.index(c.row, 1)).toString().toStdString(), c.time);
  }
  // The mask drops the vertical part of the alignment, which this test leaves open.
  EXPECT_EQ(model.data(model.index(1, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::FontRole).value<QFont>().pixelSize(), 12);
  EXPECT_EQ(model.data(model.index(1, 1), Qt::FontRole).value<QFont>().pixelSize(), 12);

  // Tiers best first (title begins with the word; a word begins with it; the rest), playlist
  // order within a tier; the best match selected.
  type("moon");
  // "Moonlight" starts with the word, so index 1 leads. "Blue Moon" and "Dark Side of the Moon"
  // each have a word starting with it and keep their order, 0 then 2. "Honeymoon" has it only
  // inside a word and comes last.
  EXPECT_EQ(listed(), (std::vector<std::ptrdiff_t>{1, 0, 2, 3}));
  EXPECT_EQ(panel->selectedRow(), 0);
  EXPECT_EQ(panel->titleText(0), "2. Moonlight");
  // Index 41 is "42. " whatever its row.
  type("target");
  EXPECT_EQ(listed(), (std::vector<std::ptrdiff_t>{41}));
  EXPECT_EQ(panel->titleText(0), "42. Target Song");
  type("untitled");
  EXPECT_EQ(listed(), (std::vector<std::ptrdiff_t>{4}));
  // No match: no rows, no selection.
  type("zzz");
  EXPECT_TRUE(panel->matches().empty());
  EXPECT_EQ(panel->table().model()->rowCount(), 0);
  EXPECT_EQ(panel->selectedRow(), -1);
}

TEST_F(JumpPanelTest, KeysSteerPlayQueueAndClose) {
  panel->show(nullptr);
  struct Step {
    const char* name;
    const char* query;
    int selectBefore;  // -1: clear the selection; -2: leave it as the query made it
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool openAfter;
    int selectedAfter;                   // checked while open
    std::optional<std::size_t> current;  // the playing row afterwards
    std::vector<std::size_t> queue;      // playlist indexes of the queue afterwards
  };
  // The steps share one playlist and run in order, so the playing row and the queue carry over and
  // a step can't be moved alone. Under "moon" the rows are 1, 0, 2, 3: Return on row 1 plays index
  // 0, then Enter on row 0 plays index 1, which stays current to the end. The queue grows from {3}
  // to {3, 0} and then holds.
  const Step steps[] = {
      {"Up on the first row stays", "", 0, Qt::Key_Up, Qt::NoModifier, true, 0, std::nullopt, {}},
      {"Down on the last row stays", "moon", 3, Qt::Key_Down, Qt::NoModifier, true, 3, std::nullopt, {}},
      {"Down moves one row", "moon", 1, Qt::Key_Down, Qt::NoModifier, true, 2, std::nullopt, {}},
      {"Up moves one row", "moon", 2, Qt::Key_Up, Qt::NoModifier, true, 1, std::nullopt, {}},
      {"Down without a selection selects row 0", "moon", -1, Qt::Key_Down, Qt::NoModifier, true, 0, std::nullopt, {}},
      {"Up without a selection selects row 0", "moon", -1, Qt::Key_Up, Qt::NoModifier, true, 0, std::nullopt, {}},
      {"Return plays the row's playlist index", "moon", 1, Qt::Key_Return, Qt::NoModifier, false, -1, 0, {}},
      {"keypad Enter plays", "moon", -2, Qt::Key_Enter, Qt::KeypadModifier, false, -1, 1, {}},
      {"Shift-Return queues", "honey", -2, Qt::Key_Return, Qt::ShiftModifier, false, -1, 1, {3}},
      {"Shift-Return queues at the end", "blue", -2, Qt::Key_Return, Qt::ShiftModifier, false, -1, 1, {3, 0}},
      {"Shift-Return on a queued entry keeps the queue", "honey", -2, Qt::Key_Return, Qt::ShiftModifier, false, -1, 1,
       {3, 0}},
      {"Escape closes", "moon", -2, Qt::Key_Escape, Qt::NoModifier, false, -1, 1, {3, 0}},
      {"Return without a match does nothing", "zzz", -2, Qt::Key_Return, Qt::NoModifier, true, -1, 1, {3, 0}},
      {"Shift-Return without a match does nothing", "zzz", -2, Qt::Key_Return, Qt::ShiftModifier, true, -1, 1, {3, 0}},
      {"Down without a match does nothing", "zzz", -2, Qt::Key_Down, Qt::NoModifier, true, -1, 1, {3, 0}},
      {"Up without a match does nothing", "zzz", -2, Qt::Key_Up, Qt::NoModifier, true, -1, 1, {3, 0}},
      {"Escape without a match closes", "zzz", -2, Qt::Key_Escape, Qt::NoModifier, false, -1, 1, {3, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A step that closed the panel leaves the next one to reopen it; otherwise it stays open and
    // only the query is replaced.
    if (!panel->isOpen()) panel->show(nullptr);
    type(step.query);
    // Typing a query with matches selects row 0, so an empty selection has to be made by hand.
    if (step.selectBefore == -1) panel->table().clearSelection();
    if (step.selectBefore >= 0) panel->table().selectRow(step.selectBefore);
    key(step.key, step.modifiers);
    // Runs whatever the key press posted before the state is checked.
    queue.runUntilIdle();
    EXPECT_EQ(panel->isOpen(), step.openAfter);
    EXPECT_EQ(panel->panel().isVisible(), step.openAfter);
    // A closed panel has no selection worth checking; the -1 in those steps is only a filler.
    if (step.openAfter) {
      EXPECT_EQ(panel->selectedRow(), step.selectedAfter);
    }
    EXPECT_EQ(playback->playlist().currentIndex(), step.current);
    if (step.current) {
      EXPECT_EQ(player->state(), PlaybackState::playing);
    }
    // The queue holds entry ids, so the step's indexes are translated first. No step edits the
    // playlist, so the indexes stay valid throughout.
    std::vector<UUID> expected;
    for (std::size_t i : step.queue) expected.push_back(items()[i].id());
    EXPECT_EQ(playback->playlist().queue(), expected);
  }
  // Keys the panel does not use go to the field.
  panel->show(nullptr);
  type("ho");
  // Left puts the cursor between "h" and "o", so the "n" lands there and gives "hno". Had the
  // panel swallowed Left, the text would be "hon".
  key(Qt::Key_Left);
  key(Qt::Key_N);
  EXPECT_EQ(panel->field().text(), QStringLiteral("hno"));
}

TEST_F(JumpPanelTest, DoubleClickPlaysAndTheCloseButtonCloses) {
  panel->show(nullptr);
  type("moon");
  QTableView& table = panel->table();
  // visualRect is in viewport coordinates, which is why the clicks go to the table's viewport and
  // not to the table.
  const QRect cell = table.visualRect(table.model()->index(3, 0));
  ASSERT_TRUE(cell.isValid());
  // The press of the first click, then the second click's double-click event.
  QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(panel->selectedRow(), 3);
  QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  queue.runUntilIdle();
  EXPECT_FALSE(panel->isOpen());
  EXPECT_EQ(playback->playlist().currentIndex(), std::optional<std::size_t>(3));
  EXPECT_EQ(player->state(), PlaybackState::playing);

  panel->show(nullptr);
  EXPECT_TRUE(panel->isOpen());
  // Closes the window directly, without the panel's own Escape handling; isOpen has to follow this
  // way out too.
  panel->panel().close();
  EXPECT_FALSE(panel->isOpen());
}

TEST_F(JumpPanelTest, FollowsPlaylistEditsOnlyWhileOpen) {
  panel->show(nullptr);
  type("moon");  // rows: 1 Moonlight, 0 Blue Moon, 2 Dark Side, 3 Honeymoon
  panel->table().selectRow(2);
  // Kept by id, because the removals below shift the indexes.
  const UUID dark = items()[2].id();
  // An edit that keeps the selected entry keeps it selected, wherever it moves.
  playback->remove({0});
  // With Blue Moon gone the rows are Moonlight, Dark Side and Honeymoon, so the selected entry
  // moves from row 2 to row 1.
  EXPECT_EQ(panel->matches().size(), 3u);
  // Fatal on failure: a selection of -1 cast to size_t below would index far outside the list.
  ASSERT_GE(panel->selectedRow(), 0);
  EXPECT_EQ(panel->matchedIDs()[static_cast<std::size_t>(panel->selectedRow())], dark);
  EXPECT_EQ(panel->selectedRow(), 1);
  // Removing the selected entry re-filters and selects row 0.
  playback->remove({1});  // Dark Side is now at index 1
  EXPECT_EQ(panel->matches().size(), 2u);
  EXPECT_EQ(panel->selectedRow(), 0);
  // The number follows the edits: Moonlight began as "2." and is now at index 0. Honeymoon, at
  // index 1, is the other match left.
  EXPECT_EQ(panel->titleText(0), "1. Moonlight");

  // Closed: edits are ignored.
  key(Qt::Key_Escape);
  // A copy, so it can be compared after the edit. The entry removed next is Moonlight, one of
  // those listed, so a panel that still followed edits would drop its id.
  const auto before = panel->matchedIDs();
  playback->remove({0});
  EXPECT_EQ(panel->matchedIDs(), before);
  // Showing again clears the query and selects row 0 of the whole list.
  panel->show(nullptr);
  EXPECT_TRUE(panel->field().text().isEmpty());
  // The whole list is now 39 entries: the three removals include the one made while the panel was
  // closed.
  EXPECT_EQ(panel->matches().size(), items().size());
  EXPECT_EQ(panel->selectedRow(), 0);
  // Showing while open restarts too.
  type("target");
  // Without this, row 0 could still be selected from the query, and the check below wouldn't show
  // that show() selects it.
  panel->table().clearSelection();
  panel->show(nullptr);
  EXPECT_TRUE(panel->field().text().isEmpty());
  EXPECT_EQ(panel->matches().size(), items().size());
  EXPECT_EQ(panel->selectedRow(), 0);
}

// Stands outside the fixture, whose SetUp fills the playlist.
TEST(JumpPanelEmptyTest, AnEmptyPlaylistShowsNoRowsAndOnlyEscapeActs) {
  testing::OffscreenApp app;
  TestMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto playback = Playback::make(player, 1);
  JumpToFilePanel panel(playback);
  panel.show(nullptr);
  EXPECT_EQ(panel.table().model()->rowCount(), 0);
  EXPECT_EQ(panel.selectedRow(), -1);
  for (auto [k, m] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                      std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                      std::pair{Qt::Key_Down, Qt::KeyboardModifiers(Qt::NoModifier)},
                      std::pair{Qt::Key_Up, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
    QTest::keyClick(&panel.field(), k, m);
    queue.runUntilIdle();
    // Checked after each key, so a key that closes the panel or selects a row that doesn't exist
    // is caught at once and not hidden by the next one.
    EXPECT_TRUE(panel.isOpen());
    EXPECT_EQ(panel.selectedRow(), -1);
  }
  QTest::keyClick(&panel.field(), Qt::Key_Escape);
  EXPECT_FALSE(panel.isOpen());
  EXPECT_FALSE(panel.panel().isVisible());
}

}  // namespace
}  // namespace ondrel
