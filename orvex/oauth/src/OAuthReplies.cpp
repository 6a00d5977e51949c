/*
 * Turns the texts that come back to the browser login into checked values. A redirect's request
 * line is split, its target made into an absolute URL, and the code taken from the query before
 * the state is compared; a full URL can enter at code_with_state directly. The token answer goes
 * from JSON to a TokenResponse, whose gaps build_token fills. Faults of the redirect leave as
 * OAuthError, worded from one table, while a bad token answer throws std::runtime_error.
 */
#include "orvex/oauth/src/OAuthReplies.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>
#include <string_view>
#include <stdexcept>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/session/ProductInfo.h"
#include "orvex/oauth/src/OAuth.h"

using json = nlohmann::json;

namespace orvex::oauth {
namespace {

// The value of the query's first parameter named `key`. An empty query has none: Boost.URL 1.81
// counts two parameters in an empty query that a fragment follows ("/login?#x"), and stepping
// through them reads past the end of the text.
std::optional<std::string> query_value(const boost::urls::url_view& url, std::string_view key) {
    if (url.encoded_query().empty()) return std::nullopt;
    // params() percent-decodes keys and values, so "code=a%2Fb" gives "a/b". A key without "="
    // counts as present, with an empty value.
    for (const auto& param : url.params()) {
        if (param.key == key) return param.value;
    }
    return std::nullopt;
}

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = core::logger("orvex_oauth");
    return logger;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The result is not just for logs: build_token stores it as the token type. Case is ignored, so
// "BEARER" gives "Bearer", while an unknown "abc" gives Extension("abc").
std::string token_type_debug(const std::string& type) {
    std::string lower = type;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "bearer") return "Bearer";
    if (lower == "mac") return "Mac";
    return "Extension(" + quoted(type) + ")";
}

// Shows whether a refresh token is there but never a token's text. Keep it so when adding fields,
// because build_token logs the result.
std::string response_debug(const TokenResponse& r) {
    std::string scopes = "None";
    if (r.scopes) {
        scopes = "Some([";
        for (std::size_t i = 0; i < r.scopes->size(); ++i) scopes += (i ? ", " : "") + quoted((*r.scopes)[i]);
        scopes += "])";
    }
    return "TokenResponse { access_token: AccessToken([redacted]), token_type: " + token_type_debug(r.token_type) +
           ", expires_in: " + (r.expires_in ? "Some(" + std::to_string(*r.expires_in) + "s)" : std::string("None")) +
           ", refresh_token: " + (r.refresh_token ? "Some(RefreshToken([redacted]))" : std::string("None")) +
           ", scopes: " + scopes + " }";
}

}  // namespace

TokenResponse parse_token_response(const std::string& body) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, so it takes the
    // same path as JSON that is not an object.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw std::runtime_error("Failed to parse server response: not a JSON object");
    TokenResponse response;
    // A missing key and a null both give nothing; a value of another type throws, naming the key
    // but not the value.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto at = value.find(key);
        if (at == value.end() || at->is_null()) return std::nullopt;
        if (!at->is_string()) throw std::runtime_error(std::string("Failed to parse server response: ") + key + " is not a string");
        return at->get<std::string>();
    };
    auto access = text("access_token");
    auto type = text("token_type");
    if (!access || !type) throw std::runtime_error("Failed to parse server response: missing access_token or token_type");
    response.access_token = *access;
    response.token_type = *type;
    response.refresh_token = text("refresh_token");
    if (auto at = value.find("expires_in"); at != value.end() && !at->is_null()) {
        // 3600 passes; 3600.0 and "3600" are refused.
        if (!at->is_number_integer() && !at->is_number_unsigned())
            throw std::runtime_error("Failed to parse server response: expires_in is not a whole number");
        response.expires_in = at->get<std::int64_t>();
    }
    if (auto scope = text("scope")) {
        std::vector<std::string> scopes;
        std::size_t at = 0;
        // Splits at single spaces and drops empty pieces: "a  b" gives "a" and "b". An empty scope
        // string still sets an empty list, which keeps build_token from falling back to the
        // requested scopes.
        while (at < scope->size()) {
            auto end = scope->find(' ', at);
            if (end == std::string::npos) end = scope->size();
            if (end > at) scopes.push_back(scope->substr(at, end - at));
            at = end + 1;
        }
        response.scopes = std::move(scopes);
    }
    return response;
}

std::string code_with_state(const std::string& url, const std::string& state) {
    // Runs first, so a bad URL or a missing code is reported ahead of a wrong state. It also
    // throws when the URL does not parse, which is why the second parse below is dereferenced
    // without a check.
    std::string code = get_authcode_from_url(url);
    auto parsed = boost::urls::parse_uri(url);
    const std::optional<std::string> got = query_value(*parsed, "state");
    if (!got || *got != state) throw OAuthError(OAuthError::Variant::AuthStateMismatch);
    return code;
}

// ---- OAuthError ------------------------------------------------------------------------------

