/*
 * Runs the client side of the key exchange on an open TCP socket and ends with an encrypted packet
 * connection. handshake picks the random source and runs exchange under the time limit. exchange
 * sends the hello, reads the reply, has its signature checked, computes the shared secret and
 * derives the keys from it, then sends the proof and moves the socket into the result. Both
 * packets are gathered byte for byte in one buffer, because the derivation hashes exactly what
 * went over the wire.
 */
#include "orvex/core/src/connection/Handshake.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "keyexchange.pb.h"
#include "orvex/core/src/config/Version.h"
#include "orvex/core/src/connection/ProtobufIo.h"

namespace orvex::core {

namespace asio = boost::asio;
namespace kx = orvex::protocol::keyexchange;

namespace {

// Wipes the number before freeing it, since these hold the private exponent and the shared secret
// among others.
struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};

// Zero bytes of input give the number zero.
Bn bn_from(std::span<const std::uint8_t> big_endian) {
    Bn b(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr));
    if (!b) throw std::bad_alloc();
    return b;
}

std::vector<std::uint8_t> minimal_bytes(const BIGNUM* b) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    // BN_num_bytes is 0 for the number zero, so that case gets its single zero byte here. The
    // number 256 comes out as 01 00.
    if (out.empty()) out.push_back(0);
    return out;
}

class SystemRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
            throw Error::internal("the system random source failed");
    }
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

int build_platform() noexcept {
    // Every build presents itself as the desktop client the access point knows best.
    return platform_for("macos", "x86_64");
}

// async_read completes without an error only once all n bytes are in, so a peer that closes early
// shows up as an error and not as a short read. as_tuple hands back the error code instead of
// throwing, which lets it be turned into the library's own Error.
asio::awaitable<void> read_exact(asio::ip::tcp::socket& socket, std::uint8_t* data, std::size_t n) {
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(data, n), asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error(io_error_from(ec, "read"));
}

asio::awaitable<void> write_all(asio::ip::tcp::socket& socket, const std::vector<std::uint8_t>& bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error(io_error_from(ec, "write"));
}

asio::awaitable<ApConnection> exchange(asio::ip::tcp::socket& socket, const std::vector<std::uint8_t>& server_key,
                                       RandomSource& random) {
    const DhLocalKeys keys = DhLocalKeys::generate(random);
    std::array<std::uint8_t, 16> nonce{};
    random.fill(nonce);

    kx::ClientHello hello;
    auto* build = hello.mutable_build_info();
    build->set_product(kx::PRODUCT_CLIENT);
    build->add_product_flags(kx::PRODUCT_FLAG_NONE);
    build->set_platform(static_cast<kx::Platform>(build_platform()));
    build->set_version(spotify_version);
    hello.add_supported_cryptosuites(kx::CRYPTO_SUITE_SHANNON);
    auto* dh = hello.mutable_login_crypto_hello()->mutable_diffie_hellman();
    dh->set_gc(keys.public_key().data(), keys.public_key().size());
    dh->set_server_keys_known(1);
    hello.set_client_nonce(nonce.data(), nonce.size());
    hello.set_padding(std::string(1, '\x1e'));

    const std::string hello_bytes = serialize(hello);
    std::vector<std::uint8_t> accumulator{0x00, 0x04};
    // The size counts the two leading bytes and its own four as well as the message: a 100-byte
    // hello gives 106, written as 00 00 00 6a.
    put_be32(accumulator, static_cast<std::uint32_t>(6 + hello_bytes.size()));
    accumulator.insert(accumulator.end(), hello_bytes.begin(), hello_bytes.end());
    co_await write_all(socket, accumulator);

    const std::size_t sent = accumulator.size();
    // The reply is read in behind the hello. Each resize may move the storage, so the data pointer
    // is taken again after it.
    accumulator.resize(sent + 4);
    co_await read_exact(socket, accumulator.data() + sent, 4);
    const std::uint64_t size = std::uint64_t{accumulator[sent]} << 24 | std::uint64_t{accumulator[sent + 1]} << 16 |
                               std::uint64_t{accumulator[sent + 2]} << 8 | accumulator[sent + 3];
    // The size comes from the peer and is checked before it sets how much memory is allocated; at
    // most 65532 bytes follow.
    const std::size_t body = packet_body_size(size);
    accumulator.resize(sent + 4 + body);
    co_await read_exact(socket, accumulator.data() + sent + 4, body);

    // Skips the hello and the four size bytes. The signature check happens inside this call, so an
    // unverified value is never used for the shared secret.
    const std::string gs = read_ap_response(std::span(accumulator).subspan(sent + 4), server_key);
    const auto secret = keys.shared_secret(std::span(reinterpret_cast<const std::uint8_t*>(gs.data()), gs.size()));
    // The buffer must hold the complete hello and reply here, prefixes and size fields included;
    // one byte more or less changes every derived key.
    const DerivedKeys derived = compute_keys(secret, accumulator);

    kx::ClientResponsePlaintext answer;
    answer.mutable_login_crypto_response()->mutable_diffie_hellman()->set_hmac(derived.challenge.data(),
                                                                                derived.challenge.size());
    // Calling the mutable accessor is enough to mark an empty submessage as present, so both of
    // these are written out although nothing is set in them.
    answer.mutable_pow_response();
    answer.mutable_crypto_response();
    const std::string answer_bytes = serialize(answer);
    std::vector<std::uint8_t> packet;
    // This packet has no two-byte prefix, so the size adds just its own four bytes: a 30-byte
    // message gives 34.
    put_be32(packet, static_cast<std::uint32_t>(4 + answer_bytes.size()));
    packet.insert(packet.end(), answer_bytes.begin(), answer_bytes.end());
    co_await write_all(socket, packet);

    // The socket belongs to the handshake coroutine and is moved from here, so nothing may use it
    // through the reference afterwards.
    co_return ApConnection(std::move(socket), ApCodec(derived.send_key, derived.receive_key));
}

}  // namespace

