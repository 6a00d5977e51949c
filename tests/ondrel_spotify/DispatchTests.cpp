// The command dispatch with the real Spirc handle over a command channel that the test reads, and
// tasks that only record that they were started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "ondrel_spotify/src/library/OpenTracks.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "ondrel_spotify/src/main/Dispatch.h"
#include "orvex/support/TargetLog.h"

namespace ondrel_spotify {
namespace {

using namespace command;
namespace sc = orvex::connect::spirc_command;

// Stands in for the plugin's background work. Each call leaves a line of text and returns, so
// nothing runs beside the test, and the fixture's run can collect the lines right after the
// dispatch.
class RecordingTasks final : public PluginTasks {
public:
    void start_background(orvex::core::Session, orvex::core::Receiver<orvex::playback::PlayerEvent>,
                          orvex::connect::Spirc) override {}
    void start_collection_after_transfer(std::string uri) override { started.push_back("collection " + uri); }
    void list_then_open(std::string id, std::optional<std::string> start) override {
        // A missing start shows as "-", so it can't be taken for an empty string.
        started.push_back("list " + id + " " + start.value_or("-"));
    }
    void run_browse(std::optional<std::string> id) override { started.push_back("browse " + id.value_or("-")); }
    void run_search(std::string query) override { started.push_back("search " + query); }
    void set_liked(std::vector<std::string> ids, bool liked) override {
        // Only the number of ids is kept, not which ones.
        started.push_back("like " + std::to_string(ids.size()) + (liked ? " true" : " false"));
    }
    std::vector<std::string> started;
};

// A posted command in a short form; loads show what is played and where it starts.
std::string describe(const orvex::connect::SpircCommand& c) {
    // Commands other than a load fall through to their own debug text, such as
    // "SetPosition(1500)".
    if (const auto* load = std::get_if<sc::Load>(&c.value)) {
        const auto& r = load->request;
        std::string out = "Load ";
        if (const auto* uris = std::get_if<orvex::connect::PlayContext::TrackUris>(&r.context.value)) {
            out += "tracks";
            for (const auto& u : uris->uris) out += " " + u;
        } else {
            // A context that isn't a track list has to be a URI; another kind would make std::get
            // throw.
            out += "context " + std::get<orvex::connect::PlayContext::ContextUri>(r.context.value).uri;
        }
        out += " start ";
        if (r.options.playing_track) out += std::get<orvex::connect::PlayingTrack::Uri>(r.options.playing_track->value).value;
        else out += "-";
        // Every load plays from 0 with no options of its own.
        if (!r.options.start_playing || r.options.seek_to != 0 || r.options.context_options) out += " (options!)";
        return out;
    }
    return c.debug();
}

class SpotifyDispatch : public ::testing::Test {
protected:
    SpotifyDispatch() {
        // The handle under test gets the sending end and the fixture keeps the receiving end, so a
        // posted command waits in the channel until run reads it.
        auto [tx, rx] = orvex::core::make_channel<orvex::connect::SpircCommand>();
        spirc.emplace(std::move(tx));
        posted.emplace(std::move(rx));
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // The fixture reads events from one end of the pipe, and the plugin state writes them to
        // the other.
        events_fd = fds[0];
        state.install_event_out(fds[1]);
    }
    ~SpotifyDispatch() override { ::close(events_fd); }

