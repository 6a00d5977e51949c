// The library window's controller and left-out panel: when "Music library ready" is posted and
// what it says, the file URLs of library ids over a real library of a temporary folder, the left-out
// panel's texts and list, and, over one private session bus, the reveal reaching a stand-in file
// manager and the notification reaching a fake notification service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVirtualObject>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "OndrelApp/Library/LeftOutPanel.h"
#include "OndrelApp/Library/LibraryController.h"
#include "OndrelApp/Player/Presenters.h"
#include "Platform/Desktop/DBus/FileManager.h"
#include "Platform/Desktop/DBus/Notifications.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/OndrelApp/Library/LibraryTestSupport.h"
#include "tests/OndrelCore/Library/LibraryScanTestSupport.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/StandInFileManager.h"

namespace ondrel {
namespace library_controller_tests {

namespace fs = std::filesystem;
using Change = Library::Change;
using Kind = Library::State::Kind;

// Each case plays a sequence of library changes into one rule object and checks what changed()
// answers at every step. The answer depends on the steps before it: a scan must have been seen,
// the state must end ready, and the post waits for the catalogue change that follows.
TEST(LibraryAnnounceRule, OnlyALongScanEndingReadyInTheBackgroundIsAnnounced) {
  struct Step {
    Change change;
    Kind state;
    // The scan's length in seconds, empty while it still runs. The limit includes its own value:
    // 29.9 posts nothing, 30 posts.
    std::optional<double> duration;
    // Whether the app is frontmost at the moment of this step, so it can differ between two steps
    // of one case.
    bool active;
    // The answer expected from changed() for this step: true where the notification is to be
    // posted.
    bool posts;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"29.9 s, ready, in the background: nothing",
       {{Change::state, Kind::scanning, {}, false, false},
        {Change::state, Kind::ready, 29.9, false, false},
        {Change::catalog, Kind::ready, 29.9, false, false}}},
      {"30 s: once, when the catalogue arrives",
       {{Change::state, Kind::scanning, {}, false, false},
        {Change::state, Kind::ready, 30, false, false},
        {Change::catalog, Kind::ready, 30, false, true},
        {Change::catalog, Kind::ready, 30, false, false}}},
      {"frontmost: nothing, and the announcement is used up",
       {{Change::state, Kind::scanning, {}, false, false},
        {Change::state, Kind::ready, 45, false, false},
        {Change::catalog, Kind::ready, 45, true, false},
        {Change::catalog, Kind::ready, 45, false, false}}},
      {"offline: nothing, even with a catalogue after it",
       {{Change::state, Kind::scanning, {}, false, false},
        {Change::state, Kind::offline, 45, false, false},
        {Change::catalog, Kind::offline, 45, false, false}}},
      {"ready without a scan before it: nothing",
       {{Change::state, Kind::ready, 45, false, false}, {Change::catalog, Kind::ready, 45, false, false}}},
  };
  for (const Case& c : cases) {
    // A fresh rule for each case, since it remembers a scan and a pending announcement from one
    // step to the next; a shared one would carry them into the next case.
    LibraryAnnounceRule rule;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(rule.changed(s.change, s.state, s.duration, s.active), s.posts) << c.name << ", step " << i;
    }
  }
}

TEST(LibraryController, TheBodyCountsTracksAndLeftOutFiles) {
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // The third argument is the number of left-out files; without it the body stops after the
  // tracks. The count picks the singular for 1 and the plural for 0, and the locale set above
  // gives 1234 its comma.
  EXPECT_EQ(LibraryController::announcementBody(*testing::syntheticCatalog(1, 1)), "1 track");
  EXPECT_EQ(LibraryController::announcementBody(*testing::syntheticCatalog(1234, 7, 3)),
            "1,234 tracks \u00b7 3 files left out");
  EXPECT_EQ(LibraryController::announcementBody(*LibraryCatalog::empty()), "0 tracks");
  ::unsetenv("LC_ALL");
}

