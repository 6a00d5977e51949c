// The player under threads: two threads send commands while listeners register and drop their
// receivers, a load and a preload stream their files from a throttled plain-HTTP CDN fake through
// the real track loader and the packet decoder, and the handle is destroyed mid-play.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "OndrelTestPaths.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"
#include "orvex/support/RecordingSink.h"

using namespace orvex::test;
using orvex::core::SpotifyId;
using orvex::core::SpotifyUri;
using orvex::metadata::AudioFileFormat;

namespace {

std::string fixture_bytes(const std::string& name) {
    std::ifstream in(std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

SpotifyUri track(char fill) {
    const std::string raw(16, fill);
    return SpotifyUri::from_uri("spotify:track:" +
                                SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())).to_base62());
}

// Extended metadata answers one Ogg track per URI, with a file on the CDN fake.
class PlayerStress : public FetchFixture {
protected:
    PlayerStress() {
        resolve_by_id({cdn.origin()});
        on_extended_metadata([this](const Request& r) {
            for (const auto& [uri, record] : tracks_) {
                if (r.body.find(uri) == std::string::npos) continue;
                const std::string element = WireWriter()
                                                .bytes(2, "spotify:track:x")
                                                .message(3, WireWriter().bytes(1, "type.googleapis.com/x").bytes(2, record))
                                                .str();
                return HttpsFake::answer(200, WireWriter().message(2, WireWriter().varint(2, 10).bytes(3, element)).str());
            }
            return HttpsFake::answer(404, "");
        });
        add('\x50', '\x51', "half-a.catalogue.ogg");
        add('\x52', '\x53', "half-b.catalogue.ogg");
        cdn.throttle(40000);
    }

    CdnFake cdn{nullptr};

private:
    // Before the fake answers anything; read-only afterwards.
    void add(char fill, char file_fill, const std::string& fixture) {
        cdn.put("/audio/" + file_id(file_fill).to_base16(), fixture_bytes(fixture));
        WireWriter w;
        w.bytes(1, std::string(16, fill)).bytes(2, "Half").message(3, WireWriter().bytes(1, std::string(16, '\x22')));
        w.sint(7, 1500).message(12, WireWriter()
                                        .bytes(1, std::string(20, file_fill))
                                        .varint(2, static_cast<std::uint64_t>(AudioFileFormat::OGG_VORBIS_320)));
        tracks_.emplace_back(track(fill).to_uri(), w.str());
    }
    std::vector<std::pair<std::string, std::string>> tracks_;
};

TEST_F(PlayerStress, CommandsListenersStreamingLoadsAndADropMidPlay) {
    const auto s = session_with_cache();
    const SpotifyUri a = track('\x50'), b = track('\x52');
    for (int round = 0; round < 2; ++round) {
        orvex::playback::SoftMixer mixer(orvex::playback::VolumeCtrl::log(60.0));
        orvex::playback::PlaybackSettings settings;
        settings.ditherer.reset();
        settings.normalisation = round == 1;
        auto sink = std::make_shared<RecordingSink::Shared>();
        auto loader = std::make_shared<orvex::playback::PlayerTrackLoader>(s, settings);
        auto player = orvex::playback::Player::spawn(
            settings, orvex::playback::PlayerParts{s, mixer.get_soft_volume(), [sink] { return std::make_unique<RecordingSink>(sink); },
                                                   loader->as_track_loader(), nullptr});
        auto events = player->get_player_event_channel();
        player->load(a, true, 0);
        player->preload(b);

        std::atomic<bool> stop{false};
        // The commands start once the first track plays: a seek while a track loads starts its
        // load again, and a stream of them would keep the player loading for the whole round.
        std::atomic<bool> played{false};
        // The threads hold the handle only for one step at a time, so that the test's reset below
        // destroys it while they still send (or their last step does).
        const std::weak_ptr<orvex::playback::Player> weak = player;
        std::thread commands([&] {
            std::mt19937 random(round);
            while (!stop && !played) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            while (!stop) {
                const auto p = weak.lock();
                if (!p) break;
                switch (random() % 6) {
                case 0: p->pause(); break;
                case 1: p->play(); break;
                case 2: p->seek(random() % 1500); break;
                case 3: p->emit_volume_changed_event(static_cast<std::uint16_t>(random())); break;
                case 4:
                    // Now and then only: each change of the preloaded track is a new load with its
                    // metadata request, and the session's rate limit allows ten a second.
                    if (random() % 10 == 0) p->preload(random() % 2 ? a : b);
                    break;
                case 5: p->emit_shuffle_changed_event(random() % 2); break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        std::thread listeners([&] {
            while (!stop) {
                const auto p = weak.lock();
                if (!p) break;
                auto listener = p->get_player_event_channel();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                while (listener.try_recv()) {
                }
            }
        });
        // The controller: a load of the other track at every end, and the volume from here. The
        // round lasts two seconds from the first play (which a loaded machine may take long to
        // reach).
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int ended = 0;
        while (std::chrono::steady_clock::now() < until) {
            while (auto e = events.try_recv()) {
                if (std::holds_alternative<orvex::playback::event::Playing>(e->value) && !played) {
                    played = true;
                    until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                }
                if (auto* end = std::get_if<orvex::playback::event::EndOfTrack>(&e->value)) {
                    ++ended;
                    player->load(end->track_id == a ? b : a, true, 0);
                }
            }
            mixer.set_volume(static_cast<std::uint16_t>(20000 + ended * 1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Dropped mid-play while both threads still send; the last reference may be theirs.
        player.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        commands.join();
        listeners.join();
        ASSERT_TRUE(played) << "the first track never played";
        std::lock_guard lock(sink->mutex);
        EXPECT_FALSE(sink->order_broken);
        EXPECT_FALSE(sink->samples.empty());
    }
}

}  // namespace
