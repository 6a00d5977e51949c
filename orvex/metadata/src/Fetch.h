// The shared steps of the record fetches: one extended-metadata request for one entity, the pick
// of the single answer, and the decoding with its trace line. Included by the record sources only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <google/protobuf/message.h>

#include <string>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace orvex::metadata::detail {

// Extension kinds of the records this package fetches.
inline constexpr int track_extension = 10;
inline constexpr int episode_extension = 12;

// POSTs a batched request for `entity_uri` with one query of `extension_kind` and returns the value
// bytes of the last data element of the last entry. Throws Error.
boost::asio::awaitable<core::Bytes> request_extension(core::Session session, std::string entity_uri,
                                                      int extension_kind);

// Decodes `bytes` into `message` (Error(FailedPrecondition) on failure) and logs it at trace,
// target orvex_metadata, "Received metadata: <name> { ... }" (built only when that level is on).
void decode_received(const core::Bytes& bytes, google::protobuf::Message& message);

// Record::get: request, decode with the trace line, parse.
template <class Record>
boost::asio::awaitable<Record> get_record(core::Session session, core::SpotifyUri uri) {
    const core::Bytes bytes = co_await Record::request(session, uri);
    typename Record::Message message;
    decode_received(bytes, message);
    co_return Record::parse(message, uri);
}

// The message's multi-line debug form: its name, then its fields in text form with the
// enumeration-valued numbers by name.
std::string debug_text(const google::protobuf::Message& message);

}  // namespace orvex::metadata::detail
