// The album art's track changes on the virtual main queue: which of the three places gives the
// picture, the one-folder cache (the folder reads counted), the token that drops overtaken results,
// and what every publication holds when its observers run. Downloads go through a scripted fetcher.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "tests/OndrelApp/AlbumArt/AlbumArtTestSupport.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel {
namespace {

using testing::FakeActiveSource;
using testing::FakePluginSource;
using testing::jpeg;
using testing::Publication;
using testing::writeBytes;

// Answers downloads when the test says so; records what was asked and what was cancelled.
class ScriptedFetcher final : public ArtworkFetcher {
 public:
  struct Request {
    URL address;
    Done done;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Request>> requests;

  Cancel fetch(const URL& address, Done done) override {
    auto request = std::make_shared<Request>(Request{address, std::move(done)});
    requests.push_back(request);
    return [request] { request->cancelled = true; };
  }
  void answer(std::size_t index, std::optional<Answer> answer) {
    auto& request = *requests.at(index);
    if (!request.cancelled) request.done(std::move(answer));
  }
};

class AlbumArtTest : public ::testing::Test {
 protected:
  AlbumArtTest() {
    source.current = plugin;
    AlbumArt::Seams seams;
    seams.fetcher = fetcher;
    seams.coverData = [this](const TrackInfo& track) {
      if (!track.artwork()) ++folderReads;
      return CoverArt::data(track);
    };
    art = AlbumArt::make(source, seams);
    art->addObserver([this] { published.push_back(Publication::of(*art)); });
  }

  // A track of the "plugin" with the given location, embedded bytes and artwork address.
  static TrackInfo track(const URL& url, std::optional<std::string> artwork = std::nullopt,
                         std::optional<URL> address = std::nullopt) {
    return TrackInfo(url, "Track", std::nullopt, std::nullopt, 10, 44100, 2, 0, std::move(artwork), std::move(address));
  }
  URL local(const std::string& name) const { return URL::fileURL((folder / name).string()); }
  void change(std::optional<TrackInfo> next) {
    plugin->currentTrack = std::move(next);
    source.announce(PlayerEvent::trackChanged());
    queue.runUntilIdle();
  }

  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  FakeActiveSource source{player};
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  std::shared_ptr<AlbumArt> art;
  std::vector<Publication> published;
  int folderReads = 0;
  std::filesystem::path folder = testing::makeTempFolder("albumart");
  std::string red = jpeg(Qt::red, {40, 20});
  std::string blue = jpeg(Qt::blue, {30, 30});
};

TEST_F(AlbumArtTest, TrackChangesPickThePlaceAndTheFolderIsReadOncePerFolder) {
  writeBytes(folder / "album" / "cover.jpg", red);
  std::filesystem::create_directories(folder / "bare");

  // Two tracks of one folder without embedded art: one folder read.
  change(track(local("album/1.wav")));
  change(track(local("album/2.wav")));
  EXPECT_EQ(folderReads, 1);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].track, local("album/2.wav"));
  EXPECT_EQ(published[1].data, red);
  EXPECT_EQ(published[1].size, QSize(40, 20));

  // The same URL twice: no load, no callback.
  change(track(local("album/2.wav")));
  EXPECT_EQ(published.size(), 2u);

  // Embedded art beside a cover.jpg wins, and the folder cache stays as it was.
  change(track(local("album/3.wav"), blue));
  EXPECT_EQ(published.back().data, blue);
  EXPECT_EQ(published.back().size, QSize(30, 30));
  change(track(local("album/4.wav")));
  EXPECT_EQ(folderReads, 1) << "the cache still holds the album folder";
  EXPECT_EQ(published.back().data, red);

  // A folder without a cover is read once too, and its tracks have no picture.
  change(track(local("bare/1.wav")));
  change(track(local("bare/2.wav")));
  EXPECT_EQ(folderReads, 2);
  EXPECT_FALSE(published.back().data);
  EXPECT_TRUE(published.back().size.isEmpty());

  // Embedded bytes that are no picture: data present, no image.
  change(track(local("bare/3.wav"), std::string("no picture here")));
  EXPECT_EQ(published.back().data, "no picture here");
  EXPECT_TRUE(published.back().size.isEmpty());

  // A non-file track without an address: nothing, at once.
  change(track(*URL::parse("https://radio.example/stream")));
  EXPECT_EQ(published.back().track, URL::parse("https://radio.example/stream"));
  EXPECT_FALSE(published.back().data);

