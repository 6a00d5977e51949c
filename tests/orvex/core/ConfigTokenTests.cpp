/*
 * Checks session defaults, the OS version lookup, token expiry and the hash-cash search. Token
 * expiry follows the wall time of FakeClocks, while the search limit follows its monotonic time,
 * so a test can move one without the other. The solutions of the search go to a Python script that
 * recomputes them with hashlib; the other results are compared with fixed values. The last test
 * runs on the real clocks and so takes five real seconds.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/token/Token.h"
#include "orvex/support/Python.h"

using namespace orvex::core;
using namespace std::chrono_literals;

namespace {

// Both times stand still until a test moves them. With a non-zero step, reading the monotonic
// clock is what moves it, so a busy loop that polls it reaches its deadline without real waiting.
class FakeClocks final : public Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override {
        // The step is added before the return, so the first reading is already one step past zero.
        monotonic += step;
        return monotonic;
    }
    std::chrono::system_clock::time_point wall_now() const override { return wall; }
    mutable std::chrono::steady_clock::time_point monotonic{};
    std::chrono::nanoseconds step{0};
    std::chrono::system_clock::time_point wall{};
};

}  // namespace

TEST(OrvexSessionConfig, DefaultsAndDeviceIds) {
    EXPECT_EQ(SessionConfig::default_for_os("ios").client_id, "7e2a0d4c91f3b658a4c7e0d2b19f6a34");
    EXPECT_EQ(SessionConfig::default_for_os("android").client_id, "1d6b3e8f04a2c97e5f0b8a13d6c2e947");
    // The lookup is case-sensitive: "Android" misses the "android" entry and gets the same id as
    // default_config() below.
    EXPECT_EQ(SessionConfig::default_for_os("Android").client_id, "c3f19e5a2d7b4086e1a9f0c47b3d2e18");
    const SessionConfig a = SessionConfig::default_config(), b = SessionConfig::default_config();
    EXPECT_EQ(a.client_id, "c3f19e5a2d7b4086e1a9f0c47b3d2e18");
    EXPECT_NE(a.device_id, b.device_id);
    // The fixed 4 is the UUID version digit, and [89ab] holds the variant bits.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& id : {a.device_id, b.device_id}) EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
    EXPECT_FALSE(a.proxy || a.ap_port || a.autoplay);
    EXPECT_FALSE(a.tmp_dir.empty());
}

TEST(OrvexSessionConfig, OsVersionFallsBackToZero) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvex-os-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // they are read.
    std::ofstream(dir / "a") << "NAME=\"X\"\nVERSION_ID=\"12\"\n";
    std::ofstream(dir / "b") << "VERSION_ID=7\n";
    std::ofstream(dir / "none") << "NAME=X\n";
    // The first file wins if it has a VERSION_ID, quoted or not; a missing file or one without
    // that key leads on to the next, and "0" is the last resort.
    EXPECT_EQ(os_version_from(dir / "a", dir / "b"), "12");
    EXPECT_EQ(os_version_from(dir / "missing", dir / "b"), "7");
    EXPECT_EQ(os_version_from(dir / "none", dir / "missing"), "0");
    EXPECT_FALSE(os_version().empty());
    std::filesystem::remove_all(dir);
}

TEST(OrvexToken, ExpiryAndDebugForm) {
    FakeClocks clocks;
    clocks.wall = std::chrono::system_clock::time_point(1'700'000'000s);
    Token token{"secret-token-text", 20s, "Bearer", {"a", "b"}, clocks.wall};
    clocks.wall += 10s;
    // Expiry comes 10 s early: a 20 s token still counts as valid at exactly 10 s and is expired 1
    // ms later.
    EXPECT_FALSE(token.is_expired(clocks));
    clocks.wall += 1ms;
    EXPECT_TRUE(token.is_expired(clocks));
    // A lifetime shorter than that margin is cut to zero, not below: the token is valid at the
    // instant of issue and expired a microsecond later.
    Token short_lived{"t", 5s, "client-token", {}, clocks.wall};
    EXPECT_FALSE(short_lived.is_expired(clocks));
    clocks.wall += 1ns * 1000;
    EXPECT_TRUE(short_lived.is_expired(clocks));
    EXPECT_EQ(token.debug().find("secret"), std::string::npos);
    EXPECT_NE(token.debug().find("Bearer"), std::string::npos);

    EXPECT_EQ(get_next_query_separator("https://x/a"), "?");
    EXPECT_EQ(get_next_query_separator("https://x/a?b=1"), "&");
    EXPECT_EQ(get_next_query_separator("https://x/a?"), "&");
}

TEST(OrvexHashCash, SolutionsAgreeWithHashlib) {
    std::array<std::uint8_t, 16> suffix{};
    // Length 0 accepts the first try, so the suffix is the last 8 bytes of the SHA-1 of the empty
    // context, followed by a counter of 0.
    solve_hash_cash({}, {}, 0, suffix);
    EXPECT_EQ(orvex::test::hex(suffix), "95601890afd80709" + std::string(16, '0'));

    const std::vector<std::uint8_t> context{'c', 't', 'x'}, prefix{0x01, 0x02, 0x03, 0x04};
    std::string input;
    const FakeClocks frozen;  // the search itself is checked here; the real limit has its own test
    // The script also replays the smaller counters, so a suffix that fits but is not the first one
    // fails. Zero bits are counted from the low end: for 40 (binary 101000) v&-v is 8, whose bit
    // length 4 minus 1 gives 3.
    for (int length = 1; length <= 20; ++length) {
        solve_hash_cash(context, prefix, length, suffix, frozen);
        input += std::to_string(length) + " " + orvex::test::hex(suffix) + "\n";
    }
    // hashlib checks each suffix: the seed part, the counter part and the zero bits.
    const std::string out = orvex::test::run_python(
        "import sys, hashlib\n"
        "seed=int.from_bytes(hashlib.sha1(b'ctx').digest()[12:],'big')\n"
        "for line in sys.stdin:\n"
        " n,s=line.split(); n=int(n); s=bytes.fromhex(s)\n"
        " c=int.from_bytes(s[8:],'big')\n"
        " ok=int.from_bytes(s[:8],'big')==(seed+c)%2**64\n"
        " v=int.from_bytes(hashlib.sha1(bytes([1,2,3,4])+s).digest()[12:],'big')\n"
        " tz=64 if v==0 else (v&-v).bit_length()-1\n"
        " ok=ok and tz>=n\n"
        " for k in range(c):\n"
        "  w=int.from_bytes(hashlib.sha1(bytes([1,2,3,4])+((seed+k)%2**64).to_bytes(8,'big')+k.to_bytes(8,'big')).digest()[12:],'big')\n"
        "  if (64 if w==0 else (w&-w).bit_length()-1)>=n: ok=False; break\n"
        " print('ok' if ok else 'bad %d'%n)\n",
        input);
    EXPECT_EQ(out, [] { std::string s; for (int i = 0; i < 20; ++i) s += "ok\n"; return s; }());
}

TEST(OrvexHashCash, UnreachableLengthsExpireAfterFiveSeconds) {
    FakeClocks clocks;
    clocks.step = 1ms;  // every clock reading advances a millisecond
    std::array<std::uint8_t, 16> suffix{};
    // A length of -1 must run into the limit just as 64 does; a plain signed "at least" comparison
    // would accept the first digest instead.
    for (std::int32_t length : {64, -1}) {
        try {
            const std::uint8_t prefix[] = {0x01};
            solve_hash_cash({}, prefix, length, suffix, clocks);
            ADD_FAILURE() << "solved " << length;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::DeadlineExceeded);
            EXPECT_EQ(e.error()->display(), "5 seconds expired");
        }
    }
}

TEST(OrvexHashCash, RealTimeLimit) {
    std::array<std::uint8_t, 16> suffix{};
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t prefix[] = {0x01};
    EXPECT_THROW(solve_hash_cash({}, prefix, 64, suffix), Error);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 6s);
}
