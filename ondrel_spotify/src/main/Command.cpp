/*
 * Reads newline-separated JSON from a descriptor and sends each line as a typed command into a
 * channel. Bytes gather in a buffer until a line feed completes a line, which is then checked for
 * length and encoding, parsed and sent. Parsing settles the command word first, since the word
 * selects the field table by which the remaining members are read. A malformed or overlong command
 * costs only its own line, while invalid UTF-8 or a refused send ends the reading.
 */
#include "ondrel_spotify/src/main/Command.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/session/ProductInfo.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace ondrel_spotify {

namespace {

using orvex::core::JsonRecord;

auto command_log() { return orvex::core::logger("ondrel_spotify"); }

// `read_command` must have a branch for each word here except `like`, which is what remains at its
// end; a word added only to this list would be read as a like.
constexpr const char* words[] = {"play", "pause",  "play_pause", "next",   "previous", "stop",
                                 "seek", "open",   "queue",      "browse", "search",   "like"};

std::string word_list() {
    std::string out;
    for (const char* w : words) out += (out.empty() ? "`" : ", `") + std::string(w) + "`";
    return out;
}

// The field table of each word, the command word first.
std::vector<JsonRecord::Field> fields_of(std::string_view word) {
    // The order is a contract with `read_command`, which asks for fields by index: for `open`, 1
    // is `id`, 2 is `tracks` and 3 is `start`. Reordering a table without changing those indexes
    // reads the wrong field.
    if (word == "seek") return {{"command"}, {"position_ms"}};
    if (word == "open") return {{"command"}, {"id"}, {"tracks"}, {"start"}};
    if (word == "queue" || word == "browse") return {{"command"}, {"id"}};
    if (word == "search") return {{"command"}, {"query"}};
    if (word == "like") return {{"command"}, {"ids"}, {"liked"}};
    return {{"command"}};
}

// An optional string where null means none.
std::optional<std::string> optional_string(const nlohmann::json* value) {
    if (!value || value->is_null()) return std::nullopt;
    return JsonRecord::string(*value);
}

}  // namespace

Command read_command(std::string_view line) {
    // A key given twice is refused only where the command reads it; members it does not know are
    // ignored however they are written.
    std::set<std::string> duplicated;
    const nlohmann::json value = orvex::core::parse_json_outer_duplicates(line, duplicated);
    const nlohmann::json* word_value = nullptr;
    if (value.is_object()) {
        const auto found = value.find("command");
        if (found == value.end()) orvex::core::throw_json("missing field `command`");
        if (duplicated.contains("command")) orvex::core::throw_json("duplicate field `command`");
        word_value = &*found;
    } else if (value.is_array()) {
        if (value.empty()) orvex::core::throw_json("invalid length 0, expected a command");
        // In the array form the word is the first element, as in `["seek", 5000]`.
        word_value = &value[0];
    } else {
        orvex::core::throw_json(orvex::core::json_type_error(value, "internally tagged enum Command"));
    }
    const std::string word = JsonRecord::string(*word_value);
    bool known = false;
    for (const char* w : words) known |= word == w;
    if (!known) orvex::core::throw_json("unknown variant `" + word + "`, expected one of " + word_list());

    const JsonRecord r(value, "struct variant Command::" + word, fields_of(word), duplicated);
    using namespace command;
    if (word == "play") return {Play{}};
    if (word == "pause") return {Pause{}};
    if (word == "play_pause") return {PlayPause{}};
    if (word == "next") return {Next{}};
    if (word == "previous") return {Previous{}};
    if (word == "stop") return {Stop{}};
    if (word == "seek") {
        const nlohmann::json& v = r.require(1);
        if (!v.is_number_integer()) orvex::core::throw_json(orvex::core::json_type_error(v, "u32"));
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // kind has its own bound: 4294967295 passes, while 4294967296 and -1 are refused. A number
        // written as 5.0 already failed the integer test above.
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 4294967295ull : v.get<std::int64_t>() < 0)
            orvex::core::throw_json("invalid value: integer `" + v.dump() + "`, expected u32");
        return {Seek{static_cast<std::uint32_t>(v.get<std::uint64_t>())}};
    }
    if (word == "open") {
        Open open;
        open.id = optional_string(r.get(1));
        if (const auto* tracks = r.get(2)) open.tracks = JsonRecord::strings(*tracks);
        open.start = optional_string(r.get(3));
        return {open};
    }
    if (word == "queue") return {Queue{JsonRecord::string(r.require(1))}};
    if (word == "browse") return {Browse{optional_string(r.get(1))}};
    if (word == "search") return {Search{JsonRecord::string(r.require(1))}};
    // like
    Like like;
    like.ids = JsonRecord::strings(r.require(1));
    const nlohmann::json& liked = r.require(2);
    if (!liked.is_boolean()) orvex::core::throw_json(orvex::core::json_type_error(liked, "a boolean"));
    like.liked = liked.get<bool>();
    return {like};
}

void read_command_lines(int fd, const orvex::core::Sender<Command>& out) {
    std::string pending;
    bool skipping = false;  // inside a line over the limit, up to its line feed
    char buffer[65536];
    // Handles one whole line; false ends the input.
    const auto take = [&](std::string_view line) {
        // One carriage return is dropped so that lines ending in CR LF read like those ending in
        // LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (orvex::core::invalid_utf8_at(line)) {
            command_log()->warn("command input is not UTF-8; ending");
            return false;
        }
        try {
            // The result of the send is passed on, so a channel that no longer accepts commands
            // stops the loop, whereas a command that fails to parse does not.
            return out.send(read_command(line));
        } catch (const orvex::core::Error& e) {
            command_log()->warn("skipping command {}: {}", orvex::core::log_excerpt(line), e.display());
            return true;
        }
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before data arrives; that is no end of input, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // The rest of an overlong line is thrown away up to its line feed, and whatever
            // follows the feed in the same chunk is handled as usual.
            if (skipping) {
                if (nl == std::string_view::npos) break;
                skipping = false;
                chunk.remove_prefix(nl + 1);
                continue;
            }
            if (nl == std::string_view::npos) {
                pending.append(chunk);
                // Testing before the line feed is seen bounds the memory: the buffer never holds
                // more than the limit plus one 64 KiB chunk.
                if (pending.size() > max_command_line) {
                    command_log()->warn("skipping command {}: line longer than {} bytes", orvex::core::log_excerpt(pending), max_command_line);
                    pending.clear();
                    skipping = true;
                }
                break;
            }
            pending.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            // The last piece can also cross the limit, as when 16777210 bytes are pending and 20
            // more precede the feed. The feed is already consumed here, so `skipping` stays false;
            // setting it would lose the next line.
            if (pending.size() > max_command_line) {
                command_log()->warn("skipping command {}: line longer than {} bytes", orvex::core::log_excerpt(pending), max_command_line);
                pending.clear();
                continue;
            }
            const std::string line = std::move(pending);
            // A moved-from string has unspecified contents, so it is cleared before the next line
            // is gathered.
            pending.clear();
            if (!take(line)) return;
        }
    }
    // A last line without a line feed still counts as a command; its result is ignored because the
    // input is over.
    if (!pending.empty() && !skipping) take(pending);
}

}  // namespace ondrel_spotify
