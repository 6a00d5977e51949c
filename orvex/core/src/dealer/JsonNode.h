// A JSON value as the dealer reads it: objects keep every member in order, duplicates included,
// so that a record refuses a duplicated field of its own while it skips unknown keys, duplicated
// or not. Faults are the strict reader's JsonError. Plain value.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/json/JsonRecord.h"

namespace orvex::core {

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;

    bool is_object() const noexcept { return kind == Kind::Object; }
    bool is_array() const noexcept { return kind == Kind::Array; }
    bool is_string() const noexcept { return kind == Kind::String; }
    // The first member called `key`, or nullptr.
    const JsonNode* find(std::string_view key) const noexcept;
    // Compact JSON text, object keys in ascending byte order (a later duplicate wins).
    std::string dump() const;
    // What the value is, for messages: `string "x"`, `integer `5``, `map`, `sequence`, ...
    std::string unexpected() const;
    // A multi-line debug rendering: the kind and the content.
    std::string debug(int indent = 0) const;
};

// One member of an object: its key and its value. A class of its own rather than std::pair, which
// some compilers refuse to instantiate while JsonNode is still incomplete.
struct JsonMember {
    JsonMember(std::string key, JsonNode value) : first(std::move(key)), second(std::move(value)) {}
    std::string first;
    JsonNode second;
};

// Reads one JSON text; only whitespace may follow the value. Throws Error(JsonError).
JsonNode parse_json(std::string_view text);

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
[[noreturn]] void throw_invalid_type(const JsonNode& node, std::string_view expected);

// The members of a record read from an object (unknown keys skipped, a duplicated known key
// fails) or from the positional array form (fields in order; a missing element of a required
// field or a surplus element fails).
class RecordFields {
public:
    struct Field {
        std::string_view name;
        bool required;
    };
    RecordFields(const JsonNode& node, std::string_view record, std::span<const Field> fields);
    RecordFields(std::vector<const JsonNode*> values, std::string_view record, std::span<const Field> fields);
    // The value of field `i`, or nullptr when absent (a required one was checked).
    const JsonNode* operator[](std::size_t i) const { return values_[i]; }

private:
    void check_required(std::span<const Field> fields);
    std::vector<const JsonNode*> values_;
};

// Typed readers; each throws Error(JsonError) with an invalid-type or invalid-value text.
std::string read_string(const JsonNode& node);
bool read_bool(const JsonNode& node);
std::uint32_t read_u32(const JsonNode& node);
std::int64_t read_i64(const JsonNode& node);
std::vector<std::string> read_strings(const JsonNode& node);
// An object whose values are all strings; a later duplicate key replaces the earlier value.
std::map<std::string, std::string> read_string_map(const JsonNode& node);

}  // namespace orvex::core