// Stands in for the folder dialog. It shows nothing: the request is kept for the test to inspect,
// and the test plays the user by calling `pending` with the chosen URLs.
class FakeFolderPanel final : public PanelChooser {
 public:
  std::vector<OpenPanelRequest> requests;
  // Holds the callback of the latest request; another chooseToOpen() replaces it, while `requests`
  // keeps growing.
  std::function<void(std::vector<URL>)> pending;
  void chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) override {
    requests.push_back(request);
    pending = std::move(then);
  }
  void chooseToSave(const SavePanelRequest&, std::function<void(URL)>) override {}
};

// Tags from the path "<artist>/<album>/<title>.mp3"; files under "untagged" have none.
std::optional<TrackTags> tagsOf(const URL& url) {
  // This check comes first because the path alone would still yield tags: "Music/untagged/x.mp3"
  // would become album "untagged" by artist "Music". Having no tags is what puts the file among
  // the left out.
  if (url.path().find("/untagged/") != std::string::npos) return std::nullopt;
  TrackTags tags;
  // For ".../Alpha/One/a1.mp3" the title is "a1", the album "One" and the artist "Alpha", each
  // found one folder further up.
  tags.title = url.deletingPathExtensionName();
  tags.album = url.deletingLastPathComponent().lastPathComponent();
  tags.artist = url.deletingLastPathComponent().deletingLastPathComponent().lastPathComponent();
  return tags;
}

// Gives each test a controller over a new temporary folder holding four small files. No folder is
// chosen yet, so a test that needs an index must call chooseFolder() and answer the panel itself.
class LibraryControllerTest : public ::testing::Test {
 protected:
  LibraryControllerTest() {
    // The files hold just "x", which is no audio, so their tags must come from tagsOf(). Three
    // become tracks and the untagged one is left out. The byte FF is not valid UTF-8 and tests
    // that names survive as bytes.
    for (const char* path : {"Alpha/One/a1.mp3", "Alpha/One/a2.mp3", "Beta/Two/b\xFF.mp3", "untagged/x.mp3"})
      testing::writeFile(music / path, "x");
    LibraryController::Seams seams;
    seams.reader = tagsOf;
    seams.panels = panels;
    seams.watchSystem = false;
    seams.isActive = [] { return false; };
    // This watcher drops its OnChange callback, so no file change is ever reported through it and
    // the tests decide when a scan starts. The function it returns does nothing.
    seams.libraryOptions.makeWatcher = [](const URL&, double, LibraryWatcher::OnChange) {
      return std::function<void()>([] {});
    };
    // The database lies beside "Music", not in it, so it is outside the folder being indexed.
    controller = LibraryController::make(URL::fileURL((root / "Library.sqlite").string()), seams);
    queue.runUntilIdle();
  }
  ~LibraryControllerTest() override {
    // The order matters: stop first, then run what is still queued while the controller exists,
    // then release it, and delete the folder last, because the database and the music are in it.
    controller->stop();
    queue.runUntilIdle();
    controller.reset();
    fs::remove_all(root);
  }
  // Gives ids in the order of the titles asked for, not in catalogue order. A title without a
  // track adds nothing, and one shared by several tracks adds them all.
  std::vector<LibraryItemID> idsOf(std::initializer_list<const char*> titles) const {
    std::vector<LibraryItemID> ids;
    for (const char* title : titles)
      for (const auto& track : controller->library()->catalog()->tracks())
        if (track.title == title) ids.push_back(LibraryCatalog::id(track));
    return ids;
  }

  // Members are built from the top down and destroyed from the bottom up: the application and the
  // queue exist before the controller and outlive it, and `root` must precede `music`, which is
  // derived from it.
  testing::OffscreenApp app;
  TestMainQueue queue;
  fs::path root = testing::makeTempFolder("library-controller");
  fs::path music = root / "Music";
  std::shared_ptr<FakeFolderPanel> panels = std::make_shared<FakeFolderPanel>();
  std::shared_ptr<LibraryController> controller;
};

