// The normalisation factor, the sample pipeline with its limiter, and the ditherer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "orvex/core/src/error/Error.h"
#include "orvex/playback/src/convert/TriangularDitherer.h"
#include "orvex/playback/src/normalisation/NormalisationData.h"
#include "orvex/playback/src/pipeline/SamplePipeline.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/Python.h"

using namespace orvex::playback;
using orvex::test::LogCapture;

TEST(OrvexNormalisation, FactorsAndTheirLogLines) {
    struct Row {
        const char* name;
        NormalisationMethod method;
        double gain, peak;
        bool normalisation;
        double factor;
        std::string line;  // a line that must appear; empty: no info or warn line
    };
    // The plain factor is 10^(gain/20). In the Basic rows +3 dB (about 1.41) ends at 1.0: with a
    // peak of 0.5 that takes a logged cut, with a peak of 1.0 no line appears. A peak of 0 or NaN
    // leaves the gain as it is. Dynamic keeps the full factor and measures from a threshold of -2
    // dB: +3 gives 5 dB of limiting, -1 gives 1 dB.
    const Row rows[] = {
        {"basic -6/0.9", NormalisationMethod::Basic, -6.0, 0.9, true, std::pow(10.0, -0.3), ""},
        {"basic +3/0.5", NormalisationMethod::Basic, 3.0, 0.5, true, 1.0,
         "info|Lowering gain by 3.00 dB for the duration of this track to avoid potentially exceeding dBFS."},
        {"basic +3/1.0", NormalisationMethod::Basic, 3.0, 1.0, true, 1.0, ""},
        {"basic peak 0", NormalisationMethod::Basic, -6.0, 0.0, true, std::pow(10.0, -0.3), ""},
        {"basic peak NaN", NormalisationMethod::Basic, -6.0, NAN, true, std::pow(10.0, -0.3), ""},
        {"dynamic +3", NormalisationMethod::Dynamic, 3.0, 1.0, true, std::pow(10.0, 0.15),
         "warning|This track may exceed dBFS by 3.00 dB and be subject to 5.00 dB of dynamic limiting at its peak."},
        {"dynamic -1", NormalisationMethod::Dynamic, -1.0, 1.0, true, std::pow(10.0, -0.05),
         "info|This track may be subject to 1.00 dB of dynamic limiting at its peak."},
        {"off", NormalisationMethod::Dynamic, 3.0, 1.0, false, 1.0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log({"orvex_playback::player"});
        PlaybackSettings settings;
        settings.ditherer.reset();
        settings.normalisation = row.normalisation;
        settings.normalisation_method = row.method;
        settings.normalisation_type = NormalisationType::Track;
        const NormalisationData data{row.gain, row.peak, 0.0, 1.0};
        EXPECT_NEAR(calculate_normalisation_factor(settings, data, false), row.factor, 1e-12);
        // Counts every info and warning line, so a row fails on an extra message as well as on a
        // missing one.
        int loud = 0;
        for (const auto& line : log.sink->lines()) loud += line.starts_with("info|") || line.starts_with("warning|");
        EXPECT_EQ(loud, row.line.empty() ? 0 : 1);
        if (!row.line.empty()) EXPECT_TRUE(log.sink->contains(row.line));
        // With normalisation off the factor is 1 and not even the debug line is written.
        EXPECT_EQ(log.sink->count("debug|Calculated Normalisation Factor for Track"), row.normalisation ? 1 : 0);
    }
    LogCapture log({"orvex_playback::player"});
    PlaybackSettings album;
    album.normalisation = true;
    album.ditherer.reset();
    // The last argument is true here and the album's -6 dB is used instead of the track's 0 dB:
    // 10^(-0.3) is the 50.12% in the log.
    EXPECT_NEAR(calculate_normalisation_factor(album, NormalisationData{0.0, 1.0, -6.0, 1.0}, true), std::pow(10.0, -0.3), 1e-12);
    EXPECT_TRUE(log.sink->contains("debug|Calculated Normalisation Factor for Album: 50.12%"));
    EXPECT_TRUE(log.sink->contains(
        "debug|Normalisation Data: NormalisationData { track_gain_db: 0.0, track_peak: 1.0, album_gain_db: -6.0, album_peak: 1.0 }"));
}

namespace {

// Bytes in memory as a byte source; `landing` replaces where a seek ends when set.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes, std::optional<std::uint64_t> landing = std::nullopt)
        : bytes_(std::move(bytes)), landing_(landing) {}
    std::size_t read(std::span<std::uint8_t> buffer) override {
        // A read close to the end is short: at byte 160 of 167 a buffer of 16 gets 7 bytes, and at
        // 167 it gets none.
        const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - std::min<std::size_t>(at_, bytes_.size()));
        std::memcpy(buffer.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    std::uint64_t seek(std::int64_t offset, Whence whence) override {
        const std::int64_t base = whence == Whence::Start ? 0 : whence == Whence::Current ? std::int64_t(at_) : std::int64_t(bytes_.size());
        // With a landing set, the requested offset is ignored and the source reports the position
        // it really took, which lets a test play a seek that misses.
        at_ = landing_ ? *landing_ : static_cast<std::uint64_t>(base + offset);
        return at_;
    }
    bool is_seekable() const override { return true; }
    std::optional<std::uint64_t> byte_len() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::optional<std::uint64_t> landing_;
    std::uint64_t at_ = 0;
};

}  // namespace

TEST(OrvexNormalisation, HeaderValuesAtByte144) {
    // 144 filler bytes, four little-endian floats (16 bytes) and 7 more make 167. The filler is
    // not zero, so reading at a wrong offset gives wrong numbers. The four values are exact in
    // binary, which allows a comparison without tolerance.
    const std::string packed = orvex::test::run_python(
        "import struct, sys\nsys.stdout.buffer.write(b'\\x01' * 144 + struct.pack('<4f', -6.5, 0.75, -7.25, 0.875) + b'\\x02' * 7)\n",
        "");
    ASSERT_EQ(packed.size(), 167u);
    MemorySource file(packed);
    EXPECT_EQ(NormalisationData::parse_from_file(file), (NormalisationData{-6.5, 0.75, -7.25, 0.875}));

    // 150 bytes leave only 6 of the 16 that are needed, and a short read throws.
    MemorySource short_file(packed.substr(0, 150));
    EXPECT_THROW(NormalisationData::parse_from_file(short_file), orvex::core::Error);

    LogCapture log({"orvex_playback::player"});
    // A seek that ends at 100 is handled differently from a short read: two error lines and
    // default data, no exception.
    MemorySource elsewhere(packed, 100);
    EXPECT_EQ(NormalisationData::parse_from_file(elsewhere), NormalisationData{});
    EXPECT_TRUE(log.sink->contains("error|NormalisationData::parse_from_file seeking to 144 but position is now 100"));
    EXPECT_TRUE(log.sink->contains("error|Falling back to default (non-track and non-album) normalisation data."));
}

TEST(OrvexNormalisation, ReplayGainTagRule) {
    using K = ReplayGainKey;
    const ReplayGainTag track_only[] = {{K::TrackGain, -3.0}, {K::TrackPeak, 0.8}};
    // Values that no tag supplies keep their defaults, a gain of 0 dB and a peak of 1.0.
    EXPECT_EQ(normalisation_from_tags(track_only), (NormalisationData{-3.0, 0.8, 0.0, 1.0}));
    // The later of two usable values wins, so the album peak ends at 0.25. The gain stays at -5.0
    // because the second one is text and is skipped, and the tag without a key has no effect.
    const ReplayGainTag mixed[] = {{K::AlbumGain, -5.0}, {K::AlbumGain, std::string("-7.00 dB")}, {std::nullopt, 2.0},
                                   {K::AlbumPeak, 0.5}, {K::AlbumPeak, 0.25}};
    EXPECT_EQ(normalisation_from_tags(mixed), (NormalisationData{0.0, 1.0, -5.0, 0.25}));
    EXPECT_EQ(normalisation_from_tags({}), NormalisationData{});
}

TEST(OrvexSamplePipeline, VolumeBasicAndTheLimiter) {
    const std::vector<double> input = {0.5, -0.25, 1.0, -1.0, 0.125, 0.0};
    PlaybackSettings off;
    off.ditherer.reset();
    SamplePipeline plain(off);
    auto same = input;
    // Factors of 1 must leave every sample bit for bit the same, hence the exact comparison.
    plain.apply(same, 1.0, 1.0);
    EXPECT_EQ(same, input);
    plain.apply(same, 1.0, 0.5);
    for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ(same[i], input[i] * 0.5);

    PlaybackSettings basic = off;
    basic.normalisation = true;
    basic.normalisation_method = NormalisationMethod::Basic;
    SamplePipeline scaled(basic);
    auto unity = input;
    scaled.apply(unity, 1.0, 1.0);
    EXPECT_EQ(unity, input);
    scaled.apply(unity, 0.5, 1.0);
    for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ(unity[i], input[i] * 0.5);

    PlaybackSettings dynamic = off;
    dynamic.normalisation = true;
    SamplePipeline limiter(dynamic);
    // One second of interleaved stereo at full scale, long enough for the limiter to settle. The
    // level is 2 dB over the -2 dB threshold, inside the 5 dB knee, so the reduction is (2 * 2 +
    // 5)^2 / (8 * 5) = 2.025 dB.
    std::vector<double> full(2 * 44100, 1.0);
    limiter.apply(full, 1.0, 1.0);
    EXPECT_NEAR(full.back(), std::pow(10.0, -2.025 / 20.0), 1e-4);
    std::vector<double> silence(8, 0.0);
    limiter.apply(silence, 1.0, 1.0);
    // Silence may come out as a tiny number instead of zero: the Python model in the next test
    // adds the smallest normal double to each sample so that the logarithm stays finite.
    for (double s : silence) EXPECT_LT(std::abs(s), 1e-300);
}

TEST(OrvexSamplePipeline, LimiterAgreesWithAPythonModelAcrossPackets) {
    PlaybackSettings dynamic;
    dynamic.ditherer.reset();
    dynamic.normalisation = true;
    SamplePipeline limiter(dynamic);
    std::vector<double> signal;
    // The first half peaks at 1.2 * 0.9 = 1.08 and drives the limiter; the quiet second half shows
    // how it lets go.
    for (int i = 0; i < 4000; ++i) signal.push_back(std::sin(i * 0.05) * (i < 2000 ? 1.2 : 0.3));
    std::vector<double> ours = signal;
    // One pipeline gets the signal in four packets while the model takes it in one run, so any
    // state lost between packets would show as a difference.
    for (std::size_t at = 0; at < ours.size(); at += 1000) limiter.apply(std::span(ours).subspan(at, 1000), 0.9, 0.8);
    std::ostringstream text;
    // 17 significant digits carry a double through text without loss.
    text.precision(17);
    for (double s : signal) text << s << "\n";
    // Samples alternate between two channels. Each has its own peak and smoothed level, but the
    // larger of the two levels sets the gain for both, so a loud channel also turns down the
    // other.
    const auto lines = orvex::test::lines_of(orvex::test::run_python(
        "import sys, math\n"
        "T, W, a, r, f, vol = -2.0, 5.0, math.exp(-1/441), math.exp(-1/8820), 0.9, 0.8\n"
        "kf = 1 / (8 * W); peak = [0.0, 0.0]; integ = [0.0, 0.0]; ch = 0\n"
        "for line in sys.stdin:\n"
        "    x = float(line) * f + 2.2250738585072014e-308\n"
        "    over = 20 * math.log10(abs(x)) - T\n"
        "    g = 0.0 if 2 * over < -W else ((2 * over + W) ** 2 * kf if abs(2 * over) <= W else over)\n"
        "    c = ch; ch = 1 - c\n"
        "    peak[c] = max(g, r * peak[c] + (1 - r) * g)\n"
        "    integ[c] = a * integ[c] + (1 - a) * peak[c]\n"
        "    print(repr(x * (10 ** (max(integ) / -20) * vol)))\n",
        text.str()));
    ASSERT_EQ(lines.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], std::strtod(lines[i].c_str(), nullptr), 1e-12) << i;
}

