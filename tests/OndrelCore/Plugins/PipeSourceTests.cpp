#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <signal.h>

#include <memory>
#include <thread>
#include <vector>

#include "OndrelCore/Plugins/PipeSource.h"
#include "PluginTestSupport.h"
#include "support/FakePlugin.h"

namespace ondrel {
namespace {

using testing::counterSample;
using testing::waitFor;

TEST(StreamRing, SizesFollowTheRate) {
  const std::vector<std::tuple<double, std::int64_t, std::int64_t>> cases = {
      {8000, 8192, 320},    {22050, 8192, 882},    {44100, 8820, 1764},
      {48000, 9600, 1920},  {96000, 19200, 3840},  {192000, 38400, 7680},
  };
  for (auto [rate, capacity, prime] : cases) {
    StreamRing ring(rate);
    EXPECT_EQ(ring.capacity, capacity) << rate;
    EXPECT_EQ(ring.prime, prime) << rate;
  }
}

// A render cycle through the callback: true when it gave sound.
struct Puller {
  explicit Puller(const PipeSource& source) : render(source.makeRenderBlock()) {}
  bool pull(std::int64_t frames) {
    left.assign(static_cast<std::size_t>(frames), 1.0f);
    right.assign(static_cast<std::size_t>(frames), 1.0f);
    float* channels[2] = {left.data(), right.data()};
    bool silence = false;
    EXPECT_EQ(render(silence, audio::RenderTiming{}, frames, channels), 0);
    if (silence) {
      for (std::size_t i = 0; i < left.size(); ++i) EXPECT_TRUE(left[i] == 0 && right[i] == 0);
    }
    return !silence;
  }
  audio::AudioEngine::SourceRender render;
  std::vector<float> left, right;
};

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = FileHandle(ends[0]);
    write = FileHandle(ends[1]);
  }
  // False once the reading end is gone.
  bool put(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size) {
      ssize_t n = ::write(write.fd(), p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Bytes written and not yet read by the other end.
  int unread() const {
    int bytes = -1;
    EXPECT_EQ(::ioctl(write.fd(), FIONREAD, &bytes), 0);
    return bytes;
  }
  // Frames [from, from + count) of the counter stream with `channels` samples a frame.
  void counter(std::int64_t from, std::int64_t count, int channels) {
    std::vector<float> samples;
    for (std::int64_t i = from * channels; i < (from + count) * channels; ++i) samples.push_back(counterSample(i));
    put(samples.data(), samples.size() * sizeof(float));
  }
  // Writes the counter stream on a thread of its own (SIGPIPE blocked there) until it is done or
  // the reading end is gone.
  std::thread counterThread(std::int64_t count, int channels) {
    return std::thread([this, count, channels] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
      counter(0, count, channels);
    });
  }
  FileHandle read, write;
};

TEST(PipeSource, PrimesThenPlaysTheStreamBitForBit) {
  Pipe pipe;
  PipeSource source(std::move(pipe.read), 44100, 2);
  source.start();
  Puller puller(source);
  pipe.counter(0, 2275, 2);
  ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 2275; }));
  EXPECT_FALSE(puller.pull(512));  // 512 + 1764 = 2276 needed
  pipe.counter(2275, 1, 2);
  ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 2276; }));
  std::int64_t frame = 0;
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(puller.pull(512));
    for (std::size_t i = 0; i < 512; ++i, ++frame) {
      ASSERT_EQ(puller.left[i], counterSample(frame * 2));
      ASSERT_EQ(puller.right[i], counterSample(frame * 2 + 1));
    }
  }
  // 2276 - 2048 = 228 left: an underrun, then silence until 512 + 1764 are buffered again.
  EXPECT_FALSE(puller.pull(512));
  pipe.counter(2276, 2000, 2);
  ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 2228; }));
  EXPECT_FALSE(puller.pull(512));
  pipe.counter(4276, 48, 2);
  ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 2276; }));
  ASSERT_TRUE(puller.pull(512));
  EXPECT_EQ(puller.left[0], counterSample(frame * 2));
  // stop(): silence at once although frames are buffered.
  source.stop();
  EXPECT_FALSE(puller.pull(512));
  EXPECT_EQ(source.ring()->buffered(), 0);
}

TEST(PipeSource, PartialFramesAndMono) {
  {
    Pipe pipe;
    PipeSource source(std::move(pipe.read), 8000, 2);
    source.start();
    float frame[2] = {0.25f, -0.75f};
    pipe.put(frame, 6);
    // The reader took the 6 bytes, and no frame came of them.
    ASSERT_TRUE(waitFor([&] { return pipe.unread() == 0; }));
    EXPECT_EQ(source.ring()->buffered(), 0);
    pipe.put(reinterpret_cast<char*>(frame) + 6, 2);
    ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 1; }));
    source.stop();
  }
  for (int channels : {0, 1, 3}) {
    Pipe pipe;
    PipeSource source(std::move(pipe.read), 8000, channels);
    EXPECT_EQ(source.channels(), channels == 3 ? 2 : 1);
    EXPECT_EQ(source.format().channels, 2);
    source.start();
    Puller puller(source);
    int c = source.channels();
    pipe.counter(0, 832, c);
    ASSERT_TRUE(waitFor([&] { return source.ring()->buffered() == 832; }));
    ASSERT_TRUE(puller.pull(512));
    for (std::size_t i = 0; i < 512; ++i) {
      ASSERT_EQ(puller.left[i], counterSample(static_cast<std::int64_t>(i) * c));
      ASSERT_EQ(puller.right[i], counterSample(static_cast<std::int64_t>(i) * c + c - 1));
    }
    source.stop();
  }
}

TEST(PipeSource, LargestPullsAndBackPressure) {
  for (double rate : {8000.0, 44100.0}) {
    Pipe pipe;
    auto source = std::make_unique<PipeSource>(std::move(pipe.read), rate, 2);
    source->start();
    Puller puller(*source);
    auto ring = source->ring();
    std::int64_t want = 4096 + ring->prime;
    // The ring takes no more than its capacity; the rest waits in the pipe.
    std::thread writer = pipe.counterThread(30000, 2);
    std::int64_t frame = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
      ASSERT_TRUE(waitFor([&] { return ring->buffered() >= ring->capacity - PipeSource::kReadFrames; }));
      EXPECT_LE(ring->buffered(), ring->capacity);
      ASSERT_TRUE(puller.pull(4096)) << rate;
      for (std::size_t i = 0; i < 4096; ++i, ++frame) ASSERT_EQ(puller.left[i], counterSample(frame * 2));
    }
    EXPECT_GE(ring->capacity, want);
    source->stop();
    source.reset();  // the reading end closes once the reading thread has seen the stop
    writer.join();
  }
  // A pull above capacity - prime is never served.
  Pipe pipe;
  auto source = std::make_unique<PipeSource>(std::move(pipe.read), 44100, 2);
  source->start();
  Puller puller(*source);
  auto ring = source->ring();
  std::thread writer = pipe.counterThread(30000, 2);
  ASSERT_TRUE(waitFor([&] { return ring->buffered() > ring->capacity - PipeSource::kReadFrames; }));
  EXPECT_FALSE(puller.pull(7057));
  EXPECT_TRUE(puller.pull(7056 - ring->prime));
  source->stop();
  source.reset();
  writer.join();
}

}  // namespace
}  // namespace ondrel
