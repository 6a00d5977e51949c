// The mercury layer of the session: reassembles the messages that the access point pushes in
// MercuryReq/Sub/Unsub/Event packets and decides what becomes of each complete one. This system
// sends no mercury request and takes no subscription, so only events start a message; a complete
// event is offered to the dealer, and one the dealer does not cover is reported as unknown.
// dispatch() is called by the receive loop alone; shutdown() may run on another task.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "orvex/core/src/mercury/MercuryPacket.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::core {

class MercuryError final : public ErrorSource {
public:
    static MercuryError command(std::uint8_t cmd) { return MercuryError(cmd, std::nullopt); }
    static MercuryError response(MercuryResponse r) { return MercuryError(0, std::move(r)); }
    ErrorKind error_kind() const noexcept { return response_ ? ErrorKind::Unavailable : ErrorKind::Unimplemented; }
    std::string display() const override;
    std::string debug() const override;
    const std::optional<MercuryResponse>& response() const noexcept { return response_; }

private:
    MercuryError(std::uint8_t cmd, std::optional<MercuryResponse> r) : command_(cmd), response_(std::move(r)) {}
    std::uint8_t command_;
    std::optional<MercuryResponse> response_;
};

class MercuryManager {
public:
    explicit MercuryManager(SessionWeak session);
    ~MercuryManager();

    // Throws Error for what the session only logs: an unknown sequence (Unimplemented), a bad
    // status or an uncovered event (Unavailable), a short packet or a bad header
    // (FailedPrecondition).
    void dispatch(std::uint8_t command, std::span<const std::uint8_t> payload);
    // The same for the receive loop, which only logs what is not delivered: such a message gives
    // false, and its error in `*failure` when `failure` is given (the error, and the text that
    // comes with it, is only made then). Short packets and bad headers still throw.
    bool dispatch(std::uint8_t command, std::span<const std::uint8_t> payload, std::optional<Error>* failure);
    void shutdown();
    std::size_t pending() const;
    Session session() const { return session_.upgrade(); }

private:
    struct Pending {
        std::vector<Bytes> parts;
        std::optional<Bytes> partial;
    };
    SessionWeak session_;
    mutable std::mutex mutex_;
    std::map<Bytes, Pending> pending_;  // guarded by mutex_
};

// Whether the session's dealer covers a mercury URI.
bool dealer_handles(const Session& session, const std::string& uri);

}  // namespace orvex::core