TEST(OrvexDitherer, XoshiroAgreesWithAPythonModelAndNoiseIsTriangular) {
    std::array<std::uint8_t, 32> seed{};
    // The bytes run from 1 to 31 * 7 + 1 = 218, so none wraps, and the Python model builds the
    // same 32 bytes by the same rule.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Xoshiro256PlusPlus random(seed);
    std::string ours;
    for (int i = 0; i < 20; ++i) ours += std::to_string(random.next()) + "\n";
    // Python integers have no fixed size, so the model masks with M wherever the 64-bit arithmetic
    // would wrap.
    const auto expected = orvex::test::run_python(
        "import sys\n"
        "M = (1 << 64) - 1\n"
        "def rotl(x, k): return ((x << k) | (x >> (64 - k))) & M\n"
        "seed = bytes((i * 7 + 1) & 0xff for i in range(32))\n"
        "s = [int.from_bytes(seed[i*8:i*8+8], 'little') for i in range(4)]\n"
        "for _ in range(20):\n"
        "    result = (rotl((s[0] + s[3]) & M, 23) + s[0]) & M\n"
        "    t = (s[1] << 17) & M\n"
        "    s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]; s[2] ^= t; s[3] = rotl(s[3], 45)\n"
        "    print(result)\n",
        "");
    EXPECT_EQ(ours, expected);

    TriangularDitherer ditherer(seed);
    EXPECT_EQ(ditherer.name(), "tpdf");
    int inner = 0;
    // With this many draws the share within 0.5 strays by about 0.0014 (one standard deviation),
    // far less than the 0.01 allowed, and the fixed seed makes each run the same.
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        const double v = ditherer.noise();
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 1.0);
        inner += std::abs(v) < 0.5;
    }
    // A triangular density on [-1, 1] puts 3/4 of its mass within 0.5 of the centre.
    EXPECT_NEAR(inner / double(n), 0.75, 0.01);
}
