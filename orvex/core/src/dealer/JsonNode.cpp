/*
 * Turns JSON text into a JsonNode tree and reads typed values out of it. parse_json feeds the
 * parser's events to TreeBuilder, which keeps members in text order, duplicates included.
 * RecordFields then matches an object or array against a field list, and the read functions check
 * the kind and range of single nodes. Failures go through throw_json with texts that name what was
 * found and what was expected. dump() goes the other way, through the library's own value type.
 */
#include "orvex/core/src/dealer/JsonNode.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace orvex::core {
namespace {

nlohmann::json to_nlohmann(const JsonNode& node) {
    switch (node.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return node.boolean;
    case JsonNode::Kind::Integer: return node.integer;
    case JsonNode::Kind::Unsigned: return node.unsigned_integer;
    case JsonNode::Kind::Float: return node.floating;
    case JsonNode::Kind::String: return node.string;
    case JsonNode::Kind::Array: {
        auto out = nlohmann::json::array();
        for (const auto& item : node.items) out.push_back(to_nlohmann(item));
        return out;
    }
    case JsonNode::Kind::Object: {
        auto out = nlohmann::json::object();
        // Assignment by key lets the last duplicate win, and the library's default object sorts
        // its keys, so the order of members is not kept.
        for (const auto& [key, value] : node.members) out[key] = to_nlohmann(value);
        return out;
    }
    }
    return nullptr;
}

// Builds a JsonNode tree from the parser's events.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(JsonNode{}); }
    bool boolean(bool v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    // The parser reports negative integers here and the others through number_unsigned: -5 becomes
    // Integer and 5 becomes Unsigned. Readers of signed values must accept both kinds.
    bool number_integer(number_integer_t v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Integer;
        n.integer = v;
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Unsigned;
        n.unsigned_integer = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Float;
        n.floating = v;
        return put(std::move(n));
    }
    bool string(string_t& v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::String;
        n.string = std::move(v);
        return put(std::move(n));
    }
    // JSON text has no binary values; returning false would stop the parse.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Object;
        stack_.push_back(std::move(n));
        return true;
    }
    bool key(string_t& v) override {
        // The key waits here until its value is complete. Keys of nested objects pile up above it
        // and are taken off first.
        keys_.push_back(std::move(v));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Array;
        stack_.push_back(std::move(n));
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        // Returning false makes sax_parse fail, and parse_json then reads the stored text.
        return false;
    }

    JsonNode root;
    std::string error_;

private:
    // Attaches a finished value to the innermost open container, or makes it the root if none is
    // open. For {"a":[1]} the object, the key and the array are pushed, 1 goes into the array, the
    // closed array goes under "a", and the closed object becomes the root.
    bool put(JsonNode n) {
        if (stack_.empty()) {
            root = std::move(n);
            return true;
        }
        JsonNode& parent = stack_.back();
        if (parent.kind == JsonNode::Kind::Object) {
            // Appended without looking for an equal key, so duplicates survive for RecordFields to
            // reject.
            parent.members.emplace_back(std::move(keys_.back()), std::move(n));
            keys_.pop_back();
        } else {
            parent.items.push_back(std::move(n));
        }
        return true;
    }
    bool close() {
        JsonNode done = std::move(stack_.back());
        // Popped before put(), so that the container below becomes the parent.
        stack_.pop_back();
        return put(std::move(done));
    }
    std::vector<JsonNode> stack_;
    std::vector<std::string> keys_;
};

std::string strip_prefix(std::string message) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    if (auto at = message.find("] "); message.starts_with("[json.exception") && at != std::string::npos)
        message.erase(0, at + 2);
    return message;
}

}  // namespace

// Linear search that returns the first of several equal keys. The pointer refers into members and
// is valid only while that vector is unchanged.
const JsonNode* JsonNode::find(std::string_view key) const noexcept {
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

std::string JsonNode::dump() const { return to_nlohmann(*this).dump(); }

std::string JsonNode::unexpected() const {
    switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::Integer: return "integer `" + std::to_string(integer) + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_integer) + "`";
    // The library's number format keeps 1.5 as "1.5", where std::to_string would give "1.500000".
    case Kind::Float: return "floating point `" + nlohmann::json(floating).dump() + "`";
    case Kind::String: return "string " + nlohmann::json(string).dump();
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

// indent is the nesting level, at four spaces each. At level 1 the entries get 8 spaces and the
// closing bracket 4; the opening line gets none, as the caller has already placed it.
std::string JsonNode::debug(int indent) const {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner(static_cast<std::size_t>(indent + 1) * 4, ' ');
    switch (kind) {
    case Kind::Null: return "Null";
    case Kind::Bool: return std::string("Bool(") + (boolean ? "true" : "false") + ")";
    case Kind::Integer: return "Number(" + std::to_string(integer) + ")";
    case Kind::Unsigned: return "Number(" + std::to_string(unsigned_integer) + ")";
    case Kind::Float: return "Number(" + nlohmann::json(floating).dump() + ")";
    case Kind::String: return "String(" + debug_quote(string) + ")";
    case Kind::Array: {
        if (items.empty()) return "Array []";
        std::string out = "Array [\n";
        for (const auto& item : items) out += inner + item.debug(indent + 1) + ",\n";
        return out + pad + "]";
    }
    case Kind::Object: {
        if (members.empty()) return "Object {}";
        std::string out = "Object {\n";
        for (const auto& [k, v] : members) out += inner + debug_quote(k) + ": " + v.debug(indent + 1) + ",\n";
        return out + pad + "}";
    }
    }
    return {};
}

// Must not return: read_u32 and read_i64 end with this call and have no return statement after it.
void throw_invalid_type(const JsonNode& node, std::string_view expected) {
    throw_json("invalid type: " + node.unexpected() + ", expected " + std::string(expected));
}

JsonNode parse_json(std::string_view text) {
    TreeBuilder builder;
    // The last argument asks for strict parsing, so anything but whitespace after the first value
    // is an error.
    if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true)) {
        // The fallback text serves a parse that stopped without a parse_error event.
        throw_json(strip_prefix(builder.error_.empty() ? "invalid JSON" : builder.error_));
    }
    // root is a member, not a local variable, so it would be copied without the explicit move.
    return std::move(builder.root);
}