    // Dispatches each command; the posted commands, the tasks started and the failures' texts.
    std::vector<std::string> run(std::vector<Command> commands) {
        std::vector<std::string> out;
        for (auto& c : commands) {
            try {
                // The user name "alice" is what appears in "spotify:user:alice:collection" in the
                // expected texts.
                dispatch_command(*spirc, state, tasks, "alice", std::move(c));
            } catch (const orvex::core::Error& e) {
                // A failure is noted as text and the remaining commands still run. For one command
                // the result lists the error first, then what was posted, then the tasks, whatever
                // order they happened in.
                out.push_back("error " + e.display());
            }
            // The receiver is gone in the test of an ended device, and then there is nothing to
            // read.
            while (posted) {
                auto p = posted->try_recv();
                if (!p) break;
                out.push_back(describe(*p));
            }
            for (auto& t : tasks.started) out.push_back("task " + t);
            // Cleared after each command, or the next one would report the same tasks again.
            tasks.started.clear();
        }
        return out;
    }
    std::string events() {
        std::string out;
        char buffer[4096];
        ::fcntl(events_fd, F_SETFL, O_NONBLOCK);
        // The write end stays open, so a blocking read would wait for ever once the pipe is empty.
        // Without blocking it returns -1 and ends the loop. What was read is gone from the pipe,
        // so a second call returns just newer events.
        for (ssize_t n; (n = ::read(events_fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

    // Optional because the channel is made in the constructor's body, after the members.
    std::optional<orvex::connect::Spirc> spirc;
    // Resetting this drops the receiver, which closes the channel under the handle.
    std::optional<orvex::core::Receiver<orvex::connect::SpircCommand>> posted;
    PluginState state;
    RecordingTasks tasks;
    int events_fd = -1;
};

const std::string A = "spotify:track:0000000000000000000001";
const std::string B = "spotify:track:0000000000000000000002";
const std::string C = "spotify:track:0000000000000000000003";

TEST_F(SpotifyDispatch, TransportAndInactivePlays) {
    using V = std::vector<std::string>;
    state.active = true;
    // On an active device each of these becomes exactly one posted command and starts no task.
    EXPECT_EQ(run({{Play{}}, {PlayPause{}}, {Next{}}, {Previous{}}, {Seek{1500}}}),
              (V{"Play", "PlayPause", "Next", "Prev", "SetPosition(1500)"}));
    // Stop is a pause and a rewind.
    EXPECT_EQ(run({{Stop{}}}), (V{"Pause", "SetPosition(0)"}));

    // Two inactive plays: one transfer and one follow-up; a pause clears the flag.
    state.active = false;
    // Play on an inactive device posts the transfer, starts the follow-up and sets pending_play.
    // PlayPause then finds the flag set and adds nothing.
    EXPECT_EQ(run({{Play{}}, {PlayPause{}}}), (V{"Transfer(None)", "task collection spotify:user:alice:collection"}));
    EXPECT_TRUE(state.pending_play);
    // The pause is posted even though the device is inactive, and the play after it asks for a
    // transfer again.
    EXPECT_EQ(run({{Pause{}}, {Play{}}}), (V{"Pause", "Transfer(None)", "task collection spotify:user:alice:collection"}));

    // Library commands return at once with their task started.
    EXPECT_EQ(run({{Browse{}}, {Search{"abba"}}, {Like{{A, B}, true}}}), (V{"task browse -", "task search abba", "task like 2 true"}));
}

TEST_F(SpotifyDispatch, QueueNeedsAnActiveDeviceAndASpotifyUri) {
    using V = std::vector<std::string>;
    // Queueing on an inactive device is not an error: nothing is posted, and the user is told by a
    // status event.
    EXPECT_EQ(run({{Queue{A}}}), V{});
    EXPECT_EQ(events(), "{\"event\":\"status\",\"text\":\"Nothing is playing in Spotify to queue after\"}\n");
    state.active = true;
    // The bad URI throws before anything is posted, and the valid one after it still gets through.
    const auto out = run({{Queue{"not a uri"}}, {Queue{A}}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].starts_with("error Client specified an invalid argument")) << out[0];
    EXPECT_TRUE(out[1].starts_with("AddToQueue(")) << out[1];
}

TEST_F(SpotifyDispatch, OpenRequests) {
    using V = std::vector<std::string>;
    std::vector<std::string> big;
    for (int i = 0; i < 250; ++i) big.push_back("spotify:track:t" + std::to_string(i));
    const std::string P = "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M";
    // With 100 as the last argument, a start at index 5 is left to the context, while a start at
    // index 180 loads the 250 remembered tracks by name. The table below has both cases.
    remember_context_tracks(state, P, big, 100);
    const std::string artist = "spotify:artist:0OdUWJ0sBjDrqHygGUXeCF";
    remember_context_tracks(state, artist, {A, B}, 0);
    const std::string empty_artist = "spotify:artist:1OdUWJ0sBjDrqHygGUXeCF";
    // Remembered without tracks is different from not remembered: this artist fails with "nothing
    // to play", while an unknown one starts a listing.
    remember_context_tracks(state, empty_artist, {}, 0);

    struct Row {
        Open open;
        V expected;
    };
    // The whole list is expected, not just the part from the start track on.
    std::string all_big = "Load tracks";
    for (const auto& u : big) all_big += " " + u;
    // Given tracks win over the id, and a lone track URI is loaded as a list of one. A playlist
    // that isn't remembered goes out as a context with its start. A remembered artist is loaded as
    // its tracks. An artist that isn't remembered and a search have to be listed first, so they
    // only start a task.
    const Row rows[] = {
        {{"spotify:album:x", {A, B, C}, B}, {"Activate", "Load tracks " + A + " " + B + " " + C + " start " + B}},
        {{A, {}, std::nullopt}, {"Activate", "Load tracks " + A + " start -"}},
        {{P.substr(0, 20) + "x", {}, A}, {"Activate", "Load context " + P.substr(0, 20) + "x start " + A}},
        {{P, {}, big[5]}, {"Activate", "Load context " + P + " start " + big[5]}},
        {{P, {}, big[180]}, {"Activate", all_big + " start " + big[180]}},
        {{P, {}, std::nullopt}, {"Activate", "Load context " + P + " start -"}},
        {{artist, {}, B}, {"Activate", "Load tracks " + A + " " + B + " start " + B}},
        {{empty_artist, {}, std::nullopt}, {"error Client specified an invalid argument { nothing to play }"}},
        {{std::nullopt, {}, std::nullopt}, {"error Client specified an invalid argument { open needs an id or tracks }"}},
        {{"spotify:artist:9OdUWJ0sBjDrqHygGUXeCF", {}, A}, {"task list spotify:artist:9OdUWJ0sBjDrqHygGUXeCF " + A}},
        {{"spotify:search:AC%2FDC", {}, std::nullopt}, {"task list spotify:search:AC%2FDC -"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.open.id.value_or("(no id)"));
        // The comparison is exact, so Activate has to come before the load, and requests that fail
        // or wait for a listing must not activate the device.
        EXPECT_EQ(run({{row.open}}), row.expected);
    }
    // True means that the id has to be listed before it can play. That holds for a search, but not
    // for a remembered artist, an album or an artist URI without its id.
    EXPECT_TRUE(classify_uri(state, "spotify:search:x"));
    EXPECT_FALSE(classify_uri(state, artist));
    EXPECT_FALSE(classify_uri(state, "spotify:album:1a7ZsNTPcnXSMeIM3vfyfB"));
    EXPECT_FALSE(classify_uri(state, "spotify:artist"));
}

TEST_F(SpotifyDispatch, AnEndedDeviceFailsEveryOperation) {
    // Without a receiver each post fails, as it does once the device's own task has ended.
    posted.reset();
    // Set so that Play goes straight to the handle instead of taking the transfer path of an
    // inactive device.
    state.active = true;
    const auto out = run({{Play{}}, {Stop{}}});
    // The failed pause leaves out the rewind.
    EXPECT_EQ(out, (std::vector<std::string>{"error Internal error { channel closed }", "error Internal error { channel closed }"}));
}

}  // namespace
}  // namespace ondrel_spotify
