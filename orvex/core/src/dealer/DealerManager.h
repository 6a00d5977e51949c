// The session component that owns the dealer. Registrations made before the start are collected
// in a Builder and carried over by start(); later ones go into the running dealer. After a failed
// start or a close the manager holds neither, and registering fails with "Builder wasn't
// available". Every operation takes the component mutex, except start() while it connects.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvex/core/src/dealer/Dealer.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace orvex::core {

// The connection URL for each attempt: the resolved dealer endpoint and a current login token.
UrlProvider dealer_url_provider(WebSession& session);

class DealerManager {
public:
    // Logs "new DealerManager". `session` owns this component and outlives it; `keep`, when given,
    // yields a handle that the running dealer's URL provider holds, so that the owner lives as
    // long as the dealer runs.
    DealerManager(WebSession& session, Runtime& runtime, std::shared_ptr<WebSocketConnector> connector,
                  std::function<std::shared_ptr<const void>()> keep = {});
    ~DealerManager();

    Subscription subscribe(const std::string& uri);
    RequestStream handle_requests(const std::string& ident);
    bool handles(std::string_view uri);

    // Launches the dealer with the builder's registrations. Throws Error(DealerError).
    boost::asio::awaitable<void> start();
    boost::asio::awaitable<void> close();

private:
    WebSession& session_;
    Runtime& runtime_;
    std::shared_ptr<WebSocketConnector> connector_;
    std::function<std::shared_ptr<const void>()> keep_;
    std::mutex mutex_;
    std::optional<Builder> builder_{std::in_place};  // guarded by mutex_
    std::unique_ptr<Dealer> dealer_;                  // guarded by mutex_
};

}  // namespace orvex::core
