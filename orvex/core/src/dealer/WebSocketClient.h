// The dealer's real socket: a WebSocket over TLS ("wss") or plain TCP ("ws"), on a TCP stream
// opened by open_ap_stream, so that a configured proxy tunnels it as it tunnels the access point.
// Beast stays inside WebSocketClient.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "orvex/core/src/dealer/Dealer.h"

namespace orvex::core {

struct WebSocketClientOptions {
    // For tests only: one more certificate authority (PEM file) to trust, as the HTTP client has.
    std::optional<std::filesystem::path> extra_ca_file;
};

// Certificates are checked against the system's trust store (and the extra authority) and the
// URL's host name. The handshake carries only the standard upgrade headers, without compression
// extensions; Beast's message limit (16 MiB) stands. All operations of one connection run on one
// strand: a single reader task, started after the handshake, reads frames (pongs arrive through
// the control callback) into a queue that read() takes from; write() runs on the same strand.
std::shared_ptr<WebSocketConnector> make_websocket_connector(WebSocketClientOptions options = {});

}  // namespace orvex::core
