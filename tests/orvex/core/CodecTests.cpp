/*
 * Checks the Shannon stream cipher and the packet framing built on it. The cipher is compared with
 * a python3 script, then with itself when the data is cut into pieces. The framing tests join a
 * client and a server codec that hold the same two keys in opposite order, so what one encodes the
 * other decodes. Each direction counts its own nonce, one per frame, so frames must be decoded in
 * the order in which they were encoded. The random inputs come from generators with fixed seeds
 * and repeat on each run.
 */
#include <gtest/gtest.h>

#include <random>

#include "orvex/core/src/connection/ApCodec.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/support/Python.h"

using namespace orvex::core;
using orvex::test::hex;

namespace {

// Uses the low eight bits of one draw per byte. The generator is passed on by reference, so adding
// a draw anywhere changes all later cases.
std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Splits `n` bytes into random pieces (some empty).
std::vector<std::size_t> random_cuts(std::mt19937& random, std::size_t n) {
    std::vector<std::size_t> sizes;
    while (n > 0) {
        // Gives 0 to 8 bytes, but no more than are left, so the sizes add up to `n`. A zero is
        // recorded and the loop draws again; for n = 0 the list stays empty.
        const std::size_t piece = std::min<std::size_t>(n, random() % 9);
        sizes.push_back(piece);
        n -= piece;
    }
    return sizes;
}

}  // namespace

// The reference is the python3 script written apart from this code; both run the same cases,
// some in one piece and some in random pieces, encrypting and decrypting.
TEST(OrvexShannon, AgreesWithTheReference) {
    std::mt19937 random(7);
    // The sizes in `cuts` must add up to the size of `data`, because both the input text and the
    // cipher loop walk the data by them.
    struct Case {
        std::vector<std::uint8_t> key, nonce, data;
        std::vector<std::size_t> cuts;
        std::size_t mac;
        bool decrypt;
    };
    std::vector<Case> cases;
    for (std::size_t key_len : {32u, 16u, 5u, 0u})
        for (std::size_t len : {0u, 1u, 3u, 4u, 5u, 31u, 64u, 257u})
            for (std::size_t mac : {4u, 16u})
                for (bool pieces : {false, true}) {
                    // Covers 4 key lengths, 8 data lengths, 2 MAC lengths and 2 ways of cutting,
                    // 128 cases in all. The nonce has 4 to 6 bytes. Odd data lengths decrypt and
                    // even ones encrypt. Braces fix the order of the random draws from left to
                    // right.
                    Case c{random_bytes(random, key_len), random_bytes(random, 4 + random() % 3),
                           random_bytes(random, len), {}, mac, (len % 2) == 1};
                    c.cuts = pieces ? random_cuts(random, len) : std::vector<std::size_t>{len};
                    cases.push_back(std::move(c));
                }
    std::string input;
    for (const auto& c : cases) {
        input += "{\"key\":\"" + hex(c.key) + "\",\"nonce\":\"" + hex(c.nonce) + "\",\"mac\":" + std::to_string(c.mac) +
                 ",\"decrypt\":" + (c.decrypt ? "true" : "false") + ",\"pieces\":[";
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            input += (i ? ",\"" : "\"") + hex(std::vector(c.data.begin() + at, c.data.begin() + at + c.cuts[i])) + "\"";
            at += c.cuts[i];
        }
        input += "]}\n";
    }
    const auto expected = orvex::test::lines_of(orvex::test::run_python("shannon_reference.py", input));
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        Shannon cipher(c.key);
        cipher.set_nonce(c.nonce);
        std::vector<std::uint8_t> data = c.data;
        // The result is compared with the script's line as text, so spaces and commas here must
        // match its output exactly.
        std::string out = "{\"out\": [";
        std::size_t at = 0;
        for (std::size_t k = 0; k < c.cuts.size(); ++k) {
            // The cipher works in place, so the piece holds the output when it is printed below.
            std::span<std::uint8_t> piece(data.data() + at, c.cuts[k]);
            c.decrypt ? cipher.decrypt(piece) : cipher.encrypt(piece);
            out += (k ? ", \"" : "\"") + hex(piece) + "\"";
            at += c.cuts[k];
        }
        // The size of the buffer sets how many MAC bytes finish() produces, here 4 or 16.
        std::vector<std::uint8_t> mac(c.mac);
        cipher.finish(mac);
        out += "], \"mac\": \"" + hex(mac) + "\"}";
        EXPECT_EQ(out, expected[i]) << "case " << i;
    }
}

