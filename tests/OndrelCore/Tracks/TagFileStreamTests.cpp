/*
 * Holds TagFileStream to the behaviour of TagLib's own file stream and checks that reading through
 * it does not look like writing. The comparison runs one list of seeks and reads on both streams,
 * first chosen steps and then random ones, and both keep their position from step to step. A
 * missing file must leave a stream that is not open and reads nothing. The last test watches a
 * folder with inotify while tags and lyrics are read, then sorts the close events into written and
 * merely read.
 */
#include "OndrelCore/Tracks/TagFileStream.h"

#include "OndrelCore/Tracks/MetadataItem.h"
#include "OndrelCore/Tracks/TrackFixtures.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <taglib/tfilestream.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ondrel {
namespace {

using testing::ScratchFolder;
using testing::trackFixturePath;
using testing::writeFile;
using Position = TagLib::IOStream::Position;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0 and byte 256 is 1,
  // where i * 131 alone would give 0 for both. A read from an offset wrong by 256 therefore shows
  // up.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// A read starts wherever the step before left the stream, so its "from" is ignored.
struct Step {
  bool isSeek;
  long offset;  // seek: the offset; read: the length
  Position from;
};

// Runs the steps on this stream and on TagLib's own read-only stream over the same file, and
// compares every read's bytes and the position after every step.
void expectSameAsTagLib(const std::string& path, const std::vector<Step>& steps) {
  TagFileStream ours(path);
  // The second argument opens TagLib's stream read-only.
  TagLib::FileStream theirs(path.c_str(), true);
  ASSERT_TRUE(ours.isOpen());
  ASSERT_TRUE(theirs.isOpen());
  EXPECT_EQ(ours.length(), theirs.length());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.isSeek) {
      ours.seek(step.offset, step.from);
      theirs.seek(step.offset, step.from);
    } else {
      const TagLib::ByteVector a = ours.readBlock(static_cast<unsigned long>(step.offset));
      const TagLib::ByteVector b = theirs.readBlock(static_cast<unsigned long>(step.offset));
      // Sizes are compared first, so a read cut short at the end of the file is reported with its
      // position.
      ASSERT_EQ(a.size(), b.size()) << "step " << i << ": read of " << step.offset << " at " << theirs.tell();
      ASSERT_TRUE(a == b) << "step " << i << ": read of " << step.offset;
    }
    // Checked after seeks too, so both streams must also agree on where a seek before the start or
    // past the end leaves them. Stopping here keeps one difference from spoiling the steps after
    // it.
    ASSERT_EQ(ours.tell(), theirs.tell()) << "step " << i;
  }
}

