// The file-info entry's real road: the view's own reveal over a private session bus, to a stand-in
// file manager that owns org.freedesktop.FileManager1 and records each call it receives; without
// one, the parent folder opens.
#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PlaylistViewTestSupport.h"
#include "Platform/Desktop/DBus/FileManager.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInFileManager.h"

namespace ondrel {
namespace {

using testing::StandInFileManager;

class PlaylistRevealTest : public testing::PlaylistViewTest {
 protected:
  // The bus must be the session bus before the view's first call makes Qt connect to it.
  PlaylistRevealTest() { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }
  testing::PrivateBus bus;
};

TEST_F(PlaylistRevealTest, ShowItemsCarriesThePercentEncodedURIElseTheFolderOpens) {
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto& bench = *this;
  PlaylistView& view = *this->view;
  std::vector<QUrl> opened;
  view.openURL = [&](const QUrl& url) { opened.push_back(url); };
  // The bench's recording seam off: the view's own reveal.
  view.revealFile = ownReveal;

  const auto folder = testing::makeTempFolder("reveal");
  const auto named = folder / "\xC3\x84 b.wav";
  std::filesystem::copy_file(testing::shellFiles() / "t0.wav", named);
  bench.playback.insert(std::vector<PlaylistItem>{PlaylistItem(URL::fileURL(named.string()), "A", 1.0),
                                                  PlaylistItem(URL::fileURL("/music/b.wav"), "B", 1.0)},
                        std::nullopt, false);

  QDBusConnection manager = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "file-manager");
  ASSERT_TRUE(manager.registerService(fileManagerService));
  StandInFileManager standIn(manager);
  ASSERT_TRUE(manager.registerVirtualObject(fileManagerPath, &standIn));

  auto fileInfo = [&] {
    bench.press(QPoint(101 + 5, 232 - 30 + 5));  // the misc button, then up to its middle entry
    bench.move(QPoint(101 + 5, 232 - 30 + 5 - 18));
    bench.release(QPoint(101 + 5, 232 - 30 + 5 - 18));
  };
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      bench.queue.runUntilIdle();
    }
    return done();
  };
  fileInfo();  // nothing selected, nothing current: nothing
  bench.clickRow(1);
  bench.clickRow(0, Qt::ControlModifier);
  fileInfo();  // the topmost selected row
  ASSERT_TRUE(waitFor([&] { return !standIn.calls.empty(); }));
  const QDBusMessage call = standIn.calls.front();
  EXPECT_EQ(standIn.calls.size(), 1u);
  EXPECT_EQ(call.interface(), QString::fromLatin1(fileManagerService));
  EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
  ASSERT_EQ(call.arguments().size(), 2);
  const std::string expected = "file://" + folder.string() + "/%C3%84%20b.wav";
  EXPECT_EQ(call.arguments()[0].toStringList(), QStringList{QString::fromStdString(expected)});
  EXPECT_EQ(call.arguments()[1].toString(), QString());
  EXPECT_TRUE(opened.empty());

  // No file manager on the bus: the parent folder opens instead.
  manager.unregisterService(fileManagerService);
  manager.unregisterObject(fileManagerPath);
  fileInfo();
  ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
  ASSERT_TRUE(opened.front().isLocalFile()) << opened.front().toString().toStdString();
  EXPECT_TRUE(std::filesystem::equivalent(opened.front().toLocalFile().toStdString(), folder))
      << opened.front().toString().toStdString();
  EXPECT_EQ(standIn.calls.size(), 1u);
  QDBusConnection::disconnectFromBus("file-manager");
}

}  // namespace
}  // namespace ondrel
