/*
 * Builds the request that the device publishes about itself and changes its parts in place. The
 * constructor fills in the device info and then calls reset, which also serves later to drop the
 * playback while the session id stays. The accessors reach straight into the request, so there is
 * no second copy of the player state to keep in step. set_active only notes the time of
 * activation; set_now writes it into the request in milliseconds. update_queue_revision hashes the
 * next tracks as they stand, so it has to run after they change.
 */
#include "orvex/connect/src/state/ConnectState.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/Protocol.h"

namespace orvex::connect {

using spotify::connectstate::DeviceInfo;
using spotify::connectstate::PlayerState;

namespace {

auto connect_state_log() { return core::logger("orvex_connect::state"); }

// SipHash-1-3 with a zero key over `data`, read as a little-endian 64-bit number (OpenSSL's MAC).
std::uint64_t siphash13(const std::string& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (!mac) throw core::Error(core::ErrorKind::Internal, "SipHash is not available");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter list below holds pointers to these variables, so they must stay alive until
    // EVP_MAC_init has read them.
    unsigned int c_rounds = 1, d_rounds = 3;
    std::size_t size = 8;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    const std::array<unsigned char, 16> key{};
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    // The chain stops at the first step that fails, starting with a context that could not be
    // created. The result is checked only after both objects are freed, so the throw leaks
    // nothing; freeing a null context is allowed.
    const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == 8;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) throw core::Error(core::ErrorKind::Internal, "SipHash failed");
    std::uint64_t value = 0;
    // Goes from the last byte to the first, which leaves out[0] as the lowest. Example: the bytes
    // 0, 1 and then zeros give 256.
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[static_cast<std::size_t>(i)];
    return value;
}

// "HH:MM:SS.mmm" (UTC) of a Unix time in milliseconds, or the number when it is no date.
std::string time_of_day(std::int64_t ms) {
    if (ms < 0) return std::to_string(ms);
    // Example: 3723004 gives 3723 whole seconds and a rest of 4 ms, printed as "01:02:03.004".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return std::to_string(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

ConnectState::ConnectState(const ConnectConfig& config, const DeviceIdentity& identity, std::shared_ptr<RandomSource> random)
    : random_(std::move(random)) {
    // The step is the full range divided by the number of steps, rounded down: 64 steps give 1023.
    // For 0 steps a fixed 1024 avoids the division by zero.
    volume_step_size_ = config.volume_steps == 0 ? 1024 : static_cast<std::uint16_t>(65535 / config.volume_steps);

    auto* device = request_.mutable_device();
    DeviceInfo* info = device->mutable_device_info();
    info->set_playable(true);
    info->set_volume(config.initial_volume);
    info->set_name(config.name);
    info->set_software_version("0.8.0");
    info->set_protocol_version("3.2.6");
    info->set_device_id(identity.device_id);
    info->set_client_id(identity.client_id);
    info->set_device_type(static_cast<spotify::connectstate::DeviceType>(config.device_type));
    info->set_is_group(config.device_info_flag);

    auto* caps = info->mutable_capabilities();
    caps->set_can_be_player(true);
    caps->set_gaia_eq_connect_id(true);
    caps->set_is_observable(true);
    caps->set_command_acks(true);
    caps->set_supports_playlist_v2(true);
    caps->set_is_controllable(true);
    caps->set_supports_transfer_command(true);
    caps->set_supports_command_request(true);
    caps->set_needs_full_player_state(true);
    caps->set_supports_gzip_pushes(true);
    caps->set_supports_set_options_command(true);
    caps->set_volume_steps(config.volume_steps);
    caps->add_supported_types("audio/episode");
    caps->add_supported_types("audio/track");
    caps->add_supported_types("audio/local");
    caps->set_disable_volume(config.capabilities_flag);
    caps->set_supported_audio_quality(spotify::connectstate::VERY_HIGH);

    // Must come before reset, which takes the session id from the player state it replaces.
    device->mutable_player_state()->set_session_id(identity.session_id);
    request_.set_member_kind(spotify::connectstate::CONNECT_STATE);
    request_.set_update_reason(spotify::connectstate::PLAYER_STATE_CHANGED);
    reset();
}

// Builds a new player state and swaps it in whole, so fields not set here fall back to their
// defaults. The session id is copied over before the old state goes.
void ConnectState::reset() {
    request_.set_active(false);
    active_since.reset();
    queue_count = 0;
    PlayerState fresh;
    fresh.set_session_id(player().session_id());
    // Asking for the mutable sub-message is enough to make it present, so these three are
    // published even while they are empty.
    fresh.mutable_play_origin();
    fresh.mutable_suppressions();
    fresh.mutable_options();
    fresh.set_playback_speed(1.0);
    fresh.set_is_system_initiated(true);
    // Leaves room for one entry above the limit, so a list can briefly hold one too many without
    // growing its storage.
    fresh.mutable_prev_tracks()->Reserve(kMaxPrevTracks + 1);
    fresh.mutable_next_tracks()->Reserve(kMaxNextTracks + 1);
    *request_.mutable_device()->mutable_player_state() = std::move(fresh);
}

const PlayerState& ConnectState::player() const { return request_.device().player_state(); }

PlayerState& ConnectState::player_mut() { return *request_.mutable_device()->mutable_player_state(); }

const DeviceInfo& ConnectState::device_info() const { return request_.device().device_info(); }

void ConnectState::set_active(bool active, std::chrono::system_clock::time_point now) {
    request_.set_active(active);
    if (active) {
        active_since = now;
    } else {
        active_since.reset();
    }
}

void ConnectState::set_volume(std::uint32_t volume) { request_.mutable_device()->mutable_device_info()->set_volume(volume); }

// The two values belong together: the position is the one at that timestamp, and
// update_position_in_relation counts on the pair.
void ConnectState::update_position(std::uint32_t position_ms, std::int64_t timestamp_ms) {
    auto& p = player_mut();
    p.set_position_as_of_timestamp(position_ms);
    p.set_timestamp(timestamp_ms);
}

void ConnectState::update_position_in_relation(std::int64_t timestamp_ms) {
    auto& p = player_mut();
    // The elapsed time is taken from the old timestamp, so this comes before the new one is
    // stored. Example: position 10000 at 50000, moved to 53000, becomes 13000. The paused flag is
    // not looked at, so the caller decides whether time has passed for the track.
    const std::int64_t position = p.position_as_of_timestamp() + (timestamp_ms - p.timestamp());
    p.set_position_as_of_timestamp(position);
    p.set_timestamp(timestamp_ms);
    // The text is put together only when it will be logged. Example: position 65000 reads as 1:05.
    if (connect_state_log()->should_log(spdlog::level::debug)) {
        const std::int64_t seconds = position / 1000;
        char secs[8];
        std::snprintf(secs, sizeof secs, "%02lld", static_cast<long long>(seconds % 60));
        connect_state_log()->debug("update position to {}:{} at {}", seconds / 60, secs, time_of_day(timestamp_ms));
    }
}

void ConnectState::set_now(std::uint64_t now_ms) {
    request_.set_client_timestamp_ms(static_cast<std::int64_t>(now_ms));
    // A device that was never activated or has been reset has no start time; only the client
    // timestamp is updated then.
    if (!active_since) return;
    const auto since = active_since->time_since_epoch();
    if (since.count() < 0) return;  // before the epoch: nothing to publish
    request_.set_active_since_ms(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void ConnectState::set_last_command(const core::Request& request) {
    request_.set_last_command_sender_id(request.sent_by_device_id);
    request_.set_last_command_id(request.message_id);
}

// The revision depends only on the URIs of the next tracks and their order, so an equal list gives
// an equal revision. An empty list gets one too, from the hash of an empty input.
void ConnectState::update_queue_revision() {
    std::string input;
    for (const auto& track : player().next_tracks()) {
        input += track.uri();
        // Ends each URI with a byte that UTF-8 text cannot contain. Without it the lists "ab", "c"
        // and "a", "bc" would hash alike.
        input += '\xff';
    }
    player_mut().set_queue_revision(std::to_string(siphash13(input)));
}

}  // namespace orvex::connect
