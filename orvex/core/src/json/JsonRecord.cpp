/*
 * Parses JSON text while watching for repeated keys, maps the result onto a table of fields, and
 * converts to and from base64. Both parse functions share one parser that reports duplicates
 * through a callback; the strict one refuses them, the other hands the outermost ones to the
 * JsonRecord constructor, which refuses those its table names. A JsonRecord holds pointers into
 * the parsed value, and its static readers turn such values into C++ types. Failures found here
 * leave through throw_json.
 */
#include "orvex/core/src/json/JsonRecord.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include <set>

namespace orvex::core {

void throw_json(std::string message) { throw Error(JsonError(std::move(message))); }

namespace {

// Parses `text`; a key given twice in one object is reported to `on_duplicate` with its depth
// (1 for the keys of an outermost object) and the key.
template <class OnDuplicate>
nlohmann::json parse_reporting_duplicates(std::string_view text, OnDuplicate on_duplicate) {
    // One key set for each object still open, the innermost at the back. A key is compared with
    // its own object's keys alone, so {"a":{"a":1}} holds no duplicate.
    std::vector<std::set<std::string>> keys;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            keys.emplace_back();
        } else if (event == E::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == E::key && !keys.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!keys.back().insert(key).second) on_duplicate(depth, key);
        }
        // Returning true keeps the element; false would make the parser discard it.
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::parse_error& e) {
        // The reader's own text quotes the input it last read, which may be a secret: only the
        // position and the kind of fault are kept.
        std::string what = e.what();
        // The marker is 14 characters long, so the search for the closing quote starts just after
        // it. Erasing up to `end + 1` takes that quote but leaves the semicolon: "x; last read:
        // 'ab'; expected y" becomes "x; expected y". With no closing match the whole tail goes.
        if (auto quoted = what.find("; last read: '"); quoted != std::string::npos) {
            auto end = what.find("';", quoted + 14);
            what.erase(quoted, end == std::string::npos ? std::string::npos : end + 1 - quoted);
        }
        // After a complete value the parser wants the end of the input, so this wording means that
        // more text followed.
        if (what.find("expected end of input") != std::string::npos) {
            throw_json("trailing characters at byte " + std::to_string(e.byte));
        }
        // Drops the library's bracketed exception tag, which ends at the first space. Without a
        // space, npos + 1 wraps to 0 and the whole text is kept.
        throw_json(what.substr(what.find(' ') + 1));
    } catch (const nlohmann::json::out_of_range&) {
        // A number too large for any number type (say 1e999): a fault of the text like any other,
        // reported without the digits it quoted.
        throw_json("number out of range");
    }
}

}  // namespace

nlohmann::json parse_json_strict(std::string_view text) {
    std::string duplicate;
    std::optional<nlohmann::json> value;
    try {
        value = parse_reporting_duplicates(text, [&](int, const std::string& key) {
            // Keeps the first repeated key, so the error names the earliest one in the text.
            if (duplicate.empty()) duplicate = key;
        });
    } catch (const Error&) {
        // A duplicate seen before the fault is what the text is refused for.
        if (!duplicate.empty()) throw_json("duplicate field `" + duplicate + "`");
        throw;
    }
    // A duplicate does not stop the parse, so it is refused here once the whole text has been
    // read.
    if (!duplicate.empty()) throw_json("duplicate field `" + duplicate + "`");
    return std::move(*value);
}

nlohmann::json parse_json_outer_duplicates(std::string_view text, std::set<std::string>& duplicated) {
    // Names left from an earlier call would otherwise make the record reader refuse fields of this
    // text.
    duplicated.clear();
    return parse_reporting_duplicates(text, [&](int depth, const std::string& key) {
        // When the outermost value is an array, the keys of its objects have depth 2 or more and
        // are not collected.
        if (depth == 1) duplicated.insert(key);
    });
}

