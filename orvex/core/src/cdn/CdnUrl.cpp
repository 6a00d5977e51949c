/*
 * Turns a storage-resolve answer into a list of URLs with expiry instants and hands out those
 * still usable. try_from parses each URL and, when the answer carries a file id, has expiry_of
 * find the timestamp in the query, read it as seconds and move it five minutes earlier. A URL
 * without a readable timestamp is kept with no expiry and counts as usable at any time.
 * try_get_urls compares the stored instants with the clock on each call and changes nothing, so a
 * list can only run out and never renews itself.
 */
#include "orvex/core/src/cdn/CdnUrl.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>
#include <limits>

#include "orvex/core/src/config/Log.h"
#include "extended_metadata.pb.h"

namespace urls = boost::urls;

namespace orvex::core {
namespace {

// A URL that does not parse.
class UrlParseError final : public ErrorSource {
public:
    explicit UrlParseError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "UrlParseError(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

// Without the stop character find gives npos and substr returns the whole text; "1700000000-abc"
// cut at '-' gives "1700000000".
std::string_view up_to(std::string_view text, char stop) { return text.substr(0, text.find(stop)); }

// The expiry text of a URL by the first rule that applies, or nothing.
std::optional<std::string> expiry_text(const urls::url_view& url) {
    urls::encoding_opts opts;
    // A '+' in the query is decoded to a space, so a value written "+5" arrives as " 5", which
    // parse_i64 refuses.
    opts.space_as_plus = true;
    const auto params = url.params(opts);
    // The first of several equal keys wins. A key without '=' gives an empty text rather than
    // nothing, so its rule still applies and the number then fails to parse.
    auto first = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& p : params) {
            if (p.key == name) return p.has_value ? p.value : std::string();
        }
        return std::nullopt;
    };
    if (auto verify = first("verify")) return std::string(up_to(*verify, '-'));
    // A token without "exp=" ends the search with nothing; the Expires rule is not tried after it.
    // "exp=1700000000~acl=x" gives "1700000000", as the 4 skips "exp=".
    if (auto token = first("__token__")) {
        const auto at = token->find("exp=");
        if (at == std::string::npos) return std::nullopt;
        return std::string(up_to(std::string_view(*token).substr(at + 4), '~'));
    }
    if (auto expires = first("Expires")) return std::string(up_to(*expires, '~'));
    // The last rule takes the query as it stands, still percent-encoded: "1700000000_abc" gives
    // "1700000000".
    if (url.has_query()) return std::string(up_to(url.encoded_query(), '_'));
    return std::nullopt;
}

// A signed 64-bit decimal with an optional sign and digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read as unsigned magnitude so that the most negative value fits.
    std::uint64_t magnitude = 0;
    // The loop above has already refused anything but digits, so what can still fail here is a
    // magnitude beyond 64 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        // The magnitude of the most negative value is max + 1, which has no positive int64 form to
        // negate, so that value is returned directly; "-5" takes the other branch.
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<Date> expiry_of(const std::string& text_url, const urls::url_view& url) {
    auto log = logger("orvex_core::cdn_url");
    const auto text = expiry_text(url);
    if (!text) {
        log->warn("Unknown CDN URL format: {}", text_url);
        return std::nullopt;
    }
    const auto seconds = parse_i64(*text);
    if (!seconds) {
        log->warn("Cannot parse CDN URL expiry timestamp '{}' from '{}'", *text, text_url);
        return std::nullopt;
    }
    std::int64_t ms = 0;
    // Seconds beyond about 9.2e15 do not fit in milliseconds. They leave the URL without an
    // expiry, as does an instant that Date refuses, and neither case logs a warning.
    if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &ms)) return std::nullopt;
    Date at;
    try {
        at = Date::from_timestamp_ms(ms);
    } catch (const Error&) {
        return std::nullopt;
    }
    // Five minutes earlier, saturating at the earliest instant a Date holds.
    constexpr std::int64_t five_minutes_ms = 5 * 60 * 1000;
    try {
        // The margin stops a URL from being handed out shortly before it lapses: 1700000000 s
        // becomes 1700000000000 ms and is stored as 1699999700000 ms.
        return Date::from_timestamp_ms(at.timestamp_ms() - five_minutes_ms);
    } catch (const Error&) {
        return Date::from_fields(-9999, 1, 1, 0, 0, 0, 0, 0);
    }
}

}  // namespace

ErrorKind CdnUrlError::error_kind() const noexcept {
    // Callers that look only at the kind can tell an expired list from the other two variants,
    // which share Unavailable.
    return variant_ == Variant::Expired ? ErrorKind::DeadlineExceeded : ErrorKind::Unavailable;
}

std::string CdnUrlError::display() const {
    switch (variant_) {
    case Variant::Expired: return "all URLs expired";
    case Variant::Storage: return "resolved storage is not for CDN";
    case Variant::Unresolved: return "no URLs resolved";
    }
    return {};
}

std::string CdnUrlError::debug() const {
    switch (variant_) {
    case Variant::Expired: return "Expired";
    case Variant::Storage: return "Storage";
    case Variant::Unresolved: return "Unresolved";
    }
    return {};
}

MaybeExpiringUrls MaybeExpiringUrls::try_from(const protocol::extended_metadata::StorageResolveResponse& response) {
    if (response.result() == 1 || response.result() == 3) throw Error(CdnUrlError(CdnUrlError::Variant::Storage));
    // The file id decides for the whole list: when it is empty, no URL gets an expiry and none is
    // searched for one.
    const bool expiring = !response.fileid().empty();
    MaybeExpiringUrls out;
    for (const std::string& text : response.cdnurl()) {
        // The parsed view points into text, which the response keeps alive through this loop; the
        // entry stores its own copy. parse_uri needs a scheme, so a relative address fails, and
        // one failing URL rejects the whole answer.
        auto parsed = urls::parse_uri(text);
        if (!parsed) throw Error(UrlParseError(parsed.error().message()));
        MaybeExpiringUrl entry{text, std::nullopt};
        if (expiring) entry.expiry = expiry_of(text, *parsed);
        out.entries_.push_back(std::move(entry));
    }
    return out;
}

std::string MaybeExpiringUrls::debug() const {
    std::string out = "MaybeExpiringUrls([";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += ", ";
        out += "(" + debug_quote(redacted_url(entries_[i].url)) + ", " +
               (entries_[i].expiry ? "Some(" + entries_[i].expiry->to_string() + ")" : std::string("None")) + ")";
    }
    return out + "])";
}

std::string redacted_url(std::string_view url) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url.substr(0, url.find('#')));
    return std::string(url.substr(0, query)) + "?\u2026";
}

std::vector<std::string_view> CdnUrl::try_get_urls(const Clocks& clocks) const {
    const auto& entries = urls_.entries();
    if (entries.empty()) throw Error(CdnUrlError(CdnUrlError::Variant::Unresolved));
    const Date now = Date::now_utc(clocks);
    // The views point into the strings held by urls_, so they are valid only while this CdnUrl
    // exists and is not assigned to or moved from.
    std::vector<std::string_view> usable;
    for (const auto& entry : entries) {
        // A URL whose expiry equals now is already left out.
        if (!entry.expiry || *entry.expiry > now) usable.emplace_back(entry.url);
    }
    if (usable.empty()) throw Error(CdnUrlError(CdnUrlError::Variant::Expired));
    return usable;
}

std::string CdnUrl::debug() const {
    return "CdnUrl { file_id: " + file_id_.debug() + ", urls: " + urls_.debug() + " }";
}

}  // namespace orvex::core
