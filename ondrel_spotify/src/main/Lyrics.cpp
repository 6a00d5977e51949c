/*
 * Turns a lyrics reply into a JSON array of lines, and gives null instead of throwing when the
 * reply is malformed or has none. parse_lyrics checks the outer shape and decides once whether the
 * lyrics are timed; each line is then accepted or dropped by itself.
 */
#include "ondrel_spotify/src/main/Lyrics.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ondrel_spotify {

namespace {

using nlohmann::json;

// The start time of a timed line: decimal digits with at most one leading "+", fitting 64 bits.
std::optional<std::uint64_t> start_time(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Rejects values beyond 64 bits instead of wrapping: 18446744073709551615 is accepted, and
        // ending it in 6 fails at the addition.
        if (__builtin_mul_overflow(out, std::uint64_t{10}, &out)) return std::nullopt;
        if (__builtin_add_overflow(out, static_cast<std::uint64_t>(c - '0'), &out)) return std::nullopt;
    }
    return out;
}

std::optional<json> parse_lyric_line(const json& line, bool timed) {
    if (!line.is_object()) return std::nullopt;
    const auto words = line.find("words");
    if (words == line.end() || !words->is_string()) return std::nullopt;
    json out = {{"text", *words}};
    if (timed) {
        const auto start = line.find("startTimeMs");
        // A timed line without a readable start is dropped, while its neighbours stay.
        if (start == line.end()) return std::nullopt;
        const auto ms = start_time(*start);
        if (!ms) return std::nullopt;
        out["time_ms"] = *ms;
    }
    return out;
}

}  // namespace

json parse_lyrics(std::string_view body) {
    // With exceptions off, malformed text gives a discarded value, which fails the object test
    // below.
    const json reply = json::parse(body.begin(), body.end(), nullptr, false);
    if (!reply.is_object()) return nullptr;
    const auto lyrics = reply.find("lyrics");
    if (lyrics == reply.end() || !lyrics->is_object()) return nullptr;
    // Stays false for a missing or different syncType; start times are then ignored.
    bool timed = false;
    if (const auto sync = lyrics->find("syncType"); sync != lyrics->end() && sync->is_string())
        timed = *sync == "LINE_SYNCED" || *sync == "SYLLABLE_SYNCED";
    const auto lines = lyrics->find("lines");
    if (lines == lyrics->end() || !lines->is_array()) return nullptr;
    json out = json::array();
    for (const auto& line : *lines) {
        if (auto parsed = parse_lyric_line(line, timed)) out.push_back(std::move(*parsed));
    }
    if (out.empty()) return nullptr;
    return out;
}

}  // namespace ondrel_spotify
