// The cover file on its real worker, checked by listing its folder: the clean start, the names,
// the kept file for equal bytes, the removal without a picture, overtaken updates, and the
// extension told by the picture's content.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/AlbumArt/ArtworkFile.h"
#include "OndrelCore/Pictures/PictureExtension.h"
#include "Platform/Foundation/SerialWorker.h"
#include "tests/OndrelApp/AlbumArt/AlbumArtTestSupport.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel {
namespace {

using testing::FakeActiveSource;
using testing::FakePluginSource;
using testing::jpeg;
using testing::readBytes;
using testing::writeBytes;

std::string encoded(const char* format) {
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes.toStdString();
}

class ArtworkFileTest : public ::testing::Test {
 protected:
  ArtworkFileTest() {
    source.current = plugin;
    writeBytes(folder / "left-over.jpg", "old");
    art = AlbumArt::make(source);
    file = ArtworkFile::make(art, folder, io);
    file->onChange = [this] { ++changes; };
  }

  // A local track with embedded bytes (none: no picture); the file itself is never read.
  void play(const std::string& name, std::optional<std::string> bytes) {
    plugin->currentTrack =
        TrackInfo(url(name), name, std::nullopt, std::nullopt, 10, 44100, 2, 0, std::move(bytes), std::nullopt);
    source.announce(PlayerEvent::trackChanged());
    queue.runUntilIdle();
  }
  static URL url(const std::string& name) { return URL::fileURL("/music/" + name + ".flac"); }

  // Waits until the worker has run everything queued so far and the main queue what it posted,
  // twice over (a result may queue removals).
  void settle() {
    for (int round = 0; round < 2; ++round) {
      std::promise<void> reached;
      io->post([&reached] { reached.set_value(); });
      auto done = reached.get_future();
      ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      queue.runUntilIdle();
    }
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) out.push_back(entry.path().string());
    return out;
  }

  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  FakeActiveSource source{player};
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  std::filesystem::path folder = testing::makeTempFolder("artwork") / "Artwork";
  std::shared_ptr<SerialWorker> io = std::make_shared<SerialWorker>("Ondrel.artwork");
  std::shared_ptr<AlbumArt> art;
  std::shared_ptr<ArtworkFile> file;
  int changes = 0;
  std::string red = jpeg(Qt::red, {16, 16});
  std::string blue = jpeg(Qt::blue, {16, 16});
};

TEST_F(ArtworkFileTest, EachNewPictureGetsANewNameAndEqualBytesKeepTheirFile) {
  settle();
  EXPECT_TRUE(files().empty()) << "an earlier run's file goes before the first write";
  EXPECT_EQ(changes, 0);

  play("a", red);
  settle();
  ASSERT_EQ(files().size(), 1u);
  const std::string first = files()[0];
  EXPECT_TRUE(std::regex_match(std::filesystem::path(first).filename().string(),
                               std::regex("cover-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg")))
      << first;
  EXPECT_EQ(readBytes(first), red);
  EXPECT_EQ(file->path(url("a")), first);
  EXPECT_EQ(changes, 1);

  // The same bytes for the next track: the same file, now answered for that track only.
  play("b", red);
  settle();
  EXPECT_EQ(files(), std::vector<std::string>{first});
  EXPECT_EQ(file->path(url("b")), first);
  EXPECT_EQ(file->path(url("a")), std::nullopt);
  EXPECT_EQ(file->path(std::nullopt), std::nullopt);
  EXPECT_EQ(changes, 2);

  // Deleted by someone else, then the same picture again: a new name.
  std::filesystem::remove(first);
  play("c", red);
  settle();
  ASSERT_EQ(files().size(), 1u);
  EXPECT_NE(files()[0], first);
  EXPECT_EQ(readBytes(files()[0]), red);

  // Bytes that do not decode, and no picture at all: the file goes, no path, one change.
  int n = 0;
  for (const std::optional<std::string>& bytes : {std::optional<std::string>("no picture"), std::optional<std::string>()}) {
    const std::string with = "with" + std::to_string(n), without = "without" + std::to_string(n++);
    play(with, red);
    settle();
    const int before = changes;
    play(without, bytes);
    settle();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(file->path(url(without)), std::nullopt);
    EXPECT_EQ(changes, before + 1);
  }
}

TEST_F(ArtworkFileTest, OnlyTheLastOfUpdatesQueuedBehindABusyWorkerApplies) {
  settle();
  std::promise<void> gate;
  io->post([opened = gate.get_future().share()] { opened.wait(); });
  play("a", red);
  play("b", blue);
  play("c", jpeg(Qt::green, {16, 16}));
  gate.set_value();
  settle();
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(readBytes(files()[0]), jpeg(Qt::green, {16, 16}));
  EXPECT_EQ(file->path(url("c")), files()[0]);
  EXPECT_EQ(changes, 1);
}

// The extension a cover file gets is told by the bytes' content.
TEST(ArtworkFileExtension, TheContentNamesTheExtension) {
  struct Case {
    const char* format;  // written by Qt
    const char* expected;
  };
  const Case cases[] = {{"JPG", "jpg"}, {"PNG", "png"}, {"BMP", "bmp"}, {"PPM", "img"}, {"XPM", "img"}};
  for (const Case& c : cases) EXPECT_EQ(pictureExtension(encoded(c.format)), c.expected) << c.format;
  // A GIF of one pixel (Qt reads GIFs but does not write them).
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        43);
  EXPECT_EQ(pictureExtension(gif), "gif");
  EXPECT_EQ(pictureExtension("plain text, no picture"), std::nullopt);
  EXPECT_EQ(pictureExtension(""), std::nullopt);
}

}  // namespace
}  // namespace ondrel