TEST(TagFileStreamTest, ReadsAndPositionsMatchTagLibsOwnStream) {
  ScratchFolder folder;
  const long window = TagFileStream::windowSize;
  // An empty file, one shorter than a 1024-byte read, one that ends 17 bytes past a multiple of
  // 4096, and a longer one.
  for (const std::size_t size : {std::size_t{0}, std::size_t{300}, std::size_t{5 * 4096 + 17},
                                 std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    const std::string path = folder.file("data-" + std::to_string(size));
    writeFile(path, patterned(size));
    const long end = static_cast<long>(size);
    // The tag reader's patterns: a header, the tag after it, a look at the end, steps backwards,
    // reads across the window's edge and past the end, a length beyond the file, bad seeks.
    const std::vector<Step> fixed = {
        {false, 10, Position::Beginning},         {false, 1024, Position::Beginning},
        {true, -128, Position::End},              {false, 128, Position::Beginning},
        {true, -1024, Position::Current},         {false, 1024, Position::Beginning},
        {true, window - 5, Position::Beginning},  {false, 10, Position::Beginning},
        {true, 4095, Position::Beginning},        {false, window, Position::Beginning},
        {true, 0, Position::Beginning},           {false, window + 1, Position::Beginning},
        {true, end - 3, Position::Beginning},     {false, 1024, Position::Beginning},
        {false, 1024, Position::Beginning},       {true, 10, Position::End},
        {false, 4, Position::Beginning},          {true, 0, Position::Beginning},
        {false, 5'000'000, Position::Beginning},  {true, -5, Position::Beginning},
        {true, -1, Position::Current},            {false, 0, Position::Beginning},
        {true, 7, Position::Beginning},           {false, static_cast<long>(size) + 900, Position::Beginning},
    };
    expectSameAsTagLib(path, fixed);

    // The seed depends on the size alone, so a failing sequence comes back on the next run.
    std::mt19937 random(static_cast<unsigned>(size) + 7);
    std::vector<Step> steps;
    for (int i = 0; i < 3000; ++i) {
      // Three picks in eight are seeks, and the pick itself becomes the origin, which relies on
      // TagLib's Position values being 0, 1 and 2.
      const unsigned pick = random() % 8;
      if (pick < 3) {
        const auto from = static_cast<Position>(pick);
        // From the beginning the offset runs from -100 to size + 1899, from elsewhere from -1000
        // to size + 999, so some seeks aim before the start and some past the end.
        steps.push_back({true, static_cast<long>(random() % (size + 2000)) - (from == Position::Beginning ? 100 : 1000),
                         from});
      } else {
        // Lengths from one byte to three windows, to cover reads inside a window, across its edge
        // and larger than it.
        const long lengths[] = {1, 4, 10, 128, 1024, 3000, window, 3 * window};
        steps.push_back({false, lengths[random() % 8], Position::Beginning});
      }
    }
    expectSameAsTagLib(path, steps);
  }
}

TEST(TagFileStreamTest, AMissingFileIsNotOpenAndReadsNothing) {
  TagFileStream stream("/nonexistent/ondrel/file.mp3");
  EXPECT_FALSE(stream.isOpen());
  EXPECT_TRUE(stream.readBlock(10).isEmpty());
  EXPECT_EQ(stream.length(), 0);
  EXPECT_FALSE(readFileMetadata("/nonexistent/ondrel/file.mp3", false, true));
}

// The library's folder watcher answers a file closed after writing with a rescan; reading tags or
// lyrics of the files in the library folder must not look like a write.
TEST(TagFileStreamTest, ReadingTagsAndLyricsReportsNoWriteToAWatcher) {
  ScratchFolder folder;
  const std::vector<std::string> names = {"ffmpeg-id3v24.mp3", "vorbis-lower.flac", "aac-10s.m4a", "mutagen-id3.wav",
                                          "tags.aiff"};
  // The copies are made before the watch is added; otherwise their own closes after writing would
  // be reported below.
  for (const std::string& name : names) std::filesystem::copy_file(trackFixturePath(name), folder.file(name));
  // Non-blocking, so reading an empty queue returns at once instead of hanging the test.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);

  for (const std::string& name : names) {
    EXPECT_TRUE(readFileMetadata(folder.file(name), true, true)) << name;
    (void)readEmbeddedLyrics(folder.file(name));
  }

  // A set, because reading tags and then lyrics may close the same file more than once.
  std::set<std::string> closedAfterReading;
  std::vector<std::string> written;
  // The bytes are read as inotify_event structs below, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    // 200 ms without a new event counts as the end of the queue.
    if (::poll(&ready, 1, 200) <= 0) break;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_CLOSE_WRITE) written.emplace_back(event->len ? event->name : "");
      if (event->mask & IN_CLOSE_NOWRITE) closedAfterReading.insert(event->len ? event->name : "");
      // Events vary in size: a fixed header is followed by len bytes of padded name, and the next
      // header starts right after them.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  // An empty list proves something just together with the check below, which shows that the
  // watcher did see the files being closed.
  EXPECT_TRUE(written.empty()) << "closed after writing: " << ::testing::PrintToString(written);
  // Every file was seen closed (identical events in a row reach the watcher as one).
  EXPECT_EQ(closedAfterReading, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace ondrel
