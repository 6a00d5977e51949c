#include "orvex/core/src/session/SessionWeb.h"

#include "orvex/core/src/apresolve/ApResolver.h"
#include "orvex/core/src/runtime/Runtime.h"

namespace asio = boost::asio;

namespace orvex::core {

void SessionWeb::bind(const Session& session) {
    config_ = session.config();
    login_url_ = session.options().endpoints.login_url;
    client_token_url_ = session.options().endpoints.client_token_url;
    timer_ = &session.runtime().timer();
    clocks_ = session.options().clocks;
}

std::string SessionWeb::client_id() const { return session_.upgrade().client_id(); }
std::string SessionWeb::username() const { return session_.upgrade().username(); }
Bytes SessionWeb::auth_data() const { return session_.upgrade().auth_data(); }
std::string SessionWeb::country() const { return session_.upgrade().country(); }
std::string SessionWeb::connection_id() const { return session_.upgrade().connection_id(); }
std::string SessionWeb::login_base_url() const { return login_url_; }
std::string SessionWeb::client_token_base_url() const { return client_token_url_; }

asio::awaitable<std::pair<std::string, std::uint16_t>> SessionWeb::resolve_endpoint(std::string kind) {
    // The resolver is held for the whole wait; the session itself is not.
    const std::shared_ptr<ApResolver> resolver = session_.upgrade().apresolver();
    co_return co_await resolver->resolve_endpoint(std::move(kind));
}

asio::awaitable<Bytes> SessionWeb::send_with_rate_limit_retry(HttpRequest request) {
    // The session (and so its HTTP client) is held while the request runs.
    const Session session = session_.upgrade();
    co_return co_await session.http_client().send_with_rate_limit_retry(std::move(request));
}

Timer& SessionWeb::timer() { return *timer_; }
const Clocks& SessionWeb::clocks() const { return *clocks_; }
SpClient& SessionWeb::spclient() { return session_.upgrade().spclient(); }
Login5Manager& SessionWeb::login5() { return session_.upgrade().login5(); }

}  // namespace orvex::core