  // A stop: one empty publication; a second stop: nothing.
  const std::size_t before = published.size();
  change(std::nullopt);
  change(std::nullopt);
  ASSERT_EQ(published.size(), before + 1);
  EXPECT_FALSE(published.back().track);
  EXPECT_FALSE(published.back().data);
}

// Every publication has set all three fields when the first observer runs, and the observers run
// in the order they registered.
TEST_F(AlbumArtTest, ObserversRunInOrderAfterAllFieldsAreSet) {
  writeBytes(folder / "cover.jpg", red);
  std::vector<std::string> order;
  art->addObserver([&] { order.push_back("second"); });
  published.clear();
  art->addObserver([&] { order.push_back("third"); });
  change(track(local("1.wav")));
  change(std::nullopt);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].track, local("1.wav"));
  EXPECT_EQ(published[0].data, red);
  EXPECT_EQ(published[0].size, QSize(40, 20));
  EXPECT_EQ(published[1], Publication{});
  EXPECT_EQ(order, (std::vector<std::string>{"second", "third", "second", "third"}));
}

TEST_F(AlbumArtTest, AnAddressAloneDecidesAndAnOvertakenDownloadIsAbortedAndDropped) {
  writeBytes(folder / "cover.jpg", red);
  const URL address = *URL::parse("https://covers.example/a.jpg");

  // A local file with embedded art and a folder cover, whose address fails: no picture at all.
  change(track(local("1.wav"), blue, address));
  ASSERT_EQ(fetcher->requests.size(), 1u);
  EXPECT_TRUE(published.empty()) << "nothing before the answer";
  fetcher->answer(0, ArtworkFetcher::Answer{404, "gone"});
  queue.runUntilIdle();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].track, local("1.wav"));
  EXPECT_FALSE(published[0].data);
  EXPECT_EQ(folderReads, 0);

  // 200 with a picture: the body is the data. A body that is no picture: both none.
  change(track(local("2.wav"), std::nullopt, address));
  fetcher->answer(1, ArtworkFetcher::Answer{200, red});
  queue.runUntilIdle();
  EXPECT_EQ(published.back().data, red);
  EXPECT_EQ(published.back().size, QSize(40, 20));
  change(track(local("3.wav"), std::nullopt, address));
  fetcher->answer(2, ArtworkFetcher::Answer{200, "text"});
  queue.runUntilIdle();
  EXPECT_FALSE(published.back().data);
  EXPECT_TRUE(published.back().size.isEmpty());

  // Schemes other than http and https: no request, published at once; capitals are fetched.
  int n = 0;
  for (const char* other : {"file:///etc/passwd", "ftp://covers.example/a.jpg"}) {
    const std::size_t asked = fetcher->requests.size(), before = published.size();
    change(track(*URL::parse("plugin://x/" + std::to_string(++n)), std::nullopt, URL::parse(other)));
    EXPECT_EQ(fetcher->requests.size(), asked) << other;
    EXPECT_EQ(published.size(), before + 1) << other;
  }
  change(track(local("4.wav"), std::nullopt, URL::parse("HTTP://127.0.0.1:9/a.jpg")));
  EXPECT_EQ(fetcher->requests.size(), 4u);

  // A track change while the download runs: the download is cancelled, and an answer that still
  // arrives is dropped by the token; the newer track's picture stays.
  change(track(local("5.wav"), blue));
  EXPECT_TRUE(fetcher->requests[3]->cancelled);
  fetcher->requests[3]->done(ArtworkFetcher::Answer{200, red});
  queue.runUntilIdle();
  EXPECT_EQ(published.back().track, local("5.wav"));
  EXPECT_EQ(published.back().data, blue);
}

// The local player's own track when no plugin is the source.
TEST_F(AlbumArtTest, FollowsTheLocalPlayerWhenNoPluginPlays) {
  source.current = nullptr;
  writeBytes(folder / "cover.jpg", red);
  const auto wav = folder / "local.wav";
  testing::writeWav(wav, testing::sine(440, 0.2, 4410, 44100, 2), 44100, 2);
  testing::run(queue, player->load(URL::fileURL(wav.string())));
  queue.runUntilIdle();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().track, URL::fileURL(wav.string()));
  EXPECT_EQ(published.back().data, red);
}

}  // namespace
}  // namespace ondrel
