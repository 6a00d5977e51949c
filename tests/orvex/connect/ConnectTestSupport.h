// Shared pieces of the connect tests: a random source with chosen values, track URIs with valid
// ids, contexts built in memory, and a state with fixed identities.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::test {

class FixedRandom final : public connect::RandomSource {
public:
    std::deque<std::uint64_t> values;  // taken in order by uniform(); the low end when empty
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // the ranges asked for
    std::uint8_t next_byte = 0;
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) override {
        ranges.emplace_back(low, high);
        if (values.empty()) return low;
        const std::uint64_t v = values.front();
        values.pop_front();
        return v;
    }
    std::array<std::uint8_t, 16> bytes16() override {
        std::array<std::uint8_t, 16> out{};
        for (auto& b : out) b = next_byte++;
        return out;
    }
};

// "spotify:track:<base62 of a 16-byte id ending in n>".
inline std::string track_uri(std::uint32_t n) {
    std::array<std::uint8_t, 16> raw{};
    raw[12] = static_cast<std::uint8_t>(n >> 24);
    raw[13] = static_cast<std::uint8_t>(n >> 16);
    raw[14] = static_cast<std::uint8_t>(n >> 8);
    raw[15] = static_cast<std::uint8_t>(n);
    raw[0] = 0x11;  // never the nil id
    return "spotify:track:" + core::SpotifyId::from_raw(raw).to_base62();
}

// A context of `n` tracks (uids "u<i>") in one page, or in pages of `per_page`.
inline spotify::player::proto::Context make_context(const std::string& uri, std::uint32_t n, std::uint32_t per_page = 0,
                                                    std::uint32_t first = 0) {
    spotify::player::proto::Context c;
    if (!uri.empty()) c.set_uri(uri);
    spotify::player::proto::ContextPage* page = nullptr;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!page || (per_page && page->tracks_size() == static_cast<int>(per_page))) page = c.add_pages();
        auto* t = page->add_tracks();
        t->set_uri(track_uri(first + i));
        t->set_uid("u" + std::to_string(first + i));
    }
    return c;
}

struct StateFixture {
    std::shared_ptr<FixedRandom> random = std::make_shared<FixedRandom>();
    connect::ConnectState state{connect::ConnectConfig{}, connect::DeviceIdentity{"dev-1", "cid", "s-1"}, random};

    // Loads a default context of n tracks and positions playback at `at`.
    void load(std::uint32_t n, std::size_t at = 0, const std::string& uri = "spotify:album:a") {
        state.player_mut().set_context_uri(uri);
        state.update_context(make_context(uri, n), connect::ContextKind::Default);
        state.reset_playback_to_position(at);
    }
    std::vector<std::string> next_uris() const {
        std::vector<std::string> out;
        for (const auto& t : state.player().next_tracks()) out.push_back(t.uri());
        return out;
    }
    std::vector<std::string> prev_uris() const {
        std::vector<std::string> out;
        for (const auto& t : state.player().prev_tracks()) out.push_back(t.uri());
        return out;
    }
};

// The error an action throws, as "<kind debug>|<display of the source>".
template <class F>
std::string state_error(F&& action) {
    try {
        action();
    } catch (const core::Error& e) {
        return std::string(core::debug(e.kind())) + "|" + e.error()->display();
    }
    return "no error";
}

}  // namespace orvex::test
