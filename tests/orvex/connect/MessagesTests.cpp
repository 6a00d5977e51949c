// The connect messages: fixtures encoded by protoc decode with every field the device reads, a
// session update read from JSON agrees with python3-protobuf's json_format, and one descriptor
// table pins numbers, types, labels and presence.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "OndrelTestPaths.h"
#include "ConnectTestFixtures.h"
#include "connect.pb.h"
#include "context.pb.h"
#include "player.pb.h"
#include "social_connect_v2.pb.h"
#include "transfer_state.pb.h"
#include "orvex/core/src/dealer/Command.h"
#include "orvex/support/Python.h"

namespace orvex::connect {
namespace {

using google::protobuf::FieldDescriptor;

// Text fixtures are encoded by protoc and parsed with the generated C++ classes, so the bytes do
// not come from the code that reads them. Each parse is asserted first, since the field checks
// mean nothing after a failed one.
TEST(OrvexConnectMessages, FixturesDecode) {
    spotify::connectstate::ClusterUpdate update;
    ASSERT_TRUE(update.ParseFromString(test::protoc_encode("cluster-update.txtpb", "spotify.connectstate.ClusterUpdate", "connect.proto")));
    EXPECT_EQ(update.cluster().active_device(), "other-device");
    EXPECT_EQ(update.cluster().cluster_player_state().context_uri(), "spotify:album:a");
    EXPECT_EQ(update.cluster().device().at("other-device").name(), "Phone");
    EXPECT_EQ(update.update_reason(), spotify::connectstate::DEVICE_STATE_CHANGED);
    EXPECT_EQ(update.devices_that_changed(0), "other-device");
    spotify::player::proto::TransferState inner;
    // The cluster carries the transfer state as a plain bytes field, so parsing the update does
    // not look inside it. It takes a second parse to show that the content is a valid message of
    // its own.
    ASSERT_TRUE(inner.ParseFromString(update.cluster().transfer_state_bytes()));
    EXPECT_TRUE(inner.playback().is_paused());

    spotify::connectstate::SetVolumeCommand volume;
    ASSERT_TRUE(volume.ParseFromString(test::protoc_encode("set-volume.txtpb", "spotify.connectstate.SetVolumeCommand", "connect.proto")));
    EXPECT_EQ(volume.volume(), 700);
    EXPECT_EQ(volume.command_options().message_id(), 17);
    EXPECT_EQ(volume.command_options().target_alias_id(), 3u);
    spotify::connectstate::LogoutCommand logout;
    ASSERT_TRUE(logout.ParseFromString(test::protoc_encode("logout.txtpb", "spotify.connectstate.LogoutCommand", "connect.proto")));
    EXPECT_EQ(logout.command_options().message_id(), 9);

    spotify::player::proto::TransferState transfer;
    ASSERT_TRUE(transfer.ParseFromString(test::transfer_bytes("transfer-paused.txtpb")));
    EXPECT_EQ(transfer.playback().timestamp(), 1700000000000);
    EXPECT_EQ(transfer.playback().position_as_of_timestamp(), 95000);
    // Asks whether the speed was sent at all, not for its value: a field with presence keeps "not
    // set" apart from a zero.
    EXPECT_TRUE(transfer.playback().has_playback_speed());
    EXPECT_EQ(transfer.current_session().current_uid(), "c1");
    EXPECT_EQ(transfer.current_session().play_origin().view_uri(), "spotify:album:x");
}

// Parses a session update from JSON in C++ and in Python and compares the serialized bytes. The
// checks on single fields come first, so a difference is easier to place.
TEST(OrvexConnectMessages, SessionUpdateFromJsonAgreesWithJsonFormat) {
    const std::string json = R"({"session":{"sessionId":"abc","hostActiveDeviceId":"","isListening":true,"future":1},)"
                             R"("reason":42,"somethingNew":[1,2]})";
    socialconnect::SessionUpdate update;
    google::protobuf::util::JsonParseOptions options;
    // The text holds "future" and "somethingNew", which the schema lacks. Without this option the
    // parser returns an error for the first unknown member, and the whole update would be lost.
    options.ignore_unknown_fields = true;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &update, options).ok());
    // The reason arrives as a bare number, so it is compared as an integer and needs no named enum
    // value.
    EXPECT_EQ(static_cast<int>(update.reason()), 42);
    // hostActiveDeviceId is sent as an empty string. Because the field has presence, it must count
    // as set, which a check of its value alone could not show.
    EXPECT_TRUE(update.session().has_host_active_device_id());

