// The handle through which the plugin drives its Connect device, and the device's start. Every
// operation posts one SpircCommand into the control task's channel and returns at once; whether
// the task carries it out is not reported back. Copies share the channel; any thread may use one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orvex/connect/src/config/ConnectConfig.h"
#include "orvex/connect/src/spirc/SpircCommand.h"
#include "orvex/core/src/connection/Credentials.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/dealer/Protocol.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"

namespace orvex::connect {

// The process's device counter: each device takes its value as its id and counts on.
inline std::atomic<std::uint64_t> SPIRC_COUNTER{0};

// The "Spotify-Connection-Id" header of a connection message (exact name); else
// Error(SpircError::InvalidUri) with the message's URI.
std::string extract_connection_id(const core::Message& message);

class Spirc {
public:
    // The handle over a command channel whose receiving end the caller holds (the control task,
    // or a test reading what is posted).
    explicit Spirc(core::Sender<SpircCommand> commands) : commands_(std::move(commands)) {}

    // Builds the device and the control task: subscribes the dealer inputs, obtains the client
    // token, connects and logs the session in with `credentials` (storing them), obtains a login
    // token, then gives the handle and the task's run loop, which the caller must drive. Throws
    // the first Error of these steps.
    static boost::asio::awaitable<std::pair<Spirc, boost::asio::awaitable<void>>> create(
        ConnectConfig config, core::Session session, core::Credentials credentials, std::shared_ptr<playback::Player> player,
        std::shared_ptr<playback::Mixer> mixer);

    // Each throws Error(Internal, "channel closed") once the control task has ended.
    void play() const;
    void play_pause() const;
    void pause() const;
    void prev() const;
    void next() const;
    void set_position_ms(std::uint32_t position_ms) const;
    void activate() const;
    void transfer(std::optional<TransferRequest> request) const;
    void load(LoadRequest request) const;
    // Albums, episodes, playlists, tracks and local files only; else Error(InvalidArgument, "uri")
    // and nothing is posted.
    void add_to_queue(core::SpotifyUri uri) const;
    void shutdown() const;

private:
    void send(SpircCommand::Value command) const;

    core::Sender<SpircCommand> commands_;
};

}  // namespace orvex::connect
