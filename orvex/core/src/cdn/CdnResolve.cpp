// The CDN URLs of a file, asked of the storage-resolve service.
#include <spdlog/spdlog.h>

#include "extended_metadata.pb.h"
#include "orvex/core/src/cdn/CdnUrl.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace asio = boost::asio;

namespace orvex::core {

asio::awaitable<CdnUrl> CdnUrl::resolve_for_file(WebSession& session, FileId file) {
    const auto response = co_await session.spclient().resolve_audio_storage(file);
    // A result that is not for CDN or a URL that does not parse throws here, so the caller gets
    // either a complete list or an Error.
    CdnUrl resolved(file, MaybeExpiringUrls::try_from(response));
    auto log = logger("orvex_core::cdn_url");
    // The level is tested first because debug() builds a text over the whole URL list, which is
    // wasted when trace is off.
    if (log->should_log(spdlog::level::trace)) log->trace("Resolved CDN storage: {}", resolved.debug());
    co_return resolved;
}

}  // namespace orvex::core
