/*
 * Fetches metadata for any number of URIs by cutting them into batches, awaiting each in turn and
 * merging the replies into one map. It also holds the deadline side of the race that
 * `with_listing_limit` runs against a listing.
 */
#include "ondrel_spotify/src/library/Requests.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Replies.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace ondrel_spotify {

namespace em = orvex::protocol::extended_metadata;
namespace md = orvex::protocol::metadata;

// The arguments are taken by value so that the coroutine frame owns them across its awaits. The
// caller must pair `kind` with the matching `Record`, such as `album_kind` with `Album`.
template <class Record>
boost::asio::awaitable<std::map<std::string, Record>> fetch_metadata(orvex::core::Session session,
                                                                     std::vector<std::string> uris, int kind) {
    std::map<std::string, Record> records;
    for (std::size_t at = 0; at < uris.size(); at += metadata_batch) {
        // For 450 URIs the batches cover 0 to 199, 200 to 399 and 400 to 449; the minimum stops
        // the last one at the end of the list.
        const std::size_t end = std::min(uris.size(), at + metadata_batch);
        em::BatchedEntityRequest request;
        for (std::size_t i = at; i < end; ++i) {
            em::EntityRequest* entity = request.add_entity_request();
            entity->set_entity_uri(uris[i]);
            em::ExtensionQuery* query = entity->add_query();
            query->set_extension_kind(kind);
            query->set_etag("");
        }
        const em::BatchedExtensionResponse reply = co_await session.spclient().batch_extended_metadata(request);
        read_metadata_batch(reply, records);
    }
    co_return records;
}

template boost::asio::awaitable<std::map<std::string, md::Album>> fetch_metadata(orvex::core::Session, std::vector<std::string>, int);
template boost::asio::awaitable<std::map<std::string, md::Artist>> fetch_metadata(orvex::core::Session, std::vector<std::string>, int);
template boost::asio::awaitable<std::map<std::string, md::Track>> fetch_metadata(orvex::core::Session, std::vector<std::string>, int);

namespace detail {

boost::asio::awaitable<void> limit_branch(orvex::core::Timer& timer, orvex::core::Timer::clock::time_point deadline) {
    co_await timer.sleep_until(deadline);
    // Posting moves this branch to the back of the executor's queue, which helps only while
    // handlers run in posting order, as on a strand.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace detail

}  // namespace ondrel_spotify
