// The Spotify plugin's own parts, in process: command lines read from a pipe, event lines, the
// data folder of the arguments, the track record and the sound written to the audio pipe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "ondrel_spotify/src/main/Args.h"
#include "ondrel_spotify/src/main/Command.h"
#include "ondrel_spotify/src/main/PipeSink.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "ondrel_spotify/src/main/Process.h"
#include "ondrel_spotify/src/main/TrackRecord.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/playback/src/convert/Converter.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/TargetLog.h"

namespace ondrel_spotify {
namespace plugin_parts_tests {

using namespace command;

// Overlapping hits count too, because the search resumes one character after the last hit: "aa" is
// found twice in "aaa".
int count_in(const std::string& text, std::string_view needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Everything that can be read from `fd` until its writing end closes.
std::string drain(int fd) {
    // The result is complete only when every copy of the writing end is closed; while one stays
    // open, read blocks and this does not return.
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before a byte arrives; that is not the end of the data,
        // so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the data. Another error also ends the loop and returns what was
        // gathered so far.
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The commands and warnings that the reader makes of `input` written to a pipe.
struct ReadResult {
    std::vector<Command> commands;
    std::string log;
};
// The input is written by a second thread because a pipe holds a limited number of bytes: a long
// line written before the reading starts would block for good. If the reader stops early, the rest
// of the input must fit in the pipe, since its reading end is closed only after the writer has
// been joined.
ReadResult read_all(const std::string& input) {
    // Capturing starts before the reader runs, so its warnings land in this log and not in that of
    // an earlier call.
    orvex::test::TargetLog log({"ondrel_spotify"});
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            // A write to a pipe may take fewer bytes than offered, so the loop goes on from the
            // count already written.
            const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    // The commands wait in the channel until the reader has returned; try_recv then collects them
    // in order without blocking.
    auto [tx, rx] = orvex::core::make_channel<Command>();
    read_command_lines(fds[0], tx);
    writer.join();
    ::close(fds[0]);
    ReadResult out;
    while (auto c = rx.try_recv()) out.commands.push_back(std::move(*c));
    out.log = log.text();
    return out;
}

TEST(SpotifyCommandLines, EachLineReadOrSkippedNamingTheRule) {
    // An absent command means that the line must be skipped. An empty reason is found in any log
    // text, so such a row checks only that there was one warning.
    struct Row {
        std::string line;
        std::optional<Command> read;
        std::string reason;  // part of the warning when skipped
    };
    // The array form gives the name and then the field values, so ["play",1] is too long for a
    // command without fields. Repeated keys are refused for known fields and ignored for unknown
    // ones such as "x". Positions are whole numbers of 32 bits: 4294967295 passes, 4294967296 does
    // not, and 1e3 is refused although its value is whole. Null stands for an absent value in the
    // id and start of "open" and the id of "browse", but is an error for "tracks", "position_ms",
    // the id of "queue" and the query of "search".
    const Row rows[] = {
        {R"({"command":"play"})", Command{Play{}}, ""},
        {R"({"extra":1,"command":"play"})", Command{Play{}}, ""},
        {R"(["seek",1500])", Command{Seek{1500}}, ""},
        {R"(["play",1])", std::nullopt, "invalid length 2"},
        {R"({"command":"play","command":"pause"})", std::nullopt, "duplicate field `command`"},
        {R"({"command":"play","x":{"a":1,"a":2}})", Command{Play{}}, ""},
        {R"({"command":"play","x":1,"x":2})", Command{Play{}}, ""},
        {R"({"command":"seek","position_ms":1,"position_ms":2})", std::nullopt, "duplicate field `position_ms`"},
        {R"({"command":"seek","position_ms":5000})", Command{Seek{5000}}, ""},
        {R"({"command":"seek","position_ms":4294967295})", Command{Seek{4294967295u}}, ""},
        {R"({"command":"seek","position_ms":4294967296})", std::nullopt, "4294967296"},
        {R"({"command":"seek","position_ms":-1})", std::nullopt, "-1"},
        {R"({"command":"seek","position_ms":1.5})", std::nullopt, "floating point"},
        {R"({"command":"seek","position_ms":1e3})", std::nullopt, "floating point"},
        {R"({"command":"seek","position_ms":2100e93647})", std::nullopt, "number out of range"},
        {R"({"command":"seek","position_ms":"5000"})", std::nullopt, "string"},
        {R"({"command":"seek"})", std::nullopt, "missing field `position_ms`"},
        {R"({"command":"seek","position_ms":null})", std::nullopt, "null"},
        {R"({"command":"open","tracks":["a","b"],"start":"b"})", Command{Open{std::nullopt, {"a", "b"}, "b"}}, ""},
        {R"({"command":"open"})", Command{Open{}}, ""},
        {R"({"command":"open","id":null,"start":null})", Command{Open{}}, ""},
        {R"({"command":"open","tracks":null})", std::nullopt, "null"},
        {R"({"command":"browse"})", Command{Browse{}}, ""},
        {R"({"command":"browse","id":null})", Command{Browse{}}, ""},
        {R"({"command":"queue","id":null})", std::nullopt, "null"},
        {R"({"command":"search","query":null})", std::nullopt, "null"},
        {R"({"command":"like","ids":["x"]})", std::nullopt, "missing field `liked`"},
        {R"({"command":"like","ids":[],"liked":1})", std::nullopt, "expected a boolean"},
        {R"({"command":"like","ids":[],"liked":true})", Command{Like{{}, true}}, ""},
        {R"({"command":"like","ids":[1],"liked":true})", std::nullopt, "integer"},
        {R"({"command":"Play"})", std::nullopt, "unknown variant `Play`, expected one of `play`"},
        {R"({"command":"rewind"})", std::nullopt, "unknown variant `rewind`"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {R"({"command":"play"} x)", std::nullopt, ""},
        {R"({"command":"play"}   )", Command{Play{}}, ""},
        {"\"play\"", std::nullopt, "invalid type: string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Each row gets its own pipe and log, so a warning can't come from the row before it.
        const ReadResult result = read_all(row.line + "\n");
        if (row.read) {
            // This has to stop the test on a mismatch, because the next line indexes the first
            // command.
            ASSERT_EQ(result.commands.size(), 1u) << result.log;
            EXPECT_TRUE(result.commands[0] == *row.read);
            // An accepted line logs nothing, even when it has extra or repeated unknown keys.
            EXPECT_EQ(result.log, "");
        } else {
            EXPECT_TRUE(result.commands.empty());
            EXPECT_EQ(count_in(result.log, "[warning] skipping command "), 1) << result.log;
            EXPECT_NE(result.log.find(row.reason), std::string::npos) << result.log;
        }
    }
}

TEST(SpotifyCommandLines, FramingOrderAndTheEndOfTheInput) {
    // CRLF and a last line without a line feed are lines; skipped lines leave the order intact.
    ReadResult r = read_all("{\"command\":\"next\"}\r\nnope\n[\"seek\",7]\n{\"command\":\"stop\"}");
    // Four lines give three commands: "nope" is dropped, and "stop" counts although the input ends
    // without a line feed.
    ASSERT_EQ(r.commands.size(), 3u) << r.log;
    EXPECT_TRUE(r.commands[0] == Command{Next{}});
    EXPECT_TRUE(r.commands[1] == Command{Seek{7}});
    EXPECT_TRUE(r.commands[2] == Command{Stop{}});
    EXPECT_EQ(count_in(r.log, "skipping command nope: "), 1) << r.log;

    // A line that is not UTF-8 ends the input: nothing after it is read.
    r = read_all("{\"command\":\"play\"}\n{\"command\":\"search\",\"query\":\"\xff\"}\n{\"command\":\"pause\"}\n");
    // The missing "pause" tells the two cases apart: after "nope" above the reading went on, here
    // it stopped.
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_TRUE(r.commands[0] == Command{Play{}});

    // A warning shows at most 1 KiB of its line, control characters escaped.
    r = read_all(std::string("\x01") + std::string(3000, 'z') + "\n");
    // The single byte 1 appears in the log as the four characters \x01.
    EXPECT_NE(r.log.find("skipping command \\x01zzz"), std::string::npos) << r.log.substr(0, 200);
    // The line holds 3000 z in a row. A run of 1100 is longer than 1 KiB, so finding none shows
    // that the line was cut.
    EXPECT_EQ(r.log.find(std::string(1100, 'z')), std::string::npos);

    // A line over the limit is skipped to its line feed with one warning; the next line is read.
    r = read_all(std::string(max_command_line + 10, ' ') + "\n{\"command\":\"play\"}\n");
    ASSERT_EQ(r.commands.size(), 1u);
    // One warning, not two, shows that the rest of the long line was not taken for a line of its
    // own.
    EXPECT_EQ(count_in(r.log, "skipping command"), 1);

    // A receiver that is gone ends the reading.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The two short lines fit in the pipe, so they can be written on this thread before anything
    // reads them.
    const std::string two = "{\"command\":\"play\"}\n{\"command\":\"play\"}\n";
    ASSERT_EQ(::write(fds[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
    // The receiver is moved into a local that dies at its closing brace, which leaves the sender
    // without a receiver. As fds[1] is still open, the return can't come from the end of the
    // input.
    auto [tx, rx] = orvex::core::make_channel<Command>();
    { auto dropped = std::move(rx); }
    read_command_lines(fds[0], tx);  // returns although the writing end is still open
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SpotifyEventLines, LineFormsKeysInByteOrder) {
    struct Row {
        nlohmann::json event;
        std::string line;
    };
    // Byte order puts "A" (65) before "_" (95) before "a" (97). A line feed inside a text is
    // escaped, which keeps one event on one line. The byte ff is not valid UTF-8 and comes out as
    // the replacement character, bytes ef bf bd, instead of failing the event.
    const Row rows[] = {
        {{{"event", "hello"}, {"protocol", 1}, {"sample_rate", 44100}, {"channels", 2},
          {"features", {"browse", "like", "lyrics", "queue", "search"}}},
         R"({"channels":2,"event":"hello","features":["browse","like","lyrics","queue","search"],"protocol":1,"sample_rate":44100})"},
        {{{"event", "state"}, {"state", "playing"}, {"position_ms", 1200}}, R"({"event":"state","position_ms":1200,"state":"playing"})"},
        {{{"a", 1}, {"_", 2}, {"A", 3}, {"event", "x"}}, R"({"A":3,"_":2,"a":1,"event":"x"})"},
        {{{"event", "status"}, {"text", "two\nlines \"quoted\""}}, R"({"event":"status","text":"two\nlines \"quoted\""})"},
        {{{"event", "status"}, {"text", nullptr}}, R"({"event":"status","text":null})"},
        {{{"event", "status"}, {"text", std::string("bad \xff byte")}}, "{\"event\":\"status\",\"text\":\"bad \xef\xbf\xbd byte\"}"},
    };
    for (const Row& row : rows) EXPECT_EQ(event_line(row.event), row.line + "\n");
}

TEST(SpotifyEventLines, ThreadsWriteWholeLinesAndAClosedPipeIsSilent) {
    // Without this, the first write to a pipe with no reader would end the whole test process
    // instead of returning an error. It matters for the last part of this test.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string read;
    // The reader must run beside the writers: 80000 lines don't fit in a pipe, so the writers
    // would block without it. The string it fills may be looked at only after the join.
    std::thread reader([&] { read = drain(fds[0]); });
    {
        PluginState state;
        state.emit_event({{"event", "lost"}});  // before the writer is installed: nothing, no failure
        ASSERT_TRUE(state.install_event_out(fds[1]));
        int spare[2];
        ASSERT_EQ(::pipe(spare), 0);
        EXPECT_FALSE(state.install_event_out(spare[1]));  // the first writer stays; this one is closed
        // The write fails because the refused descriptor was closed by the call, so the caller
        // must not use or close it again.
        EXPECT_EQ(::write(spare[1], "x", 1), -1);
        ::close(spare[0]);
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t) {
            // The thread number is captured by value, as the loop changes it; the state is shared
            // by reference and has to outlive the threads.
            writers.emplace_back([&state, t] {
                // The texts run from 0 to 996 characters, so lines of many lengths meet, and a
                // line mixed with another would fail to parse or break the count below.
                for (int i = 0; i < 10000; ++i)
                    state.emit_event({{"event", "position"}, {"position_ms", i}, {"thread", t},
                                      {"text", std::string(static_cast<std::size_t>(i % 997), 'q')}});
            });
        }
        // The threads use the state, so they are joined before the block destroys it.
        for (auto& w : writers) w.join();
    }  // the state closes its descriptor: the reader sees the end
    reader.join();
    ::close(fds[0]);
    std::size_t lines = 0;
    // One expected position per thread: each thread's events must arrive as 0, 1, 2 and so on,
    // while the order between threads is left open.
    std::vector<int> next(8, 0);
    for (std::size_t at = 0; at < read.size();) {
        const auto nl = read.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const auto event = nlohmann::json::parse(read.substr(at, nl - at));
        const int t = event["thread"].get<int>();
        EXPECT_EQ(event["position_ms"].get<int>(), next[static_cast<std::size_t>(t)]++);  // each writer's order kept
        ++lines;
        at = nl + 1;
    }
    // 8 threads times 10000 events. The "lost" event is not among them, as it was emitted before a
    // descriptor was installed.
    EXPECT_EQ(lines, 80000u);

    // With the host's end closed, lines are lost without a sound and the writer goes on.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The second event shows that a failed write doesn't make the next call throw or block.
    PluginState closed;
    closed.install_event_out(fds[1]);
    closed.emit_event({{"event", "status"}, {"text", "nobody reads"}});
    closed.emit_event({{"event", "status"}, {"text", "still nobody"}});
    SUCCEED();
}

TEST(SpotifyArgs, DataFolderOfTheCommandLine) {
    struct Row {
        std::vector<std::string> args;
        std::string dir;
    };
    // The last "--data" wins. One without a value gives "." even after a good one, and the word
    // after "--data" is taken as its value whatever it looks like, so "--data --data /x" yields
    // "--data".
    const Row rows[] = {
        {{"--data", "/d", "--cache", "/c"}, "/d"},
        {{}, "."},
        {{"--cache", "/c"}, "."},
        {{"--data", "/a", "--data", "/b"}, "/b"},
        {{"--data", "/a", "--data"}, "."},
        {{"--data", "--data", "/x"}, "--data"},
    };
    for (const Row& row : rows) EXPECT_EQ(data_dir_from_args(row.args), row.dir);
}

// The uri, name and duration are fixed here and expected again by the track record test, so they
// change together. Each cover takes its one number for both of its size members.
orvex::metadata::AudioItem item_of(orvex::metadata::UniqueFields fields, std::vector<std::pair<std::string, int>> covers = {}) {
    orvex::metadata::AudioItem item;
    item.uri = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    item.name = "Song \"One\"";
    item.duration_ms = 180000;
    item.unique_fields = std::move(fields);
    for (auto& [url, width] : covers) item.covers.push_back(orvex::metadata::Cover{url, {}, width, width});
    return item;
}

TEST(SpotifyTrackRecord, KindsCoversAndFixedValues) {
    namespace m = orvex::metadata;
    m::TrackFields two;
    two.artists.resize(2);
    two.artists[0].name = "Ann";
    two.artists[1].name = "Bo";
    two.album = "Record";
    m::EpisodeFields episode;
    episode.show_name = "The Show";
    // The artists stay unset here and are set to an empty text in the next item; the record must
    // keep the two apart, as null and "".
    m::LocalFields bare;
    m::LocalFields empty_artist;
    empty_artist.artists = "";
    struct Row {
        m::AudioItem item;
        nlohmann::json artist, album, art;
    };
    // Several artists are joined with a comma and a space, and an episode's show serves as both
    // artist and album. The widest cover is chosen wherever it stands in the list; of two equally
    // wide ones the later wins, so "first" and "second" at 640 give "second".
    const Row rows[] = {
        {item_of({two}), "Ann, Bo", "Record", nullptr},
        {item_of({m::TrackFields{}}), nullptr, nullptr, nullptr},
        {item_of({episode}), "The Show", "The Show", nullptr},
        {item_of({bare}), nullptr, nullptr, nullptr},
        {item_of({empty_artist}), "", nullptr, nullptr},
        {item_of({two}, {{"u64", 64}, {"u640", 640}, {"u300", 300}}), "Ann, Bo", "Record", "u640"},
        {item_of({two}, {{"first", 640}, {"second", 640}, {"small", 64}}), "Ann, Bo", "Record", "second"},
    };
    for (const Row& row : rows) {
        const nlohmann::json record = track_event_json(row.item);
        EXPECT_EQ(record["artist"], row.artist) << record.dump();
        EXPECT_EQ(record["album"], row.album) << record.dump();
        EXPECT_EQ(record["art"], row.art) << record.dump();
        EXPECT_EQ(record["duration_ms"], 180000);
        EXPECT_EQ(record["bitrate"], 320);
        EXPECT_EQ(record["id"], "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
        EXPECT_EQ(record["title"], "Song \"One\"");
        // Seven is the number of keys checked above, so an additional key in the record fails
        // here.
        EXPECT_EQ(record.size(), 7u);
    }
}

orvex::playback::DecodedPacket samples(std::vector<double> values) { return {orvex::playback::DecodedPacket::Samples(std::move(values))}; }

TEST(SpotifyPipeSink, BytesOfSamplesPacingAndAClosedReader) {
    std::signal(SIGPIPE, SIG_IGN);
    orvex::playback::Converter converter(std::nullopt);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // Held by pointer so that the sink can be destroyed, and its descriptor closed, while the
        // reader is still running.
        auto sink = std::make_unique<PipeSink>(fds[1]);
        std::string read;
        // The reader starts late: the writes wait for it.
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            read = drain(fds[0]);
        });
        // 4096 samples become 4-byte floats, the 16384 bytes that the later offsets skip.
        sink->write_packet(samples(std::vector<double>(4096, 0.25)), converter);
        sink->write_packet(samples({1.0, -0.5, 0.1, 2.0}), converter);
        // A raw packet adds nothing to the pipe: its three bytes are missing from the total
        // checked below.
        sink->write_packet({orvex::playback::DecodedPacket::Raw{1, 2, 3}}, converter);
        // While the reader is slow, writes wait and nothing is lost: counter-coded samples arrive whole.
        std::vector<double> counted(200000);
        // Each sample carries its own index, so a lost or misplaced one is noticed. Whole numbers
        // up to 200000 are exact in a float, which makes the comparison by equality valid.
        for (std::size_t i = 0; i < counted.size(); ++i) counted[i] = static_cast<double>(i);
        sink->write_packet(samples(counted), converter);
        // This must come before the join, because the reader returns only at the end of the data.
        sink.reset();  // closes the descriptor
        PipeSink discarding(-1);  // no audio descriptor: sound is discarded
        discarding.write_packet(samples({1.0}), converter);
        reader.join();
        // 4096, 4 and 200000 samples of 4 bytes each. A shorter result stops the test here, before
        // the loop below copies from beyond its end.
        ASSERT_EQ(read.size(), 16384u + 16u + 800000u);
        const std::string head = read.substr(16384, 16);
        // 1.0, -0.5, 0.1 (as python's struct.pack('<f', 0.1)), 2.0 unclamped.
        EXPECT_EQ(head, std::string("\x00\x00\x80\x3f\x00\x00\x00\xbf\xcd\xcc\xcc\x3d\x00\x00\x00\x40", 16));
        bool whole = true;
        for (std::size_t i = 0; i < counted.size(); ++i) {
            float f;
            // The bytes are copied into a float because their place in the string need not be
            // aligned for one.
            std::memcpy(&f, read.data() + 16384 + 16 + i * 4, 4);
            whole &= f == static_cast<float>(i);
        }
        EXPECT_TRUE(whole);
    }
    ::close(fds[0]);

    // The reading end closed: "Audio Sink Error On Write: Broken pipe", and the sink stays usable.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    PipeSink sink(fds[1]);
    // The second round shows that the first error left the sink able to take a packet and report
    // the same error again.
    for (int i = 0; i < 2; ++i) {
        try {
            sink.write_packet(samples({0.5, 0.5}), converter);
            ADD_FAILURE() << "no error";
        } catch (const orvex::playback::SinkError& e) {
            EXPECT_EQ(e.display(), "Audio Sink Error On Write: Broken pipe");
        }
    }
}

TEST(SpotifyProcess, WithoutDescriptorThreeNoNumberReachesTheSink) {
    orvex::playback::Converter converter(std::nullopt);
    // The copy gets a number of 10 or more, which leaves 3 free for the steps below once it is
    // closed.
    const int saved = ::fcntl(3, F_DUPFD_CLOEXEC, 10);  // -1 when 3 is not open here
    ::close(3);
    // "/dev/null" cannot be opened: no audio descriptor at all.
    EXPECT_EQ(prepare_audio_descriptor([] { return -1; }), -1);
    // A file opened afterwards takes number 3 and stays untouched by a written packet.
    char path[] = "/tmp/ondrel-spotify-fd3-XXXXXX";
    // A new file gets the lowest free number, which is 3 right after the close as long as 0, 1 and
    // 2 are open.
    const int file = ::mkstemp(path);
    EXPECT_EQ(file, 3);
    ASSERT_EQ(::write(file, "keep", 4), 4);
    {
        // The sink has no descriptor, so the packet must vanish. One that wrote to number 3
        // regardless would add its bytes after "keep".
        PipeSink sink(-1);
        sink.write_packet(samples({0.5, -0.5}), converter);
    }
    ::close(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    ::unlink(path);
    // "/dev/null" opened as another number is moved onto 3; an open 3 is kept as it is.
    EXPECT_EQ(prepare_audio_descriptor([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }), 3);
    // The query fails with -1 on a closed descriptor, so this proves that 3 is really open and not
    // just returned.
    EXPECT_GE(::fcntl(3, F_GETFD), 0);
    // The opener reports failure, so the 3 can only come from the descriptor that is already open.
    EXPECT_EQ(prepare_audio_descriptor([] { return -1; }), 3);
    ::close(3);
    // Puts back what the test process had as descriptor 3, so that later tests find it unchanged.
    if (saved >= 0) {
        ::dup2(saved, 3);
        ::close(saved);
    }
}

TEST(SpotifyProcess, LogFilterLevelsAndTargets) {
    struct Row {
        std::string filter, target;
        spdlog::level::level_enum level;
    };
    // A bare level applies to targets without an entry of their own, and without one it is info.
    // An entry covers its target and what follows it after "::", so "orvex_core" matches
    // "orvex_core::session" but not "orvex_core_extra". Where both "orvex_core" and
    // "orvex_core::session" have entries, the fuller name decides, here with error.
    const Row rows[] = {
        {"", "orvex_core::session", spdlog::level::info},
        {"trace", "orvex_core::session", spdlog::level::trace},
        {"orvex_core=debug", "orvex_core::session", spdlog::level::debug},
        {"orvex_core=debug", "orvex_core_extra", spdlog::level::info},
        {"warn,orvex_core=debug,orvex_core::session=error", "orvex_core::session", spdlog::level::err},
        {"warn,orvex_core=debug", "ondrel_spotify", spdlog::level::warn},
        {"nonsense", "x", spdlog::level::info},
    };
    for (const Row& row : rows) EXPECT_EQ(LogFilter::parse(row.filter).level_of(row.target), row.level) << row.filter;
}

}  // namespace plugin_parts_tests
}  // namespace ondrel_spotify