TEST_F(LibraryControllerTest, TheChosenFolderIsIndexedAndIdsBecomeItsFiles) {
  const std::shared_ptr<Library> library = controller->library();
  EXPECT_EQ(library->state().kind, Kind::noFolder);
  EXPECT_TRUE(controller->files(idsOf({"a1"})).empty()) << "no folder: nothing";

  std::vector<Change> seen;
  controller->addChangeObserver([&](Change change) { seen.push_back(change); });
  controller->chooseFolder();
  ASSERT_EQ(panels->requests.size(), 1u);
  const OpenPanelRequest& request = panels->requests[0];
  EXPECT_TRUE(!request.files && request.folders && !request.multiple);
  EXPECT_EQ(request.acceptLabel, "Choose");
  EXPECT_EQ(request.message, "Ondrel indexes the music in this folder and the folders inside it.");
  EXPECT_EQ(request.startFolder, std::nullopt);
  // The user's answer. Until this call the library has no folder; running the queue to idle then
  // carries the scan through to ready.
  panels->pending({testing::folderURL(music)});
  queue.runUntilIdle();
  ASSERT_EQ(library->state().kind, Kind::ready);
  EXPECT_FALSE(seen.empty());
  ASSERT_EQ(library->catalog()->tracks().size(), 3u);
  ASSERT_EQ(library->catalog()->leftOut().size(), 1u);

  // A second panel opens in the library folder.
  controller->chooseFolder();
  ASSERT_EQ(panels->requests.size(), 2u);
  ASSERT_TRUE(panels->requests[1].startFolder);
  // The start folder may end in a slash while music.string() does not, so trailing slashes are cut
  // before comparing. The size check keeps a bare "/" whole.
  std::string start = *panels->requests[1].startFolder;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  EXPECT_EQ(start, music.string());

  // The ids are deliberately out of catalogue order, to show that the files come back in the order
  // asked.
  const std::vector<URL> files = controller->files(idsOf({"a2", "b\xFF", "a1"}));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path(), (music / "Alpha/One/a2.mp3").string());
  EXPECT_EQ(files[1].path(), (music / "Beta/Two/b\xFF.mp3").string()) << "the name's bytes kept";
  EXPECT_EQ(files[2].path(), (music / "Alpha/One/a1.mp3").string());
  // An album gives its tracks in catalogue order.
  const auto& album = library->catalog()->albums().front();
  const std::vector<URL> ofAlbum = controller->files({LibraryCatalog::id(album)});
  ASSERT_EQ(ofAlbum.size(), album.tracks.size());
  // `album.tracks` is a range of positions in the catalogue's track list, so the album's track i
  // is found at lower + i. Those paths are relative to the library folder.
  for (std::size_t i = 0; i < ofAlbum.size(); ++i)
    EXPECT_EQ(ofAlbum[i].path(), (music / library->catalog()->tracks()[album.tracks.lower + i].path).string());
  // An unknown id among known ones: nothing.
  std::vector<LibraryItemID> mixed = idsOf({"a1"});
  // One id that names nothing empties the whole answer; the known "a1" is not returned on its own.
  mixed.push_back(LibraryItemID::track(987654));
  EXPECT_TRUE(controller->files(mixed).empty());
}

