#include "orvex/core/src/dealer/Command.h"

#include <array>

#include "orvex/core/src/json/JsonRecord.h"

namespace orvex::core {
namespace {

using F = RecordFields::Field;

std::optional<std::string> opt_string(const JsonNode* n) { return n ? std::optional(read_string(*n)) : std::nullopt; }
std::optional<bool> opt_bool(const JsonNode* n) { return n ? std::optional(read_bool(*n)) : std::nullopt; }
std::optional<std::uint32_t> opt_u32(const JsonNode* n) { return n ? std::optional(read_u32(*n)) : std::nullopt; }
// Optional values also accept null.
const JsonNode* present(const JsonNode* n) { return (n && n->kind != JsonNode::Kind::Null) ? n : nullptr; }

JsonNode read_message(const JsonNode& n) {
    if (!n.is_object()) throw_invalid_type(n, "a map");
    return n;
}

LoggingParams read_logging(const JsonNode* node) {
    LoggingParams p;
    if (!node) return p;
    static constexpr std::array fields{F{"interaction_ids", false}, F{"device_identifier", false},
                                       F{"command_initiated_time", false}, F{"page_instance_ids", false},
                                       F{"command_id", false}};
    RecordFields r(*node, "LoggingParams", fields);
    if (auto* v = present(r[0])) p.interaction_ids = read_strings(*v);
    p.device_identifier = opt_string(present(r[1]));
    if (auto* v = present(r[2])) p.command_initiated_time = read_i64(*v);
    if (auto* v = present(r[3])) p.page_instance_ids = read_strings(*v);
    p.command_id = opt_string(present(r[4]));
    return p;
}

TransferOptions read_transfer_options(const JsonNode& node) {
    static constexpr std::array fields{F{"restore_paused", false}, F{"restore_position", false},
                                       F{"restore_track", false}, F{"retain_session", false}};
    RecordFields r(node, "TransferOptions", fields);
    return {opt_string(present(r[0])), opt_string(present(r[1])), opt_string(present(r[2])), opt_string(present(r[3]))};
}

SkipTo read_skip_to(const JsonNode& node) {
    static constexpr std::array fields{F{"track_uid", false}, F{"track_uri", false}, F{"track_index", false}};
    RecordFields r(node, "SkipTo", fields);
    return {opt_string(present(r[0])), opt_string(present(r[1])), opt_u32(present(r[2]))};
}

PlayOptions read_play_options(const JsonNode& node) {
    static constexpr std::array fields{F{"skip_to", false},          F{"player_options_override", false},
                                       F{"license", false},          F{"seek_to", false},
                                       F{"always_play_something", false}, F{"audio_stream", false},
                                       F{"initially_paused", false}, F{"prefetch_level", false},
                                       F{"system_initiated", false}};
    RecordFields r(node, "PlayOptions", fields);
    PlayOptions o;
    if (auto* v = present(r[0])) o.skip_to = read_skip_to(*v);
    if (auto* v = present(r[1])) o.player_options_override = read_message(*v);
    o.license = opt_string(present(r[2]));
    o.seek_to = opt_u32(present(r[3]));
    o.always_play_something = opt_bool(present(r[4]));
    o.audio_stream = opt_string(present(r[5]));
    o.initially_paused = opt_bool(present(r[6]));
    o.prefetch_level = opt_string(present(r[7]));
    o.system_initiated = opt_bool(present(r[8]));
    return o;
}

OptionsOptions read_options_options(const JsonNode& node) {
    static constexpr std::array fields{F{"only_for_local_device", true}, F{"override_restrictions", true},
                                       F{"system_initiated", true}};
    RecordFields r(node, "OptionsOptions", fields);
    return {read_bool(*r[0]), read_bool(*r[1]), read_bool(*r[2])};
}

std::vector<JsonNode> read_messages(const JsonNode& node) {
    if (!node.is_array()) throw_invalid_type(node, "a sequence");
    std::vector<JsonNode> out;
    for (const auto& item : node.items) out.push_back(read_message(item));
    return out;
}

struct Endpoint {
    std::string_view name;
    CommandKind kind;
};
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

// Reads the record of `kind` from the remaining keys (an object without the tag, or the
// positional values after it). Throws on any fault.
template <class Source>
Command read_record(CommandKind kind, const Source& source) {
    auto fields_of = [&](std::string_view record, std::span<const F> fields) { return RecordFields(source, record, fields); };
    Command c;
    c.kind = kind;
    switch (kind) {
    case CommandKind::Transfer: {
        static constexpr std::array f{F{"data", true}, F{"options", true}, F{"from_device_identifier", true},
                                      F{"logging_params", true}};
        auto r = fields_of("TransferCommand", f);
        TransferCommand t;
        t.data = base64_decode(read_string(*r[0]));
        t.options = read_transfer_options(*r[1]);
        t.from_device_identifier = read_string(*r[2]);
        t.logging_params = read_logging(r[3]);
        c.record = std::move(t);
        break;
    }
    case CommandKind::Play: {
        static constexpr std::array f{F{"context", true}, F{"play_origin", true}, F{"options", true},
                                      F{"logging_params", false}};
        auto r = fields_of("PlayCommand", f);
        c.record = PlayCommand{read_message(*r[0]), read_message(*r[1]), read_play_options(*r[2]), read_logging(r[3])};
        break;
    }
    case CommandKind::Pause: {
        static constexpr std::array f{F{"logging_params", true}};
        auto r = fields_of("PauseCommand", f);
        c.record = PauseCommand{read_logging(r[0])};
        break;
    }
    case CommandKind::SeekTo: {
        static constexpr std::array f{F{"value", true}, F{"position", true}, F{"logging_params", false}};
        auto r = fields_of("SeekToCommand", f);
        c.record = SeekToCommand{read_u32(*r[0]), read_u32(*r[1]), read_logging(r[2])};
        break;
    }
    case CommandKind::SetShufflingContext:
    case CommandKind::SetRepeatingTrack:
    case CommandKind::SetRepeatingContext: {
        static constexpr std::array f{F{"value", true}, F{"logging_params", false}};
        auto r = fields_of("SetValueCommand", f);
        c.record = SetValueCommand{read_bool(*r[0]), read_logging(r[1])};
        break;
    }
    case CommandKind::AddToQueue: {
        static constexpr std::array f{F{"track", true}, F{"logging_params", false}};
        auto r = fields_of("AddToQueueCommand", f);
        c.record = AddToQueueCommand{read_message(*r[0]), read_logging(r[1])};
        break;
    }
    case CommandKind::SetQueue: {
        static constexpr std::array f{F{"next_tracks", true}, F{"prev_tracks", true}, F{"queue_revision", true},
                                      F{"logging_params", false}};
        auto r = fields_of("SetQueueCommand", f);
        c.record = SetQueueCommand{read_messages(*r[0]), read_messages(*r[1]), read_string(*r[2]), read_logging(r[3])};
        break;
    }
    case CommandKind::SetOptions: {
        static constexpr std::array f{F{"shuffling_context", false}, F{"repeating_context", false},
                                      F{"repeating_track", false}, F{"options", false}, F{"logging_params", false}};
        auto r = fields_of("SetOptionsCommand", f);
        SetOptionsCommand s{opt_bool(present(r[0])), opt_bool(present(r[1])), opt_bool(present(r[2])), std::nullopt,
                            read_logging(r[4])};
        if (auto* v = present(r[3])) s.options = read_options_options(*v);
        c.record = std::move(s);
        break;
    }
    case CommandKind::UpdateContext: {
        static constexpr std::array f{F{"context", true}, F{"session_id", false}};
        auto r = fields_of("UpdateContextCommand", f);
        c.record = UpdateContextCommand{read_message(*r[0]), opt_string(present(r[1]))};
        break;
    }
    case CommandKind::SkipNext: {
        static constexpr std::array f{F{"track", false}, F{"logging_params", false}};
        auto r = fields_of("SkipNextCommand", f);
        SkipNextCommand s;
        if (auto* v = present(r[0])) s.track = read_message(*v);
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
    case CommandKind::Unknown: throw_json("unknown endpoint");
    }
    return c;
}

CommandKind kind_of(const JsonNode& tag) {
    if (!tag.is_string()) throw_invalid_type(tag, "variant identifier");
    for (const auto& e : endpoints) {
        if (e.name == tag.string) return e.kind;
    }
    throw_json("unknown variant `" + tag.string + "`");
}

Command read_tagged(const JsonNode& value) {
    if (value.is_object()) {
        const JsonNode* tag = nullptr;
        JsonNode rest;
        rest.kind = JsonNode::Kind::Object;
        for (const auto& [key, member] : value.members) {
            if (key == "endpoint") {
                if (tag) throw_json(duplicate_field("endpoint"));
                tag = &member;
            } else {
                rest.members.emplace_back(key, member);
            }
        }
        if (!tag) throw_json(missing_field("endpoint"));
        return read_record(kind_of(*tag), rest);
    }
    if (value.is_array() && !value.items.empty()) {
        std::vector<const JsonNode*> positional;
        for (std::size_t i = 1; i < value.items.size(); ++i) positional.push_back(&value.items[i]);
        return read_record(kind_of(value.items[0]), positional);
    }
    throw_invalid_type(value, "internally tagged enum Command");
}

}  // namespace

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
