// A 10,000-track, one-page context as the JSON text of a context-resolve answer goes through the
// connect state: update_context(Default), fill-up and a fresh shuffle. The reference is the
// reading of the same text alone (context_from_json), in the same run.
// Goal: at most 1.5x the reference's time.
#include <chrono>
#include <cstdio>
#include <string>

#include "context.pb.h"
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/spclient/ContextJson.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string context_text(int tracks) {
    std::string text = R"({"uri":"spotify:playlist:37i9dQZF1DXcBWIGoYBM5M","url":"context://spotify:playlist:37i9dQZF1DXcBWIGoYBM5M","metadata":{"context_description":"bench"},"pages":[{"tracks":[)";
    for (int i = 0; i < tracks; ++i) {
        std::array<std::uint8_t, 16> raw{};
        raw[0] = 0x42;
        raw[14] = static_cast<std::uint8_t>(i >> 8);
        raw[15] = static_cast<std::uint8_t>(i);
        if (i) text += ',';
        text += R"({"uri":"spotify:track:)" + orvex::core::SpotifyId::from_raw(raw).to_base62() + R"(","uid":"u)" +
                std::to_string(i) + R"(","metadata":{"added_at":"1700000000"}})";
    }
    return text + "]}]}";
}

}  // namespace

void connect_bench() {
    const std::string text = context_text(10000);
    constexpr int rounds = 5;
    auto best = [&](auto&& body) {
        Clock::duration min = Clock::duration::max();
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            body();
            min = std::min(min, Clock::now() - start);
        }
        return std::chrono::duration<double, std::milli>(min).count();
    };
    const double reference = best([&] {
        spotify::player::proto::Context c;
        orvex::core::context_from_json(text, c);
    });
    spotify::player::proto::Context parsed;
    orvex::core::context_from_json(text, parsed);
    Clock::duration min = Clock::duration::max();
    for (int r = 0; r < rounds; ++r) {
        spotify::player::proto::Context c = parsed;  // the copy is not timed
        orvex::connect::ConnectState state(orvex::connect::ConnectConfig{}, {"bench", "bench", "bench"});
        state.player_mut().set_context_uri(c.uri());
        const auto start = Clock::now();
        state.update_context(std::move(c), orvex::connect::ContextKind::Default);
        state.fill_up_next_tracks();
        state.shuffle_new();
        min = std::min(min, Clock::now() - start);
    }
    const double ours = std::chrono::duration<double, std::milli>(min).count();
    std::printf("connect: context_from_json %.2f ms, update_context + fill-up + shuffle %.2f ms, ratio %.2fx (goal <= 1.5x)\n",
                reference, ours, ours / reference);
}
