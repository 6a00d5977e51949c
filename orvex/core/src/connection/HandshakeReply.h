// The access point's reply to the client hello, read apart from the socket: its size, and its
// Diffie-Hellman value with the signature over it checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

class HandshakeError final : public ErrorSource {
public:
    enum class Case { InvalidKeyLength, VerificationFailed, PacketSize };
    explicit HandshakeError(Case c, std::uint64_t size = 0) : case_(c), size_(size) {}
    Case error_case() const noexcept { return case_; }
    std::string display() const override;
    std::string debug() const override;

private:
    Case case_;
    std::uint64_t size_;
};

// size - 4 for 4 <= size <= 65536; else Error(IoError InvalidData, "invalid handshake packet size {}").
std::size_t packet_body_size(std::uint64_t size);

// The access point's Diffie-Hellman value from the body of its reply (an APResponseMessage), its
// signature checked against `server_key` (the RSA modulus). Throws Error with an IoError source:
// invalid data (a bad message, "server key verification failed"), invalid input (a required field
// missing).
std::string read_ap_response(std::span<const std::uint8_t> body, std::span<const std::uint8_t> server_key);

}  // namespace orvex::core
