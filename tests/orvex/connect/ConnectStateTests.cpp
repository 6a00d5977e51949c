// The published record: creation read back by protoc --decode_raw, volume steps, reset, positions,
// the client timestamp and the queue revision against CPython's own SipHash-1-3.
#include <gtest/gtest.h>

#include "ConnectTestFixtures.h"
#include "ConnectTestSupport.h"
#include "orvex/support/ProtoWire.h"

namespace orvex::connect {
namespace {

using test::StateFixture;

// Checks the connect state by what it publishes and by what its calls leave in the player and the
// request. The first test serializes the request and reads it back by field number, so a wrong
// number shows even where the generated accessors would agree with themselves. The later ones
// change the state and read it through player() and request(), and compare the queue revision with
// Python's answer. protoc and python3 must be installed for the tests that run them.
TEST(OrvexConnectState, CreationAsPublished) {
    StateFixture f;
    const std::string raw = test::run_command("protoc --decode_raw", f.state.request().SerializeAsString());
    auto has = [&](const std::string& needle) { return raw.find(needle) != std::string::npos; };
    // The line breaks around the text pin it to the top level, because nested fields are printed
    // with an indent.
    EXPECT_TRUE(has("\n3: 2\n")) << raw;  // member kind
    EXPECT_TRUE(has("\n5: 4\n")) << raw;  // update reason
    // Device info (2.1) and capabilities (2.1.4), field by field through the wire reader.
    const std::string bytes = f.state.request().SerializeAsString();
    const std::string info = test::bytes_at(bytes, {2, 1});
    EXPECT_EQ(test::varint_at(info, {}, 1), 1u);
    EXPECT_EQ(test::varint_at(info, {}, 2), 32767u);
    EXPECT_EQ(test::bytes_at(info, {3}), "orvex");
    EXPECT_EQ(test::bytes_at(info, {6}), "0.8.0");
    EXPECT_EQ(test::varint_at(info, {}, 7), 4u);
    EXPECT_EQ(test::bytes_at(info, {9}), "3.2.6");
    EXPECT_EQ(test::bytes_at(info, {10}), "dev-1");
    EXPECT_EQ(test::bytes_at(info, {13}), "cid");
    const std::string caps = test::bytes_at(info, {4});
    for (std::uint32_t n : {2, 5, 7, 10, 15, 16, 19, 20, 22, 23, 25}) EXPECT_EQ(test::varint_at(caps, {}, n), 1u) << n;
    EXPECT_EQ(test::varint_at(caps, {}, 8), 64u);
    EXPECT_EQ(test::varint_at(caps, {}, 30), 4u);
    // Here the field must be missing from the bytes altogether; a written zero would fail.
    EXPECT_TRUE(test::fields_of(caps, 13).empty());
    const auto types = test::fields_of(caps, 9);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].bytes, "audio/episode");
    EXPECT_EQ(types[1].bytes, "audio/track");
    EXPECT_EQ(types[2].bytes, "audio/local");
    EXPECT_TRUE(has("\"audio/local\"")) << raw;
    const std::string player = test::bytes_at(bytes, {2, 2});
    EXPECT_EQ(test::bytes_at(player, {23}), "s-1");
    EXPECT_EQ(test::varint_at(player, {}, 15), 1u);
    // On the wire only the presence of the field is checked; the next line reads its value from
    // the message.
    EXPECT_EQ(test::fields_of(player, 9).size(), 1u);  // speed 1.0
    EXPECT_EQ(f.state.player().playback_speed(), 1.0);
}

TEST(OrvexConnectState, ExplicitSpeedZeroIsWritten) {
    spotify::connectstate::ContextPlayerOptions options;
    // A plain proto3 scalar set to zero is left out of the bytes, so this holds only while the
    // field tracks its presence.
    options.set_playback_speed(0.0f);
    const std::string bytes = options.SerializeAsString();
    ASSERT_EQ(test::fields_of(bytes, 4).size(), 1u);
}

