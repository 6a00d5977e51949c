// The catalogue records that orvex fetches one at a time through the extended-metadata service
// (tracks and episodes), and the errors of the playable-item lookup.
//
// Each fetchable record type T offers three static operations:
//   T::request(session, uri)  the raw bytes of the record's message (asynchronous, throws Error);
//   T::parse(message, uri)    the record from its decoded message (throws Error);
//   T::get(session, uri)      request, decode, trace, parse: what callers use.
// They run on the session's run time, hold the session and the URI by value for their lifetime and
// share nothing; no record is cached.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstdint>
#include <string>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace orvex::metadata {

class MetadataError final : public core::ErrorSource {
public:
    enum class Case { Empty, NonPlayable, InvalidDuration, ExplicitContentFiltered };

    static MetadataError empty() { return MetadataError(Case::Empty, 0); }
    static MetadataError non_playable() { return MetadataError(Case::NonPlayable, 0); }
    static MetadataError invalid_duration(std::int32_t duration) { return MetadataError(Case::InvalidDuration, duration); }
    static MetadataError explicit_content_filtered() { return MetadataError(Case::ExplicitContentFiltered, 0); }

    Case error_case() const noexcept { return case_; }
    std::int32_t duration() const noexcept { return duration_; }
    // Wrapped by the playable-item lookup with kind Unavailable.
    core::ErrorKind error_kind() const noexcept { return core::ErrorKind::Unavailable; }
    std::string display() const override;
    // The case's name; InvalidDuration(-5).
    std::string debug() const override;

private:
    MetadataError(Case c, std::int32_t duration) : case_(c), duration_(duration) {}
    Case case_;
    std::int32_t duration_;
};

template <class T>
concept Metadata = requires(core::Session session, core::SpotifyUri uri, const typename T::Message& message) {
    { T::request(session, uri) } -> std::same_as<boost::asio::awaitable<core::Bytes>>;
    { T::parse(message, uri) } -> std::same_as<T>;
    { T::get(session, uri) } -> std::same_as<boost::asio::awaitable<T>>;
};

}  // namespace orvex::metadata
