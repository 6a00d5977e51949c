// One directory station, read from the directory's JSON and written back with the same keys.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace radio {

struct Station {
    std::string id;
    std::string name;
    std::string url;
    std::optional<std::string> favicon;
    std::string country;
    std::string tags;
    std::string codec;
    int64_t bitrate = 0;
    bool hls = false;

    // A station object of the directory; nothing when a required key is missing or a key has the
    // wrong type.
    static std::optional<Station> decode(const nlohmann::json& object);
    nlohmann::json encode() const;

    // The first non-empty tag, trimmed of spaces and tabs.
    std::string firstTag() const;
    // The item the host lists: id, title, kind "track", artist the country, album the first tag.
    nlohmann::json item() const;
};

// True when the text is a UUID in its written form (8-4-4-4-12 hexadecimal digits, either case).
bool isStationId(const std::string& id);

} // namespace radio
