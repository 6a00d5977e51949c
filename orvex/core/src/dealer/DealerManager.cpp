/*
 * Moves registrations from a Builder to a running Dealer. Until start() they go into builder_;
 * start() takes it out, launches without the lock and then stores dealer_, which later calls use.
 * The mutex guards both members and is not held across an await.
 */
#include "orvex/core/src/dealer/DealerManager.h"

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/DealerErrors.h"
#include "orvex/core/src/login5/Login5Manager.h"

namespace asio = boost::asio;

namespace orvex::core {

UrlProvider dealer_url_provider(WebSession& session) {
    // Endpoint and token are fetched anew on each call, so a reconnect doesn't reuse an old token.
    // The coroutine reads the captured reference through the closure, so the provider object must
    // live until the awaited call ends.
    return [&session]() -> asio::awaitable<std::string> {
        const auto [host, port] = co_await session.resolve_endpoint("dealer");
        const Token token = co_await session.login5().acquire_token();
        co_return "wss://" + host + ":" + std::to_string(port) + "/?access_token=" + token.access_token;
    };
}

DealerManager::DealerManager(WebSession& session, Runtime& runtime, std::shared_ptr<WebSocketConnector> connector,
                             std::function<std::shared_ptr<const void>()> keep)
    : session_(session), runtime_(runtime), connector_(std::move(connector)), keep_(std::move(keep)) {
    logger("orvex::component")->debug("new DealerManager");
}

DealerManager::~DealerManager() { logger("orvex::component")->debug("drop DealerManager"); }

Subscription DealerManager::subscribe(const std::string& uri) {
    std::lock_guard lock(mutex_);
    if (dealer_) return dealer_->subscribe({uri});
    if (builder_) return builder_->subscribe({uri});
    throw Error(DealerError::builder_not_available());
}

RequestStream DealerManager::handle_requests(const std::string& ident) {
    auto [handler, stream] = DealerRequestHandler::create(runtime_);
    std::lock_guard lock(mutex_);
    if (dealer_) {
        dealer_->add_handler(ident, handler);
    } else if (builder_) {
        builder_->add_handler(ident, handler);
    } else {
        throw Error(DealerError::builder_not_available());
    }
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
}

bool DealerManager::handles(std::string_view uri) {
    std::lock_guard lock(mutex_);
    if (dealer_) return dealer_->handles(uri);
    if (builder_) return handles_in(builder_->handlers, builder_->subscribers, uri);
    return false;
}

asio::awaitable<void> DealerManager::start() {
    logger("orvex_core::dealer::manager")->debug("Launching dealer");
    const std::optional<std::string> proxy = session_.config().proxy;
    std::optional<Builder> builder;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves builder_ empty, whereas moving from an optional would leave it engaged.
        // A second start() therefore fails, and so do registrations while connecting.
        builder.swap(builder_);
    }
    if (!builder) throw Error(DealerError::builder_not_available());
    std::unique_ptr<Dealer> dealer;
    std::optional<Error> failure;
    try {
        UrlProvider provider = dealer_url_provider(session_);
        if (keep_) {
            // The wrapper holds the handle from keep_ for as long as the provider itself exists.
            provider = [held = keep_(), inner = std::move(provider)]() { return inner(); };
        }
        dealer = co_await Dealer::launch(runtime_, std::move(*builder), std::move(provider), proxy, connector_);
    } catch (const Error& e) {
        failure = e;
    }
    if (failure) throw Error(DealerError::launch_failure(*failure));
    std::lock_guard lock(mutex_);
    if (dealer_) throw Error(DealerError::could_not_set_dealer());
    dealer_ = std::move(dealer);
}

asio::awaitable<void> DealerManager::close() {
    std::unique_ptr<Dealer> dealer;
    {
        std::lock_guard lock(mutex_);
        dealer = std::move(dealer_);
    }
    // Awaited after the lock is released, so other calls aren't blocked meanwhile; they find
    // neither builder nor dealer.
    if (dealer) co_await dealer->close();
}

}  // namespace orvex::core