TEST_F(LibraryControllerTest, TheLeftOutPanelSaysWhatIsLeftOutAndWhy) {
  EXPECT_EQ(LeftOutPanel::summaryText(1).substr(0, 11), "1 file has ");
  EXPECT_EQ(LeftOutPanel::summaryText(2),
            "2 files have no artist tag, or no tags at all, or can't be read. Tag them, then choose File "
            "\u2192 Rescan Library.");
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(LeftOutPanel::summaryText(1234).substr(0, 16), "1,234 files have");
  ::unsetenv("LC_ALL");
  EXPECT_EQ(LeftOutPanel::reasonText(LibraryRules::LeftOut::noTags), "No tags");
  EXPECT_EQ(LeftOutPanel::reasonText(LibraryRules::LeftOut::noArtist), "No artist");
  EXPECT_EQ(LeftOutPanel::reasonText(LibraryRules::LeftOut::unreadable), "Unreadable");

  LeftOutPanel& panel = controller->leftOutPanel();
  EXPECT_EQ(&panel, &controller->leftOutPanel()) << "made once";
  EXPECT_EQ(panel.windowTitle(), "Left Out of the Library");
  EXPECT_EQ(panel.minimumSize(), QSize(400, 200));
  // Over 200 characters, far too wide for the 520-pixel "File" column, so drawing it has to
  // shorten it.
  const std::string deep = "a/very/long/path/" + std::string(200, 'x') + "/that/ends/in/song name.mp3";
  panel.show({{deep, LibraryRules::LeftOut::noArtist}, {"b\xFF.mp3", LibraryRules::LeftOut::unreadable}},
             testing::folderURL(music));
  QApplication::processEvents();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.summary().text().toStdString().substr(0, 12), "2 files have");
  QAbstractItemModel& model = *panel.table().model();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Why");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "File");
  EXPECT_EQ(panel.table().columnWidth(0), 90);
  EXPECT_EQ(panel.table().columnWidth(1), 520);
  EXPECT_EQ(model.index(0, 0).data().toString(), "No artist");
  EXPECT_EQ(model.index(1, 1).data().toString().toStdString(), (music / "b\uFFFD.mp3").string()) << "shown decoded";
  EXPECT_EQ(panel.files()[1].path.path(), (music / "b\xFF.mp3").string()) << "the URL keeps the bytes";
  // The long path shows its end: what the "File" cell draws is cut at its start.
  QStyleOptionViewItem option;
  option.initFrom(&panel.table());
  option.rect = QRect(0, 0, 520, 20);
  QImage cell(520, 20, QImage::Format_RGB32);
  // A new QImage has undefined pixels; without the white fill, the search for dark ones below
  // could find ink nobody drew.
  cell.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&cell);
    panel.table().itemDelegateForColumn(1)->paint(&painter, option, model.index(0, 1));
  }
  // Both start outside the cell, on the wrong side, so a cell with no ink leaves 520 and -1 and
  // fails both checks below.
  int firstInk = 520, lastInk = -1;
  for (int x = 0; x < 520; ++x)
    for (int y = 0; y < 20; ++y)
      if (qGray(cell.pixel(x, y)) < 128) {
        firstInk = std::min(firstInk, x);
        lastInk = std::max(lastInk, x);
      }
  EXPECT_GT(lastInk, 400) << "the text runs to the cell's right end: the file name";
  EXPECT_LT(firstInk, 20);

  // A second show replaces the list and centres the panel again.
  panel.move(0, 0);
  // The panel was moved to the corner first, so a position other than (0, 0) shows that show()
  // placed it again. `model` is still the table's model: the rows were replaced, not the object.
  panel.show({{"only.mp3", LibraryRules::LeftOut::noTags}}, testing::folderURL(music));
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(panel.summary().text().toStdString().substr(0, 11), "1 file has ");
  EXPECT_NE(panel.pos(), QPoint(0, 0));
  panel.close();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(&panel, &controller->leftOutPanel()) << "closing only hides it";
}

// Records Notify calls and answers ids 7, 8, ...
class FakeNotificationServer final : public QDBusVirtualObject {
 public:
  explicit FakeNotificationServer(QDBusConnection bus) : bus_(std::move(bus)) {}
  std::vector<QDBusMessage> calls;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    // Recorded before the reply is built, since the id counts this call too: the first gets 6 + 1
    // = 7, the second 8.
    calls.push_back(message);
    bus_.send(message.createReply(QVariant::fromValue<uint>(uint(6 + calls.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  QDBusConnection bus_;
};

TEST_F(LibraryControllerTest, RevealsReachTheFileManagerAndNoticesTheNotificationServer) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  QDBusConnection client = QDBusConnection::connectToBus(bus.qAddress(), "library-client");
  QDBusConnection services = QDBusConnection::connectToBus(bus.qAddress(), "services");
  // Client and services share this thread, so a blocking wait would stop the replies it waits for.
  // This serves Qt events and the main queue in turn, and asks `done` once more at the end, so a
  // condition met in the last round still counts.
  const auto waitFor = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      queue.runUntilIdle();
    }
    return done();
  };

  // The notification client: nothing but a log line without a server.
  {
    LogCapture log;
    // Posted before any service is registered on the bus, so there is nobody to show it. The
    // failure is logged once, and the id stays 0, meaning nothing is shown.
    DesktopNotifications alone(client);
    alone.post("library", "Music library ready", "3 tracks");
    EXPECT_TRUE(waitFor([&] { return !log.lines().empty(); }));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("Music library ready"));
    EXPECT_EQ(alone.shownID("library"), 0u);
  }
  DesktopNotifications notifications(client);