// Scalars are shown with their value, arrays and objects by a bare word, which keeps the message
// short: 5 read as a string gives "invalid type: integer `5`, expected a string".
std::string json_type_error(const nlohmann::json& value, std::string_view expected) {
    std::string what;
    switch (value.type()) {
    case nlohmann::json::value_t::null: what = "null"; break;
    case nlohmann::json::value_t::boolean: what = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case nlohmann::json::value_t::string: what = "string " + debug_quote(value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::number_integer: what = "integer `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_unsigned: what = "integer `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: what = "floating point `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::array: what = "sequence"; break;
    case nlohmann::json::value_t::object: what = "map"; break;
    default: what = "value"; break;
    }
    return "invalid type: " + what + ", expected " + std::string(expected);
}

// `value` must outlive the record and stay unchanged, since values_ points into it. The size of
// values_ is taken from fields_, which works because fields_ is declared, and so initialised,
// first.
JsonRecord::JsonRecord(const nlohmann::json& value, std::string expected, std::vector<Field> fields,
                       const std::set<std::string>& duplicated)
    : fields_(std::move(fields)), values_(fields_.size(), nullptr) {
    if (value.is_array()) {
        // The length must match exactly, so in the positional form no field is absent; a JSON null
        // there is a present value, not a nullptr.
        if (value.size() != fields_.size()) {
            throw_json("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                       std::to_string(fields_.size()) + " elements");
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) values_[i] = &value[i];
        return;
    }
    if (!value.is_object()) throw_json(json_type_error(value, expected));
    for (const auto& f : fields_) {
        // Whichever of its names was repeated, the field is reported under its main name. Repeated
        // keys that the table does not list pass.
        bool twice = duplicated.contains(f.name);
        for (const auto& alias : f.aliases) twice |= duplicated.contains(alias);
        if (twice) throw_json("duplicate field `" + f.name + "`");
    }
    for (const auto& [key, item] : value.items()) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const auto& f = fields_[i];
            const bool match = key == f.name || std::find(f.aliases.begin(), f.aliases.end(), key) != f.aliases.end();
            if (!match) continue;
            // The slot is already filled when two names of one field occur: with name "a" and
            // alias "b", {"a":1,"b":2} fails here.
            if (values_[i] != nullptr) throw_json("duplicate field `" + f.name + "`");
            values_[i] = &item;
        }
    }
}

// Tests for absence alone; a field given as null is returned. `field` is a position in the table
// and is not range-checked.
const nlohmann::json& JsonRecord::require(std::size_t field) const {
    if (values_[field] == nullptr) throw_json("missing field `" + fields_[field].name + "`");
    return *values_[field];
}

std::string JsonRecord::string(const nlohmann::json& value) {
    if (!value.is_string()) throw_json(json_type_error(value, "a string"));
    return value.get<std::string>();
}

std::int64_t JsonRecord::integer(const nlohmann::json& value) {
    // The library counts unsigned numbers as integers too and parses non-negative ones as
    // unsigned, so the signed case is separated first. The next line takes unsigned values up to
    // 9223372036854775807; one more is refused, as is 1.0, which is a float.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) return value.get<std::int64_t>();
    throw_json(json_type_error(value, "an integer"));
}

std::vector<std::string> JsonRecord::strings(const nlohmann::json& value) {
    if (!value.is_array()) throw_json(json_type_error(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(string(item));
    return out;
}

namespace {
// A symbol's position is its value and must agree with symbol(): alphabet[27] is 'b' and
// symbol('b') is 27.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int symbol(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

namespace {
// Groups of three bytes as four symbols of `symbols`; a last, shorter group as two or three
// symbols, with "=" to four when `padded`.
std::string encode_base64(std::span<const std::uint8_t> bytes, const char* symbols, bool padded) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes count as zero. The single byte 0x41 gives n = 0x410000, whose first two
        // symbols are 16 and 16: "QQ==" padded, "QQ" without padding.
        const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += symbols[n >> 18 & 63];
        out += symbols[n >> 12 & 63];
        if (i + 1 < bytes.size()) out += symbols[n >> 6 & 63];
        else if (padded) out += '=';
        if (i + 2 < bytes.size()) out += symbols[n & 63];
        else if (padded) out += '=';
    }
    return out;
}
}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return encode_base64(bytes, alphabet, true); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode_base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    // The symbol values, -1 for anything else.
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(symbol(static_cast<char>(c)));
        return t;
    }();
    std::vector<std::uint8_t> out;
    if (text.size() % 4 != 0) throw_json("Invalid input length.");
    std::size_t padding = 0;
    // Counts at most two "=" at the end. Any other stays in the data and fails as a symbol: "A==="
    // leaves two data characters and fails at offset 1.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data = text.size() - padding;
    out.reserve(data / 4 * 3 + 2);
    const auto value = [&](std::size_t i) {
        const int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) throw_json("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".");
        return static_cast<std::uint32_t>(v);
    };
    // Whole groups of four symbols, then the rest bit by bit.
    std::size_t i = 0;
    for (; i + 4 <= data; i += 4) {
        const std::uint32_t group = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
    }
    // Here 0, 2 or 3 symbols remain, giving 0, 1 or 2 bytes. "QQ==" collects 12 bits, 1040: the
    // top eight are 65 and the low four are 0. "QR==" collects 1041, leaves 1 over and is refused
    // below.
    std::uint32_t acc = 0;
    int bits = 0;
    for (; i < data; ++i) {
        acc = acc << 6 | value(i);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Clears the bits already written, so that what is left in `acc` at the end is just
            // the unused ones.
            acc &= (1u << bits) - 1;
        }
    }
    // The bits that did not fill a byte must be zero in the canonical form.
    if (acc != 0) {
        throw_json("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) + ", offset " +
                   std::to_string(data - 1) + ".");
    }
    return out;
}

}  // namespace orvex::core