TEST(OrvexShannon, PiecesEqualTheWholeAndANonceRestarts) {
    std::mt19937 random(11);
    const auto key = random_bytes(random, 32);
    for (int round = 0; round < 50; ++round) {
        const auto data = random_bytes(random, random() % 300);
        Shannon whole(key), pieces(key);
        whole.set_nonce(std::vector<std::uint8_t>{0, 0, 0, 1});
        pieces.set_nonce(std::vector<std::uint8_t>{9, 9});  // replaced below: the nonce restarts everything
        // Encrypting something first moves the cipher away from its starting state, so the next
        // set_nonce() has real state to clear.
        std::vector<std::uint8_t> junk = random_bytes(random, 7);
        pieces.encrypt(junk);
        pieces.set_nonce(std::vector<std::uint8_t>{0, 0, 0, 1});
        auto a = data, b = data;
        whole.encrypt(a);
        std::size_t at = 0;
        // Empty pieces occur among the cuts and must not disturb the key stream or the MAC.
        for (auto n : random_cuts(random, b.size())) {
            pieces.encrypt(std::span(b).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(a, b);
        std::vector<std::uint8_t> mac_a(4), mac_b(4);
        whole.finish(mac_a);
        pieces.finish(mac_b);
        EXPECT_EQ(mac_a, mac_b);
    }
}

namespace {

// The first key of a codec is for sending and the second for receiving, hence the swap. The keys
// must stay declared before the codecs, since members are initialized in that order and the codecs
// are built from them.
struct CodecPair {
    std::vector<std::uint8_t> k1 = std::vector<std::uint8_t>(32, 0x11), k2 = std::vector<std::uint8_t>(32, 0x22);
    ApCodec client{k1, k2};
    ApCodec server{k2, k1};
};

// Prefers the text of an inner IoError to that of the outer error. "no error" lets a call that
// does not throw fail the comparison.
std::string mac_error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        if (auto* io = e.find<IoError>()) return io->display();
        return e.display();
    }
    return "no error";
}

}  // namespace

TEST(OrvexApCodec, FramesNoncesAndSplits) {
    CodecPair p;
    std::vector<std::uint8_t> wire;
    p.client.encode(0x04, {}, wire);
    // An empty packet takes 1 command byte, 2 length bytes and 4 MAC bytes.
    EXPECT_EQ(wire.size(), 7u);
    // Byte by byte: only the last MAC byte completes the packet; the nonce moves once.
    const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5, 6, 7, 8, 9};
    p.client.encode(0xab, payload, wire);
    ByteBuffer in;
    std::vector<Packet> got;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        in.append(std::span(&wire[i], 1));
        while (auto packet = p.server.decode(in)) {
            got.push_back(*packet);
            // The first frame ends at index 6. The second has 7 + 9 = 16 bytes and so ends with
            // the last of the 23.
            EXPECT_TRUE(i == 6 || i == wire.size() - 1) << i;
        }
        // The third byte completes the header, and the nonce moves at that point, before the MAC
        // has arrived. While the rest comes in, it must not move again. The second header ends at
        // index 9 in the same way.
        if (i == 2) {
            EXPECT_EQ(p.server.decode_nonce(), 1u);
        }
        if (i == 9) {
            EXPECT_EQ(p.server.decode_nonce(), 2u);
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, 0x04);
    EXPECT_TRUE(got[0].payload.empty());
    EXPECT_EQ(got[1].command, 0xab);
    EXPECT_EQ(got[1].payload, payload);
    EXPECT_EQ(p.client.encode_nonce(), 2u);
    EXPECT_EQ(p.client.decode_nonce(), 0u);  // sending does not touch the receive side

    // Two frames in one buffer need two calls.
    wire.clear();
    p.client.encode(1, payload, wire);
    p.client.encode(2, payload, wire);
    in.append(wire);
    EXPECT_EQ(p.server.decode(in)->command, 1);
    EXPECT_EQ(p.server.decode(in)->command, 2);
    // With both frames taken out of the buffer, decode() returns nothing instead of failing.
    EXPECT_FALSE(p.server.decode(in));

    // The same packet twice gives two different frames.
    std::vector<std::uint8_t> a, b;
    p.client.encode(1, payload, a);
    p.client.encode(1, payload, b);
    EXPECT_NE(a, b);
}

