// The volume mappings and the soft mixer.
#include <gtest/gtest.h>

#include <cmath>

#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/Python.h"

using namespace orvex::playback;
using orvex::test::LogCapture;

TEST(OrvexMixer, MappingsPerKind) {
    struct Row {
        VolumeCtrl ctrl;
        std::uint16_t volume;
        double mapped;
        double tolerance;
    };
    // A 60 dB range is a ratio of 10^(60/20) = 1000. Half volume on the log curve is then 1000^0.5
    // / 1000, about 0.0316, and volume 1 is just above 1/1000. The linear row has no tolerance and
    // must match exactly.
    const Row rows[] = {
        {VolumeCtrl::linear(), 32768, 32768 / 65535.0, 0.0},
        {VolumeCtrl::log(60.0), 32768, 0.0316, 0.0002},
        {VolumeCtrl::log(60.0), 1, 0.001, 0.0001},
        {VolumeCtrl::cubic(60.0), 1, 0.001, 0.0001},
        {VolumeCtrl::cubic(60.0), 32768, 0.166, 0.001},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ctrl.debug());
        EXPECT_NEAR(row.ctrl.to_mapped(row.volume), row.mapped, row.tolerance);
    }
    // The two ends are exact for every kind. On the log curve alone, volume 0 would give 0.001 and
    // not silence.
    for (const auto& ctrl : {VolumeCtrl::cubic(60.0), VolumeCtrl::fixed(), VolumeCtrl::linear(), VolumeCtrl::log(60.0)}) {
        EXPECT_EQ(ctrl.to_mapped(0), 0.0);
        EXPECT_EQ(ctrl.to_mapped(65535), 1.0);
        EXPECT_EQ(ctrl.as_unmapped(0.0), 0);
        EXPECT_EQ(ctrl.as_unmapped(1.0), 65535);
    }
    // 0.5 * 65535 is 32767.5, and the fraction is cut off.
    EXPECT_EQ(VolumeCtrl::linear().as_unmapped(0.5), 32767);
    EXPECT_EQ(VolumeCtrl::log(60.0).debug(), "Log(60.0)");
    EXPECT_EQ(VolumeCtrl::cubic(12.5).debug(), "Cubic(12.5)");
}

TEST(OrvexMixer, LogRoundTripAgreesWithAPythonModel) {
    const VolumeCtrl ctrl = VolumeCtrl::log(60.0);
    int lower = 0, other = 0;
    // Going there and back may lose one step, because a result a hair below v is cut to v - 1. Any
    // other difference is an error.
    for (int v = 0; v <= 65535; ++v) {
        const int back = ctrl.as_unmapped(ctrl.to_mapped(static_cast<std::uint16_t>(v)));
        if (back == v - 1) ++lower;
        else if (back != v) ++other;
    }
    EXPECT_EQ(other, 0);
    // The model counts the volumes that lose a step, so the number must agree exactly, not just be
    // small.
    const auto expected = orvex::test::run_python(
        "import math\n"
        "r = 10 ** (60.0 / 20)\n"
        "def to_mapped(v):\n"
        "    if v == 0: return 0.0\n"
        "    if v == 65535: return 1.0\n"
        "    return math.exp(math.log(r) * (v / 65535.0)) / r\n"
        "def unmapped(m):\n"
        "    eps = 2.220446049250313e-16\n"
        "    if abs(m) <= eps: return 0\n"
        "    if abs(m - 1) <= eps: return 65535\n"
        "    return int(min(max(math.log(m * r) / math.log(r) * 65535, 0.0), 65535.0))\n"
        "print(sum(1 for v in range(65536) if unmapped(to_mapped(v)) == v - 1))\n",
        "");
    EXPECT_EQ(std::to_string(lower) + "\n", expected);
    EXPECT_GT(lower, 0);
}

TEST(OrvexMixer, ZeroRangeFallsBackToLinearWithAnErrorLine) {
    LogCapture log({"orvex_playback::mixer::mappings"});
    const VolumeCtrl ctrl = VolumeCtrl::log(0.0);
    EXPECT_EQ(ctrl.to_mapped(0), 0.0);
    EXPECT_EQ(ctrl.to_mapped(65535), 1.0);
    // The end volumes never reach the range, so there is no error yet. The two conversions that
    // follow log one line each.
    EXPECT_EQ(log.sink->count("does not work"), 0);
    EXPECT_EQ(ctrl.to_mapped(32768), 32768 / 65535.0);
    EXPECT_EQ(ctrl.as_unmapped(0.5), 32767);
    EXPECT_EQ(log.sink->count("error|Log(0.0) does not work with 0 dB range, using linear mapping instead"), 2);
    EXPECT_TRUE(log.sink->contains("debug|Input volume 32768 mapped to: 50.00%"));
}

TEST(OrvexMixer, SoftMixerAndFind) {
    LogCapture log({"orvex_playback::mixer::softmixer"});
    const auto open = mixer::find("softvol");
    ASSERT_TRUE(open);
    const auto soft = (*open)(MixerConfig{});
    EXPECT_TRUE(log.sink->contains("info|Mixing with softvol and volume control: Log(60.0)"));
    const auto getter = soft->get_soft_volume();
    EXPECT_EQ(getter->attenuation_factor(), 0.5);
    // On the log curve 0.5 lies at 65535 * (1 + log10(0.5) / 3), about 58958.9997, which is cut to
    // 58958.
    EXPECT_EQ(soft->volume(), 58958);
    soft->set_volume(65535);
    // The getter was fetched before the change and must still see it.
    EXPECT_EQ(getter->attenuation_factor(), 1.0);
    EXPECT_EQ(soft->volume(), 65535);

    // No name at all still finds a mixer, but a given name has to match exactly, including its
    // case.
    EXPECT_TRUE(mixer::find(std::nullopt));
    for (const char* name : {"softVol", "", "hardware"}) EXPECT_FALSE(mixer::find(name)) << name;
}
