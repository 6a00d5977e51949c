// The debug forms of the player's commands and events.
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvex/playback/src/player/PlayerCommand.h"
#include "orvex/playback/src/player/PlayerEvent.h"

namespace orvex::playback {
namespace {

// Turns commands and events into short text by visiting the variant each one wraps. Commands use
// one lambda per alternative, joined by this overload set, so an alternative without a lambda
// fails to compile. Events share a single generic lambda that picks out the fields it knows by
// name, and take their title from a table indexed by the variant's position. A new event therefore
// needs a table entry in the right place, while a new command needs its own lambda.
template <class... F>
struct MessageOverload : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction from aggregate bases (clang 14).
template <class... F>
MessageOverload(F...) -> MessageOverload<F...>;

std::string quoted(const std::string& text) { return core::debug_quote(text); }
const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Gives the command's name with its arguments in parentheses, such as Load(<track>, true, 0) for a
// load that plays from the start. SetSession, AddEventSender and SetSinkEventCallback print their
// name alone, without what they carry.
std::string PlayerCommand::debug() const {
    using namespace command;
    return std::visit(
        MessageOverload{
            [](const Load& c) { return fmt::format("Load({}, {}, {})", c.track_id.debug(), flag(c.play), c.position_ms); },
            [](const Preload& c) { return fmt::format("Preload({})", c.track_id.debug()); },
            [](const Play&) { return std::string("Play"); },
            [](const Pause&) { return std::string("Pause"); },
            [](const Stop&) { return std::string("Stop"); },
            [](const Seek& c) { return fmt::format("Seek({})", c.position_ms); },
            [](const SetSession&) { return std::string("SetSession"); },
            [](const AddEventSender&) { return std::string("AddEventSender"); },
            [](const SetSinkEventCallback&) { return std::string("SetSinkEventCallback"); },
            [](const EmitVolumeChangedEvent& c) { return fmt::format("EmitVolumeChangedEvent({})", c.volume); },
            [](const SetAutoNormaliseAsAlbum& c) { return fmt::format("SetAutoNormaliseAsAlbum({})", flag(c.value)); },
            [](const EmitSessionDisconnectedEvent& c) {
                // Text fields pass through quoted(), whereas numbers and flags are printed bare.
                return fmt::format("EmitSessionDisconnectedEvent({}, {})", quoted(c.connection_id), quoted(c.user_name));
            },
            [](const EmitSessionConnectedEvent& c) {
                return fmt::format("EmitSessionConnectedEvent({}, {})", quoted(c.connection_id), quoted(c.user_name));
            },
            [](const EmitSessionClientChangedEvent& c) {
                return fmt::format("EmitSessionClientChangedEvent({}, {}, {}, {})", quoted(c.client_id), quoted(c.client_name),
                                   quoted(c.client_brand_name), quoted(c.client_model_name));
            },
            [](const EmitFilterExplicitContentChangedEvent& c) {
                return fmt::format("EmitFilterExplicitContentChangedEvent({})", flag(c.filter));
            },
            [](const EmitShuffleChangedEvent& c) { return fmt::format("EmitShuffleChangedEvent({})", flag(c.shuffle)); },
            [](const EmitRepeatChangedEvent& c) {
                // The context flag comes first: repeating just the track prints (false, true).
                return fmt::format("EmitRepeatChangedEvent({}, {})", flag(c.repeat_context), flag(c.repeat_track));
            },
            [](const EmitAutoPlayChangedEvent& c) { return fmt::format("EmitAutoPlayChangedEvent({})", flag(c.auto_play)); },
            [](const EmitSetQueueEvent& c) {
                // The track lists appear as their sizes, which keeps the line short for long
                // queues: 2 previous and 10 next tracks end it with 2, 10.
                return fmt::format("EmitSetQueueEvent({}, {}, {})", quoted(c.context_uri), c.prev_tracks.size(),
                                   c.next_tracks.size());
            },
        },
        value);
}

// The view points at string literals in a static table, so it stays valid after the event is gone.
std::string_view PlayerEvent::name() const noexcept {
    // The order must be that of the alternatives in Value, because the variant's index selects the
    // entry.
    static constexpr std::string_view names[] = {
        "PlayRequestIdAssigned", "Stopped",          "Loading",           "Preloaded",      "Playing",
        "Paused",                "PreloadDue",       "EndOfTrack",        "Unavailable",    "VolumeChanged",
        "PositionCorrected",     "PositionReport",   "SeekCompleted",     "TrackItemChanged", "SessionConnected",
        "SessionDisconnected",   "SessionClientChanged", "ShuffleChanged", "RepeatChanged",  "AutoPlayChanged",
        "FilterExplicitContentChanged", "SetQueue"};
    // Catches a missing or surplus name but not two swapped ones, which would still compile and
    // mislabel both events.
    static_assert(std::size(names) == std::variant_size_v<Value>);
    return names[value.index()];
}

std::string PlayerEvent::debug() const {
    std::string fields = std::visit(
        [](const auto& e) {
            // Each field is added if the event type has a member of that name, always in this
            // order. An event with play_request_id 7 and position_ms 1500 gives "7, 1500". Members
            // with other names are left out without any compile error, so renaming one of these
            // five in an event drops it from the text.
            std::vector<std::string> parts;
            if constexpr (requires { e.play_request_id; }) parts.push_back(std::to_string(e.play_request_id));
            if constexpr (requires { e.track_id; }) parts.push_back(e.track_id.to_uri());
            if constexpr (requires { e.position_ms; }) parts.push_back(std::to_string(e.position_ms));
            if constexpr (requires { e.volume; }) parts.push_back(std::to_string(e.volume));
            // Only the item's URI is printed, not its other metadata.
            if constexpr (requires { e.audio_item; }) parts.push_back(e.audio_item.uri);
            return fmt::format("{}", fmt::join(parts, ", "));
        },
        value);
    // An event with none of the known fields prints its bare name, without empty parentheses.
    return std::string(name()) + (fields.empty() ? "" : "(" + fields + ")");
}

}  // namespace orvex::playback
