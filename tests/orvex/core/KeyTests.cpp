#include <gtest/gtest.h>

#include <random>

#include "orvex/core/src/connection/Handshake.h"
#include "orvex/support/Python.h"

using namespace orvex::core;
using orvex::test::hex;

namespace {

class CountingRandom final : public RandomSource {
public:
    explicit CountingRandom(std::uint32_t seed) : random_(seed) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(random_());
    }

private:
    std::mt19937 random_;
};

}  // namespace

TEST(OrvexKeys, DerivationAgreesWithPythonHmacAndCoversEveryByte) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> secret(96), packets(300);
    for (auto& b : secret) b = static_cast<std::uint8_t>(random());
    for (auto& b : packets) b = static_cast<std::uint8_t>(random());
    const DerivedKeys keys = compute_keys(secret, packets);
    const std::string expected = orvex::test::run_python(
        "import sys, hmac, hashlib\n"
        "s,p=[bytes.fromhex(x) for x in sys.stdin.read().split()]\n"
        "d=b''.join(hmac.new(s,p+bytes([i]),hashlib.sha1).digest() for i in range(1,6))\n"
        "print(hmac.new(d[:20],p,hashlib.sha1).hexdigest(), d[20:52].hex(), d[52:84].hex())\n",
        hex(secret) + " " + hex(packets));
    EXPECT_EQ(hex(keys.challenge) + " " + hex(keys.send_key) + " " + hex(keys.receive_key) + "\n", expected);
    EXPECT_EQ(hex(compute_keys(secret, packets).send_key), hex(keys.send_key));  // deterministic

    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{150}, packets.size() - 1}) {
        auto changed = packets;
        changed[at] ^= 0x01;
        const DerivedKeys other = compute_keys(secret, changed);
        EXPECT_NE(other.challenge, keys.challenge) << at;
        EXPECT_NE(other.send_key, keys.send_key) << at;
        EXPECT_NE(other.receive_key, keys.receive_key) << at;
    }
}

TEST(OrvexKeys, GroupAndPublicValues) {
    // The prime from its definition, and the safe-prime property, computed in python3.
    const std::string out = orvex::test::run_python(
        "import sys\n"
        "from decimal import Decimal as D, getcontext\n"
        "getcontext().prec=400\n"
        "def atan_inv(x):\n"
        " s=t=D(1)/x; n=1; x2=x*x; k=1\n"
        " while True:\n"
        "  t/=x2; n+=2; k=-k; term=t/n\n"
        "  if term<D(10)**-390: return s\n"
        "  s+=k*term\n"
        "pi=16*atan_inv(D(5))-4*atan_inv(D(239))\n"
        "p=2**768-2**704-1+2**64*(int(D(2**638)*pi)+149686)\n"
        "def probable(n):\n"
        " d=n-1; r=0\n"
        " while d%2==0: d//=2; r+=1\n"
        " for a in [2,3,5,7,11,13,17,19,23,29,31,37,41,43,47]:\n"
        "  x=pow(a,d,n)\n"
        "  if x in (1,n-1): continue\n"
        "  for _ in range(r-1):\n"
        "   x=pow(x,2,n)\n"
        "   if x==n-1: break\n"
        "  else: return False\n"
        " return True\n"
        "print(p.to_bytes(96,'big').hex(), probable(p) and probable((p-1)//2))\n",
        "");
    EXPECT_EQ(out, hex(dh_prime()) + " True\n");

    DhLocalKeys any = DhLocalKeys::generate(system_random());
    EXPECT_EQ(any.shared_secret({}), std::vector<std::uint8_t>{0});

    // Search for a key pair whose public value has a zero top byte: it goes out in fewer bytes.
    CountingRandom random(1);
    bool found = false;
    for (int i = 0; i < 5000 && !found; ++i) {
        const DhLocalKeys keys = DhLocalKeys::generate(random);
        ASSERT_LE(keys.public_key().size(), 96u);
        ASSERT_NE(keys.public_key().front(), 0);
        found = keys.public_key().size() <= 95;
    }
    EXPECT_TRUE(found);

    // Both sides agree on the secret.
    const DhLocalKeys a = DhLocalKeys::generate(random), b = DhLocalKeys::generate(random);
    EXPECT_EQ(a.shared_secret(b.public_key()), b.shared_secret(a.public_key()));
}

TEST(OrvexKeys, PlatformCodesAndPacketSizes) {
    EXPECT_EQ(platform_for("macos", "x86_64"), 9);
    EXPECT_EQ(platform_for("linux", "x86_64"), 8);
    EXPECT_EQ(platform_for("plan9", "x86_64"), 2);
    EXPECT_EQ(platform_for("ios", "aarch64"), 36);
    EXPECT_EQ(platform_for("windows", "x86"), 0);
    EXPECT_EQ(packet_body_size(4), 0u);
    EXPECT_EQ(packet_body_size(65536), 65532u);
    for (std::uint64_t size : {3ull, 65537ull, 4294967295ull}) {
        try {
            packet_body_size(size);
            ADD_FAILURE() << size;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
            EXPECT_EQ(e.error()->display(), "invalid handshake packet size " + std::to_string(size));
        }
    }
}