namespace {
struct VariantText {
    const char* name;
    const char* text;
    const char* subject_field;  // the field the subject fills, or nullptr
    bool has_fault;
};
// Indexed by the Variant's number, so the rows must keep the enum's order and a new variant needs
// its row at the same place. Each text needs one "{}" for a subject field and one for a fault, in
// that order.
constexpr VariantText variant_texts[] = {
    {"AuthCodeBadUri", "Unable to parse redirect URI {} ({})", "uri", true},
    {"AuthCodeNotFound", "Auth code param not found in URI {}", "uri", false},
    {"AuthCodeStdinRead", "Failed to read redirect URI from stdin", nullptr, false},
    {"AuthCodeListenerBind", "Failed to bind server to {} ({})", "addr", true},
    {"AuthCodeListenerTerminated", "Listener terminated without accepting a connection", nullptr, false},
    {"AuthCodeListenerRead", "Failed to read redirect URI from HTTP request", nullptr, false},
    {"AuthCodeListenerParse", "Failed to parse redirect URI from HTTP request", nullptr, false},
    {"AuthCodeListenerWrite", "Failed to write HTTP response", nullptr, false},
    {"InvalidSpotifyUri", "Invalid Spotify OAuth URI", nullptr, false},
    {"InvalidRedirectUri", "Invalid Redirect URI {} ({})", "uri", true},
    {"Recv", "Failed to receive code", nullptr, false},
    {"ExchangeCode", "Failed to exchange code for access token ({})", nullptr, true},
    {"DeviceCode", "Failed to obtain device code ({})", nullptr, true},
    {"ExchangeDeviceCode", "Failed to exchange device code for access token ({})", nullptr, true},
    {"AuthStateMismatch", "OAuth state parameter missing or not matching", nullptr, false},
};
}  // namespace

// Fills the placeholders one after the other: AuthCodeListenerBind with "[::1]:8898" and "in use"
// gives "Failed to bind server to [::1]:8898 (in use)". A subject or fault given to a variant
// without that field does not show in the text.
OAuthError::OAuthError(Variant variant, std::string subject, std::string fault)
    : variant_(variant), subject_(std::move(subject)), fault_(std::move(fault)) {
    const auto& v = variant_texts[static_cast<int>(variant_)];
    std::string text = v.text;
    if (v.subject_field) text.replace(text.find("{}"), 2, subject_);
    if (v.has_fault) text.replace(text.find("{}"), 2, fault_);
    display_ = std::move(text);
}

std::string OAuthError::debug() const {
    const auto& v = variant_texts[static_cast<int>(variant_)];
    std::string fields;
    if (v.subject_field) fields += std::string(v.subject_field) + ": " + quoted(subject_);
    if (v.has_fault) fields += (fields.empty() ? "" : ", ") + std::string("e: ") + quoted(fault_);
    return fields.empty() ? v.name : std::string(v.name) + " { " + fields + " }";
}

std::string get_authcode_from_url(const std::string& url) {
    // parse_uri wants a scheme, so a bare "/login?code=1" is AuthCodeBadUri, not a URL without a
    // code.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw OAuthError(OAuthError::Variant::AuthCodeBadUri, url, parsed.error().message());
    if (std::optional<std::string> code = query_value(*parsed, "code")) return *code;
    throw OAuthError(OAuthError::Variant::AuthCodeNotFound, url);
}

std::string authcode_from_request_line(const std::string& line, const std::string& state) {
    if (core::invalid_utf8_at(line)) throw OAuthError(OAuthError::Variant::AuthCodeListenerRead);
    std::vector<std::string> pieces;
    std::size_t at = 0;
    // The carriage return is among the blanks, so a line ending does not stick to the last piece.
    const char* blanks = " \t\n\v\f\r";
    while (at < line.size()) {
        const auto start = line.find_first_not_of(blanks, at);
        if (start == std::string::npos) break;
        auto end = line.find_first_of(blanks, start);
        if (end == std::string::npos) end = line.size();
        pieces.push_back(line.substr(start, end - start));
        at = end;
    }
    if (pieces.size() < 2) throw OAuthError(OAuthError::Variant::AuthCodeListenerParse);
    // For "GET /login?code=a&state=b HTTP/1.1" the piece is "/login?code=a&state=b". The scheme
    // and host only make it absolute for the parser; the method and version are not looked at.
    return code_with_state("http://localhost" + pieces[1], state);
}

OAuthTokenInfo build_token(const TokenResponse& response, const std::vector<std::string>& requested_scopes) {
    log()->trace("Obtained new access token: {}", response_debug(response));
    OAuthTokenInfo info;
    info.access_token = response.access_token;
    info.refresh_token = response.refresh_token.value_or("");
    // The lifetime counts from now, on a clock that changes of the system time do not move. An
    // answer without expires_in is taken to last an hour.
    info.expires_at = std::chrono::steady_clock::now() + std::chrono::seconds(response.expires_in.value_or(3600));
    info.token_type = token_type_debug(response.token_type);
    info.scopes = response.scopes.value_or(requested_scopes);
    return info;
}

}  // namespace orvex::oauth
