// The connect-state messages that the dealer carries, under libFuzzer, through the connect state
// as the control task uses it. The first byte picks the message (its value modulo 4), the second
// seeds the state's random source, the rest is the message:
//   0 a Cluster (the answer to the device's state PUT): the fields read, then its transfer state
//   1 a ClusterUpdate: the fields of its log line, and the device turned inactive
//   2 a SetVolumeCommand: the range check and the volume set
//   3 a TransferState (as a transfer command carries it): the transfer, from the initial track to
//     the end of the context's resolution
// A message that does not decode is dropped, as the control task drops it; a transfer either
// completes or fails with orvex's Error, and leaves a state that can be published.
#include <array>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "connect.pb.h"
#include "orvex/connect/src/config/ConnectConfig.h"
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/connect/src/state/Provider.h"
#include "orvex/connect/src/state/Random.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "transfer_state.pb.h"

namespace cs = spotify::connectstate;
namespace pp = spotify::player::proto;
using namespace orvex::connect;

namespace {

// A small deterministic generator, so that a run from the same corpus takes the same paths.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) override { return low + next() % (high - low); }
    std::array<std::uint8_t, 16> bytes16() override {
        std::array<std::uint8_t, 16> out{};
        for (auto& b : out) b = static_cast<std::uint8_t>(next());
        return out;
    }

private:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::uint64_t state_;
};

const DeviceIdentity identity{"fuzz-device-1", "fuzz-client", "fuzz-session"};

ConnectState make_state(std::uint8_t seed) {
    return ConnectState(ConnectConfig{}, identity, std::make_shared<SeededRandom>(seed));
}

// The connect state's share of a transfer: the initial track, the context (the transferred pages
// when there is no context URI, else the transferred context as if resolved), the transfer's
// options and position, and the finish once the context is there.
void transfer(ConnectState& state, pp::TransferState& transfer_state) {
    const pp::Context& transferred = transfer_state.current_session().context();
    if (!transferred.has_uri()) return;
    std::optional<std::string> context_uri;
    if (!transferred.uri().empty() && transferred.uri() != "-") context_uri = transferred.uri();
    try {
        state.reset_context(context_uri ? ContextReset::if_changed(*context_uri) : ContextReset::full());
        try {
            state.set_track(state.current_track_from_transfer(transfer_state));
        } catch (const orvex::core::Error&) {
        }
        if (!context_uri) {
            auto tracks = transfer_context_tracks(transferred.pages());
            if (!tracks.empty()) {
                pp::Context context;
                context.set_uri("spotify:web-api");
                auto* page = context.add_pages();
                for (auto& track : tracks) *page->add_tracks() = std::move(track);
                state.update_context(std::move(context), UpdateKind::Default);
            }
        }
        state.set_active(true);
        state.handle_initial_transfer(transfer_state, context_uri);
        state.set_active_context(is_autoplay_track(state.player().track()) ? UpdateKind::Autoplay : UpdateKind::Default);
        if (context_uri) {
            state.update_context(transferred, UpdateKind::Default);
            state.finish_transfer(transfer_state);
        }
        state.fill_up_next_tracks();
        state.update_restrictions();
    } catch (const orvex::core::Error&) {
    }
    // Whatever the transfer left must make a state request (texts that were not UTF-8 in the
    // transfer go out as they came).
    (void)state.request().SerializeAsString();
}

}  // namespace

// Messages with text fields that are not UTF-8 are expected here; Protocol Buffers' complaint about
// each would drown the run's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t* rest = data + 2;
    const int length = static_cast<int>(size - 2);
    ConnectState state = make_state(data[1]);
    switch (data[0] % 4) {
    case 0: {
        cs::Cluster cluster;
        if (!cluster.ParseFromArray(rest, length)) return 0;
        const cs::PlayerState& player = cluster.cluster_player_state();
        const bool elsewhere = (!player.session_id().empty() && player.session_id() != identity.session_id) ||
                               !cluster.active_device().empty();
        (void)orvex::core::log_excerpt(cluster.active_device());
        if (elsewhere || cluster.transfer_state_bytes().empty()) return 0;
        pp::TransferState transfer_state;
        if (!transfer_state.ParseFromString(cluster.transfer_state_bytes())) return 0;
        transfer(state, transfer_state);
        break;
    }
    case 1: {
        cs::ClusterUpdate update;
        if (!update.ParseFromArray(rest, length)) return 0;
        const int reason = update.update_reason();
        if (cs::ClusterChangeReason_IsValid(reason)) (void)cs::ClusterChangeReason_Name(reason);
        for (const auto& device : update.devices_that_changed()) (void)orvex::core::log_excerpt(device);
        (void)orvex::core::log_excerpt(update.cluster().active_device());
        if (update.has_cluster() && update.cluster().active_device() != identity.device_id) state.reset();
        break;
    }
    case 2: {
        cs::SetVolumeCommand command;
        if (!command.ParseFromArray(rest, length)) return 0;
        if (command.volume() < 0 || command.volume() > 65535) return 0;
        state.set_volume(static_cast<std::uint16_t>(command.volume()));
        if (state.device_info().volume() != static_cast<std::uint32_t>(command.volume())) std::abort();
        break;
    }
    case 3: {
        pp::TransferState transfer_state;
        if (!transfer_state.ParseFromArray(rest, length)) return 0;
        transfer(state, transfer_state);
        break;
    }
    }
    return 0;
}
