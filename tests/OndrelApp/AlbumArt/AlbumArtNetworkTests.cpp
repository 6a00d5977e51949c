// Artwork addresses fetched for real over loopback HTTP from a server written for the tests
// (artwork_server.py), with Qt's event loop turning: what each answer publishes, the schemes that
// are never requested, and the limits that stop an address from outside: an endless body, a slow
// answer overtaken by a track change, a redirect to a local file and the time limit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "OndrelTestPaths.h"
#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/AlbumArt/ArtworkNetworkFetcher.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/AlbumArt/AlbumArtTestSupport.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::FakeActiveSource;
using testing::FakePluginSource;
using testing::Publication;

// Waits, turning Qt's event loop, until `done` answers true or `seconds` pass.
template <typename Condition>
bool waitFor(Condition done, double seconds = 10) {
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void run(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }


std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The server's log, one event a line.
class ServerLog {
 public:
  explicit ServerLog(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The requests of `path`, or of every path.
  int requests(const std::string& path = {}) const {
    int n = 0;
    for (const auto& line : lines()) n += line.rfind("request " + path, 0) == 0;
    return n;
  }
  // The "closed <path> <time> <bytes>" line of a path, when there is one.
  std::optional<std::pair<double, std::size_t>> closed(const std::string& path) const {
    for (const auto& line : lines()) {
      std::istringstream fields(line);
      std::string word, at;
      double time = 0;
      std::size_t bytes = 0;
      if (fields >> word >> at >> time >> bytes && word == "closed" && at == path) return std::pair{time, bytes};
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path file_;
};

class AlbumArtNetworkTest : public ::testing::Test {
 protected:
  testing::OffscreenApp app;
  QtMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  FakeActiveSource source{player};
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  std::filesystem::path folder = testing::makeTempFolder("artwork-net");
  int track = 0;

  std::shared_ptr<AlbumArt> make(double timeLimit, std::vector<Publication>& published) {
    AlbumArt::Seams seams;
    seams.fetcher = std::make_shared<ArtworkNetworkFetcher>(timeLimit);
    auto art = AlbumArt::make(source, seams);
    art->addObserver([&published, raw = art.get()] { published.push_back(Publication::of(*raw)); });
    return art;
  }
  // A plugin track whose artwork address is `address`; its location.
  URL change(const std::string& address) {
    const URL url = *URL::parse("plugin://radio/" + std::to_string(++track));
    plugin->currentTrack = TrackInfo(url, "Station", std::nullopt, std::nullopt, 0, 44100, 2, 0, std::nullopt,
                                     URL::parse(address));
    source.announce(PlayerEvent::trackChanged());
    return url;
  }
};

TEST_F(AlbumArtNetworkTest, AddressesArePublishedByTheirAnswersAndLimitedWhenTheyComeFromOutside) {
  source.current = plugin;
  // A 2000 x 1000 picture, left half red, right half blue, to be shown turned a quarter clockwise.
  const auto picture = folder / "cover.jpg";
  const auto plain = folder / "plain.jpg";
  run("convert -size 1000x1000 xc:red -size 1000x1000 xc:blue +append '" + plain.string() + "'");
  // This ImageMagick writes no orientation into a JPEG without an EXIF block: one is put in after
  // the start marker, and ImageMagick reads it back.
  const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  const std::string exif = std::string("Exif\0\0", 6) + tiff;
  const std::string segment = std::string("\xff\xe1", 2) + char((exif.size() + 2) >> 8) + char((exif.size() + 2) & 0xff) + exif;
  const std::string plainBytes = testing::readBytes(plain);
  testing::writeBytes(picture, plainBytes.substr(0, 2) + segment + plainBytes.substr(2));
  ASSERT_EQ(testing::commandOutput("identify -format '%[orientation]' '" + picture.string() + "'"), "RightTop");
  const auto local = folder / "local.jpg";
  std::filesystem::copy_file(picture, local);
  const auto log = folder / "server.log";
  QProcess server;
  server.start("python3", {ONDREL_SOURCE_DIR "/tests/OndrelApp/AlbumArt/artwork_server.py",
                           QString::fromStdString(picture.string()),
                           QString::fromStdString(URL::fileURL(local.string()).absoluteString()),
                           QString::fromStdString(log.string())});
  ASSERT_TRUE(server.waitForReadyRead(30000)) << "the loopback server did not start";
  const std::string base = "http://127.0.0.1:" + server.readLine().trimmed().toStdString();
  ServerLog served(log);

  std::vector<Publication> published;
  auto art = make(ArtworkNetworkFetcher::defaultTimeLimit, published);
  const std::string cover = testing::readBytes(picture);

  // 200 with a JPEG: the body is the data, the picture at most 1024 px and turned.
  URL url = change(base + "/cover.jpg");
  ASSERT_TRUE(waitFor([&] { return published.size() == 1; }));
  EXPECT_EQ(published[0].track, url);
  EXPECT_EQ(published[0].data, cover);
  EXPECT_EQ(published[0].size, QSize(512, 1024));
  EXPECT_GT(qRed(art->image().pixel(256, 100)), 200);
  EXPECT_GT(qBlue(art->image().pixel(256, 900)), 200);

  // 404 and a text body: no data, no picture, the track named. The scheme in capitals is fetched.
  for (const std::string& address : {base + "/missing", base + "/text", "HTTP" + base.substr(4) + "/text"}) {
    const std::size_t before = published.size();
    url = change(address);
    ASSERT_TRUE(waitFor([&] { return published.size() == before + 1; })) << address;
    EXPECT_EQ(published.back(), (Publication{url, std::nullopt, QSize()})) << address;
  }
  EXPECT_EQ(served.requests(), 4);

  // Other schemes: published at once, never requested.
  for (const std::string& address : {"file://" + local.string(), std::string("ftp://127.0.0.1/cover.jpg")}) {
    const std::size_t before = published.size();
    url = change(address);
    EXPECT_EQ(published.size(), before + 1) << address;
  }
  EXPECT_EQ(served.requests(), 4);

  // A redirect to a local file is not followed: no picture.
  url = change(base + "/to-file");
  const std::size_t redirected = published.size();
  ASSERT_TRUE(waitFor([&] { return published.size() == redirected + 1; }));
  EXPECT_EQ(published.back(), (Publication{url, std::nullopt, QSize()}));

  // An endless body is abandoned near 32 MiB, and memory stays bounded.
  const std::size_t resident = residentBytes();
  url = change(base + "/endless");
  ASSERT_TRUE(waitFor([&] { return served.closed("/endless").has_value(); }, 30));
  const std::size_t sent = served.closed("/endless")->second;
  EXPECT_GE(sent, CoverArt::maxEncodedBytes);
  EXPECT_LT(sent, CoverArt::maxEncodedBytes + (32u << 20));
  ASSERT_TRUE(waitFor([&] { return published.back().track == url; }));
  EXPECT_FALSE(published.back().data);
  EXPECT_LT(residentBytes(), resident + (160u << 20));

  // A slow answer overtaken by a track change: its connection is closed at once.
  change(base + "/slow");
  ASSERT_TRUE(waitFor([&] { return served.requests("/slow") == 1; }));
  const double overtaken = monotonicNow();
  url = change(base + "/cover.jpg");
  ASSERT_TRUE(waitFor([&] { return served.closed("/slow").has_value(); }, 5));
  EXPECT_LT(served.closed("/slow")->first - overtaken, 1.0);
  ASSERT_TRUE(waitFor([&] { return published.back().track == url; }));
  EXPECT_EQ(published.back().data, cover);

  // The time limit, set to 1 s: no picture.
  std::vector<Publication> limited;
  auto quick = make(1, limited);
  url = change(base + "/slow");
  ASSERT_TRUE(waitFor([&] { return !limited.empty(); }, 5));
  EXPECT_EQ(limited.back(), (Publication{url, std::nullopt, QSize()}));

  server.kill();
  server.waitForFinished();
}

}  // namespace
}  // namespace ondrel
