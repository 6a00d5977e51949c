// The CDN addresses of one audio file with the instant after which each may no longer be used,
// built from the storage-resolve answer. Expiry is judged each time try_get_urls is called, so a
// record that was usable becomes "all URLs expired" as time passes and must be resolved again.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::protocol::extended_metadata {
class StorageResolveResponse;
}

namespace orvex::core {

class WebSession;

class CdnUrlError final : public ErrorSource {
public:
    enum class Variant { Expired, Storage, Unresolved };
    explicit CdnUrlError(Variant v) : variant_(v) {}
    Variant variant() const noexcept { return variant_; }
    ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;

private:
    Variant variant_;
};

struct MaybeExpiringUrl {
    std::string url;
    std::optional<Date> expiry;
};

class MaybeExpiringUrls {
public:
    // Throws Error: Storage for result 1 or 3; the URL parser's (FailedPrecondition) for a URL
    // that does not parse. Logs the expiry warnings under orvex_core::cdn_url.
    static MaybeExpiringUrls try_from(const protocol::extended_metadata::StorageResolveResponse& response);
    const std::vector<MaybeExpiringUrl>& entries() const noexcept { return entries_; }
    // The URLs shown by redacted_url.
    std::string debug() const;

private:
    std::vector<MaybeExpiringUrl> entries_;
};

// A CDN address fit for a log line: scheme, host and path, with a query (which carries the access
// signature) shown as "?…".
std::string redacted_url(std::string_view url);

class CdnUrl {
public:
    CdnUrl() = default;
    CdnUrl(FileId file_id, MaybeExpiringUrls urls) : file_id_(file_id), urls_(std::move(urls)) {}
    // Resolves the storage of `file` through the session's SpClient. Throws Error.
    static boost::asio::awaitable<CdnUrl> resolve_for_file(WebSession& session, FileId file);

    // The usable URLs now, in list order. Throws Error(Unresolved) for an empty list and
    // Error(Expired) when none is usable. Thread-safe (the record does not change).
    std::vector<std::string_view> try_get_urls(const Clocks& clocks = system_clocks()) const;

    const FileId& file_id() const noexcept { return file_id_; }
    const MaybeExpiringUrls& urls() const noexcept { return urls_; }
    std::string debug() const;

private:
    FileId file_id_;
    MaybeExpiringUrls urls_;
};

}  // namespace orvex::core
