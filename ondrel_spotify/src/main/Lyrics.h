// The color-lyrics reply read into the lines of a "lyrics" event. Apart from the request, so that the
// reader can be built alone.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace ondrel_spotify {

// The lines of a lyrics reply (null when there are none): each {"text"} or, for timed lyrics,
// {"text", "time_ms"}.
nlohmann::json parse_lyrics(std::string_view body);

}  // namespace ondrel_spotify
