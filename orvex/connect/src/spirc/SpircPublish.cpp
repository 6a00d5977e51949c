// Publishing the device state, and giving up the active role.
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace orvex::connect {

std::int64_t SpircTask::now_ms() const {
    const auto wall = session_.options().clocks->wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(wall - seconds);
    return (seconds.count() + session_.time_delta()) * 1000 + millis.count();
}

boost::asio::awaitable<void> SpircTask::publish_state() {
    connect_state_.set_status(play_status_);
    if (connect_state_.is_playing()) connect_state_.update_position_in_relation(now_ms());
    connect_state_.set_now(static_cast<std::uint64_t>(now_ms()));
    co_await session_.spclient().put_connect_state(connect_state_.request());
}

boost::asio::awaitable<void> SpircTask::disconnect_device() {
    resolver_.clear();
    play_status_ = PlayStatus{PlayStatus::Stopped{}};
    // Done here because publish_state moves the position only while playing, and connect_state_
    // has not yet received the stopped status.
    connect_state_.update_position_in_relation(now_ms());
    co_await publish_state();
    co_await connect_state_.deactivate(session_.spclient());
    player_->emit_session_disconnected_event(session_.connection_id(), session_.username());
}

}  // namespace orvex::connect
