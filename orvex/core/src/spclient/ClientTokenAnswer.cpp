// The client-token endpoint's answer, read apart from the exchange.
#include "clienttoken.pb.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace ct = orvex::protocol::clienttoken;

namespace orvex::core {
namespace {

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

}  // namespace orvex::core
