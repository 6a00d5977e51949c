/*
 * Turns the JSON value of a remote command into a typed Command. The value is split into its
 * endpoint, which selects the kind, and the remaining members, from which the reader for that kind
 * fills one record. The helpers throw Error on a fault and do not recover, because the entry point
 * catches it and answers with an unknown command that keeps the whole value. Track lists are the
 * exception: they drop a bad element and go on. Apart from the constant endpoint table there is no
 * shared state.
 */
#include "orvex/core/src/dealer/Command.h"

#include <google/protobuf/util/json_util.h>

#include <array>

#include "context.pb.h"
#include "context_player_options.pb.h"
#include "player.pb.h"
#include "transfer_state.pb.h"
#include "orvex/core/src/json/JsonRecord.h"

namespace orvex::core {
namespace {

using F = RecordFields::Field;

// These three map a null pointer to an empty optional, but pass a JSON null on to the reader.
// Callers wrap the member in present() so that null and left out both come back empty.
std::optional<std::string> opt_string(const JsonNode* n) { return n ? std::optional(read_string(*n)) : std::nullopt; }
std::optional<bool> opt_bool(const JsonNode* n) { return n ? std::optional(read_bool(*n)) : std::nullopt; }
std::optional<std::uint32_t> opt_u32(const JsonNode* n) { return n ? std::optional(read_u32(*n)) : std::nullopt; }
// Null under a member counts as the member not given.
const JsonNode* present(const JsonNode* n) { return (n && n->kind != JsonNode::Kind::Null) ? n : nullptr; }
// A required member: given and not null.
const JsonNode& required(const JsonNode* n, std::string_view name) {
    // A JSON null is reported as a missing field, just like a member that was left out.
    if (!present(n)) throw_json(missing_field(name));
    return *n;
}

// The fields of a record, which must be a JSON object.
RecordFields record_of(const JsonNode& node, std::string_view record, std::span<const F> fields) {
    if (!node.is_object()) throw_invalid_type(node, "struct " + std::string(record));
    return RecordFields(node, record, fields);
}

// A carried message in the Protocol Buffers JSON mapping, unknown members skipped.
template <class Message>
std::shared_ptr<Message> read_message(const JsonNode& node) {
    if (!node.is_object()) throw_invalid_type(node, "a map");
    auto message = std::make_shared<Message>();
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    // The parser takes text, so the node is written out as JSON again first. Skipping unknown
    // members does not excuse a known member of the wrong type: that still fails the whole
    // message.
    const auto status = google::protobuf::util::JsonStringToMessage(node.dump(), message.get(), options);
    if (!status.ok()) throw_json("invalid message: " + std::string(status.message()));
    return message;
}

// The object itself must be given and not null, though each member inside it may be absent or
// null. A command without logging_params therefore fails as a whole wherever this reader is used.
LoggingParams read_logging(const JsonNode* node) {
    static constexpr std::array fields{F{"interaction_ids", false}, F{"device_identifier", false},
                                       F{"command_initiated_time", false}, F{"page_instance_ids", false},
                                       F{"command_id", false}};
    auto r = record_of(required(node, "logging_params"), "LoggingParams", fields);
    LoggingParams p;
    if (auto* v = present(r[0])) p.interaction_ids = read_strings(*v);
    p.device_identifier = opt_string(present(r[1]));
    if (auto* v = present(r[2])) p.command_initiated_time = read_i64(*v);
    if (auto* v = present(r[3])) p.page_instance_ids = read_strings(*v);
    p.command_id = opt_string(present(r[4]));
    return p;
}

// The result is filled by position: r[0] is the first entry of the fields array and goes to the
// first member of TransferOptions. All four are optional strings, so a change of order in just one
// of the two places would still compile and swap values silently.
TransferOptions read_transfer_options(const JsonNode& node) {
    static constexpr std::array fields{F{"restore_paused", false}, F{"restore_position", false},
                                       F{"restore_track", false}, F{"retain_session", false}};
    auto r = record_of(node, "TransferOptions", fields);
    return {opt_string(present(r[0])), opt_string(present(r[1])), opt_string(present(r[2])), opt_string(present(r[3]))};
}

// Filled by position as well. An object with only track_index 3 gives empty track_uid and
// track_uri and the index 3; no member is demanded here, not even one of the three.
SkipTo read_skip_to(const JsonNode& node) {
    static constexpr std::array fields{F{"track_uid", false}, F{"track_uri", false}, F{"track_index", false}};
    auto r = record_of(node, "SkipTo", fields);
    return {opt_string(present(r[0])), opt_string(present(r[1])), opt_u32(present(r[2]))};
}

PlayOptions read_play_options(const JsonNode& node) {
    static constexpr std::array fields{F{"skip_to", false},          F{"player_options_override", false},
                                       F{"license", false},          F{"seek_to", false},
                                       F{"always_play_something", false}, F{"audio_stream", false},
                                       F{"initially_paused", false}, F{"prefetch_level", false},
                                       F{"system_initiated", false}};
    // The indexes below follow the order of the fields array, so a new field is best added at its
    // end; one put in the middle shifts each index after it.
    auto r = record_of(node, "PlayOptions", fields);
    PlayOptions o;
    if (auto* v = present(r[0])) o.skip_to = read_skip_to(*v);
    // Left out is absent; null does not read.
    if (r[1]) o.player_options_override = read_message<spotify::player::proto::ContextPlayerOptionOverrides>(*r[1]);
    o.license = opt_string(present(r[2]));
    o.seek_to = opt_u32(present(r[3]));
    o.always_play_something = opt_bool(present(r[4]));
    o.audio_stream = opt_string(present(r[5]));
    o.initially_paused = opt_bool(present(r[6]));
    o.prefetch_level = opt_string(present(r[7]));
    o.system_initiated = opt_bool(present(r[8]));
    return o;
}

// Unlike the other option readers, this one demands all its members: one that is absent or null
// throws, and that fails the set_options command around it.
OptionsOptions read_options_options(const JsonNode& node) {
    static constexpr std::array fields{F{"only_for_local_device", true}, F{"override_restrictions", true},
                                       F{"system_initiated", true}};
    auto r = record_of(node, "OptionsOptions", fields);
    return {read_bool(required(r[0], "only_for_local_device")), read_bool(required(r[1], "override_restrictions")),
            read_bool(required(r[2], "system_initiated"))};
}

// A list of tracks: an element that does not map is left out.
std::vector<TrackMessage> read_tracks(const JsonNode& node) {
    if (!node.is_array()) throw_invalid_type(node, "a sequence");
    std::vector<TrackMessage> out;
    for (const auto& item : node.items) {
        // The try stands inside the loop so that one bad element costs only itself. Three elements
        // with a bad second one give two tracks in their original order, so positions in the
        // result may differ from those in the JSON. A node that is not an array still throws,
        // above.
        try {
            out.push_back(read_message<spotify::connectstate::ProvidedTrack>(item));
        } catch (const Error&) {
            continue;  // dropped without notice, as the element's sender cannot be told
        }
    }
    return out;
}

// The transfer state: canonical base64 of a binary message that consumes every byte.
std::shared_ptr<spotify::player::proto::TransferState> read_transfer_state(const JsonNode& node) {
    const auto bytes = base64_decode(read_string(node));
    auto state = std::make_shared<spotify::player::proto::TransferState>();
    if (!state->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) throw_json("invalid transfer state");
    return state;
}

// One row of the table that links an endpoint word to its kind; it is searched in both directions,
// by kind_of and by endpoint_name.
struct Endpoint {
    std::string_view name;
    CommandKind kind;
};
// The order matters: a numeric endpoint is an index into this table, so 3 means seek_to and moving
// a row changes what numbers select. The size is written out, and a row removed without lowering
// it would leave a blank entry at the end with an empty name and the kind Transfer.
constexpr std::array<Endpoint, 14> endpoints{{
    {"transfer", CommandKind::Transfer},
    {"play", CommandKind::Play},
    {"pause", CommandKind::Pause},
    {"seek_to", CommandKind::SeekTo},
    {"set_shuffling_context", CommandKind::SetShufflingContext},
    {"set_repeating_track", CommandKind::SetRepeatingTrack},
    {"set_repeating_context", CommandKind::SetRepeatingContext},
    {"add_to_queue", CommandKind::AddToQueue},
    {"set_queue", CommandKind::SetQueue},
    {"set_options", CommandKind::SetOptions},
    {"update_context", CommandKind::UpdateContext},
    {"skip_next", CommandKind::SkipNext},
    {"skip_prev", CommandKind::SkipPrev},
    {"resume", CommandKind::Resume},
}};

// Reads the record of `kind` from the members besides "endpoint". Throws on any fault.
Command read_record(CommandKind kind, const JsonNode& source) {
    auto fields_of = [&](std::string_view record, std::span<const F> fields) { return record_of(source, record, fields); };
    using spotify::connectstate::PlayOrigin;
    using spotify::connectstate::ProvidedTrack;
    using spotify::player::proto::Context;
    // The kind and the alternative held in record are set together and must stay in step. The
    // alternative alone does not identify the command, since SetValueCommand serves three kinds
    // and GenericCommand two.
    Command c;
    c.kind = kind;
    switch (kind) {
    case CommandKind::Transfer: {
        static constexpr std::array f{F{"data", false}, F{"options", false}, F{"from_device_identifier", false},
                                      F{"logging_params", false}};
        auto r = fields_of("TransferCommand", f);
        TransferCommand t;
        if (r[0]) t.data = read_transfer_state(*r[0]);  // left out is absent; null does not read
        t.options = read_transfer_options(required(r[1], "options"));
        t.from_device_identifier = read_string(required(r[2], "from_device_identifier"));
        t.logging_params = read_logging(r[3]);
        c.record = std::move(t);
        break;
    }
    case CommandKind::Play: {
        static constexpr std::array f{F{"context", false}, F{"play_origin", false}, F{"options", false},
                                      F{"logging_params", false}};
        auto r = fields_of("PlayCommand", f);
        // All four parts must read before the record is assigned, so a play command is either
        // complete or falls back to unknown; it is never passed on half filled.
        c.record = PlayCommand{read_message<Context>(required(r[0], "context")),
                               read_message<PlayOrigin>(required(r[1], "play_origin")),
                               read_play_options(required(r[2], "options")), read_logging(r[3])};
        break;
    }
    case CommandKind::Pause: {
        static constexpr std::array f{F{"logging_params", false}};
        auto r = fields_of("PauseCommand", f);
        c.record = PauseCommand{read_logging(r[0])};
        break;
    }
    case CommandKind::SeekTo: {
        static constexpr std::array f{F{"value", false}, F{"position", false}, F{"logging_params", false}};
        auto r = fields_of("SeekToCommand", f);
        // Both numbers are required: a seek_to with only value, or only position, is not accepted.
        c.record = SeekToCommand{read_u32(required(r[0], "value")), read_u32(required(r[1], "position")), read_logging(r[2])};
        break;
    }
    // These kinds carry the same members, so they share one record; c.kind, set above, tells them
    // apart.
    case CommandKind::SetShufflingContext:
    case CommandKind::SetRepeatingTrack:
    case CommandKind::SetRepeatingContext: {
        static constexpr std::array f{F{"value", false}, F{"logging_params", false}};
        auto r = fields_of("SetValueCommand", f);
        c.record = SetValueCommand{read_bool(required(r[0], "value")), read_logging(r[1])};
        break;
    }
    case CommandKind::AddToQueue: {
        static constexpr std::array f{F{"track", false}, F{"logging_params", false}};
        auto r = fields_of("AddToQueueCommand", f);
        c.record = AddToQueueCommand{read_message<ProvidedTrack>(required(r[0], "track")), read_logging(r[1])};
        break;
    }
    case CommandKind::SetQueue: {
        static constexpr std::array f{F{"next_tracks", false}, F{"prev_tracks", false}, F{"queue_revision", false},
                                      F{"logging_params", false}};
        auto r = fields_of("SetQueueCommand", f);
        // Both lists must be given, but either may end up empty, because read_tracks leaves out
        // elements that do not map.
        c.record = SetQueueCommand{read_tracks(required(r[0], "next_tracks")), read_tracks(required(r[1], "prev_tracks")),
                                   read_string(required(r[2], "queue_revision")), read_logging(r[3])};
        break;
    }
    case CommandKind::SetOptions: {
        static constexpr std::array f{F{"shuffling_context", false}, F{"repeating_context", false},
                                      F{"repeating_track", false}, F{"options", false}, F{"logging_params", false}};
        auto r = fields_of("SetOptionsCommand", f);
        // The three switches stay optional, so one left out can be told from one set to false. The
        // nullopt holds the place of options, which is filled in below only when that member is
        // given.
        SetOptionsCommand s{opt_bool(present(r[0])), opt_bool(present(r[1])), opt_bool(present(r[2])), std::nullopt,
                            read_logging(r[4])};
        if (auto* v = present(r[3])) s.options = read_options_options(*v);
        c.record = std::move(s);
        break;
    }
    case CommandKind::UpdateContext: {
        static constexpr std::array f{F{"context", false}, F{"session_id", false}};
        auto r = fields_of("UpdateContextCommand", f);
        // The one record without logging_params, so this command is accepted without them.
        c.record = UpdateContextCommand{read_message<Context>(required(r[0], "context")), opt_string(present(r[1]))};
        break;
    }
    case CommandKind::SkipNext: {
        static constexpr std::array f{F{"track", false}, F{"logging_params", false}};
        auto r = fields_of("SkipNextCommand", f);
        SkipNextCommand s;
        if (r[0]) s.track = read_message<ProvidedTrack>(*r[0]);  // left out is absent; null does not read
        s.logging_params = read_logging(r[1]);
        c.record = std::move(s);
        break;
    }
    case CommandKind::SkipPrev:
    case CommandKind::Resume: {
        static constexpr std::array f{F{"logging_params", false}};
        auto r = fields_of("GenericCommand", f);
        c.record = GenericCommand{read_logging(r[0])};
        break;
    }
    // kind_of cannot return this kind, as the endpoint table has no row for it; the case makes the
    // switch cover every enumerator.
    case CommandKind::Unknown: throw_json("unknown endpoint");
    }
    return c;
}

// The endpoint: one of the fourteen words, exactly, or its position 0 to 13.
CommandKind kind_of(const JsonNode& tag) {
    if (tag.is_string()) {
        // The comparison is exact and case-sensitive: pause is found, Pause throws and so ends as
        // an unknown command.
        for (const auto& e : endpoints) {
            if (e.name == tag.string) return e.kind;
        }
        throw_json("unknown variant `" + tag.string + "`");
    }
    // Integers come in a signed and an unsigned node kind, so both are checked against the table
    // size. 13 selects resume and 14 falls through to the error; a negative number is refused
    // before the cast, which would turn it into a huge index.
    if (tag.kind == JsonNode::Kind::Integer && tag.integer >= 0 && tag.integer < static_cast<std::int64_t>(endpoints.size()))
        return endpoints[static_cast<std::size_t>(tag.integer)].kind;
    if (tag.kind == JsonNode::Kind::Unsigned && tag.unsigned_integer < endpoints.size())
        return endpoints[static_cast<std::size_t>(tag.unsigned_integer)].kind;
    throw_invalid_type(tag, "variant identifier");
}

// Only an object with "endpoint" exactly once is a command.
Command read_tagged(const JsonNode& value) {
    if (!value.is_object()) throw_invalid_type(value, "internally tagged enum Command");
    const JsonNode* tag = nullptr;
    JsonNode rest;
    rest.kind = JsonNode::Kind::Object;
    for (const auto& [key, member] : value.members) {
        if (key == "endpoint") {
            // A second endpoint is an error even when it repeats the same word, so neither the
            // first nor the last one wins.
            if (tag) throw_json(duplicate_field("endpoint"));
            tag = &member;
        } else {
            // The members are copied into a separate object so that the record readers do not meet
            // endpoint among their fields. The tag, in contrast, is only pointed to inside value,
            // which outlives this call.
            rest.members.emplace_back(key, member);
        }
    }
    if (!tag) throw_json(missing_field("endpoint"));
    return read_record(kind_of(*tag), rest);
}

}  // namespace

// Looks the kind up in the endpoint table. Unknown has no row there and gives the three question
// marks. The views refer to string literals, so they stay valid for the whole run.
std::string_view endpoint_name(CommandKind kind) noexcept {
    for (const auto& e : endpoints) {
        if (e.kind == kind) return e.name;
    }
    return "???";
}

Command read_dealer_request_command(const JsonNode& value) {
    try {
        return read_tagged(value);
    } catch (const Error&) {
        // A fresh Command is built, so nothing read before the fault leaks into it: kind is
        // Unknown and record is empty. The copy is taken from the original value, with endpoint
        // still in it, which text() relies on.
        Command unknown;
        unknown.unknown = value;
        return unknown;
    }
}

std::string Command::text() const {
    if (kind != CommandKind::Unknown) return "endpoint: " + std::string(endpoint_name(kind));
    const JsonNode* endpoint = unknown.is_object() ? unknown.find("endpoint") : nullptr;
    return "endpoint: unknown " + ((endpoint && endpoint->is_string()) ? endpoint->string : std::string("???"));
}

}  // namespace orvex::core
