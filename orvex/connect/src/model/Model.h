// The connect device's own values for a play request's start track and options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "context_player_options.pb.h"
#include "orvex/core/src/dealer/Command.h"

namespace orvex::connect {

struct PlayingTrack {
    struct Index { std::uint32_t value; friend bool operator==(const Index&, const Index&) = default; };
    struct Uri { std::string value; friend bool operator==(const Uri&, const Uri&) = default; };
    struct Uid { std::string value; friend bool operator==(const Uid&, const Uid&) = default; };
    std::variant<Index, Uri, Uid> value;

    // The first of a non-empty track_uri, a non-empty track_uid, a track_index; nothing otherwise.
    static std::optional<PlayingTrack> try_from(core::SkipTo skip_to);
    friend bool operator==(const PlayingTrack&, const PlayingTrack&) = default;
};

struct Options {
    bool shuffle = false;
    bool repeat = false;
    bool repeat_track = false;

    // Each flag as the override carries it, false when absent.
    static Options from(const spotify::player::proto::ContextPlayerOptionOverrides& overrides);
    friend bool operator==(const Options&, const Options&) = default;
};

}  // namespace orvex::connect
