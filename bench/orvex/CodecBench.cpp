// Access-point frame codec throughput against OpenSSL's ChaCha20-Poly1305 on the same packets
// (one tag per packet, as the codec authenticates every frame), with plain ChaCha20 beside it.
// One thread; 64 MiB as 4 KiB packets and as 65,535-byte packets; decoding reads 64 KiB at a time.
// Goal: at most 3x the reference's time, each direction and size.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "orvex/core/src/connection/ApCodec.h"

using namespace orvex::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t total = 64u << 20;
constexpr std::size_t read_size = 64u << 10;

// Divides the nominal 64 MiB by the elapsed time, so a pass of 0.5 s reads as 128 MiB/s.
double mib_per_s(Clock::duration d) { return total / 1048576.0 / std::chrono::duration<double>(d).count(); }

struct Times {
    Clock::duration encode, decode;
};

Times codec(std::size_t packet) {
    const std::vector<std::uint8_t> k1(32, 1), k2(32, 2), payload(packet, 0x5c);
    // The keys are passed in opposite order, so the key one codec encodes with is the one the
    // other decodes with.
    ApCodec sender(k1, k2), receiver(k2, k1);
    std::vector<std::uint8_t> wire;
    // Leaves 8 bytes of framing per packet plus 65,536 of slack for the last packet's overshoot:
    // 65,535-byte packets need 1,025 rounds, 64,511 payload bytes past total. The clear() below
    // keeps the capacity, so encoding is timed without reallocation.
    wire.resize(total + total / packet * 8 + 65536);  // touch the pages before timing
    wire.clear();
    std::size_t sent = 0;
    auto start = Clock::now();
    for (; sent < total; sent += packet) sender.encode(0x08, payload, wire);
    const auto encode = Clock::now() - start;
    ByteBuffer in;
    std::size_t received = 0;
    start = Clock::now();
    for (std::size_t at = 0; at < wire.size(); at += read_size) {
        // A chunk can end inside a frame. The inner loop takes out the complete frames, and the
        // rest waits in the buffer for the next append.
        in.append(std::span(wire).subspan(at, std::min(read_size, wire.size() - at)));
        while (auto p = receiver.decode(in)) received += p->payload.size();
    }
    const auto decode = Clock::now() - start;
    // Compares payload byte counts only, not contents; sent includes the overshoot of the last
    // packet.
    if (received != sent) std::fprintf(stderr, "lost bytes\n");
    return {encode, decode};
}

Times chacha(std::size_t packet, bool aead) {
    const unsigned char key[32] = {1};
    // The 16 extra bytes of out hold the Poly1305 tag, right behind the ciphertext.
    std::vector<std::uint8_t> payload(packet, 0x5c), out(packet + 16), back(packet);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = aead ? EVP_chacha20_poly1305() : EVP_chacha20();
    // Sized for plain ChaCha20, which takes a 16-byte IV; the AEAD cipher reads just the first 12
    // bytes.
    unsigned char nonce[16] = {0};
    int n = 0;
    auto run = [&](bool encrypt) {
        const auto start = Clock::now();
        for (std::size_t done = 0; done < total; done += packet) {
            ++nonce[0];
            if (aead) {
                // Setting key and nonce again for each packet is part of the timed work, since
                // each packet is sealed on its own.
                EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce, encrypt);
                if (encrypt) {
                    EVP_EncryptUpdate(ctx, out.data(), &n, payload.data(), static_cast<int>(packet));
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
                    // The tag exists only once the final call has run.
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + packet);
                } else {
                    EVP_DecryptUpdate(ctx, back.data(), &n, out.data(), static_cast<int>(packet));
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, out.data() + packet);
                    EVP_DecryptFinal_ex(ctx, back.data() + n, &n);  // the tag does not match; timing only
                }
            } else {
                EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce, encrypt);
                // ChaCha20 is an XOR with a keystream, so both directions do the same work, and
                // codec_bench prints only the first.
                EVP_CipherUpdate(ctx, out.data(), &n, payload.data(), static_cast<int>(packet));
            }
        }
        return Clock::now() - start;
    };
    // Braces evaluate left to right, so the encrypting run fills out and its tag before the
    // decrypting run reads them.
    Times t{run(true), run(false)};
    EVP_CIPHER_CTX_free(ctx);
    return t;
}

}  // namespace

void codec_bench() {
    for (std::size_t packet : {std::size_t{4096}, std::size_t{65535}}) {
        const Times ours = codec(packet);
        const Times ref = chacha(packet, true);
        const Times plain = chacha(packet, false);
        std::printf("packets of %zu bytes: codec encode %.0f MiB/s, decode %.0f MiB/s; "
                    "ChaCha20-Poly1305 seal %.0f MiB/s, open %.0f MiB/s; ChaCha20 %.0f MiB/s\n",
                    packet, mib_per_s(ours.encode), mib_per_s(ours.decode), mib_per_s(ref.encode),
                    mib_per_s(ref.decode), mib_per_s(plain.encode));
        // Both sides process the same number of packets of the same size, so the ratio of times
        // needs no scaling.
        std::printf("  time ratio to the reference (goal <= 3): encode %.2f, decode %.2f\n",
                    std::chrono::duration<double>(ours.encode) / ref.encode,
                    std::chrono::duration<double>(ours.decode) / ref.decode);
    }
}