// Created on first use; the language makes that initialization thread-safe.
RandomSource& system_random() {
    static SystemRandom random;
    return random;
}

std::span<const std::uint8_t> dh_prime() noexcept {
    static constexpr std::uint8_t prime[96] = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc9, 0x0f, 0xda, 0xa2, 0x21, 0x68, 0xc2, 0x34,
        0xc4, 0xc6, 0x62, 0x8b, 0x80, 0xdc, 0x1c, 0xd1, 0x29, 0x02, 0x4e, 0x08, 0x8a, 0x67, 0xcc, 0x74,
        0x02, 0x0b, 0xbe, 0xa6, 0x3b, 0x13, 0x9b, 0x22, 0x51, 0x4a, 0x08, 0x79, 0x8e, 0x34, 0x04, 0xdd,
        0xef, 0x95, 0x19, 0xb3, 0xcd, 0x3a, 0x43, 0x1b, 0x30, 0x2b, 0x0a, 0x6d, 0xf2, 0x5f, 0x14, 0x37,
        0x4f, 0xe1, 0x35, 0x6d, 0x6d, 0x51, 0xc2, 0x45, 0xe4, 0x85, 0xb5, 0x76, 0x62, 0x5e, 0x7e, 0xc6,
        0xf4, 0x4c, 0x42, 0xe9, 0xa6, 0x3a, 0x36, 0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    return prime;
}

// 95 bytes are 760 bits, so the private key is always smaller than the 768-bit prime. The private
// key must be in place before the public one is computed from it.
DhLocalKeys DhLocalKeys::generate(RandomSource& random) {
    std::array<std::uint8_t, 95> bytes{};
    random.fill(bytes);
    DhLocalKeys keys;
    keys.private_key_.assign(bytes.rbegin(), bytes.rend());  // little-endian in, big-endian kept
    OPENSSL_cleanse(bytes.data(), bytes.size());
    const std::uint8_t generator = 2;
    keys.public_key_ = powm(std::span(&generator, 1), keys.private_key_, dh_prime());
    return keys;
}

std::vector<std::uint8_t> DhLocalKeys::shared_secret(std::span<const std::uint8_t> remote_key) const {
    return powm(remote_key, private_key_, dh_prime());
}

std::vector<std::uint8_t> powm(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                               std::span<const std::uint8_t> modulus) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn b = bn_from(base), e = bn_from(exponent), m = bn_from(modulus);
    Bn r(BN_new());
    if (!ctx || !r) throw std::bad_alloc();
    // Makes OpenSSL choose an exponentiation whose timing does not depend on the exponent, which
    // is the private key for both callers in DhLocalKeys.
    BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()) != 1)
        throw Error::internal("modular exponentiation failed");
    // Leading zero bytes are dropped, so a shared secret can be shorter than 96 bytes, and that
    // shorter form is what keys the HMAC.
    return minimal_bytes(r.get());
}

// Stretches the secret to 100 bytes with five HMAC rounds of 20 bytes each, then cuts them up:
// bytes 0 to 19 key the challenge, 20 to 51 are the send key, 52 to 83 the receive key, and the
// last 16 are not used.
DerivedKeys compute_keys(std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> packets) {
    std::array<std::uint8_t, 100> data{};
    std::vector<std::uint8_t> message(packets.begin(), packets.end());
    message.push_back(0);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        // The packets are hashed with the round number as one extra last byte; round 3 writes its
        // result at offset 40.
        message.back() = i;
        unsigned int len = 0;
        HMAC(EVP_sha1(), shared_secret.data(), static_cast<int>(shared_secret.size()), message.data(), message.size(),
             data.data() + (i - 1) * 20, &len);
    }
    DerivedKeys keys{};
    unsigned int len = 0;
    // The challenge covers the packets alone, without the round byte, so it uses the original span
    // and not message.
    HMAC(EVP_sha1(), data.data(), 20, packets.data(), packets.size(), keys.challenge.data(), &len);
    std::copy_n(data.begin() + 20, 32, keys.send_key.begin());
    std::copy_n(data.begin() + 52, 32, keys.receive_key.begin());
    OPENSSL_cleanse(data.data(), data.size());
    return keys;
}

// The names are compared exactly and case-sensitively. An unlisted processor falls back to a value
// that depends on the system, such as 2 for linux and 0 for windows, and an unlisted system gives
// 2.
int platform_for(std::string_view os, std::string_view arch) noexcept {
    if (os == "ios") return arch == "aarch64" ? 36 : 3;
    if (os == "linux" || os == "android") {
        if (arch == "sh") return 11;
        if (arch == "arm" || arch == "aarch64") return 17;
        if (arch == "mips") return 16;
        if (arch == "x86_64") return 8;
        if (arch == "blackfin") return 19;
        return 2;
    }
    if (os == "macos") {
        if (arch == "ppc" || arch == "ppc64") return 5;
        return arch == "x86_64" ? 9 : 1;
    }
    if (os == "freebsd" || os == "netbsd" || os == "openbsd") return arch == "x86_64" ? 13 : 12;
    if (os == "windows") return arch == "arm" || arch == "x86_64" || arch == "aarch64" ? 39 : 0;
    return 2;
}

asio::awaitable<ApConnection> handshake(asio::ip::tcp::socket socket, HandshakeOptions options) {
    // A source supplied by the caller is used by reference and must outlive the handshake.
    RandomSource& random = options.random ? *options.random : system_random();
    co_return co_await with_limit(socket, options.limit, options.deadlines,
                                  exchange(socket, options.server_key, random));
}

}  // namespace orvex::core
