#include "ondrel_radio/Radio/Output.h"

#include "Support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

using radio::Output;
using namespace std::chrono_literals;

namespace {

// A writer on a pipe that the test reads; it records the callbacks with the bytes that had left
// the writer at that moment (read by the test plus still in the pipe).
struct Rig {
    int pipeFds[2];
    Output* output; // the writer thread runs for the rest of the test program
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string read;

    Rig(double prebuffer, double most)
    {
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        output = new Output(pipeFds[1], prebuffer, most);
        output->onState = [this](bool playing, int64_t g) { note((playing ? "play" : "dry") + std::string("@") + std::to_string(g)); };
        output->onTitle = [this](const std::string& t, int64_t) { note("title " + t); };
    }
    void note(const std::string& what)
    {
        std::lock_guard guard(mutex); // before measuring, so no read is in flight
        int inPipe = 0;
        ::ioctl(pipeFds[0], FIONREAD, &inPipe);
        calls.push_back(what + " after " + std::to_string(read.size() + size_t(inPipe)));
    }
    void drain()
    {
        char buffer[65536];
        for (;;) {
            std::lock_guard guard(mutex); // held across the read, so note() never misses bytes in flight
            ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            read.append(buffer, size_t(n));
        }
    }
    // Drains the pipe until the condition on the calls holds.
    bool until(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit = 5s)
    {
        return radio::test::waitFor([&] {
            drain();
            std::lock_guard guard(mutex);
            return done(calls);
        }, limit);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard guard(mutex);
        return calls;
    }
};

Output::Sound sound(double seconds, float value = 0)
{
    size_t frames = size_t(seconds * Output::sampleRate + 0.5);
    std::vector<float> samples(frames * 2, value);
    Output::Sound bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

auto hasCalls(size_t n) { return [n](const std::vector<std::string>& c) { return c.size() >= n; }; }

} // namespace

TEST(Output, TitleIsReportedWhenTheSoundBeforeItHasBeenWritten)
{
    Rig rig(0.1, 60);
    for (int i = 0; i < 10; ++i)
        rig.output->push(sound(0.1), 0);
    rig.output->pushTitle("A - B", 0);
    rig.output->push(sound(0.1), 0);
    rig.output->start(); // after the pushes, so the writer cannot run dry in between
    ASSERT_TRUE(rig.until(hasCalls(3)));
    auto calls = rig.snapshot();
    EXPECT_EQ(calls[0], "play@0 after 0");
    EXPECT_EQ(calls[1], "title A - B after " + std::to_string(Output::second)); // exactly one second, not more
    ASSERT_TRUE(rig.until([](auto& c) { return c.size() >= 3 && c.back().starts_with("dry@0"); }));
    EXPECT_EQ(rig.snapshot().back(), "dry@0 after " + std::to_string(Output::second * 11 / 10));
}

TEST(Output, FillingHoldsTitlesBackAndRefillsAfterRunningDry)
{
    Rig rig(0.2, 60);
    rig.output->start();
    rig.output->pushTitle("early", 0);
    rig.output->push(sound(0.1), 0);
    std::this_thread::sleep_for(100ms); // nothing may happen while less than the prebuffer is queued
    EXPECT_TRUE(rig.snapshot().empty());
    rig.output->push(sound(0.1), 0);
    ASSERT_TRUE(rig.until(hasCalls(3)));
    EXPECT_EQ(rig.snapshot(), (std::vector<std::string>{"title early after 0", "play@0 after 0",
                                                         "dry@0 after " + std::to_string(Output::second / 5)}));
    // After running dry, the next sound waits for a full prebuffer again.
    rig.output->push(sound(0.1), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.snapshot().size(), 3u);
    rig.output->push(sound(0.1), 0);
    ASSERT_TRUE(rig.until(hasCalls(5)));
    EXPECT_EQ(rig.snapshot()[3], "play@0 after " + std::to_string(Output::second / 5));
}

TEST(Output, CapDropsTheOldestSoundAndKeepsTheLeadingTitle)
{
    Rig rig(1.0, 1.0);
    rig.output->pushTitle("head", 0);
    for (int i = 0; i < 12; ++i)
        rig.output->push(sound(0.1, float(i)), 0);
    EXPECT_EQ(rig.output->buffered(), Output::second);
    rig.output->start();
    ASSERT_TRUE(rig.until([](auto& c) { return !c.empty() && c.back().starts_with("dry"); }));
    EXPECT_EQ(rig.snapshot().front(), "title head after 0");
    ASSERT_EQ(rig.read.size(), size_t(Output::second));
    float first;
    std::memcpy(&first, rig.read.data(), 4);
    EXPECT_EQ(first, 2.0f); // pieces 0 and 1 were dropped
}

TEST(Output, AStopDropsQueuedAndStaleSound)
{
    Rig rig(0.1, 60);
    rig.output->push(sound(0.05, 1), 0);
    rig.output->pushTitle("old", 0);
    EXPECT_EQ(rig.output->clear(), 1);
    EXPECT_EQ(rig.output->buffered(), 0);
    rig.output->push(sound(0.1, 9), 0);   // stale
    rig.output->pushTitle("stale", 0);
    EXPECT_EQ(rig.output->buffered(), 0);
    rig.output->push(sound(0.1, 2), 1);
    rig.output->start();
    ASSERT_TRUE(rig.until(hasCalls(2)));
    EXPECT_EQ(rig.snapshot(), (std::vector<std::string>{"play@1 after 0", "dry@1 after " + std::to_string(Output::second / 10)}));
    float first;
    std::memcpy(&first, rig.read.data(), 4);
    EXPECT_EQ(first, 2.0f);
}

TEST(Output, ADescriptorThatIsNotOpenWritesToDevNull)
{
    int closed = ::open("/dev/null", O_RDONLY);
    ::close(closed);
    auto* output = new Output(closed, 0.01, 60);
    EXPECT_EQ(::fcntl(output->fd(), F_GETFD) >= 0, true);
    output->start();
    output->push(sound(0.1), 0);
    EXPECT_TRUE(radio::test::waitFor([&] { return output->buffered() == 0; }, 5s));
}
