/*
 * Sets up the connect device and offers the application a handle to control it. Spirc::create
 * subscribes to the dealer, brings the session up and ties two halves together with a channel: the
 * Spirc keeps the sender, the SpircTask the receiver. Control calls become commands in that
 * channel, and the task's loop runs only when the caller awaits or spawns the awaitable returned
 * beside the handle.
 */
#include "orvex/connect/src/spirc/Spirc.h"

#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/DealerManager.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace orvex::connect {

namespace {
auto spirc_log() { return core::logger("orvex_connect::spirc"); }
}  // namespace

// The connection id travels in a header, not in the payload; a message without it is reported as
// an error that carries the message's URI.
std::string extract_connection_id(const core::Message& message) {
    const auto found = message.headers.find("Spotify-Connection-Id");
    if (found == message.headers.end()) throw core::Error(SpircError::invalid_uri(message.uri));
    return found->second;
}

boost::asio::awaitable<std::pair<Spirc, boost::asio::awaitable<void>>> Spirc::create(
    ConnectConfig config, core::Session session, core::Credentials credentials, std::shared_ptr<playback::Player> player,
    std::shared_ptr<playback::Mixer> mixer) {
    const std::uint64_t spirc_id = SPIRC_COUNTER.fetch_add(1);
    spirc_log()->debug("new Spirc[{}]", spirc_id);

    core::DealerManager& dealer = session.dealer();
    DealerInputs inputs;
    // The subscriptions come before the session is connected and before the task can start the
    // dealer, so that messages arriving from then on have a receiver waiting.
    inputs.connection_id_update = dealer.subscribe("hm://pusher/v1/connections/");
    inputs.cluster_update = dealer.subscribe("hm://connect-state/v1/cluster");
    inputs.volume_update = dealer.subscribe("hm://connect-state/v1/connect/volume");
    inputs.logout_request = dealer.subscribe("hm://connect-state/v1/connect/logout");
    inputs.playlist_update = dealer.subscribe("hm://playlist/v2/playlist/");
    inputs.session_update = dealer.subscribe("social-connect/v2/session_update");
    inputs.user_attributes_update = dealer.subscribe("spotify:user:attributes:update");
    inputs.user_attributes_mutation = dealer.subscribe("spotify:user:attributes:mutated");
    inputs.requests = dealer.handle_requests("hm://connect-state/v1/player/command");

    // Awaited one after the other; an exception from any of them ends create before a channel or a
    // task exists.
    co_await session.spclient().obtain_client_token();
    co_await session.connect(std::move(credentials), true);
    co_await session.login5().acquire_token();

    auto [sender, receiver] = core::make_channel<SpircCommand>();
    // The player is copied rather than moved because a later initialiser still calls it for the
    // event channel. The two dealer lambdas are coroutines whose captured session lives in the
    // lambda object, so that object must stay alive until the awaitable it returned has finished.
    SpircTaskParts parts{.config = std::move(config),
                         .session = session,
                         .player = player,
                         .mixer = std::move(mixer),
                         .dealer = std::move(inputs),
                         .commands = std::move(receiver),
                         .player_events = player->get_player_event_channel(),
                         .start_dealer = [session]() -> boost::asio::awaitable<void> { co_await session.dealer().start(); },
                         .close_dealer = [session]() -> boost::asio::awaitable<void> { co_await session.dealer().close(); },
                         .random = thread_random(),
                         .spirc_id = spirc_id};
    auto task = std::make_unique<SpircTask>(std::move(parts));
    // Ownership of the task passes into run_loop, so the task does not depend on the lifetime of
    // the Spirc handle.
    co_return std::pair<Spirc, boost::asio::awaitable<void>>{Spirc(std::move(sender)), SpircTask::run_loop(std::move(task))};
}

// A normal return means that the channel took the command, not that the task has carried it out.
// The controls below all pass through here and throw once the channel is closed.
void Spirc::send(SpircCommand::Value command) const {
    if (!commands_.send(SpircCommand{std::move(command)})) throw core::Error::internal("channel closed");
}

void Spirc::play() const { send(spirc_command::Play{}); }
void Spirc::play_pause() const { send(spirc_command::PlayPause{}); }
void Spirc::pause() const { send(spirc_command::Pause{}); }
void Spirc::prev() const { send(spirc_command::Prev{}); }
void Spirc::next() const { send(spirc_command::Next{}); }
void Spirc::set_position_ms(std::uint32_t position_ms) const { send(spirc_command::SetPosition{position_ms}); }
void Spirc::activate() const { send(spirc_command::Activate{}); }
void Spirc::transfer(std::optional<TransferRequest> request) const { send(spirc_command::Transfer{std::move(request)}); }
void Spirc::load(LoadRequest request) const { send(spirc_command::Load{std::move(request)}); }
void Spirc::shutdown() const { send(spirc_command::Shutdown{}); }

// Artist, show and unknown URIs are refused here, so the caller gets the error directly and no
// command is sent.
void Spirc::add_to_queue(core::SpotifyUri uri) const {
    using U = core::SpotifyUri;
    const auto& v = uri.value();
    if (std::holds_alternative<U::Artist>(v) || std::holds_alternative<U::Show>(v) || std::holds_alternative<U::Unknown>(v))
        throw core::Error::invalid_argument("uri");
    send(spirc_command::AddToQueue{std::move(uri)});
}

// Members are initialised in the order of their declaration, and connect_state_ and resolver_ are
// built from config_, session_ and random_, which must therefore be declared ahead of them. The
// later initialisers read the members because the matching parts have been moved from.
SpircTask::SpircTask(SpircTaskParts parts)
    : config_(std::move(parts.config)),
      session_(std::move(parts.session)),
      player_(std::move(parts.player)),
      mixer_(std::move(parts.mixer)),
      dealer_(std::move(parts.dealer)),
      commands_(std::move(parts.commands)),
      player_events_(std::move(parts.player_events)),
      start_dealer_(std::move(parts.start_dealer)),
      close_dealer_(std::move(parts.close_dealer)),
      random_(std::move(parts.random)),
      spirc_id_(parts.spirc_id),
      connect_state_(config_, DeviceIdentity::of(session_), random_),
      resolver_(*session_.options().clocks),
      play_status_{PlayStatus::Stopped{}},
      emit_set_queue_events_(config_.emit_set_queue_events) {
    // The configured volume is set without announcing it as a change.
    const std::uint32_t initial = connect_state_.device_info().volume();
    // The configured volume has to be read before this line, otherwise set_volume would be given
    // 0.
    connect_state_.set_volume(0);
    set_volume(static_cast<std::uint16_t>(initial));
    // Cleared last, since clearing it before set_volume would leave standing a flag raised by that
    // call.
    volume_update_pending_ = false;
}

SpircTask::~SpircTask() { spirc_log()->debug("drop Spirc[{}]", spirc_id_); }

}  // namespace orvex::connect
