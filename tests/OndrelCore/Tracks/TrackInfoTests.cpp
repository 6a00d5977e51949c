/*
 * Checks what is read from audio files: duration, texts, artwork, bit rate, and the errors for
 * files that must not open. Expected values come from committed fixtures and from silent WAVs
 * built here, whose length and bit rate are known exactly. Full reads, listing rows and the
 * player's open are compared with each other, since they have to agree on title and duration. The
 * refusal test sets up a local listener first, so that a connection made while opening a file
 * would be noticed at the end.
 */
#include "OndrelCore/Tracks/AudioFileProperties.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFile.h"

#include "OndrelCore/Tracks/TrackFixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondrel {
namespace {

using audio::AudioFile;
using audio::AudioFileError;
using testing::fileBytes;
using testing::ScratchFolder;
using testing::trackFixture;
using testing::trackFixturePath;
using testing::writeFile;

// A 16-bit mono PCM WAV of `frames` silent frames at 44.1 kHz.
std::string silentWAV(std::uint32_t frames) {
  // RIFF numbers are little-endian, so the low byte goes first; writing the bytes one by one makes
  // this independent of the host.
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // One channel of 16 bits makes two bytes per frame.
  const std::uint32_t dataSize = frames * 2;
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // samples: 441 frames give 882 data bytes and a size of 918. The format fields are PCM, one
  // channel, 44100 frames and 88200 bytes a second, 2 bytes a frame, 16 bits.
  std::string wav = "RIFF" + le32(36 + dataSize) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(44100) +
                    le32(88200) + le16(2) + le16(16) + "data" + le32(dataSize);
  wav.append(dataSize, '\0');
  return wav;
}

TEST(TrackInfoRead, ExactDurationsWithEncoderDelayRemoved) {
  ScratchFolder folder;
  // 441000 frames at 44100 a second are exactly 10 seconds.
  writeFile(folder.file("ten.wav"), silentWAV(441000));
  const std::vector<URL> files = {URL::fileURL(folder.file("ten.wav")), trackFixture("vorbis-10s.flac"),
                                  trackFixture("lame-10s.mp3"), trackFixture("aac-10s.m4a")};
  for (const URL& url : files) {
    SCOPED_TRACE(url.path());
    const TrackInfo info = TrackInfo::read(url);
    // Compared without tolerance: a single frame of encoder delay or padding left in the count
    // would fail here.
    EXPECT_EQ(info.duration(), 10.0);
    EXPECT_EQ(info.sampleRate(), 44100.0);
    EXPECT_EQ(info.channels(), 1);
    // The listing has its own entry point and must reach the same duration.
    EXPECT_EQ(TrackInfo::readListing(url).duration, 10.0);
  }
}

TEST(TrackInfoRead, TextsArtworkAndListing) {
  const URL url = trackFixture("mutagen.mp3");
  const TrackInfo info = TrackInfo::read(url);
  EXPECT_EQ(info.title(), "Mutagen Song");
  EXPECT_EQ(info.artist(), "Band");  // the album artist stands in for the missing artist
  EXPECT_EQ(info.album(), std::nullopt);
  EXPECT_EQ(info.displayTitle(), "Band - Mutagen Song");
  // The embedded picture comes back byte for byte, not re-encoded.
  EXPECT_EQ(info.artwork(), fileBytes(trackFixturePath("cover16.png")));
  EXPECT_EQ(info.artworkURL(), std::nullopt);
  EXPECT_EQ(TrackInfo::readListing(url).title, "Band - Mutagen Song");

  const TrackInfo full = TrackInfo::read(trackFixture("ffmpeg-id3v23.mp3"));
  EXPECT_EQ(full.displayTitle(), "A - T");
  EXPECT_EQ(full.album(), "L");
  // The container's dictionary fills the texts of a WAV without tag items.
  EXPECT_EQ(TrackInfo::read(trackFixture("info.wav")).displayTitle(), "Info Artist - Info Title");
}

// FFmpeg opens each file once per read, counted on this thread: the listing of a WAV whose texts
// live only in the container's dictionary (the tag fallback wants the container's properties), of
// an untagged file, of a tagged MP3 (measured by walking its packets); and the player's open, which
// also yields the track information.
TEST(TrackInfoRead, EachReadOpensTheFileOnce) {
  ScratchFolder folder;
  // 441 frames, 10 ms of silence, and no tags: the row has to come from the file name.
  writeFile(folder.file("07 - Song.wav"), silentWAV(441));
  struct Case {
    URL url;
    const char* row;
  };
  const Case cases[] = {{trackFixture("info.wav"), "Info Artist - Info Title"},
                        {URL::fileURL(folder.file("07 - Song.wav")), "07 - Song"},
                        {trackFixture("mutagen.mp3"), "Band - Mutagen Song"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.path());
    // The counter keeps running, so just the difference across one call counts; being per thread,
    // it ignores files opened elsewhere at the same time.
    std::uint64_t before = AudioFile::opensOnThisThread();
    EXPECT_EQ(TrackInfo::readListing(c.url).title, c.row);
    EXPECT_EQ(AudioFile::opensOnThisThread() - before, 1u);
    before = AudioFile::opensOnThisThread();
    const TrackInfo::Opened opened = TrackInfo::open(c.url);
    EXPECT_EQ(AudioFile::opensOnThisThread() - before, 1u);
    EXPECT_EQ(opened.info.displayTitle(), c.row);
    // Frames divided by the sample rate of the returned file must equal the reported duration
    // exactly, so the player and the listing show the same length.
    EXPECT_EQ(double(opened.file->length()) / opened.file->processingFormat().sampleRate, opened.info.duration());
  }
}

TEST(TrackInfoRead, TitleFromFileNameWithoutTags) {
  ScratchFolder folder;
  writeFile(folder.file("07 - Song.wav"), silentWAV(441));
  const URL url = URL::fileURL(folder.file("07 - Song.wav"));
  const TrackInfo info = TrackInfo::read(url);
  EXPECT_EQ(info.title(), "07 - Song");
  EXPECT_EQ(info.artist(), std::nullopt);
  EXPECT_EQ(info.displayTitle(), "07 - Song");
  // 705.6 kbit/s is rounded to 706, not cut to 705.
  EXPECT_EQ(info.bitrate(), 706);  // 705,600 bit/s reported by the stream
  EXPECT_EQ(info.artwork(), std::nullopt);
}

TEST(TrackInfoRead, DisplayTitleTestsOnlyPresence) {
  const TrackInfo empty(URL::fileURL("/a.mp3"), "T", std::string(), std::nullopt, 1, 44100, 2, 0, std::nullopt,
                        std::nullopt);
  // The artist here is an empty string, not a missing one, so the separator stays; a missing
  // artist would give just "T".
  EXPECT_EQ(empty.displayTitle(), " - T");
}

TEST(TrackInfoBitrate, ReportedElseFileSize) {
  ScratchFolder folder;
  const std::string big = folder.file("big.mp3");
  { std::ofstream(big, std::ios::binary); }
  // Sets the size without writing any data; the fallback needs nothing but the length of the file.
  ASSERT_EQ(::truncate(big.c_str(), 4'000'000), 0);
  const URL url = URL::fileURL(big);
  EXPECT_EQ(TrackInfo::averageBitrate(320'000, url, 200), 320);
  // 128.5 is rounded up to 129.
  EXPECT_EQ(TrackInfo::averageBitrate(128'500, url, 200), 129);
  // A reported rate of 0 is treated like no report. The fallback is 4,000,000 bytes * 8 / 200 s =
  // 160,000 bit/s, which gives 160.
  EXPECT_EQ(TrackInfo::averageBitrate(0, url, 200), 160);
  EXPECT_EQ(TrackInfo::averageBitrate(std::nullopt, url, 200), 160);
  // With no duration there is nothing to divide by, and with no file in the next line there is no
  // size; both give 0 instead of an error.
  EXPECT_EQ(TrackInfo::averageBitrate(std::nullopt, url, 0), 0);
  EXPECT_EQ(TrackInfo::averageBitrate(std::nullopt, URL::fileURL(folder.file("none.mp3")), 200), 0);
  // FLAC reports no stream bit rate: the container's figure is used.
  EXPECT_GT(TrackInfo::read(trackFixture("vorbis-10s.flac")).bitrate(), 0);
}

TEST(TrackInfoRead, TextFileNamedMP3FailsWithFileAndReason) {
  const URL url = trackFixture("text.mp3");
  try {
    (void)TrackInfo::read(url);
    // FAIL records the failure and returns; it is reached when the read above did not throw.
    FAIL() << "no error";
  } catch (const AudioFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(url.path()), std::string::npos) << text;
    EXPECT_FALSE(error.reason().empty());
    EXPECT_NE(text.find(error.reason()), std::string::npos) << text;
  }
  // The listing must throw as well, not fall back to a row made from the file name.
  EXPECT_THROW((void)TrackInfo::readListing(url), AudioFileError);
  EXPECT_THROW((void)TrackInfo::read(trackFixture("missing.mp3")), AudioFileError);
}

TEST(TrackInfoRead, OpensOnlyRegularFilesWithAudioDemuxers) {
  ScratchFolder folder;
  // A loopback listener that a network address inside a ".mp3" would reach.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one; getsockname then reads it back for
  // the address written into the files.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string target = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.mp3";
  // The same address in three forms: as bare text, in a plain M3U list and in an HLS playlist,
  // which a demuxer could follow to the network.
  writeFile(folder.file("address.mp3"), target + "\n");
  writeFile(folder.file("list.mp3"), "#EXTM3U\n#EXTINF:10,\n" + target + "\n");
  writeFile(folder.file("hls.mp3"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + target +
                                        "\n#EXT-X-ENDLIST\n");
  // Opening a FIFO for reading normally waits for a writer, and there is none, so the open has to
  // refuse it without waiting.
  ASSERT_EQ(::mkfifo(folder.file("fifo.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.file("folder.mp3").c_str(), 0700), 0);

  for (const char* name : {"address.mp3", "list.mp3", "hls.mp3", "fifo.mp3", "folder.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)AudioFile::open(folder.file(name)), AudioFileError);
  }
  EXPECT_THROW((void)AudioFile::open(trackFixturePath("playlist.mp3")), AudioFileError);
  // A network URL passed directly is refused too, with the same error type as a bad file.
  EXPECT_THROW((void)TrackInfo::read(URL::parse("http://127.0.0.1:1/a.mp3").value()), AudioFileError);
  // The system completes connections and queues them before accept is called, so one made at any
  // time during the opens above would still be found here.
  const int accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "FFmpeg connected to the address";
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
}

TEST(AudioFileProperties, BitRateAndContainerDictionary) {
  const auto properties = AudioFileProperties::read(trackFixture("info.wav")).value();
  EXPECT_EQ(properties.bitRate, 705'600u);
  ASSERT_TRUE(properties.info);
  EXPECT_EQ(properties.info->at("title"), "Info Title");
  // FLAC's Vorbis comment names reach the dictionary in lower case.
  EXPECT_EQ(AudioFileProperties::read(trackFixture("vorbis-lower.flac"))->info->at("title"), "Lower");
  // Unreadable audio gives nullopt here, where TrackInfo::read throws for the same file.
  EXPECT_EQ(AudioFileProperties::read(trackFixture("text.mp3")), std::nullopt);
}

}  // namespace
}  // namespace ondrel
