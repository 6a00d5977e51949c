// The key exchange that turns a fresh TCP connection to an access point into an encrypted packet
// connection: Diffie-Hellman over the 768-bit group the access point speaks, the access point's
// value checked against its RSA key, keys derived with HMAC-SHA1 over both packets.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/connection/ApConnection.h"
#include "orvex/core/src/connection/HandshakeReply.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::core {

// Random bytes, as a seam. The system source is OpenSSL's; thread-safe.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
};
RandomSource& system_random();

// The 768-bit prime of the First Oakley Group, big-endian (96 bytes); the generator is 2.
std::span<const std::uint8_t> dh_prime() noexcept;

// Minimal big-endian bytes: no leading zero bytes, zero is the single byte 00.
class DhLocalKeys {
public:
    // The private key is 95 random bytes read as a little-endian number.
    static DhLocalKeys generate(RandomSource& random);
    const std::vector<std::uint8_t>& public_key() const noexcept { return public_key_; }
    // remote ^ private mod p; an empty remote key reads as zero.
    std::vector<std::uint8_t> shared_secret(std::span<const std::uint8_t> remote_key) const;

private:
    std::vector<std::uint8_t> private_key_;  // big-endian
    std::vector<std::uint8_t> public_key_;
};

// base ^ exponent mod modulus, all big-endian; the result minimal.
std::vector<std::uint8_t> powm(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                               std::span<const std::uint8_t> modulus);

struct DerivedKeys {
    std::array<std::uint8_t, 20> challenge;
    std::array<std::uint8_t, 32> send_key;
    std::array<std::uint8_t, 32> receive_key;
};
DerivedKeys compute_keys(std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> packets);

// The BuildInfo platform code of an operating system and processor name.
int platform_for(std::string_view os, std::string_view arch) noexcept;
// The access point's RSA modulus from the build setting (256 bytes), or empty when the setting is
// empty or malformed.
std::vector<std::uint8_t> server_key_setting();

struct HandshakeOptions {
    std::vector<std::uint8_t> server_key = server_key_setting();
    // Counted from the call, which is made as soon as the TCP connection is open.
    std::chrono::milliseconds limit{5000};
    DeadlineFactory deadlines;     // empty: the real timer
    RandomSource* random = nullptr;  // null: the system source
};

// Runs the key exchange on `socket`. Throws Error with an IoError source: unexpected end, invalid
// data (bad size, bad message, "server key verification failed"), invalid input (a required
// field missing), timed out (the limit passed; the socket is then closed).
boost::asio::awaitable<ApConnection> handshake(boost::asio::ip::tcp::socket socket, HandshakeOptions options = {});

}  // namespace orvex::core
