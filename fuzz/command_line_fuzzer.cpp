// The Spotify plugin's command-line reader under libFuzzer: the input goes through a pipe into
// read_command_lines as the host's command input, whole (line framing, carriage returns, UTF-8,
// the strict record reader). Every command read must come back unchanged when it is written again
// as an object line and as a positional array line, and a warning's excerpt of the input must stay
// short and free of control characters. Any failure other than an orvex Error escapes and is a
// finding.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ondrel_spotify/src/main/Command.h"
#include "orvex/core/src/spclient/WebErrors.h"

using namespace ondrel_spotify;
using nlohmann::json;

namespace {

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The command as an object line and as a positional array line.
std::pair<json, json> written(const Command& command) {
    json object, array;
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            using namespace command;
            if constexpr (std::is_same_v<T, Play>) array = {"play"};
            else if constexpr (std::is_same_v<T, Pause>) array = {"pause"};
            else if constexpr (std::is_same_v<T, PlayPause>) array = {"play_pause"};
            else if constexpr (std::is_same_v<T, Next>) array = {"next"};
            else if constexpr (std::is_same_v<T, Previous>) array = {"previous"};
            else if constexpr (std::is_same_v<T, Stop>) array = {"stop"};
            else if constexpr (std::is_same_v<T, Seek>) {
                array = {"seek", c.position_ms};
                object["position_ms"] = c.position_ms;
            } else if constexpr (std::is_same_v<T, Open>) {
                array = {"open", optional_text(c.id), c.tracks, optional_text(c.start)};
                object["id"] = optional_text(c.id);
                object["tracks"] = c.tracks;
                object["start"] = optional_text(c.start);
            } else if constexpr (std::is_same_v<T, Queue>) {
                array = {"queue", c.id};
                object["id"] = c.id;
            } else if constexpr (std::is_same_v<T, Browse>) {
                array = {"browse", optional_text(c.id)};
                object["id"] = optional_text(c.id);
            } else if constexpr (std::is_same_v<T, Search>) {
                array = {"search", c.query};
                object["query"] = c.query;
            } else {
                array = {"like", c.ids, c.liked};
                object["ids"] = c.ids;
                object["liked"] = c.liked;
            }
        },
        command.value);
    object["command"] = array[0];
    return {object, array};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The skipped lines' warnings would only slow the run down.
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input fits the pipe (the run's -max_len is below its 64 KiB), so the writing end
    // is filled and closed before the reader starts.
    if (size > 60000) return 0;
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    auto [tx, rx] = orvex::core::make_channel<Command>();
    read_command_lines(fds[0], tx);
    ::close(fds[0]);

    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    std::size_t read = 0;
    while (auto command = rx.try_recv()) {
        if (++read > lines) std::abort();
        const auto [object, array] = written(*command);
        if (read_command(object.dump()) != *command) std::abort();
        if (read_command(array.dump()) != *command) std::abort();
    }

    const std::string excerpt = orvex::core::log_excerpt(std::string_view(reinterpret_cast<const char*>(data), size));
    if (excerpt.size() > 4 * 1024 + 8) std::abort();
    for (const char c : excerpt) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
    return 0;
}
