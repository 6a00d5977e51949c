// The player on local FLAC files through the real loader and packet decoder into the recording
// sink: the two halves of one source played gaplessly, sample for sample, without normalisation,
// with Basic normalisation from their ReplayGain tags and with the Dynamic limiter (against a
// python3 model whose state runs on across the join); and a long local track due for its
// successor at the end of the pass that starts it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "OndrelTestPaths.h"
#include "tests/orvex/playback/AudioFixtures.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/playback/TwoPlays.h"
#include "orvex/support/Python.h"
#include "orvex/support/RecordingSink.h"

using namespace orvex::test;
using orvex::core::SpotifyUri;
using orvex::playback::NormalisationMethod;
using orvex::playback::PlaybackSettings;
namespace fs = std::filesystem;

namespace {

using orvex::playback::fixtures::audio_fixture;

using orvex::playback::fixtures::source_samples;

SpotifyUri local(const std::string& title, int seconds) {
    return SpotifyUri::Local{"", "", title, std::chrono::seconds(seconds)};
}

class LocalPlays : public FetchFixture {
protected:
    LocalPlays() {
        // The halves with a title each and a track gain of -6 dB at a peak of 0.9; their frames
        // are the fixtures' own.
        fs::create_directories(music);
        for (const auto& [half, title] : {std::pair("half-a.flac", "A"), std::pair("half-b.flac", "B")}) {
            const fs::path copy = music / (std::string(title) + ".flac");
            fs::copy_file(audio_fixture(half), copy);
            const std::string command = "metaflac --set-tag=TITLE=" + std::string(title) +
                                        " '--set-tag=REPLAYGAIN_TRACK_GAIN=-6.00 dB' --set-tag=REPLAYGAIN_TRACK_PEAK=0.900000 " +
                                        copy.string();
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    // The sink's samples after the two halves played with these settings.
    std::vector<double> play_halves(PlaybackSettings settings) {
        settings.local_file_dirs = {music};
        auto sink = std::make_shared<RecordingSink::Shared>();
        const auto played = play_two(session_with_cache(), settings, [sink] { return std::make_unique<RecordingSink>(sink); },
                                     local("A", 1), local("B", 1));
        // (The sink takes the sound at once, so the first track may end before its successor is preloaded.)
        EXPECT_EQ(std::count(played.events.begin(), played.events.end(), "Playing"), 2);
        EXPECT_EQ(std::count(played.events.begin(), played.events.end(), "Unavailable"), 0);
        std::lock_guard lock(sink->mutex);
        EXPECT_FALSE(sink->order_broken);
        return sink->samples;
    }

    const fs::path music = root / "music";
};

TEST_F(LocalPlays, TwoHalvesGaplessWithoutAndWithNormalisation) {
    const std::vector<double> source = source_samples();
    ASSERT_EQ(source.size(), 132300u * 2);

    // Full volume, no normalisation: the source itself.
    EXPECT_TRUE(play_halves({}) == source);

    // Basic from the tags: every sample times exactly 10^(-6/20) (the peak of 0.9 allows more).
    PlaybackSettings basic;
    basic.normalisation = true;
    basic.normalisation_method = NormalisationMethod::Basic;
    const double factor = std::pow(10.0, -6.0 / 20.0);
    const std::vector<double> scaled = play_halves(basic);
    ASSERT_EQ(scaled.size(), source.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < source.size(); ++i) differing += scaled[i] != source[i] * factor;
    EXPECT_EQ(differing, 0u);

    // Dynamic, 12 dB of pregain on the -6 dB tags: the left tone reaches the knee and is limited.
    // A python3 model of the limiter over the whole source, its state carried across the join.
    PlaybackSettings dynamic;
    dynamic.normalisation = true;
    dynamic.normalisation_pregain_db = 12.0;
    const std::vector<double> limited = play_halves(dynamic);
    ASSERT_EQ(limited.size(), source.size());
    std::ostringstream text;
    text.precision(17);
    for (double s : source) text << s << "\n";
    const auto lines = lines_of(run_python(
        "import sys, math\n"
        "T, W, a, r, f = -2.0, 5.0, math.exp(-1/441), math.exp(-1/8820), 10 ** ((-6.0 + 12.0) / 20)\n"
        "kf = 1 / (8 * W); peak = [0.0, 0.0]; integ = [0.0, 0.0]; ch = 0; out = []\n"
        "for line in sys.stdin:\n"
        "    x = float(line) * f + 2.2250738585072014e-308\n"
        "    over = 20 * math.log10(abs(x)) - T\n"
        "    g = 0.0 if 2 * over < -W else ((2 * over + W) ** 2 * kf if abs(2 * over) <= W else over)\n"
        "    c = ch; ch = 1 - c\n"
        "    peak[c] = max(g, r * peak[c] + (1 - r) * g)\n"
        "    integ[c] = a * integ[c] + (1 - a) * peak[c]\n"
        "    out.append(repr(x * 10 ** (max(integ) / -20)))\n"
        "print('\\n'.join(out))\n",
        text.str()));
    ASSERT_EQ(lines.size(), limited.size());
    double worst = 0.0, reduced = 0.0;
    for (std::size_t i = 0; i < limited.size(); ++i) {
        worst = std::max(worst, std::abs(limited[i] - std::strtod(lines[i].c_str(), nullptr)));
        reduced = std::max(reduced, std::abs(source[i] * std::pow(10.0, 6.0 / 20.0)) - std::abs(limited[i]));
    }
    EXPECT_LT(worst, 1e-12);
    EXPECT_GT(reduced, 0.05);  // the limiter did work
}

TEST_F(LocalPlays, ALongLocalTrackIsDueForItsSuccessorAtTheEndOfItsFirstPass) {
    const fs::path long_track = music / "long.flac";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100:duration=20 -ac 2 -metadata title=Long " +
                                long_track.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    PlaybackSettings settings;
    settings.ditherer.reset();
    settings.local_file_dirs = {music};
    auto sink = std::make_shared<RecordingSink::Shared>();
    sink->open_gate(1);  // the second write waits
    orvex::playback::SoftMixer mixer(orvex::playback::VolumeCtrl::log(60.0));
    const auto s = session_with_cache();
    auto loader = std::make_shared<orvex::playback::PlayerTrackLoader>(s, settings);
    auto player = orvex::playback::Player::spawn(
        settings, orvex::playback::PlayerParts{s, mixer.get_soft_volume(), [sink] { return std::make_unique<RecordingSink>(sink); },
                                               loader->as_track_loader(), nullptr});
    auto events = player->get_player_event_channel();
    const SpotifyUri uri = local("Long", 20);
    player->load(uri, true, 0);
    std::vector<std::string> seen;
    ASSERT_TRUE(eventually([&] {
        while (auto e = events.try_recv()) seen.push_back(e->debug());
        return !seen.empty() && seen.back().starts_with("PreloadDue");
    })) << ::testing::PrintToString(seen);
    const std::string u = uri.to_uri();
    EXPECT_EQ(seen, (std::vector<std::string>{"PlayRequestIdAssigned(0)", "Loading(0, " + u + ", 0)", "TrackItemChanged(" + u + ")",
                                              "Playing(0, " + u + ", 0)", "PreloadDue(0, " + u + ")"}));
    // Due after the pass's one packet, while the next one waits at the sink.
    const auto calls = sink->take_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "begin");
    EXPECT_TRUE(calls[1].starts_with("write ")) << calls[1];
    sink->open_gate(-1);
}

}  // namespace
