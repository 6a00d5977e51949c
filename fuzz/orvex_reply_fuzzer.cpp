// What the access point and the web services answer the session, under libFuzzer. The first byte
// picks the reader (its value modulo 10), the rest is the answer:
//   0 the access point's key-exchange reply (4-byte size, then an APResponseMessage)
//   1 the access point's answer to the login (command byte, then APWelcome, APLoginFailed or other)
//   2 the access-point resolver's JSON
//   3 the client-token endpoint's answer
//   4 the login endpoint's answer (LoginResponse)
//   5 the credentials file's JSON
//   6 a Retry-After header value
//   7 a storage-resolve answer
//   8 the OAuth token endpoint's JSON
//   9 the request line of the browser's redirect to the loopback listener
// Each reader either gives its record or fails with its own error; what it gives must hold
// together (entries split at a colon, credentials that read back the same, no negative waits).
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extended_metadata.pb.h"
#include "login5.pb.h"
#include "orvex/core/src/apresolve/ApResolveData.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/cdn/CdnUrl.h"
#include "orvex/core/src/connection/HandshakeReply.h"
#include "orvex/core/src/connection/LoginAnswer.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/RetryAfter.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/oauth/src/OAuth.h"

using namespace orvex::core;

namespace {

// A fixed moment, so that a run from the same corpus reads the same.
class FixedClocks final : public Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::time_point{}; }
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)};
    }
};

void key_exchange_reply(std::span<const std::uint8_t> packet) {
    if (packet.size() < 4) return;
    const std::uint64_t size = std::uint64_t{packet[0]} << 24 | std::uint64_t{packet[1]} << 16 |
                               std::uint64_t{packet[2]} << 8 | packet[3];
    try {
        const std::size_t body = packet_body_size(size);
        if (body + 4 != size) std::abort();
        // The access point's key here is not the one that signed anything: every reply that reads
        // fails its check, after the message and the signature have been read.
        static const std::vector<std::uint8_t> key(256, 0xa5);
        (void)read_ap_response(packet.subspan(4, std::min(body, packet.size() - 4)), key);
        std::abort();
    } catch (const Error&) {
    }
}

void login_answer(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    const std::vector<std::uint8_t> payload(packet.begin() + 1, packet.end());
    try {
        const Credentials reusable = read_login_answer(packet[0], payload);
        if (reusable.auth_data.size() > payload.size()) std::abort();
        if (reusable.debug().empty()) std::abort();
    } catch (const Error&) {
    }
}

void resolver_answer(std::string_view text) {
    try {
        const ApResolveData data = ApResolveData::from_json(text);
        for (const auto* list : {&data.accesspoint, &data.dealer, &data.spclient}) {
            for (const auto& entry : *list) {
                const auto parsed = parse_ap_entry(entry);
                if (parsed && (parsed->first.size() >= entry.size() || entry[parsed->first.size()] != ':')) std::abort();
            }
        }
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::FailedPrecondition) std::abort();
    }
}

void client_token_answer(const Bytes& body) {
    try {
        const ClientTokenAnswer answer = read_client_token_answer(body);
        if (!answer.granted && answer.prefix.size() > body.size()) std::abort();
    } catch (const Error&) {
    }
}

void login_reply(const Bytes& body) {
    try {
        const auto response = read_login_response(body);
        static const FixedClocks clocks;
        if (response.has_ok()) {
            const Token token =
                Login5Manager::token_from_login(response.ok().access_token(), response.ok().access_token_expires_in(), clocks);
            if (token.expires_in.count() < 0) std::abort();
        }
        for (const auto& challenge : response.challenges().challenges()) {
            if (challenge.has_hashcash()) (void)challenge.hashcash().prefix().size();
        }
    } catch (const Error&) {
    }
}

void credentials_file(std::string_view text) {
    try {
        const Credentials read = credentials_from_json(text);
        if (credentials_from_json(credentials_to_json(read)) != read) std::abort();
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::FailedPrecondition) std::abort();
    }
}

void retry_after(std::string_view text) {
    HttpHeaders headers;
    headers.add("Retry-After", std::string(text));
    static const FixedClocks clocks;
    if (const auto wait = get_retry_after(headers, clocks); wait && wait->count() < 0) std::abort();
}

void storage_resolve(std::span<const std::uint8_t> bytes) {
    orvex::protocol::extended_metadata::StorageResolveResponse response;
    if (!response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return;
    try {
        const CdnUrl cdn(FileId{}, MaybeExpiringUrls::try_from(response));
        (void)cdn.debug();
        static const FixedClocks clocks;
        for (const auto url : cdn.try_get_urls(clocks)) {
            if (url.empty()) std::abort();
        }
    } catch (const Error&) {
    }
}

void token_answer(const std::string& body) {
    try {
        const auto response = orvex::oauth::parse_token_response(body);
        (void)orvex::oauth::build_token(response, {"streaming"});
    } catch (const std::exception&) {
    }
}

void redirect_line(const std::string& line) {
    try {
        const std::string code = orvex::oauth::authcode_from_request_line(line, "state-5f2a");
        if (code.size() > line.size()) std::abort();
    } catch (const orvex::oauth::OAuthError&) {
    }
}

}  // namespace

// Messages with text fields that are not UTF-8 are expected here; Protocol Buffers' complaint about
// each would drown the run's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string text(rest.begin(), rest.end());
    const Bytes bytes(rest.begin(), rest.end());
    switch (data[0] % 10) {
    case 0: key_exchange_reply(rest); break;
    case 1: login_answer(rest); break;
    case 2: resolver_answer(text); break;
    case 3: client_token_answer(bytes); break;
    case 4: login_reply(bytes); break;
    case 5: credentials_file(text); break;
    case 6: retry_after(text); break;
    case 7: storage_resolve(rest); break;
    case 8: token_answer(text); break;
    case 9: redirect_line(text); break;
    }
    return 0;
}
