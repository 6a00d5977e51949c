// The side windows through the real delegate on Qt's offscreen platform: the records in their
// fixed order, the album-art window's making, default place, commands and skin, its content's
// context menu and keys, and the restore of saved steps, shade and places.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "OndrelApp/AlbumArt/ArtworkView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"

namespace ondrel {
namespace {

using testing::AppTest;

std::vector<std::string> names(const std::vector<AppDelegate::SideWindow*>& sides) {
  std::vector<std::string> out;
  for (const auto* side : sides) out.push_back(side->name);
  return out;
}

std::vector<QString> texts(const QMenu& menu) {
  std::vector<QString> out;
  for (const QAction* item : menu.actions()) out.push_back(item->text());
  return out;
}

// Counts the key presses that reach a widget, its own and those travelling up from its children.
class KeyCounter final : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++presses;
    return false;
  }
};

TEST_F(AppTest, TheAlbumArtWindowIsMadeHiddenAtItsPlaceAndFollowsItsCommand) {
  launch();
  EXPECT_EQ(names(delegate->sideWindows()), (std::vector<std::string>{"playlist", "equalizer", "lumo", "art", "lyrics", "library"}));
  ASSERT_TRUE(delegate->art() && delegate->artWindow() && delegate->artView());
  GenWindow& window = *delegate->artWindow();
  EXPECT_EQ(window.windowTitle(), "Album Art");
  EXPECT_EQ(window.size(), QSize(275, 290));
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{0, 6}));
  EXPECT_FALSE(delegate->art()->shown);
  EXPECT_FALSE(window.isVisible()) << "a first launch shows only the playlist and the equalizer";
  // Its default place: right of the main window, top edges level.
  const QRect main = delegate->mainWindow()->geometry();
  EXPECT_EQ(window.pos(), QPoint(main.right() + 1, main.top()));
  auto* frame = dynamic_cast<GenWindowView*>(window.contentView());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->content(), delegate->artView());

  // The menu command shows it and is checked while it is shown; the close box hides it.
  QAction item;
  EXPECT_TRUE(send("toggleAlbumArt:"));
  EXPECT_TRUE(delegate->art()->shown && window.isVisible());
  EXPECT_EQ(delegate->artView()->geometry(), QRect(11, 20, 256, 256)) << "the picture's area";
  EXPECT_TRUE(delegate->validate(Command{"toggleAlbumArt:", 0, {}}, item));
  EXPECT_TRUE(item.isChecked());
  frame->onClose();
  EXPECT_FALSE(delegate->art()->shown || window.isVisible());
  delegate->validate(Command{"toggleAlbumArt:", 0, {}}, item);
  EXPECT_FALSE(item.isChecked());

  // A skin reaches the frame.
  EXPECT_TRUE(testing::run(queue, delegate->selectSkin("Coded")));
  EXPECT_EQ(frame->skin().name(), "Coded");
}

TEST_F(AppTest, TheLyricsWindowFollowsItsCommandLeavingFullScreenBeforeItHides) {
  launch();
  ASSERT_TRUE(delegate->lyrics() && delegate->lyricsWindow() && delegate->lyricsView());
  GenWindow& window = *delegate->lyricsWindow();
  EXPECT_EQ(window.windowTitle(), "Lyrics");
  EXPECT_EQ(window.size(), QSize(325, 464));
  EXPECT_FALSE(window.isVisible());
  const QRect main = delegate->mainWindow()->geometry();
  EXPECT_EQ(window.pos(), QPoint(main.right() + 1, main.top()));

  // Showing reloads the lyrics (no track: idle); the command is checked while shown.
  QAction item;
  EXPECT_TRUE(send("toggleLyrics:"));
  EXPECT_TRUE(delegate->lyrics()->shown && window.isVisible());
  EXPECT_EQ(delegate->lyricsView()->state().kind, TrackLyrics::State::Kind::idle);
  EXPECT_TRUE(delegate->validate(Command{"toggleLyrics:", 0, {}}, item));
  EXPECT_TRUE(item.isChecked());

  // In full screen the command leaves it first, then hides the window; the view is back home.
  delegate->lyricsView()->setFullScreen(true);
  ASSERT_TRUE(delegate->lyricsView()->isInFullScreenMode());
  EXPECT_TRUE(send("toggleLyrics:"));
  EXPECT_FALSE(delegate->lyricsView()->isInFullScreenMode());
  EXPECT_FALSE(delegate->lyrics()->shown || window.isVisible());
  EXPECT_EQ(delegate->lyricsView()->window(), &window);
  delegate->validate(Command{"toggleLyrics:", 0, {}}, item);
  EXPECT_FALSE(item.isChecked());
}

TEST_F(AppTest, TheAlbumArtContentGivesTheMainMenuAndPassesOtherKeysOnOnce) {
  launch();
  send("toggleAlbumArt:");
  ArtworkView& view = *delegate->artView();
  auto* frame = dynamic_cast<GenWindowView*>(delegate->artWindow()->contentView());
  ASSERT_TRUE(frame);

  // A right click on the picture reaches the frame (the view takes no mouse input), which shows
  // the main window's context menu.
  EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100), frame->mapToGlobal(QPoint(100, 100)));
  QApplication::sendEvent(frame, &click);
  auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(shown);
  std::unique_ptr<QMenu> expected(delegate->mainView()->menuProvider());
  EXPECT_EQ(texts(*shown), texts(*expected));
  shown->close();

  // A transport key is taken; any other key travels on to the window once.
  KeyCounter counter;
  delegate->artWindow()->installEventFilter(&counter);
  for (QWidget* target : {static_cast<QWidget*>(&view), static_cast<QWidget*>(frame)}) {
    counter.presses = 0;
    QKeyEvent transport(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, "v");
    QApplication::sendEvent(target, &transport);
    EXPECT_EQ(counter.presses, 0);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
    QApplication::sendEvent(target, &other);
    EXPECT_EQ(counter.presses, 1);
  }
  delegate->artWindow()->removeEventFilter(&counter);
}

TEST_F(AppTest, SavedStepsComeBackBeforeShadeAndAPointOffScreenFallsBack) {
  launch();
  const QRect main = delegate->mainWindow()->geometry();
  quit();
  store->set("artVisible", true);
  store->set("artWidthSteps", 2);
  store->set("artHeightSteps", 3);
  store->set("artShaded", true);
  store->set("artTopLeft", std::string("{40, 300}"));
  player = AudioPlayer::make(output);
  launch();
  GenWindow& window = *delegate->artWindow();
  EXPECT_TRUE(delegate->art()->shown && window.isVisible());
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{2, 3}));
  EXPECT_TRUE(window.isShaded());
  EXPECT_EQ(window.width(), 275 + 2 * 25) << "shaded at its saved width";
  EXPECT_LT(window.height(), 116);
  EXPECT_EQ(window.pos(), screenspace::toQt(Point{40, 300}).toPoint());

  // Saved, relaunched with the point on no screen: the default place.
  delegate->saveSettings();
  quit();
  store->set("artTopLeft", std::string("{-5000, 300}"));
  player = AudioPlayer::make(output);
  launch();
  EXPECT_EQ(delegate->artWindow()->pos(), QPoint(main.right() + 1, main.top()));
  EXPECT_TRUE(delegate->artWindow()->isShaded());
}

}  // namespace
}  // namespace ondrel
