// What the plugin's library requests share: the metadata batch fetch and the time limit of the
// browse and search listings.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/runtime/Timer.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::protocol::metadata {
class Album;
class Artist;
class Track;
}  // namespace orvex::protocol::metadata

namespace ondrel_spotify {

// Extended-metadata kinds the plugin asks for.
inline constexpr int artist_kind = 8;
inline constexpr int album_kind = 9;
inline constexpr int track_kind = 10;
// Entities per extended-metadata request.
inline constexpr std::size_t metadata_batch = 200;

// The records of `uris` (kind `kind`), asked in batches of 200 one after another, by the URI that
// the reply names. Entries without data or whose bytes do not parse are left out; a failed batch
// throws its Error and nothing is returned. No URIs: no request.
template <class Record>
boost::asio::awaitable<std::map<std::string, Record>> fetch_metadata(orvex::core::Session session,
                                                                     std::vector<std::string> uris, int kind);

extern template boost::asio::awaitable<std::map<std::string, orvex::protocol::metadata::Album>> fetch_metadata(
    orvex::core::Session, std::vector<std::string>, int);
extern template boost::asio::awaitable<std::map<std::string, orvex::protocol::metadata::Artist>> fetch_metadata(
    orvex::core::Session, std::vector<std::string>, int);
extern template boost::asio::awaitable<std::map<std::string, orvex::protocol::metadata::Track>> fetch_metadata(
    orvex::core::Session, std::vector<std::string>, int);

inline constexpr std::chrono::seconds listing_limit{60};

// The error of a listing that passed its time limit.
inline orvex::core::Error listing_too_slow() {
    return orvex::core::Error::deadline_exceeded("Spotify took too long to answer");
}

namespace detail {
// The listing's value or its failure, as a value: the race below ends at the first branch that
// completes without an exception, so a failure must not count as "not finished yet".
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};
template <class T>
boost::asio::awaitable<Outcome<T>> captured(boost::asio::awaitable<T> listing) {
    Outcome<T> out;
    try {
        T value = co_await std::move(listing);
        out.value.emplace(std::move(value));
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}
// Sleeps until `deadline`, then lets work already queued on the strand run first, so that a
// listing whose answer arrived with the deadline finishes before the limit is declared.
boost::asio::awaitable<void> limit_branch(orvex::core::Timer& timer, orvex::core::Timer::clock::time_point deadline);
}  // namespace detail

// Runs `listing` against a deadline 60 s from now on `timer`: the listing's own result or failure
// when it finishes first (also at the deadline), else it is cancelled and
// Error(DeadlineExceeded, "Spotify took too long to answer") is thrown.
template <class T>
boost::asio::awaitable<T> with_listing_limit(orvex::core::Timer& timer, boost::asio::awaitable<T> listing) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto deadline = timer.now() + listing_limit;
    auto result = co_await (detail::captured(std::move(listing)) || detail::limit_branch(timer, deadline));
    if (result.index() == 1) throw listing_too_slow();
    auto& outcome = std::get<0>(result);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

}  // namespace ondrel_spotify
