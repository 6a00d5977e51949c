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

std::optional<Bytes> decode_hex(std::string_view text, std::string& why) {
    if (text.size() % 2 != 0) {
        why = "Odd number of digits";
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            const std::size_t at = hi < 0 ? i : i + 1;
            why = "Invalid character '" + std::string(1, text[at]) + "' at position " + std::to_string(at);
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string upper_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

ct::ClientTokenResponse decode_response(const Bytes& body) {
    ct::ClientTokenResponse response;
    if (!response.ParseFromArray(body.data(), static_cast<int>(body.size())))
        throw Error(ProtobufError("failed to decode ClientTokenResponse"));
    return response;
}

}  // namespace

ClientTokenAnswer read_client_token_answer(const Bytes& body) {
    const ct::ClientTokenResponse response = decode_response(body);
    ClientTokenAnswer answer;
    switch (response.response_type()) {
    case 1: answer.granted = std::make_shared<const ct::GrantedTokenResponse>(response.granted_token()); return answer;
    case 2: break;
    case 0: throw Error::unimplemented("Unknown client token response type: RESPONSE_UNKNOWN");
    default: throw Error::failed_precondition("No client token response type");
    }
    const auto& challenges = response.challenges();
    if (challenges.challenges_size() == 0) throw Error::failed_precondition("No challenges found");
    const auto& first = challenges.challenges(0);
    answer.length = first.has_evaluate_hashcash_parameters() ? first.evaluate_hashcash_parameters().length() : 0;
    const std::string prefix_text =
        first.has_evaluate_hashcash_parameters() ? first.evaluate_hashcash_parameters().prefix() : std::string();
    std::string why;
    auto prefix = decode_hex(prefix_text, why);
    if (!prefix) throw Error::failed_precondition("Unable to decode hash cash challenge: " + why);
    answer.prefix = std::move(*prefix);
    answer.state = challenges.state();
    return answer;
}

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
