/*
 * Checks AudioFile on a ten-second 440 Hz stereo tone that the suite writes as WAV and has
 * converted to FLAC and MP3. The tests open these shared files for length, format and samples, and
 * decode them through testing::decodeAll, where a fresh reader starts at the wanted frame. Lengths
 * count frames, while decoded vectors hold interleaved samples, two for each frame.
 */
#include "Platform/Audio/AudioFile.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/FFmpegLibrary.h"
#include "tests/Platform/Audio/AudioTestFiles.h"

namespace ondrel::audio {
namespace {

namespace fs = std::filesystem;

// Reads a whole file from `start` in blocks of `block` frames; returns interleaved samples.

class AudioFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = testing::makeTempFolder("audiofile");
    testing::writeWav(dir / "tone.wav", testing::sine(440, 0.5, 441000, 44100, 2), 44100, 2);
    ASSERT_TRUE(testing::ffmpegConvert(dir / "tone.wav", dir / "tone.flac"));
    ASSERT_TRUE(testing::ffmpegConvert(dir / "tone.wav", dir / "tone.mp3", "-c:a libmp3lame -b:a 128k"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static inline fs::path dir;
};

// Whether a library whose file name contains `name` is mapped into this process.
bool mapped(const char* name) {
  // dl_iterate_phdr stops at the first callback that returns nonzero and hands that value back, so
  // 0 means no loaded object matched. The callback takes a plain void*, hence the const_cast; the
  // name is only read.
  return ::dl_iterate_phdr([](dl_phdr_info* info, std::size_t, void* wanted) {
           return info->dlpi_name && std::strstr(info->dlpi_name, static_cast<const char*>(wanted)) ? 1 : 0;
         },
         const_cast<char*>(name)) != 0;
}

// FFmpeg is not linked: its libraries come with the first file opened (each test runs in a
// process of its own under ctest, so there this is the first), and stay.
TEST_F(AudioFileTest, FFmpegLoadsWithTheFirstFile) {
  if (!FFmpegLibrary::isLoaded()) {
    for (const char* library : {"libavformat.so", "libavcodec.so", "libswresample.so"})
      EXPECT_FALSE(mapped(library)) << library << " loaded before any file was opened";
  }
  // The test keeps no hold on the opened file past this statement, so the checks below look at the
  // libraries after its use.
  EXPECT_EQ(AudioFile::open((dir / "tone.mp3").string())->length(), 441000);
  EXPECT_TRUE(FFmpegLibrary::isLoaded());
  for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswresample.so"})
    EXPECT_TRUE(mapped(library)) << library;
}

TEST_F(AudioFileTest, LengthsAreExactAcrossContainers) {
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"}) {
    auto file = AudioFile::open((dir / name).string());
    EXPECT_EQ(file->length(), 441000) << name;
    EXPECT_EQ(file->processingFormat(), (AudioFormat{44100, 2})) << name;
    EXPECT_EQ(testing::decodeAll(file->path()).size(), 441000u * 2) << name;
  }
}

TEST_F(AudioFileTest, SeekLandsOnTheExactFrame) {
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"}) {
    auto file = AudioFile::open((dir / name).string());
    const auto whole = testing::decodeAll(file->path());
    // An MP3 frame at this rate holds 1152 samples per channel, so 1151 and 1152 sit around that
    // size. 440999 leaves one frame, and 441000 is the end, where the tail must be empty.
    for (std::int64_t start : {1, 1151, 1152, 100000, 333333, 440999, 441000}) {
      const auto tail = testing::decodeAll(file->path(), start, 777);
      // Stops here on a wrong size, because std::equal below would otherwise run past the end of
      // whole. From 440999 the sum is 882000 - 881998 = 2 samples.
      ASSERT_EQ(tail.size(), whole.size() - std::size_t(start) * 2) << name << " from " << start;
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + start * 2)) << name << " from " << start;
    }
  }
}

TEST_F(AudioFileTest, WavMatchesTheWrittenSamples) {
  auto file = AudioFile::open((dir / "tone.wav").string());
  const auto decoded = testing::decodeAll(file->path());
  const auto source = testing::sine(440, 0.5, 441000, 44100, 2);
  // The odd stride makes the checked samples alternate between left and right. Rounding to 16 bits
  // costs up to half a step of 1/32767; dividing by 32768 on decoding would cost about another
  // half at this amplitude of 0.5.
  for (std::size_t i = 0; i < source.size(); i += 997)
    EXPECT_NEAR(decoded[i], source[i], 1.0 / 32767) << i;
}

TEST_F(AudioFileTest, RefusesWhatIsNotALocalAudioFile) {
  std::ofstream(dir / "text.mp3") << "this is not audio\n";
  // Both lists name the real tone.wav, so a reader that followed them would find audio to open.
  std::ofstream(dir / "list.mp3") << "#EXTM3U\n" << (dir / "tone.wav").string() << "\n";
  std::ofstream(dir / "link.mp3") << "ffconcat version 1.0\nfile 'tone.wav'\n";
  for (const char* name : {"text.mp3", "list.mp3", "link.mp3", "missing.mp3"}) {
    // Caught by hand rather than with EXPECT_THROW, because the message must also name the refused
    // file.
    try {
      AudioFile::open((dir / name).string());
      ADD_FAILURE() << name << " opened";
    } catch (const AudioFileError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(AudioFile::open(dir.string()), AudioFileError);  // a folder
}

}  // namespace
}  // namespace ondrel::audio
