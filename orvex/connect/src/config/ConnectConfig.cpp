/*
 * Renders the settings as one line in declaration order, with the name quoted and numbers in
 * decimal: the default initial_volume 0x7FFF prints as 32767, and device_type prints as a number,
 * not a character.
 */
#include "orvex/connect/src/config/ConnectConfig.h"

#include "orvex/core/src/error/Error.h"

namespace orvex::connect {

std::string ConnectConfig::debug() const {
    return "ConnectConfig { name: " + core::debug_quote(name) + ", initial_volume: " + std::to_string(initial_volume) +
           ", volume_steps: " + std::to_string(volume_steps) +
           ", device_info_flag: " + (device_info_flag ? "true" : "false") +
           ", capabilities_flag: " + (capabilities_flag ? "true" : "false") +
           ", emit_set_queue_events: " + (emit_set_queue_events ? "true" : "false") +
           ", device_type: " + std::to_string(device_type) + " }";
}

}  // namespace orvex::connect
