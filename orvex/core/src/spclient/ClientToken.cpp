// The client-token exchange: a client-data request, answered by a grant or by hash-cash
// challenges, which are solved and answered; at most three failed rounds.
#include <boost/asio/use_awaitable.hpp>

#include <cctype>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/config/Version.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/spclient/HashCashThread.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "clienttoken.pb.h"

namespace asio = boost::asio;
namespace ct = orvex::protocol::clienttoken;

namespace orvex::core {
namespace {

constexpr unsigned max_rounds = 3;

std::string upper_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

asio::awaitable<Bytes> SpClient::post_clienttoken(const ct::ClientTokenRequest& request) {
    std::string encoded;
    if (!request.SerializeToString(&encoded)) throw Error(ProtobufError("failed to encode ClientTokenRequest"));
    HttpRequest http;
    http.method = "POST";
    http.url = session_.client_token_base_url() + "/v1/clienttoken";
    http.headers.add("Accept", "application/x-protobuf");
    http.body.assign(encoded.begin(), encoded.end());
    co_return co_await session_.send_with_rate_limit_retry(std::move(http));
}

asio::awaitable<std::string> SpClient::obtain_client_token() {
    if (auto cached = cached_client_token()) co_return cached->access_token;
    auto log = logger("orvex_core::spclient");
    log->debug("Client token unavailable or expired, requesting new token.");

    ct::ClientTokenRequest data_request;
    data_request.set_request_type(1);
    auto* client_data = data_request.mutable_client_data();
    client_data->set_client_version(std::string(spotify_semantic_version()));
    client_data->set_client_id(session_.client_id());
    auto* sdk = client_data->mutable_connectivity_sdk_data();
    sdk->set_device_id(session_.config().device_id);
    auto* mac = sdk->mutable_platform_specific_data()->mutable_desktop_macos();
    mac->set_system_version(os_version());
    mac->set_hw_model("iMac21,1");
    mac->set_compiled_cpu_type("x86_64");

    Bytes body = co_await post_clienttoken(data_request);
    unsigned rounds = 0;
    for (;;) {
        ++rounds;
        const ClientTokenAnswer read = read_client_token_answer(body);
        if (read.granted) {
            log->debug("Received a granted token");
            const auto& granted = *read.granted;
            store_client_token(granted.token(), granted);
            if (log->should_log(spdlog::level::trace)) {
                std::string domains;
                for (const auto& d : granted.domains()) {
                    if (!domains.empty()) domains += ", ";
                    domains += "TokenDomain { domain: " + debug_quote(d.domain()) + " }";
                }
                log->trace("Got client token: GrantedTokenResponse {{ expires_after_seconds: {}, "
                           "refresh_after_seconds: {}, domains: [{}] }}",
                           granted.expires_after_seconds(), granted.refresh_after_seconds(), domains);
            }
            co_return granted.token();
        }
        log->debug("Received a hash cash challenge, solving...");

        std::optional<HashCashSolution> solution;
        try {
            solution = co_await solve_hash_cash_on_thread({}, read.prefix, read.length, session_.clocks());
        } catch (const Error& e) {
            log->trace("Unable to solve hash cash challenge {}/{}: {}", rounds, max_rounds, e.display());
        }
        if (solution) {
            ct::ClientTokenRequest answer;
            answer.set_request_type(2);
            auto* answers = answer.mutable_challenge_answers();
            answers->set_state(read.state);
            auto* one = answers->add_answers();
            one->set_challenge_type(3);
            one->mutable_hash_cash()->set_suffix(upper_hex(solution->suffix));
            log->trace("Answering hash cash challenge");
            try {
                body = co_await post_clienttoken(answer);
                continue;
            } catch (const Error& e) {
                log->trace("Answer not accepted {}/{}: {}", rounds, max_rounds, e.display());
            }
        }
        if (rounds >= max_rounds)
            throw Error::failed_precondition("Unable to solve any of " + std::to_string(max_rounds) +
                                             " hash cash challenges");
        body = co_await post_clienttoken(data_request);
    }
}

}  // namespace orvex::core
