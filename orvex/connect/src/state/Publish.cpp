// What the device publishes of its play status and of the session, and the PUTs to the
// connect-state service.
#include <boost/asio/awaitable.hpp>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace orvex::connect {

namespace {
auto publish_log() { return core::logger("orvex_connect::state"); }
}  // namespace

DeviceIdentity DeviceIdentity::of(const core::Session& session) {
    return {session.config().device_id, session.client_id(), session.session_id()};
}

std::string PlayStatus::debug() const {
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    if (is<Stopped>()) return "Stopped";
    if (auto* s = std::get_if<LoadingPlay>(&value)) return "LoadingPlay { position_ms: " + std::to_string(s->position_ms) + " }";
    if (auto* s = std::get_if<LoadingPause>(&value)) return "LoadingPause { position_ms: " + std::to_string(s->position_ms) + " }";
    if (auto* s = std::get_if<Playing>(&value))
        return "Playing { nominal_start_time: " + std::to_string(s->nominal_start_time) +
               ", preloading_triggered: " + flag(s->preloading_triggered) + " }";
    // Paused is the one alternative left after the checks above, so this get cannot pick the wrong
    // type.
    const auto& p = std::get<Paused>(value);
    return "Paused { position_ms: " + std::to_string(p.position_ms) + ", preloading_triggered: " + flag(p.preloading_triggered) + " }";
}

// Derives three flags and the speed from the status. A paused status, which includes Stopped, sets
// all three flags and speed 0; Playing sets only is_playing, with speed 1; LoadingPlay adds
// buffering to that.
void ConnectState::set_status(const PlayStatus& status) {
    const bool paused = status.is<PlayStatus::Stopped>() || status.is<PlayStatus::LoadingPause>() || status.is<PlayStatus::Paused>();
    const bool loading = status.is<PlayStatus::LoadingPlay>() || status.is<PlayStatus::LoadingPause>();
    const bool playing = paused || status.is<PlayStatus::LoadingPlay>() || status.is<PlayStatus::Playing>();
    auto& p = player_mut();
    p.set_is_paused(paused);
    p.set_is_buffering(paused || loading);
    p.set_is_playing(playing);
    p.set_playback_speed(paused ? 0.0 : 1.0);
    publish_log()->debug("updated connect play status playing: {}, paused: {}, buffering: {}", p.is_playing(), p.is_paused(),
                 p.is_buffering());
    update_restrictions();
}

// The published playing flag is also true while paused, so both flags are needed to tell whether
// sound is meant to run.
bool ConnectState::is_playing() const { return player().is_playing() && !player().is_paused(); }

// Lends request_ another reason for one PUT and puts the old one back on success and on failure.
// The object and spclient must outlive the coroutine, which uses both across the suspension.
boost::asio::awaitable<core::Bytes> ConnectState::put_state_with_reason(core::SpClient& spclient, int reason) {
    const auto kept = request_.update_reason();
    request_.set_update_reason(static_cast<spotify::connectstate::PutStateReason>(reason));
    std::exception_ptr failure;
    core::Bytes body;
    try {
        body = co_await spclient.put_connect_state(request_);
    } catch (...) {
        // The exception is held so that the reason is restored before it is thrown on.
        failure = std::current_exception();
    }
    request_.set_update_reason(kept);
    if (failure) std::rethrow_exception(failure);
    co_return body;
}

// The local state is cleared before the PUT, so it stays cleared even if the request throws.
boost::asio::awaitable<core::Bytes> ConnectState::deactivate(core::SpClient& spclient) {
    reset();
    reset_context(ContextReset::full());
    co_return co_await spclient.put_connect_state_inactive(false);
}

}  // namespace orvex::connect
