/*
 * Runs a word-based cipher in which the register r_ makes the keystream, while the plaintext is
 * folded both into r_ and into a second ring, crc_, from which finish derives the MAC. set_key
 * saves the keyed register in init_r_ and set_nonce starts a frame from that copy, so both come
 * before any data. For each word the order is cycle, then mac. A word left incomplete by one call
 * is carried to the next in sbuf_, mbuf_ and nbuf_.
 */
#include "orvex/core/src/connection/Shannon.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "orvex/core/src/error/IoError.h"

namespace orvex::core {
namespace {

constexpr std::uint32_t init_konst = 0x6996c53a;
constexpr int key_position = 13;

std::uint32_t sbox1(std::uint32_t w) {
    w ^= std::rotl(w, 5) | std::rotl(w, 7);
    w ^= std::rotl(w, 19) | std::rotl(w, 22);
    return w;
}

std::uint32_t sbox2(std::uint32_t w) {
    w ^= std::rotl(w, 7) | std::rotl(w, 22);
    w ^= std::rotl(w, 5) | std::rotl(w, 25);
    return w;
}

// Words are read and written little-endian.
std::uint32_t load_le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_le(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace

// The registers are rings: logical word i of R lives at r_[(r_start_ + i) % N], so that shifting
// the register by one word moves the start instead of 15 words.
void Shannon::cycle() noexcept {
    // The mask wraps the index because N is a power of two: with r_start_ 14, logical word 3 is
    // slot 17 & 15 = 1.
    auto R = [this](int i) -> std::uint32_t& { return r_[static_cast<std::size_t>((r_start_ + i) & (N - 1))]; };
    std::uint32_t t = R(12) ^ R(13) ^ konst_;
    t = sbox1(t) ^ std::rotl(R(0), 1);
    R(0) = t;  // the old word 0 leaves; its slot becomes word 15
    r_start_ = (r_start_ + 1) & (N - 1);
    // Indices now count from the moved start, so R(15) is the word just written.
    t = sbox2(R(2) ^ R(15));
    R(0) ^= t;
    sbuf_ = t ^ R(8) ^ R(12);
}

void Shannon::crc(std::uint32_t word) noexcept {
    auto C = [this](int i) -> std::uint32_t& { return crc_[static_cast<std::size_t>((crc_start_ + i) & (N - 1))]; };
    const std::uint32_t t = C(0) ^ C(2) ^ C(15) ^ word;
    C(0) = t;
    crc_start_ = (crc_start_ + 1) & (N - 1);
}

// Takes plaintext in both directions. Since the word also enters r_, later keystream depends on
// it, and a receiver that passed ciphertext here would lose step with the sender.
void Shannon::mac(std::uint32_t word) noexcept {
    crc(word);
    r_[static_cast<std::size_t>((r_start_ + key_position) & (N - 1))] ^= word;
}

// The two rings turn at different times, r_ in cycle and crc_ in crc, so they must be lined up
// before code indexes them directly or combines them word by word.
void Shannon::normalise() noexcept {
    std::rotate(r_.begin(), r_.begin() + r_start_, r_.end());
    std::rotate(crc_.begin(), crc_.begin() + crc_start_, crc_.end());
    r_start_ = crc_start_ = 0;
}

void Shannon::init_state() noexcept {
    r_start_ = crc_start_ = 0;
    r_[0] = 1;
    r_[1] = 1;
    // Fibonacci numbers, 1, 1, 2, 3 up to 987 in r_[15]. crc_ needs no values here because
    // load_key overwrites it.
    for (int i = 2; i < N; ++i) r_[i] = r_[i - 1] + r_[i - 2];
    konst_ = init_konst;
}

void Shannon::diffuse() noexcept {
    for (int i = 0; i < N; ++i) cycle();
    normalise();  // sixteen steps bring the ring back to its start
}

void Shannon::load_key(std::span<const std::uint8_t> key) noexcept {
    auto add = [this](std::uint32_t k) { r_[static_cast<std::size_t>((r_start_ + key_position) & (N - 1))] ^= k; };
    std::size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        add(load_le(&key[i]));
        cycle();
    }
    if (i < key.size()) {
        std::uint8_t extra[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; i < key.size(); ++i, ++j) extra[j] = key[i];
        add(load_le(extra));
        cycle();
    }
    // The length separates keys that pad to the same word: {1} and {1, 0} both load as 1, but then
    // add 1 and 2.
    add(static_cast<std::uint32_t>(key.size()));
    cycle();
    normalise();
    // The copy serves twice: it is mixed back in after diffuse, so that the loading cannot simply
    // be run backwards, and it is the starting value of the MAC ring.
    crc_ = r_;
    diffuse();
    for (int k = 0; k < N; ++k) r_[k] ^= crc_[k];
}

void Shannon::set_key(std::span<const std::uint8_t> key) noexcept {
    init_state();
    load_key(key);
    konst_ = r_[0];
    // load_key ends with the ring at start 0, which is why set_nonce can restore this copy with
    // r_start_ = 0.
    init_r_ = r_;
    nbuf_ = 0;
}

void Shannon::set_nonce(std::span<const std::uint8_t> nonce) noexcept {
    r_ = init_r_;
    r_start_ = 0;
    konst_ = init_konst;
    load_key(nonce);
    konst_ = r_[0];
    nbuf_ = 0;
}

void Shannon::encrypt(std::span<std::uint8_t> data) noexcept {
    std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (nbuf_ != 0) {
        while (nbuf_ != 0 && n != 0) {
            // The plaintext byte is collected before the next line overwrites it. With nbuf_ 32,
            // 24, 16 and 8 the shift is 0, 8, 16 and 24, which matches the little-endian order of
            // whole words.
            mbuf_ ^= std::uint32_t{*p} << (32 - nbuf_);
            *p ^= static_cast<std::uint8_t>(sbuf_ >> (32 - nbuf_));
            ++p;
            nbuf_ -= 8;
            --n;
        }
        if (nbuf_ != 0) return;
        // The word enters the MAC once, when its fourth byte has come, so 3 bytes and then 5 give
        // the same result as 8 at once.
        mac(mbuf_);
    }
    for (; n >= 4; n -= 4, p += 4) {
        cycle();
        const std::uint32_t t = load_le(p);
        mac(t);
        store_le(t ^ sbuf_, p);
    }
    if (n != 0) {
        cycle();
        mbuf_ = 0;
        nbuf_ = 32;
        while (nbuf_ != 0 && n != 0) {
            mbuf_ ^= std::uint32_t{*p} << (32 - nbuf_);
            *p ^= static_cast<std::uint8_t>(sbuf_ >> (32 - nbuf_));
            ++p;
            nbuf_ -= 8;
            --n;
        }
    }
}

void Shannon::decrypt(std::span<std::uint8_t> data) noexcept {
    std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (nbuf_ != 0) {
        while (nbuf_ != 0 && n != 0) {
            *p ^= static_cast<std::uint8_t>(sbuf_ >> (32 - nbuf_));
            // Here the byte is collected after decryption, so that mbuf_ holds plaintext as it
            // does in encrypt.
            mbuf_ ^= std::uint32_t{*p} << (32 - nbuf_);
            ++p;
            nbuf_ -= 8;
            --n;
        }
        if (nbuf_ != 0) return;
        mac(mbuf_);
    }
    for (; n >= 4; n -= 4, p += 4) {
        cycle();
        const std::uint32_t t = load_le(p) ^ sbuf_;
        mac(t);
        store_le(t, p);
    }
    if (n != 0) {
        cycle();
        mbuf_ = 0;
        nbuf_ = 32;
        while (nbuf_ != 0 && n != 0) {
            *p ^= static_cast<std::uint8_t>(sbuf_ >> (32 - nbuf_));
            mbuf_ ^= std::uint32_t{*p} << (32 - nbuf_);
            ++p;
            nbuf_ -= 8;
            --n;
        }
    }
}

void Shannon::finish(std::span<std::uint8_t> out) noexcept {
    if (nbuf_ != 0) mac(mbuf_);
    // Only the register is perturbed, not the CRC: no plaintext can imitate the end of input.
    cycle();
    normalise();
    // nbuf_ still tells how much of the last word was unused, so a short tail differs from one
    // filled up with zeros: after 5 bytes it is 24, and 24 << 3 = 192 is mixed in.
    r_[key_position] ^= init_konst ^ (static_cast<std::uint32_t>(nbuf_) << 3);
    nbuf_ = 0;
    for (int i = 0; i < N; ++i) r_[i] ^= crc_[i];
    diffuse();
    std::uint8_t* p = out.data();
    std::size_t n = out.size();
    while (n > 0) {
        cycle();
        if (n >= 4) {
            store_le(sbuf_, p);
            p += 4;
            n -= 4;
        } else {
            for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(sbuf_ >> (8 * i));
            break;
        }
    }
}

void Shannon::check_mac(std::span<const std::uint8_t> expected) {
    std::vector<std::uint8_t> actual(expected.size());
    finish(actual);
    // The comparison takes the same time wherever the first difference lies. The MAC is finished
    // by now, so the next frame needs set_nonce whether or not this throws.
    if (CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) != 0)
        throw Error(IoError(IoCategory::InvalidData, "MAC mismatch"));
}

}  // namespace orvex::core
