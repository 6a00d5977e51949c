// The controller of a gapless play of two tracks, as the tests play it: the player on a real
// track loader at full volume, `preload` of the second track when the first is due for it, and
// `load` of the second at the first's end.
#pragma once

#include <gtest/gtest.h>

#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"
#include "orvex/support/OrvexTestSupport.h"

namespace orvex::test {

struct TwoPlays {
    std::vector<std::string> events;  // names in order, position reports left out
    std::shared_ptr<playback::PlayerTrackLoader> loader;
};

inline TwoPlays play_two(const core::Session& s, playback::PlaybackSettings settings, playback::SinkBuilder sink,
                         const core::SpotifyUri& first, const core::SpotifyUri& second) {
    playback::SoftMixer mixer(playback::VolumeCtrl::log(60.0));
    mixer.set_volume(65535);
    settings.ditherer.reset();
    auto loader = std::make_shared<playback::PlayerTrackLoader>(s, settings);
    auto player = playback::Player::spawn(settings, playback::PlayerParts{s, mixer.get_soft_volume(), std::move(sink),
                                                                          loader->as_track_loader(), nullptr});
    auto events = player->get_player_event_channel();
    TwoPlays out{{}, loader};
    player->load(first, true, 0);
    int ends = 0;
    EXPECT_TRUE(eventually(
        [&] {
            while (auto e = events.try_recv()) {
                if (std::holds_alternative<playback::event::PositionReport>(e->value)) continue;
                out.events.push_back(std::string(e->name()));
                if (std::holds_alternative<playback::event::PreloadDue>(e->value)) player->preload(second);
                if (auto* end = std::get_if<playback::event::EndOfTrack>(&e->value)) {
                    ++ends;
                    if (end->track_id == first) player->load(second, true, 0);
                }
            }
            return ends == 2;
        },
        std::chrono::seconds(60)));
    return out;
}

}  // namespace orvex::test