  ASSERT_TRUE(services.registerService(fileManagerService));
  testing::StandInFileManager manager(services);
  ASSERT_TRUE(services.registerVirtualObject(fileManagerPath, &manager));
  ASSERT_TRUE(services.registerService(notificationsService));
  FakeNotificationServer server(services);
  ASSERT_TRUE(services.registerVirtualObject(notificationsPath, &server));

  notifications.post("library", "Music library ready", "3 tracks");
  // The second post can name the notification it replaces only once the first reply has brought
  // its id, so the test waits for 7 here.
  ASSERT_TRUE(waitFor([&] { return notifications.shownID("library") == 7; }));
  notifications.post("library", "Music library ready", "4 tracks \u00b7 1 files left out");
  ASSERT_TRUE(waitFor([&] { return server.calls.size() == 2; }));
  const QList<QVariant> first = server.calls[0].arguments();
  ASSERT_EQ(first.size(), 8);
  EXPECT_EQ(first[0].toString(), "Ondrel");
  // 0 replaces nothing and asks for a new notification; the second call carries 7 in the same
  // place.
  EXPECT_EQ(first[1].toUInt(), 0u);
  EXPECT_EQ(first[3].toString(), "Music library ready");
  EXPECT_EQ(first[4].toString(), "3 tracks");
  EXPECT_EQ(first[7].toInt(), -1);
  EXPECT_EQ(server.calls[1].arguments()[1].toUInt(), 7u) << "the newer replaces the older";

  // The left-out panel's reveal: a double click, three rows and the button, the button alone.
  LeftOutPanel& panel = controller->leftOutPanel();
  panel.revealFiles = [&, original = panel.revealFiles](const std::vector<URL>& urls) {
    std::vector<std::string> uris;
    for (const URL& url : urls) uris.push_back(url.absoluteString());
    showInFileManager(client, uris, [] {});
  };
  panel.show({{"a.mp3", LibraryRules::LeftOut::noTags},
              {"b\xFF.mp3", LibraryRules::LeftOut::noArtist},
              {"c d.mp3", LibraryRules::LeftOut::unreadable}},
             testing::folderURL(music));
  QApplication::processEvents();
  QTableView& table = panel.table();
  // With no row selected the button must reveal nothing. That shows further down: the first
  // request the manager receives is the double-clicked row, not one from this click.
  table.clearSelection();
  QTest::mouseClick(&panel.button(), Qt::LeftButton);
  // A double click on the second row (the table reports it with its index).
  emit table.doubleClicked(table.model()->index(1, 1));
  ASSERT_TRUE(waitFor([&] { return manager.shownURIs().size() == 1; }));
  // The final slash lets a file name be appended directly. In the URLs the raw byte FF becomes %FF
  // and the space %20.
  const std::string base = URL::fileURL(music.string() + "/").absoluteString();
  EXPECT_EQ(manager.shownURIs()[0], std::vector<std::string>{base + "b%FF.mp3"});
  table.selectAll();
  QTest::mouseClick(&panel.button(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return manager.shownURIs().size() == 2; }));
  // Three selected rows arrive as one request holding three URIs in row order, not as three
  // requests.
  EXPECT_EQ(manager.shownURIs()[1], (std::vector<std::string>{base + "a.mp3", base + "b%FF.mp3", base + "c%20d.mp3"}));
  panel.close();
}

}  // namespace library_controller_tests
}  // namespace ondrel
