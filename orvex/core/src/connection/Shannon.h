// The Shannon stream cipher with its built-in MAC (Rose and Hawkes, Qualcomm, 2007), as the access
// point's packet framing uses it: key once, then per frame set a nonce, encrypt or decrypt any
// number of bytes in pieces of any length (keystream and MAC continue across calls), and finish
// the MAC. Not thread-safe; one owner at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvex::core {

class Shannon {
public:
    Shannon() = default;
    explicit Shannon(std::span<const std::uint8_t> key) { set_key(key); }

    void set_key(std::span<const std::uint8_t> key) noexcept;
    // Restarts keystream and MAC from the keyed state.
    void set_nonce(std::span<const std::uint8_t> nonce) noexcept;
    void encrypt(std::span<std::uint8_t> data) noexcept;
    void decrypt(std::span<std::uint8_t> data) noexcept;
    // Finishes the MAC over everything encrypted or decrypted since the nonce, to out.size() bytes.
    void finish(std::span<std::uint8_t> out) noexcept;
    // Finishes the MAC to mac.size() bytes and compares; throws the I/O error "MAC mismatch"
    // (invalid data) when they differ.
    void check_mac(std::span<const std::uint8_t> mac);

private:
    static constexpr int N = 16;
    void cycle() noexcept;
    void crc(std::uint32_t word) noexcept;
    void mac(std::uint32_t word) noexcept;
    void init_state() noexcept;
    void load_key(std::span<const std::uint8_t> key) noexcept;
    void diffuse() noexcept;
    // Puts both rings back in plain order (start 0).
    void normalise() noexcept;

    std::array<std::uint32_t, N> r_{};
    std::array<std::uint32_t, N> crc_{};
    std::array<std::uint32_t, N> init_r_{};
    int r_start_ = 0;
    int crc_start_ = 0;
    std::uint32_t konst_ = 0;
    std::uint32_t sbuf_ = 0;  // current keystream word
    std::uint32_t mbuf_ = 0;  // plaintext bytes of a partial word, for the MAC
    int nbuf_ = 0;            // keystream bits of sbuf_ not yet used
};

}  // namespace orvex::core
