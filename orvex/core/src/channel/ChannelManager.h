// The channel layer of the session. No channel is ever opened in this system, so the manager
// takes StreamChunkRes and ChannelError packets for any channel id and discards them; they neither
// disturb the session nor count as unknown packets.
#pragma once

#include <cstdint>
#include <span>

#include "orvex/core/src/session/Session.h"

namespace orvex::core {

class ChannelManager {
public:
    explicit ChannelManager(SessionWeak session);
    ~ChannelManager();
    // Succeeds for every packet; one shorter than its 2-byte channel id is discarded too.
    void dispatch(std::uint8_t command, std::span<const std::uint8_t> payload);
    void shutdown() {}
    std::uint64_t discarded() const noexcept { return discarded_; }

private:
    SessionWeak session_;
    std::uint64_t discarded_ = 0;  // written by the receive loop only
};

}  // namespace orvex::core
