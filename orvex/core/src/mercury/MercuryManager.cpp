/*
 * Joins pushed mercury packets into complete messages and gives each finished one a verdict. In
 * the three-argument dispatch() a packet's head names a sequence, the message pending under it is
 * taken out of pending_, the packet's parts are added, and the message is then put back or, when
 * flags is 1, decoded and judged. The shorter overload turns a false result into a throw.
 * shutdown() and pending() share pending_, so mutex_ guards the map steps but is not held while
 * parts are read.
 */
#include "orvex/core/src/mercury/MercuryManager.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/DealerManager.h"
#include "orvex/core/src/connection/ApCodec.h"

namespace orvex::core {
namespace {

const std::shared_ptr<spdlog::logger>& mercury_manager_log() {
    static const auto logger = core::logger("orvex_core::mercury");
    return logger;
}

// The fallback number is decimal: a command 200 without a name gives "Unknown(200)".
std::string command_name(std::uint8_t cmd) {
    if (auto known = packet_command(cmd)) return std::string(name(*known));
    return fmt::format("Unknown({})", cmd);
}

}  // namespace

bool dealer_handles(const Session& session, const std::string& uri) { return session.dealer().handles(uri); }

std::string MercuryError::display() const {
    if (response_) return "error handling Mercury response: " + response_->debug();
    return "error handling packet type: " + command_name(command_);
}

std::string MercuryError::debug() const {
    if (response_) return "Response(" + response_->debug() + ")";
    return "Command(" + command_name(command_) + ")";
}

MercuryManager::MercuryManager(SessionWeak session) : session_(std::move(session)) {
    logger("orvex::component")->debug("new MercuryManager");
}
MercuryManager::~MercuryManager() { logger("orvex::component")->debug("drop MercuryManager"); }

void MercuryManager::shutdown() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

std::size_t MercuryManager::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void MercuryManager::dispatch(std::uint8_t command, std::span<const std::uint8_t> payload) {
    std::optional<Error> failure;
    // Each false return goes through refuse(), which fills `failure`, so the dereference always
    // finds an error.
    if (!dispatch(command, payload, &failure)) throw std::move(*failure);
}

bool MercuryManager::dispatch(std::uint8_t command, std::span<const std::uint8_t> payload, std::optional<Error>* failure) {
    auto refuse = [&](auto&& error) {
        if (failure) failure->emplace(std::move(error));
        return false;
    };
    const auto head = read_mercury_head(payload);
    std::optional<Pending> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto found = pending_.find(head.sequence); found != pending_.end()) {
            // From here the message belongs to this call alone. If reading the parts throws, what
            // earlier packets had gathered is dropped with it.
            entry = std::move(found->second);
            pending_.erase(found);
        }
    }
    if (!entry) {
        // An event may open a new message; another command can only continue a sequence that an
        // event opened.
        if (command != static_cast<std::uint8_t>(PacketCommand::MercuryEvent)) {
            std::string seq = "[";
            for (std::size_t i = 0; i < head.sequence.size(); ++i) seq += (i ? ", " : "") + std::to_string(head.sequence[i]);
            // The closing bracket of the sequence comes from the format text, and the command is
            // printed in hexadecimal.
            mercury_manager_log()->warn("Ignore seq {}] cmd {:x}", seq, command);
            return refuse(MercuryError::command(command));
        }
        entry.emplace();
    }
    auto parts = read_mercury_parts(payload, head);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Bytes part = std::move(parts[i]);
        // A part cut at a packet's end continues in the next packet's first part. Parts A, B1 with
        // flags 2, then B2, C with flags 1, give A, B1B2, C.
        if (entry->partial) {
            Bytes joined = std::move(*entry->partial);
            entry->partial.reset();
            joined.insert(joined.end(), part.begin(), part.end());
            part = std::move(joined);
        }
        if (head.flags == 2 && i + 1 == parts.size()) {
            entry->partial = std::move(part);
        } else {
            entry->parts.push_back(std::move(part));
        }
    }
    // An unfinished message counts as accepted, hence true; its verdict waits for the packet with
    // flags 1.
    if (head.flags != 1) {
        std::lock_guard lock(mutex_);
        pending_[head.sequence] = std::move(*entry);
        return true;
    }
    MercuryResponse response = decode_mercury_response(std::move(entry->parts));
    if (response.status_code >= 400) {
        mercury_manager_log()->error("error {} for uri {}", response.status_code, response.uri);
        return refuse(MercuryError::response(std::move(response)));
    }
    if (command == static_cast<std::uint8_t>(PacketCommand::MercuryEvent)) {
        if (dealer_handles(session(), response.uri)) {
            mercury_manager_log()->trace("mercury response <{}> is handled by dealer", response.uri);
            return true;
        }
        mercury_manager_log()->debug("unknown subscription uri={}", response.uri);
        // The level is tested first because debug() writes out each payload byte as text.
        if (mercury_manager_log()->should_log(spdlog::level::trace)) mercury_manager_log()->trace("response pushed over Mercury: {}", response.debug());
        return refuse(MercuryError::response(std::move(response)));
    }
    // Reached when a command other than an event completes a message that an event opened, even
    // with a status below 400.
    mercury_manager_log()->error("can't handle Mercury response: {}", response.debug());
    return refuse(MercuryError::response(std::move(response)));
}

}  // namespace orvex::core
