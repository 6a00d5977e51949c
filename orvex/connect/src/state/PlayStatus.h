// The control task's view of the player: what it asked for and what the player reported.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orvex::connect {

struct PlayStatus {
    struct Stopped {};
    // A load was asked for that starts playing / starts paused.
    struct LoadingPlay { std::uint32_t position_ms = 0; };
    struct LoadingPause { std::uint32_t position_ms = 0; };
    // Playing: the position is now_ms - nominal_start_time.
    struct Playing { std::int64_t nominal_start_time = 0; bool preloading_triggered = false; };
    struct Paused { std::uint32_t position_ms = 0; bool preloading_triggered = false; };

    std::variant<Stopped, LoadingPlay, LoadingPause, Playing, Paused> value;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    T* get() noexcept { return std::get_if<T>(&value); }
    // "Stopped", "LoadingPlay { position_ms: 5 }", "Playing { nominal_start_time: 1, preloading_triggered: false }"...
    std::string debug() const;
};

}  // namespace orvex::connect
