// The remote-control command inside a dealer request: one of fourteen kinds chosen by its
// "endpoint", with the record of that kind, or the unknown command holding the JSON value as it
// came when the value is anything else or its record cannot be read.
//
// The records' protocol-message members (contexts, play origins, tracks, player options, the
// transfer state) are decoded while reading, by the Protocol Buffers JSON mapping with unknown
// members skipped; they are held by pointer so that this header needs no generated one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/core/src/dealer/JsonNode.h"

namespace spotify::player::proto {
class Context;
class ContextPlayerOptionOverrides;
class TransferState;
}  // namespace spotify::player::proto
namespace spotify::connectstate {
class PlayOrigin;
class ProvidedTrack;
}  // namespace spotify::connectstate

namespace orvex::core {

using ContextMessage = std::shared_ptr<spotify::player::proto::Context>;
using TrackMessage = std::shared_ptr<spotify::connectstate::ProvidedTrack>;

struct LoggingParams {
    std::optional<std::vector<std::string>> interaction_ids;
    std::optional<std::string> device_identifier;
    std::optional<std::int64_t> command_initiated_time;
    std::optional<std::vector<std::string>> page_instance_ids;
    std::optional<std::string> command_id;
};

struct TransferOptions {
    std::optional<std::string> restore_paused, restore_position, restore_track, retain_session;
};

struct SkipTo {
    std::optional<std::string> track_uid, track_uri;
    std::optional<std::uint32_t> track_index;
};

struct PlayOptions {
    std::optional<SkipTo> skip_to;
    std::shared_ptr<spotify::player::proto::ContextPlayerOptionOverrides> player_options_override;  // may be null
    std::optional<std::string> license;
    std::optional<std::uint32_t> seek_to;
    std::optional<bool> always_play_something;
    std::optional<std::string> audio_stream;
    std::optional<bool> initially_paused;
    std::optional<std::string> prefetch_level;
    std::optional<bool> system_initiated;
};

struct OptionsOptions {
    bool only_for_local_device = false, override_restrictions = false, system_initiated = false;
};

struct TransferCommand {
    std::shared_ptr<spotify::player::proto::TransferState> data;  // null when the command had none
    TransferOptions options;
    std::string from_device_identifier;
    LoggingParams logging_params;
};
struct PlayCommand {
    ContextMessage context;
    std::shared_ptr<spotify::connectstate::PlayOrigin> play_origin;
    PlayOptions options;
    LoggingParams logging_params;
};
struct PauseCommand {
    LoggingParams logging_params;
};
struct SeekToCommand {
    std::uint32_t value = 0, position = 0;
    LoggingParams logging_params;
};
struct SkipNextCommand {
    TrackMessage track;  // null when the command had none
    LoggingParams logging_params;
};
struct SetValueCommand {
    bool value = false;
    LoggingParams logging_params;
};
struct AddToQueueCommand {
    TrackMessage track;
    LoggingParams logging_params;
};
struct SetQueueCommand {
    std::vector<TrackMessage> next_tracks, prev_tracks;
    std::string queue_revision;
    LoggingParams logging_params;
};
struct SetOptionsCommand {
    std::optional<bool> shuffling_context, repeating_context, repeating_track;
    std::optional<OptionsOptions> options;
    LoggingParams logging_params;
};
struct UpdateContextCommand {
    ContextMessage context;
    std::optional<std::string> session_id;
};
struct GenericCommand {
    LoggingParams logging_params;
};

enum class CommandKind {
    Transfer,
    Play,
    Pause,
    SeekTo,
    SetShufflingContext,
    SetRepeatingTrack,
    SetRepeatingContext,
    AddToQueue,
    SetQueue,
    SetOptions,
    UpdateContext,
    SkipNext,
    SkipPrev,
    Resume,
    Unknown,
};

struct Command {
    CommandKind kind = CommandKind::Unknown;
    std::variant<std::monostate, TransferCommand, PlayCommand, PauseCommand, SeekToCommand, SetValueCommand,
                 AddToQueueCommand, SetQueueCommand, SetOptionsCommand, UpdateContextCommand, SkipNextCommand,
                 GenericCommand>
        record;
    JsonNode unknown;  // the value as received, for CommandKind::Unknown

    // "endpoint: play", or "endpoint: unknown Pause" / "endpoint: unknown ???".
    std::string text() const;
};

// The endpoint name of a known kind ("set_repeating_track").
std::string_view endpoint_name(CommandKind kind) noexcept;

// Reads the "command" value of a request; never fails.
Command read_dealer_request_command(const JsonNode& value);

}  // namespace orvex::core
