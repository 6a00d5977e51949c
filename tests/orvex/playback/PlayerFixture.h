// A player on test parts: a session that is never connected, a track loader that makes fixture
// decoders (10 ms packets of a counting signal), a recording sink, a test clock, and helpers to
// read events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/player/Player.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/RecordingSink.h"

namespace orvex::test {

// A monotonic clock the test moves; the wall clock is the system's.
class TestClocks final : public core::Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return start_ + offset_.load(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
    void advance(std::chrono::milliseconds d) { offset_ = offset_.load() + d; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::milliseconds> offset_{std::chrono::milliseconds(0)};
};

struct FixtureTrack {
    std::uint32_t packets = 100;  // 1 s
    bool is_explicit = false;
    bool decoder_fails = false;
    bool unavailable = false;
    std::shared_future<void> hold;  // the load waits for it when valid
    // Called with the packet's number before each packet is made (the test moves its clock there).
    std::function<void(std::uint32_t)> on_packet;
    // Damaged stretches: at packet `first`, `second` packets are skipped.
    std::map<std::uint32_t, std::uint32_t> skips;
};

// Packets of 441 frames (10 ms); sample value = frame number / 1e6 (left) and its negation (right).
// A seek to 4242 ms is refused.
class FixtureDecoder final : public playback::AudioDecoder {
public:
    explicit FixtureDecoder(FixtureTrack track) : track_(std::move(track)) {}
    std::uint32_t seek(std::uint32_t position_ms) override {
        if (position_ms == 4242) throw core::Error(playback::DecoderError("refused seek"));
        next_ = std::min(position_ms / 10, track_.packets);
        return next_ * 10;
    }
    std::optional<std::pair<playback::PacketPosition, playback::DecodedPacket>> next_packet() override {
        if (track_.decoder_fails) throw core::Error(playback::DecoderError("Broken pipe"));
        bool skipped = false;
        if (auto skip = track_.skips.find(next_); skip != track_.skips.end()) {
            next_ += skip->second;
            skipped = true;
        }
        if (next_ >= track_.packets) return std::nullopt;
        if (track_.on_packet) track_.on_packet(next_);
        playback::DecodedPacket::Samples samples;
        samples.reserve(882);
        for (std::uint32_t f = 0; f < 441; ++f) {
            const double v = (next_ * 441.0 + f) / 1e6;
            samples.push_back(v);
            samples.push_back(-v);
        }
        const std::uint32_t at = next_++ * 10;
        return std::pair{playback::PacketPosition{at, skipped}, playback::DecodedPacket{std::move(samples)}};
    }

private:
    FixtureTrack track_;
    std::uint32_t next_ = 0;
};

inline core::SpotifyUri track_uri(int n) {
    return core::SpotifyUri::Track{core::SpotifyId(static_cast<core::SpotifyId::Value>(n))};
}

// The fixture track's URI as text.
inline std::string uri(int n) { return track_uri(n).to_uri(); }

class PlayerFixture : public ::testing::Test {
protected:
    ~PlayerFixture() override { sink->open_gate(-1); }

    void define(int n, FixtureTrack track) {
        std::lock_guard lock(mutex_);
        tracks_[n] = std::move(track);
    }
    int loads() const { return loads_.load(); }

    // On the recording sink unless another builder is given.
    std::shared_ptr<playback::Player> spawn(playback::PlaybackSettings settings = {}, playback::SinkBuilder sink_builder = {}) {
        settings.ditherer.reset();
        if (!sink_builder) sink_builder = [s = sink] { return std::make_unique<RecordingSink>(s); };
        playback::PlayerParts parts{session, playback::SoftMixer(playback::VolumeCtrl::log(60.0)).get_soft_volume(),
                                    std::move(sink_builder),
                                    [this](const core::Session&, const core::SpotifyUri& id, std::uint32_t position) {
                                        return load(id, position);
                                    },
                                    &clocks};
        return playback::Player::spawn(std::move(settings), std::move(parts));
    }

    // The names of the events received within `limit`, until `last` arrives (or all by then).
    static std::vector<std::string> events_until(core::Receiver<playback::PlayerEvent>& events, std::string_view last,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<std::string> names;
        eventually(
            [&] {
                while (auto e = events.try_recv()) {
                    names.push_back(e->debug());
                    if (e->name() == last) return true;
                }
                return false;
            },
            limit);
        return names;
    }
    // Whatever has arrived so far.
    static std::vector<std::string> drain(core::Receiver<playback::PlayerEvent>& events) {
        std::vector<std::string> names;
        while (auto e = events.try_recv()) names.push_back(e->debug());
        return names;
    }

    core::Runtime runtime;
    core::Session session = *runtime.block_on([&]() -> boost::asio::awaitable<std::optional<core::Session>> {
        co_return core::Session::create(core::SessionConfig::default_config(), nullptr, core::SessionOptions{});
    });
    TestClocks clocks;
    std::shared_ptr<RecordingSink::Shared> sink = std::make_shared<RecordingSink::Shared>();

private:
    std::optional<playback::PlayerLoadedTrackData> load(const core::SpotifyUri& id, std::uint32_t position) {
        ++loads_;
        FixtureTrack track;
        {
            std::lock_guard lock(mutex_);
            for (auto& [n, t] : tracks_)
                if (track_uri(n) == id) track = t;
        }
        if (track.hold.valid()) track.hold.wait();
        if (track.unavailable) return std::nullopt;
        auto decoder = std::make_unique<FixtureDecoder>(track);
        const std::uint32_t reached = position ? decoder->seek(position) : 0;
        metadata::AudioItem item{id, id.to_uri(), {}, "Fixture", {}, {}, track.packets * 10, track.is_explicit, std::nullopt,
                                 std::nullopt, metadata::UniqueFields{metadata::UniqueFields::Track{}}};
        return playback::PlayerLoadedTrackData{std::move(decoder), {}, audio::StreamLoaderController::from_size(1000),
                                               std::move(item), 16000, track.packets * 10, reached, track.is_explicit};
    }

    std::mutex mutex_;
    std::map<int, FixtureTrack> tracks_;
    std::atomic<int> loads_{0};
};

}  // namespace orvex::test
