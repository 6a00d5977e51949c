// What the web services' fake peers answer and check, by field number: login and client-token
// answers, hash-cash challenges, and the check of a hash-cash suffix with the fake's own SHA-1.
#pragma once

#include <openssl/sha.h>

#include <bit>
#include <cstdint>
#include <string>

#include "ProtoWire.h"

namespace orvex::test {

inline std::string granted_login(const std::string& token, std::int64_t expires_in = 3600) {
    return WireWriter().message(1, WireWriter().bytes(2, token).varint(4, static_cast<std::uint64_t>(expires_in))).str();
}
inline std::string login_error(std::int64_t code) { return WireWriter().varint(2, static_cast<std::uint64_t>(code)).str(); }
inline std::string granted_client_token(const std::string& token, std::int64_t refresh = 7200) {
    return WireWriter()
        .varint(1, 1)
        .message(2, WireWriter().bytes(1, token).varint(3, static_cast<std::uint64_t>(refresh)).message(4, WireWriter().bytes(1, "d1")))
        .str();
}
inline std::string client_challenge(const std::string& prefix_hex, int length, const std::string& state = "st-1") {
    return WireWriter()
        .varint(1, 2)
        .message(3, WireWriter().bytes(1, state).message(2, WireWriter().varint(1, 1).message(
                                                               4, WireWriter().varint(1, static_cast<std::uint64_t>(length)).bytes(2, prefix_hex))))
        .str();
}
// One login hash-cash challenge (prefix, length) inside a challenge list entry.
inline WireWriter login_hashcash(const std::string& prefix, int length) {
    return WireWriter().message(1, WireWriter().bytes(1, prefix).varint(2, static_cast<std::uint64_t>(length)));
}

// The number of trailing zero bits of the last 8 bytes of SHA-1(prefix + suffix).
inline int trailing_zeros(const std::string& prefix, const std::string& suffix) {
    const std::string all = prefix + suffix;
    unsigned char d[20];
    SHA1(reinterpret_cast<const unsigned char*>(all.data()), all.size(), d);
    std::uint64_t v = 0;
    for (int i = 12; i < 20; ++i) v = (v << 8) | d[i];
    return std::countr_zero(v);
}
// The last 8 bytes of SHA-1(context) as the first 8 bytes of a suffix found at n = suffix[8..16].
inline bool seeded_from(const std::string& context, const std::string& suffix) {
    if (suffix.size() != 16) return false;
    unsigned char d[20];
    SHA1(reinterpret_cast<const unsigned char*>(context.data()), context.size(), d);
    std::uint64_t seed = 0, first = 0, n = 0;
    for (int i = 12; i < 20; ++i) seed = (seed << 8) | d[i];
    for (int i = 0; i < 8; ++i) first = (first << 8) | static_cast<unsigned char>(suffix[i]);
    for (int i = 8; i < 16; ++i) n = (n << 8) | static_cast<unsigned char>(suffix[i]);
    return first == seed + n;
}

}  // namespace orvex::test
