// Session options that send every endpoint of an in-process device to one HTTPS fake on the
// loopback interface (access point, dealer and spclient fall back to names that cannot resolve).
#pragma once

#include <string>

#include "orvex/core/src/session/Session.h"

namespace orvex::test {

inline core::SessionOptions loopback_session_options(int port, const std::string& ca_file) {
    core::SessionOptions o;
    const std::string origin = "localhost:" + std::to_string(port);
    o.endpoints.resolver_host = origin;
    o.endpoints.accesspoint_fallback = "ap.invalid";
    o.endpoints.dealer_fallback = "dealer.invalid";
    o.endpoints.spclient_fallback = "spclient.invalid";
    o.endpoints.login_url = "https://" + origin;
    o.endpoints.client_token_url = "https://" + origin;
    o.http.extra_ca_file = ca_file;
    return o;
}

}  // namespace orvex::test
