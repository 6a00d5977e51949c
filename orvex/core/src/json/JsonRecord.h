// A strict JSON reader for orvex's records, and canonical base64. Records are read by field
// tables: keys match exactly, unknown keys are skipped, a missing required key or a key given twice
// fails naming the key, and the positional form (an array of the fields in table order) is read
// too. Text after the value fails. Every failure is an Error of kind FailedPrecondition whose source
// is a JsonError.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

class JsonError final : public ErrorSource {
public:
    explicit JsonError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "Error(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

[[noreturn]] void throw_json(std::string message);

// Parses one JSON value; a key given twice in any object, and any text after the value other than
// white space, fail. Throws Error(JsonError).
nlohmann::json parse_json_strict(std::string_view text);
// Parses like parse_json_strict, except that keys given twice are not refused here: those of the
// outermost object are collected in `duplicated`, so that the record reader refuses only
// the ones it reads; those of nested objects are ignored, as nothing nested is read as a record.
nlohmann::json parse_json_outer_duplicates(std::string_view text, std::set<std::string>& duplicated);

// One record read by its field table. Each field has a name and optional alias names (a second
// name for the same field; the two together count as a duplicate).
class JsonRecord {
public:
    struct Field {
        std::string name;
        std::vector<std::string> aliases = {};
    };
    // `expected` names the record in type errors ("struct Credentials"). Throws Error(JsonError)
    // for a value that is neither object nor array, a wrong array length, or a duplicate: a field
    // given under two of its names, or one of `duplicated` (keys the parser saw twice in this
    // object) that names a field.
    JsonRecord(const nlohmann::json& value, std::string expected, std::vector<Field> fields,
               const std::set<std::string>& duplicated = {});

    // The field's value, or nullptr when absent.
    const nlohmann::json* get(std::size_t field) const { return values_[field]; }
    // The field's value; absent: "missing field `name`".
    const nlohmann::json& require(std::size_t field) const;

    // Typed reads of one value; a wrong type: "invalid type: <what>, expected <expected>".
    static std::string string(const nlohmann::json& value);
    static std::int64_t integer(const nlohmann::json& value);
    static std::vector<std::string> strings(const nlohmann::json& value);

private:
    std::vector<Field> fields_;
    std::vector<const nlohmann::json*> values_;
};

// "invalid type: string \"x\", expected <expected>"
std::string json_type_error(const nlohmann::json& value, std::string_view expected);

// Standard base64 with padding.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding, as login codes and PKCE
// challenges are written.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Only the canonical padded form: a bad symbol, bad padding or non-zero unused bits fail with
// Error(JsonError) and the decoder's text.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace orvex::core