TEST(OrvexConnectState, VolumeStepsResetPositionsAndStamp) {
    // 65535 / 64 rounds down to 1023, and a single step covers the whole 65535. Zero steps can't
    // be a divisor and must give 1024.
    for (auto [steps, size] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{64, 1023}, {0, 1024}, {1, 65535}}) {
        ConnectConfig config;
        config.volume_steps = steps;
        EXPECT_EQ(ConnectState(config, {"d", "c", "s"}).volume_step_size(), size) << steps;
    }
    StateFixture f;
    // Starting at track 3 puts tracks on both sides, and the state is made active, so the checks
    // after reset() would notice anything left over. The session id has to survive it.
    f.load(20, 3);
    f.state.set_active(true);
    f.state.reset();
    EXPECT_EQ(f.state.player().session_id(), "s-1");
    EXPECT_TRUE(f.state.player().next_tracks().empty());
    EXPECT_TRUE(f.state.player().prev_tracks().empty());
    EXPECT_FALSE(f.state.is_active());

    f.state.update_position(5000, 10'000);
    // The new time lies 1000 ms before the stored 10000, so the position moves back by the same
    // amount, from 5000 to 4000, and the stored time becomes 9000.
    f.state.update_position_in_relation(9'000);
    EXPECT_EQ(f.state.player().position_as_of_timestamp(), 4000);
    EXPECT_EQ(f.state.player().timestamp(), 9000);

    f.state.set_now(1234);
    EXPECT_EQ(f.state.request().client_timestamp_ms(), 1234);
    EXPECT_EQ(f.state.request().active_since_ms(), 0);
    // The start of activity comes from the time passed here, in milliseconds. The later set_now()
    // moves only the client timestamp and must leave it as it is.
    f.state.set_active(true, std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
    f.state.set_now(1235);
    EXPECT_EQ(f.state.request().active_since_ms(), 1'700'000'000'123);
}

// Gives the queue revision for a list of next tracks, using a fresh fixture so that calls can't
// affect each other. A uid, where given, also goes into the metadata, which lets a test show that
// neither counts towards the revision.
std::string revision_of(const std::vector<std::string>& uris, const std::vector<std::string>& uids = {}) {
    StateFixture f;
    std::vector<spotify::connectstate::ProvidedTrack> tracks;
    for (std::size_t i = 0; i < uris.size(); ++i) {
        spotify::connectstate::ProvidedTrack t;
        t.set_uri(uris[i]);
        if (i < uids.size()) t.set_uid(uids[i]), (*t.mutable_metadata())["k"] = uids[i];
        tracks.push_back(t);
    }
    f.state.set_next_tracks(tracks);
    f.state.update_queue_revision();
    return f.state.player().queue_revision();
}

TEST(OrvexConnectState, QueueRevisionIsCPythonsSipHash) {
    // CPython 3.11 hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes its key zero.
    const std::string cpython = test::run_command(
        "PYTHONHASHSEED=0 /usr/bin/python3 -c 'import sys; print(hash(b\"a\\xffb\\xff\") % 2**64)'", "");
    // The hashed bytes are each URI followed by 0xff, here a, ff, b, ff. Python's hash is signed,
    // so the modulo brings it to the unsigned form, and the line break matches the one print adds.
    EXPECT_EQ(revision_of({"a", "b"}) + "\n", cpython);
    // The order of the tracks counts, while uids and metadata don't.
    EXPECT_NE(revision_of({"b", "a"}), revision_of({"a", "b"}));
    EXPECT_EQ(revision_of({"a", "b"}, {"x", "y"}), revision_of({"a", "b"}));
    // CPython answers 0 for empty bytes, so the empty list goes to a model of the algorithm.
    EXPECT_EQ(revision_of({}) + "\n", test::connect_python("siphash13.py", "", "\n"));
    // The same four bytes in hex. This revision already matched CPython above, so agreement here
    // ties the model used for the empty list to CPython as well.
    EXPECT_EQ(revision_of({"a", "b"}) + "\n", test::connect_python("siphash13.py", "", "61ff62ff\n"));
}

}  // namespace
}  // namespace orvex::connect
