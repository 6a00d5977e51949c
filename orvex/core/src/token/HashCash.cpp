#include <openssl/sha.h>

#include <bit>
#include <cassert>
#include <stdexcept>
#include <vector>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/token/Token.h"

namespace orvex::core {
namespace {

std::uint64_t read_be64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void write_be64(std::uint64_t v, std::uint8_t* p) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
}

}  // namespace

std::chrono::nanoseconds solve_hash_cash(std::span<const std::uint8_t> context,
                                         std::span<const std::uint8_t> prefix, std::int32_t length,
                                         std::span<std::uint8_t> suffix, const Clocks& clocks) {
    if (suffix.size() != 16) throw std::invalid_argument("solve_hash_cash: the suffix holds 16 bytes");
    constexpr auto limit = std::chrono::seconds(5);
    const auto start = clocks.monotonic_now();
    auto expired = [&] { return clocks.monotonic_now() - start >= limit; };
    auto fail = [] { return Error::deadline_exceeded(std::to_string(5) + " seconds expired"); };

    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(context.data(), context.size(), digest);
    const std::uint64_t seed = read_be64(digest + 12);
    if (expired()) throw fail();

    const auto wanted = static_cast<std::uint32_t>(length);
    std::vector<std::uint8_t> message(prefix.begin(), prefix.end());
    message.resize(prefix.size() + 16);
    std::uint8_t* candidate = message.data() + prefix.size();
    for (std::uint64_t n = 0;; ++n) {
        write_be64(seed + n, candidate);
        write_be64(n, candidate + 8);
        SHA1(message.data(), message.size(), digest);
        const auto zeros = static_cast<std::uint32_t>(std::countr_zero(read_be64(digest + 12)));
        if (zeros >= wanted) {
            std::copy(candidate, candidate + 16, suffix.begin());
            return clocks.monotonic_now() - start;
        }
        if (expired()) throw fail();
    }
}

}  // namespace orvex::core
