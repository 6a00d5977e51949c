// The settings a Connect device is created with. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::connect {

struct ConnectConfig {
    std::string name = "orvex";              // shown to other Spotify clients
    std::uint16_t initial_volume = 0x7FFF;   // the volume at start
    std::uint16_t volume_steps = 64;         // announced to clients; the volume step is 65535 / steps
    bool device_info_flag = false;           // device info field 25 (group device)
    bool capabilities_flag = false;          // capabilities field 13
    bool emit_set_queue_events = false;      // whether the player hears of every queue change
    std::uint8_t device_type = 4;            // device kind code (4: speaker)

    // "ConnectConfig { name: \"orvex\", ... }"
    std::string debug() const;
};

}  // namespace orvex::connect
