// The Spotify plugin's readers of library replies under libFuzzer. The first byte picks the reader:
// even bytes give the rest to the collection paging reply reader, odd bytes to the lyrics reply
// reader. A page either reads or fails with the error "bad wire type", and what it read must come
// back unchanged through the same message; lyrics are null or a non-empty list of lines with a text
// and, only for timed lyrics, a time, and they always make one event line that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "collection.pb.h"
#include "ondrel_spotify/src/library/CollectionPage.h"
#include "ondrel_spotify/src/main/Lyrics.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/error/Error.h"

using nlohmann::json;

namespace {

void read_page(std::string_view body) {
    ondrel_spotify::CollectionPageContent content;
    try {
        content = ondrel_spotify::read_collection_page(body);
    } catch (const orvex::core::Error& e) {
        if (e.display().find("bad wire type") == std::string::npos) std::abort();
        return;
    }
    orvex::protocol::collection::CollectionPage again;
    for (const auto& uri : content.uris) again.add_entries()->set_uri(uri);
    if (!content.next_token.empty()) again.set_next_page_token(content.next_token);
    const auto reread = ondrel_spotify::read_collection_page(again.SerializeAsString());
    if (reread.uris != content.uris || reread.next_token != content.next_token) std::abort();
}

void read_lyrics(std::string_view body) {
    const json lines = ondrel_spotify::parse_lyrics(body);
    if (!lines.is_null()) {
        if (!lines.is_array() || lines.empty()) std::abort();
        const bool timed = lines.front().contains("time_ms");
        for (const auto& line : lines) {
            if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) std::abort();
            if (line.contains("time_ms") != timed) std::abort();
            if (timed && !line["time_ms"].is_number_unsigned()) std::abort();
            if (line.size() != (timed ? 2u : 1u)) std::abort();
        }
    }
    const std::string event = ondrel_spotify::event_line({{"event", "lyrics"}, {"id", "spotify:track:x"}, {"lines", lines}});
    if (event.empty() || event.back() != '\n' || event.find('\n') != event.size() - 1) std::abort();
    (void)json::parse(event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) read_page(rest);
    else read_lyrics(rest);
    return 0;
}