TEST(OrvexApCodec, FramesUseNoncesZeroThenOne) {
    // Frame k of a direction is the cipher run under the 4-byte big-endian k.
    CodecPair p;
    const std::vector<std::uint8_t> payload{'h', 'i'};
    std::vector<std::uint8_t> wire;
    p.client.encode(0x49, payload, wire);
    p.client.encode(0x49, payload, wire);
    for (std::uint8_t k = 0; k < 2; ++k) {
        Shannon cipher(p.k1);
        cipher.set_nonce(std::vector<std::uint8_t>{0, 0, 0, k});
        // The plain frame: command, length 2 with the high byte first, the payload, and room for
        // the MAC. Command and length are encrypted together with the payload, so the cipher runs
        // over the first 5 bytes and the MAC fills the other 4.
        std::vector<std::uint8_t> frame{0x49, 0, 2, 'h', 'i', 0, 0, 0, 0};
        cipher.encrypt(std::span(frame).first(5));
        cipher.finish(std::span(frame).subspan(5));
        // Each frame is 9 bytes long, so frame k starts at k * 9.
        EXPECT_EQ(std::vector(wire.begin() + k * 9, wire.begin() + k * 9 + 9), frame);
    }
}

TEST(OrvexApCodec, EveryFlippedBitIsAMacMismatch) {
    const std::vector<std::uint8_t> payload{10, 20, 30};
    std::vector<std::uint8_t> wire;
    // Needed only for the frame size: 1 + 2 + 3 + 4 = 10 bytes, which gives 80 bits to flip.
    CodecPair original;
    original.client.encode(0xac, payload, wire);
    for (std::size_t bit = 0; bit < wire.size() * 8; ++bit) {
        // Each bit gets a new pair, so both sides start at nonce 0 and only the flipped bit can
        // cause the failure.
        CodecPair p;
        std::vector<std::uint8_t> frame;
        p.client.encode(0xac, payload, frame);
        frame[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ByteBuffer in;
        in.append(frame);
        // A flipped length bit may make the decoder wait for more bytes; feed zeros until it decides.
        const std::string text = mac_error_text([&] {
            // Flipping the top length bit turns 3 into 32771, which takes 512 rounds of 64 zeros
            // to fill. The loop normally ends by the exception; its bound only keeps a decoder
            // that never decides from running on.
            for (int i = 0; i < 70000 && !p.server.decode(in); ++i) in.append(std::vector<std::uint8_t>(64, 0));
        });
        EXPECT_EQ(text, "MAC mismatch") << "bit " << bit;
    }
}

// 65535 is the largest size that the two length bytes can hold. One byte more must be refused
// before anything is appended to the output.
TEST(OrvexApCodec, OversizedPayloadWritesNothing) {
    CodecPair p;
    std::vector<std::uint8_t> out{0xee};
    try {
        p.client.encode(1, std::vector<std::uint8_t>(65536), out);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    }
    EXPECT_EQ(out, std::vector<std::uint8_t>{0xee});
    // If the refused packet had used up a nonce, the server could not decode the next frame, which
    // it does below.
    EXPECT_EQ(p.client.encode_nonce(), 0u);
    p.client.encode(1, std::vector<std::uint8_t>(65535), out);
    ByteBuffer in;
    // Skips the marker byte that was in the output before the frame.
    in.append(std::span(out).subspan(1));
    EXPECT_EQ(p.server.decode(in)->payload.size(), 65535u);
}