RecordFields::RecordFields(const JsonNode& node, std::string_view record, std::span<const Field> fields)
    : values_(fields.size(), nullptr) {
    // values_ runs parallel to fields: entry i points to the value of fields[i], or is null when
    // it was absent. The pointers refer into node, which must outlive their use. Keys that match
    // no field are ignored.
    if (node.is_object()) {
        for (const auto& [key, value] : node.members) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                // A filled entry means that the key came before. A JSON null also fills it, since
                // the pointer to a Null node is not null, so an explicit null counts as present.
                if (values_[i]) throw_json(duplicate_field(key));
                values_[i] = &value;
            }
        }
    } else if (node.is_array()) {
        // An array gives the fields by position. The other constructor checks the required ones
        // itself, so check_required is not run for this form.
        std::vector<const JsonNode*> positional;
        for (const auto& item : node.items) positional.push_back(&item);
        *this = RecordFields(std::move(positional), record, fields);
        return;
    } else {
        throw_invalid_type(node, "struct " + std::string(record));
    }
    check_required(fields);
}

RecordFields::RecordFields(std::vector<const JsonNode*> values, std::string_view record, std::span<const Field> fields)
    : values_(fields.size(), nullptr) {
    const auto expected = "struct " + std::string(record) + " with " + std::to_string(fields.size()) +
                          (fields.size() == 1 ? " element" : " elements");
    if (values.size() > fields.size())
        throw_json("invalid length " + std::to_string(values.size()) + ", expected fewer elements in array");
    // Too few values are accepted when the missing fields are optional. With two required fields
    // and one value, the text ends in "invalid length 1, expected struct ... with 2 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < values.size()) {
            values_[i] = values[i];
        } else if (fields[i].required) {
            throw_json("invalid length " + std::to_string(values.size()) + ", expected " + expected);
        }
    }
}

void RecordFields::check_required(std::span<const Field> fields) {
    // Checks in the order of the field list, so the first missing field there is the one reported.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !values_[i]) throw_json(missing_field(fields[i].name));
    }
}

std::string read_string(const JsonNode& node) {
    if (!node.is_string()) throw_invalid_type(node, "a string");
    return node.string;
}

bool read_bool(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Bool) throw_invalid_type(node, "a boolean");
    return node.boolean;
}

// Accepts 0 to 4294967295 from either integer kind; 4294967296 and -1 are refused as invalid
// values. A number written as 1.0 is Float and fails as an invalid type.
std::uint32_t read_u32(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::Unsigned) {
        if (node.unsigned_integer > std::numeric_limits<std::uint32_t>::max())
            throw_json("invalid value: integer `" + std::to_string(node.unsigned_integer) + "`, expected u32");
        return static_cast<std::uint32_t>(node.unsigned_integer);
    }
    if (node.kind == JsonNode::Kind::Integer) {
        if (node.integer < 0) throw_json("invalid value: integer `" + std::to_string(node.integer) + "`, expected u32");
        if (node.integer > std::numeric_limits<std::uint32_t>::max())
            throw_json("invalid value: integer `" + std::to_string(node.integer) + "`, expected u32");
        return static_cast<std::uint32_t>(node.integer);
    }
    throw_invalid_type(node, "u32");
}

std::int64_t read_i64(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::Integer) return node.integer;
    if (node.kind == JsonNode::Kind::Unsigned) {
        // The limit is cast to unsigned, so that both sides compare as 64-bit unsigned numbers.
        // 9223372036854775807 passes and 9223372036854775808 is refused, before the cast below
        // could change its value.
        if (node.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw_json("invalid value: integer `" + std::to_string(node.unsigned_integer) + "`, expected i64");
        return static_cast<std::int64_t>(node.unsigned_integer);
    }
    throw_invalid_type(node, "i64");
}

std::vector<std::string> read_strings(const JsonNode& node) {
    if (!node.is_array()) throw_invalid_type(node, "a sequence");
    std::vector<std::string> out;
    // One element that is not a string fails the whole list; an empty array gives an empty vector.
    for (const auto& item : node.items) out.push_back(read_string(item));
    return out;
}

std::map<std::string, std::string> read_string_map(const JsonNode& node) {
    if (!node.is_object()) throw_invalid_type(node, "a map");
    std::map<std::string, std::string> out;
    // The last of several equal keys wins, but each value is read first, so an overwritten one
    // must be a string as well.
    for (const auto& [key, value] : node.members) out[key] = read_string(value);
    return out;
}

}  // namespace orvex::core
