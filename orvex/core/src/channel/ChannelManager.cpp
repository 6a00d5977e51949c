#include "orvex/core/src/channel/ChannelManager.h"

#include <spdlog/spdlog.h>

#include "orvex/core/src/config/Log.h"

namespace orvex::core {

ChannelManager::ChannelManager(SessionWeak session) : session_(std::move(session)) {
    logger("orvex::component")->debug("new ChannelManager");
}
ChannelManager::~ChannelManager() { logger("orvex::component")->debug("drop ChannelManager"); }

void ChannelManager::dispatch(std::uint8_t, std::span<const std::uint8_t> payload) {
    // The channel id would pick an open channel; none is ever open, so the data is dropped.
    (void)payload;
    ++discarded_;
}

}  // namespace orvex::core
