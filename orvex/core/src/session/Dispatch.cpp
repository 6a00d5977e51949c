/*
 * Serves a connected session with two coroutines: one drains the send queue into the connection,
 * the other turns received packets into session updates and calls to the mercury and channel
 * managers. The receive loop empties the connection's buffer, checks the keep-alive deadline, then
 * races the next read against that deadline. An Error from handling a packet costs a log line,
 * while an Error from the connection shuts the session down. Neither coroutine holds a strong
 * session handle while it waits.
 */
#include "orvex/core/src/session/Dispatch.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "orvex/core/src/channel/ChannelManager.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/core/src/mercury/MercuryManager.h"
#include "orvex/core/src/session/ProductInfo.h"

namespace asio = boost::asio;

namespace orvex::core {
namespace {

const std::shared_ptr<spdlog::logger>& dispatch_log() {
    // The core:: is required: inside its own initialiser the plain name would mean the variable
    // itself.
    static const auto logger = core::logger("orvex_core::session");
    return logger;
}

// Returns the payload as text, or throws with the index of the first invalid byte. Callers convert
// before they change the session, so a bad payload leaves its data as it was.
std::string utf8_text(std::span<const std::uint8_t> payload) {
    std::string text(payload.begin(), payload.end());
    if (auto at = invalid_utf8_at(text)) {
        throw Error::failed_precondition(fmt::format("invalid utf-8 sequence from index {}", *at));
    }
    return text;
}

// Puts each byte in decimal on a line of its own, indented by four spaces and followed by a comma;
// an empty payload gives just "[]".
std::string bytes_debug(std::span<const std::uint8_t> payload) {
    std::string out = "[";
    for (std::size_t i = 0; i < payload.size(); ++i) out += fmt::format("\n    {},", payload[i]);
    return out + (payload.empty() ? "]" : "\n]");
}

// The error's text is made only when the line is logged.
void log_dispatch_failure(const Error& e) {
    if (dispatch_log()->should_log(spdlog::level::debug)) dispatch_log()->debug("could not dispatch command: {}", e.display());
}

// Handles one packet for the loop, which logs a failure and goes on. A message that is merely not
// delivered comes back without an exception, and its error is only made when it would be logged.
void handle_packet(const Session& session, KeepAlive& keep_alive, Timer& timer, const Clocks& clocks,
                   std::uint8_t command, std::span<const std::uint8_t> payload) {
    std::optional<Error> failure;
    // Decides whether a refused message gets an error object at all: with debug logging off, a
    // null pointer is passed on.
    const bool logged = dispatch_log()->should_log(spdlog::level::debug);
    try {
        if (!detail::dispatch_packet(session, keep_alive, timer, clocks, command, payload, logged ? &failure : nullptr) &&
            failure) {
            log_dispatch_failure(*failure);
        }
    } catch (const Error& e) {
        log_dispatch_failure(e);
    }
}

// The result of one read: a packet, a failure, or neither when the stream has ended.
struct Received {
    std::optional<Packet> packet;
    std::exception_ptr failure;
};

asio::awaitable<Received> receive_or_failure(ApConnection& connection) {
    Received received;
    try {
        received.packet = co_await connection.receive();
    } catch (const Error&) {
        received.failure = std::current_exception();
    }
    co_return received;
}

}  // namespace

std::string_view name(KeepAliveState state) noexcept {
    switch (state) {
    case KeepAliveState::ExpectingPing: return "ExpectingPing";
    case KeepAliveState::PendingPong: return "PendingPong";
    case KeepAliveState::ExpectingPongAck: return "ExpectingPongAck";
    }
    // Reached only for a value outside the enumerators.
    return "ExpectingPing";
}

void KeepAlive::set(KeepAliveState next, Timer& timer, int seconds) {
    state = next;
    // Reads the time once, so the logged time left is exactly `seconds`.
    const auto now = timer.now();
    deadline = now + std::chrono::seconds(seconds);
    if (dispatch_log()->should_log(spdlog::level::trace)) {
        const double left = std::chrono::duration<double>(deadline - now).count();
        dispatch_log()->trace("keep-alive state: {}, timeout in {:.1f}", name(state), left);
    }
}

void dispatch_packet(const Session& session, KeepAlive& keep_alive, Timer& timer, const Clocks& clocks,
                     std::uint8_t command, std::span<const std::uint8_t> payload) {
    std::optional<Error> failure;
    // Relies on the inner function filling `failure` whenever it returns false.
    if (!detail::dispatch_packet(session, keep_alive, timer, clocks, command, payload, &failure)) throw std::move(*failure);
}

bool detail::dispatch_packet(const Session& session, KeepAlive& keep_alive, Timer& timer, const Clocks& clocks,
                             std::uint8_t command, std::span<const std::uint8_t> payload, std::optional<Error>* failure) {
    const auto known = packet_command(command);
    if (!known) {
        dispatch_log()->trace("Ignoring unknown packet {:x}", command);
        // The receive loop catches this and goes on, so an unknown command does not end the
        // connection.
        throw Error(SessionError::packet(command));
    }
    switch (*known) {
    case PacketCommand::Ping: {
        dispatch_log()->trace("Received Ping");
        // A Ping out of turn is only warned about; it still restarts the exchange, with our Pong
        // due in 60 s.
        if (keep_alive.state != KeepAliveState::ExpectingPing) dispatch_log()->warn("Received unexpected Ping from server");
        keep_alive.set(KeepAliveState::PendingPong, timer, 60);
        // A Ping too short to hold the server's time keeps the keep-alive steps only.
        if (payload.size() >= 4) {
            // The first four bytes are big-endian seconds: 0, 0, 1, 2 gives 258. The casts come
            // before the shifts because a byte promoted to int could be shifted into the sign bit.
            const std::int64_t server = static_cast<std::int64_t>(std::uint32_t(payload[0]) << 24 | std::uint32_t(payload[1]) << 16 |
                                                                  std::uint32_t(payload[2]) << 8 | payload[3]);
            const auto since = std::chrono::duration_cast<std::chrono::seconds>(clocks.wall_now().time_since_epoch()).count();
            // A local clock set before 1970 counts as 0.
            const std::int64_t local = since < 0 ? 0 : since;
            // Positive when the server is ahead: server 1000 and local 990 give 10.
            session.set_time_delta(server - local);
        }
        session.debug_info();
        return true;
    }
    case PacketCommand::PongAck:
        dispatch_log()->trace("Received PongAck");
        if (keep_alive.state != KeepAliveState::ExpectingPongAck) dispatch_log()->warn("Received unexpected PongAck from server");
        keep_alive.set(KeepAliveState::ExpectingPing, timer, 80);
        return true;
    case PacketCommand::CountryCode: {
        std::string country = utf8_text(payload);
        dispatch_log()->info("Country: {}", debug_quote(country));
        session.set_country(std::move(country));
        return true;
    }
    case PacketCommand::ProductInfo: {
        const std::string xml = utf8_text(payload);
        auto table = read_product_info(xml, [](std::size_t position, const std::string& error) {
            dispatch_log()->warn("Error parsing XML at position {}: {}", position, error);
        });
        // The dump is built only when it will be logged.
        if (dispatch_log()->should_log(spdlog::level::trace)) {
            std::string shown = "{";
            for (const auto& [k, v] : table) shown += "\n    " + debug_quote(k) + ": " + debug_quote(v) + ",";
            dispatch_log()->trace("Received product info: {}", shown + (table.empty() ? "}" : "\n}"));
        }
        // Must come before the next line, which moves the table away.
        Session::check_catalogue(table);
        session.replace_user_attributes(std::move(table));
        return true;
    }
    case PacketCommand::StreamChunkRes:
    case PacketCommand::ChannelError: session.channel()->dispatch(command, payload); return true;
    case PacketCommand::MercuryReq:
    case PacketCommand::MercurySub:
    case PacketCommand::MercuryUnsub:
    // The one case that can return false; the others return true or throw.
    case PacketCommand::MercuryEvent: return session.mercury()->dispatch(command, payload, failure);
    // Accepted without any action, so they leave no error in the log.
    case PacketCommand::SecretBlock:
    case PacketCommand::UnknownDataAllZeros:
    case PacketCommand::LegacyWelcome:
    case PacketCommand::LicenseVersion: return true;
    // Commands that are known but have no handler here are reported like unknown ones.
    default:
        if (dispatch_log()->should_log(spdlog::level::trace)) {
            dispatch_log()->trace("Ignoring {} packet with data {}", name(*known), bytes_debug(payload));
        }
        throw Error(SessionError::packet(command));
    }
}

asio::awaitable<void> receive_loop(SessionWeak weak, std::shared_ptr<ApConnection> connection,
                                   std::shared_ptr<Timer> timer, const Clocks& clocks) {
    using namespace asio::experimental::awaitable_operators;
    // A guard object, so the line is logged however the loop ends, by return or by exception.
    struct Dropped {
        ~Dropped() { dispatch_log()->debug("drop DispatchLoop"); }
    } dropped;
    KeepAlive keep_alive;
    keep_alive.set(KeepAliveState::ExpectingPing, *timer, 20);
    for (;;) {
        // Every packet already read is handled before waiting again.
        {
            // The strong handle lives only in this block. Held across the wait below, it would
            // keep the session alive for as long as the connection stays quiet.
            auto session = weak.try_upgrade();
            if (!session) co_return;
            std::optional<Packet> packet;
            for (;;) {
                try {
                    packet = connection->take_buffered();
                } catch (const Error&) {
                    dispatch_log()->error("Connection to server closed.");
                    // Shut down before rethrowing, since the completion handler of the task only
                    // logs the exception.
                    session->shutdown();
                    throw;
                }
                if (!packet) break;
                handle_packet(*session, keep_alive, *timer, clocks, packet->command, packet->payload);
            }
            // Checked after the buffered packets, so a Ping or PongAck already read still counts.
            // Example: a Ping at 5 s makes the Pong due at 65 s and its PongAck at 85 s; a PongAck
            // at 66 s allows the next Ping until 146 s.
            if (timer->now() >= keep_alive.deadline) {
                if (keep_alive.state == KeepAliveState::PendingPong) {
                    dispatch_log()->trace("Sending Pong");
                    try {
                        session->send_packet(static_cast<std::uint8_t>(PacketCommand::Pong), {0, 0, 0, 0});
                    } catch (const Error&) {
                        // A Pong that cannot be queued: the PongAck time limit ends the connection.
                    }
                    // Set even if the Pong was not queued; without a new deadline the loop would
                    // come straight back here.
                    keep_alive.set(KeepAliveState::ExpectingPongAck, *timer, 20);
                    continue;
                }
                // In the two other states the passed deadline means that the server stayed silent.
                if (!session->is_invalid()) session->shutdown();
                throw Error(IoError(IoCategory::TimedOut,
                                    fmt::format("session lost connection to server ({})", name(keep_alive.state))));
            }
        }
        // The read's failure comes back as a value: an exception leaving one side of the race
        // would not end it.
        auto woken = co_await (receive_or_failure(*connection) || timer->sleep_until(keep_alive.deadline));
        auto session = weak.try_upgrade();
        if (!session) co_return;
        // The deadline won the race. The top of the loop decides what is due, after handling what
        // has been buffered meanwhile.
        if (woken.index() == 1) continue;
        auto& [item, failure] = std::get<0>(woken);
        if (failure) {
            dispatch_log()->error("Connection to server closed.");
            session->shutdown();
            std::rethrow_exception(failure);
        }
        // Neither packet nor failure: the stream ended in order, so the loop returns instead of
        // throwing.
        if (!item) {
            dispatch_log()->warn("Connection to server closed.");
            session->shutdown();
            co_return;
        }
        handle_packet(*session, keep_alive, *timer, clocks, item->command, item->payload);
    }
}

asio::awaitable<void> send_task(std::shared_ptr<SendQueue> queue, std::shared_ptr<ApConnection> connection,
                                SessionWeak weak) {
    // Closes the queue's receiving end on each way out, including an exception. The reference
    // stays valid because locals are destroyed before the `queue` parameter.
    struct Close {
        SendQueue& queue;
        ~Close() { queue.close_receiver(); }
    } close{*queue};
    for (;;) {
        auto packet = co_await queue->pop();
        // An empty result means that nothing more will be sent.
        if (!packet) co_return;
        std::optional<std::string> failure;
        try {
            co_await connection->send(packet->command, packet->payload);
        } catch (const Error& e) {
            failure = e.display();
        }
        if (failure) {
            dispatch_log()->error("{}", *failure);
            // The receive loop may have shut the session down already when the same connection
            // failed, so an invalid session is left alone.
            if (auto session = weak.try_upgrade(); session && !session->is_invalid()) session->shutdown();
            co_return;
        }
    }
}

}  // namespace orvex::core
