// The host's command lines: one JSON record per line on descriptor 0, read strictly into a Command
// (object or positional array form), and the reader that hands them, in order, to the command loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvex/core/src/dealer/Channel.h"

namespace ondrel_spotify {

namespace command {
struct Play { bool operator==(const Play&) const = default; };
struct Pause { bool operator==(const Pause&) const = default; };
struct PlayPause { bool operator==(const PlayPause&) const = default; };
struct Next { bool operator==(const Next&) const = default; };
struct Previous { bool operator==(const Previous&) const = default; };
struct Stop { bool operator==(const Stop&) const = default; };
struct Seek {
    std::uint32_t position_ms = 0;
    bool operator==(const Seek&) const = default;
};
struct Open {
    std::optional<std::string> id;
    std::vector<std::string> tracks;
    std::optional<std::string> start;
    bool operator==(const Open&) const = default;
};
struct Queue {
    std::string id;
    bool operator==(const Queue&) const = default;
};
struct Browse {
    std::optional<std::string> id;
    bool operator==(const Browse&) const = default;
};
struct Search {
    std::string query;
    bool operator==(const Search&) const = default;
};
struct Like {
    std::vector<std::string> ids;
    bool liked = false;
    bool operator==(const Like&) const = default;
};
}  // namespace command

struct Command {
    using Value = std::variant<command::Play, command::Pause, command::PlayPause, command::Next, command::Previous,
                               command::Stop, command::Seek, command::Open, command::Queue, command::Browse,
                               command::Search, command::Like>;
    Value value;
    bool operator==(const Command&) const = default;
};

// Reads one line (without its line end). Throws orvex Error (a JsonError) whose text names the
// broken rule: a missing or duplicate field, a wrong type, an unknown command word, text after the
// value.
Command read_command(std::string_view line);

// The longest line read; a longer one is skipped up to its line feed with one warning.
inline constexpr std::size_t max_command_line = 16 * 1024 * 1024;

// Reads lines from `fd` until the input ends, fails, holds a line that is not UTF-8, or the
// channel's receiver is gone; sends one Command per valid line. Invalid lines are skipped with the
// warning "skipping command <line>: <reason>" (target "ondrel_spotify"). Blocks on reading.
void read_command_lines(int fd, const orvex::core::Sender<Command>& out);

}  // namespace ondrel_spotify