    // The process id keeps test processes that run at the same time out of each other's generated
    // modules. The play command test uses the same name, which works because each test removes the
    // directory at its end.
    const auto dir = std::filesystem::temp_directory_path() / ("orvex-pb2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string generate = "protoc -I '" + std::string(ONDREL_SOURCE_DIR) + "/orvex/protocol' --python_out='" +
                                 dir.string() + "' social_connect_v2.proto";
    // The Python script imports the module generated here, so there is nothing to compare with if
    // protoc fails.
    ASSERT_EQ(std::system(generate.c_str()), 0);
    // Debian's python3 carries python3-protobuf.
    const std::string hex = test::connect_python("json_format_reference.py",
                                                 "'" + dir.string() + "' social_connect_v2_pb2 SessionUpdate", json);
    std::string ours;
    update.SerializeToString(&ours);
    // The script prints its hex with a line end, which has to be added to our side for the texts
    // to match.
    EXPECT_EQ(hex, test::hex(ours) + "\n");
    std::filesystem::remove_all(dir);
}

// Checks the context inside a play command, which goes through the dealer's own command reader and
// not straight through protobuf's JSON parser. The reference is again python3-protobuf.
TEST(OrvexConnectMessages, PlayCommandContextAgreesWithJsonFormat) {
    // A context in lowerCamelCase with members the schema does not know, at two levels.
    const std::string context = R"({"uri":"spotify:album:a","url":"context://spotify:album:a","future":{"x":1},)"
                                R"("pages":[{"pageUrl":"hm://p/1","nextPageUrl":"hm://p/2","tracks":[{"uri":"spotify:track:t",)"
                                R"("uid":"u","gid":"AAEC","metadata":{"k":"v"},"extra":true}]}],)"
                                R"("restrictions":{"disallowPausingReasons":["r"]},"loading":false})";
    const auto command = core::read_dealer_request_command(core::parse_json(
        R"({"endpoint":"play","context":)" + context +
        R"(,"play_origin":{"featureIdentifier":"f"},"options":{},"logging_params":{}})"));
    ASSERT_EQ(command.kind, core::CommandKind::Play);
    // The reference points into command, which must therefore outlive it. The kind is asserted
    // beforehand because std::get throws if the record holds another type of command.
    const auto& decoded = *std::get<core::PlayCommand>(command.record).context;

    const auto dir = std::filesystem::temp_directory_path() / ("orvex-pb2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // protoc writes Python modules only for the files named on its command line, not for the ones
    // they import, so the page, track and restrictions files are listed next to context.proto.
    const std::string generate = "protoc -I '" + std::string(ONDREL_SOURCE_DIR) + "/orvex/protocol' --python_out='" +
                                 dir.string() + "' context.proto context_page.proto context_track.proto restrictions.proto";
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const std::string hex = test::connect_python("json_format_reference.py", "'" + dir.string() + "' context_pb2 Context", context);
    std::string ours;
    {
        // The block ends before ours is read. CodedOutputStream hands back its unused buffer space
        // when it is destroyed, and until then the string may have the wrong length.
        google::protobuf::io::StringOutputStream stream(&ours);
        google::protobuf::io::CodedOutputStream out(&stream);
        // Map entries have no fixed order on the wire, and the track's metadata is a map.
        // Deterministic output sorts them by key, so that the bytes can be compared at all.
        out.SetSerializationDeterministic(true);
        decoded.SerializeToCodedStream(&out);
    }
    EXPECT_EQ(hex, test::hex(ours) + "\n");
    std::filesystem::remove_all(dir);
}

// Pins the schema itself. A changed number or type would still compile in many places but would
// misread messages from other devices.
TEST(OrvexConnectMessages, DescriptorTable) {
    struct Row {
        const google::protobuf::Descriptor* message;
        int number;
        const char* name;
        FieldDescriptor::Type type;
        bool repeated;
        // True for single message fields and for scalars that can tell "not set" from their
        // default; false for repeated fields and plain scalars.
        bool presence;
    };
    using T = FieldDescriptor;
    const auto* player = spotify::connectstate::PlayerState::descriptor();
    const auto* options = spotify::connectstate::ContextPlayerOptions::descriptor();
    const auto* cluster = spotify::connectstate::Cluster::descriptor();
    const auto* update = spotify::connectstate::ClusterUpdate::descriptor();
    const auto* session = socialconnect::Session::descriptor();
    const auto* put = spotify::connectstate::PutStateRequest::descriptor();
    const auto* track = spotify::player::proto::ContextTrack::descriptor();
    // Some rows look alike but are not: playback_speed is a double without presence in the player
    // state, and a float with presence in the options.
    const std::vector<Row> rows = {
        {player, 9, "playback_speed", T::TYPE_DOUBLE, false, false},
        {player, 20, "next_tracks", T::TYPE_MESSAGE, true, false},
        {player, 24, "queue_revision", T::TYPE_STRING, false, false},
        {player, 35, "session_command_id", T::TYPE_STRING, false, false},
        {options, 4, "playback_speed", T::TYPE_FLOAT, false, true},
        {cluster, 2, "active_device", T::TYPE_STRING, false, false},
        {cluster, 3, "cluster_player_state", T::TYPE_MESSAGE, false, true},
        {cluster, 5, "transfer_state_bytes", T::TYPE_BYTES, false, false},
        {update, 2, "update_reason", T::TYPE_ENUM, false, false},
        {update, 4, "devices_that_changed", T::TYPE_STRING, true, false},
        {session, 14, "host_active_device_id", T::TYPE_STRING, false, true},
        {session, 13, "initial_session_type", T::TYPE_ENUM, false, false},
        {put, 8, "last_command_id", T::TYPE_UINT32, false, false},
        {put, 12, "client_timestamp_ms", T::TYPE_INT64, false, false},
        {track, 3, "gid", T::TYPE_BYTES, false, true},
        {spotify::connectstate::SetVolumeCommand::descriptor(), 1, "volume", T::TYPE_INT32, false, false},
        {spotify::connectstate::ConnectCommandOptions::descriptor(), 3, "target_alias_id", T::TYPE_UINT32, false, false},
        {spotify::connectstate::LogoutCommand::descriptor(), 1, "command_options", T::TYPE_MESSAGE, false, true},
    };
    for (const auto& row : rows) {
        // Looked up by number, since that is what identifies a field on the wire; the name is then
        // checked against it. The null check must stop the test, as the lines after it dereference
        // f.
        const FieldDescriptor* f = row.message->FindFieldByNumber(row.number);
        ASSERT_NE(f, nullptr) << row.message->name() << " " << row.number;
        EXPECT_EQ(f->name(), row.name);
        EXPECT_EQ(f->type(), row.type) << row.name;
        EXPECT_EQ(f->is_repeated(), row.repeated) << row.name;
        EXPECT_EQ(f->has_presence(), row.presence) << row.name;
    }
    // Enum values also travel as numbers, so one name from each of these two enums is tied to its
    // number.
    EXPECT_EQ(socialconnect::SessionUpdateReason_descriptor()->FindValueByNumber(10)->name(), "USER_KICKED");
    EXPECT_EQ(spotify::connectstate::ClusterChangeReason_descriptor()->FindValueByNumber(6)->name(), "DEVICE_NEW_CONNECTION");
}

}  // namespace
}  // namespace orvex::connect
