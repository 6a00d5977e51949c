/*
 * Logs in with the session's stored blob and keeps the resulting token until it expires.
 * acquire_token answers from the cache if it can; otherwise it builds one request and loops:
 * post_login sends it, the decoded answer is a token, an error or challenges, and
 * handle_challenges writes its solutions into that same request for the next post. The mutex is
 * not held across a co_await, so calls that overlap may each log in, and the last token stored
 * stays cached.
 */
#include "orvex/core/src/login5/Login5Manager.h"

#include <chrono>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/HashCashThread.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "login5.pb.h"

namespace asio = boost::asio;
namespace l5 = orvex::protocol::login5;

namespace orvex::core {
namespace {

// Counts requests sent, the first one included.
constexpr std::uint8_t max_attempts = 3;
constexpr std::int32_t error_timeout = 4;
constexpr std::int32_t error_too_many_attempts = 6;

}  // namespace

Login5Manager::Login5Manager(WebSession& session) : session_(session) {
    logger("orvex::component")->debug("new Login5Manager");
}

Login5Manager::~Login5Manager() { logger("orvex::component")->debug("drop Login5Manager"); }

std::optional<Token> Login5Manager::cached_auth_token() {
    std::lock_guard lock(mutex_);
    // Test and reset happen under one lock, so a token another call has just stored cannot be
    // dropped by mistake. The caller gets a copy.
    if (auth_token_ && auth_token_->is_expired(session_.clocks())) auth_token_.reset();
    return auth_token_;
}

Token Login5Manager::store_auth_token(Token token) {
    std::lock_guard lock(mutex_);
    auth_token_ = std::move(token);
    // Copied while the lock is held, so the caller gets the token it stored even if another login
    // replaces it afterwards.
    return *auth_token_;
}

asio::awaitable<Bytes> Login5Manager::post_login(const l5::LoginRequest& request) {
    // Asked for again on each post, so a retry uses the client token that is current then.
    const std::string client_token = co_await session_.spclient().obtain_client_token();
    std::string encoded;
    if (!request.SerializeToString(&encoded)) throw Error(ProtobufError("failed to encode LoginRequest"));
    check_header_value(client_token);
    HttpRequest http;
    http.method = "POST";
    http.url = session_.login_base_url() + "/v3/login";
    http.headers.add("Accept", "application/x-protobuf");
    http.headers.add("client-token", client_token);
    http.body.assign(encoded.begin(), encoded.end());
    co_return co_await session_.send_with_rate_limit_retry(std::move(http));
}

asio::awaitable<void> Login5Manager::handle_challenges(l5::LoginRequest& request, const l5::LoginResponse& response) {
    auto log = logger("orvex_core::login5");
    const auto& challenges = response.challenges();
    log->debug("Received {} challenges, solving...", challenges.challenges_size());
    const Bytes context(response.login_context().begin(), response.login_context().end());
    for (const auto& challenge : challenges.challenges()) {
        if (challenge.has_hashcash()) {
            const auto& hc = challenge.hashcash();
            const Bytes prefix(hc.prefix().begin(), hc.prefix().end());
            const HashCashSolution solved = co_await solve_hash_cash_on_thread(context, prefix, hc.length(), session_.clocks());
            // Splits the time into whole seconds and the rest, as the message has a field for
            // each: 2.5 s becomes 2 and 500000000 ns.
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(solved.duration);
            const auto nanos = (solved.duration - secs).count();
            log->debug("Solving hashcash took {}s {}ns", secs.count(), nanos);
            auto* solution = request.mutable_challenge_solutions()->add_solutions()->mutable_hashcash();
            solution->set_suffix(std::string(solved.suffix.begin(), solved.suffix.end()));
            solution->mutable_duration()->set_seconds(secs.count());
            solution->mutable_duration()->set_nanos(static_cast<std::int32_t>(nanos));
        } else if (challenge.has_code()) {
            // Ends the login at once, without using up the remaining attempts.
            throw Error(Login5Error::code_challenge());
        } else {
            log->debug("Challenge was empty, skipping...");
        }
    }
    // Hands the server's context back so that the next request continues this login; done even if
    // the challenges were all empty.
    request.set_login_context(response.login_context());
}

asio::awaitable<Token> Login5Manager::acquire_token() {
    const Bytes auth_data = session_.auth_data();
    // Comes before the cache lookup, so a session without stored credentials fails even while a
    // token is cached.
    if (auth_data.empty()) throw Error(Login5Error::no_stored_credentials());
    if (auto cached = cached_auth_token()) co_return *cached;

    l5::LoginRequest request;
    request.mutable_client_info()->set_client_id(session_.client_id());
    request.mutable_client_info()->set_device_id(session_.config().device_id);
    auto* stored = request.mutable_stored_credential();
    stored->set_username(session_.username());
    stored->set_data(std::string(auth_data.begin(), auth_data.end()));

    auto log = logger("orvex_core::login5");
    Bytes body = co_await post_login(request);
    std::uint8_t count = 0;
    for (;;) {
        ++count;
        const l5::LoginResponse response = read_login_response(body);
        switch (response.response_case()) {
        case l5::LoginResponse::kOk: {
            // Expiry is reckoned with the same session clocks that cached_auth_token later tests
            // against.
            Token token = store_auth_token(
                token_from_login(response.ok().access_token(), response.ok().access_token_expires_in(), session_.clocks()));
            log->trace("Got auth token: {}", token.debug());
            co_return token;
        }
        case l5::LoginResponse::kError: {
            const std::int32_t code = response.error();
            if (code == error_timeout || code == error_too_many_attempts) {
                co_await session_.timer().sleep_for(std::chrono::seconds(3));
                // Leaves the switch, not the loop, so the wait is followed by the attempt check
                // and another post. Other error codes throw below without a retry.
                break;
            }
            throw Error(Login5Error::faulty_request(code));
        }
        case l5::LoginResponse::kChallenges: co_await handle_challenges(request, response); break;
        // An answer with no recognised content uses up an attempt, and the request is sent again
        // as it is.
        default: break;
        }
        // `count` is the number of answers read. After a third one without a token it is 3, and
        // this throws instead of posting a fourth time.
        if (count >= max_attempts) throw Error(Login5Error::retries_failed(max_attempts));
        body = co_await post_login(request);
    }
}

}  // namespace orvex::core
