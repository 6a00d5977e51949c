// The login on a fresh encrypted access-point connection: one Login packet, one answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/connection/ApConnection.h"
#include "orvex/core/src/connection/Credentials.h"
#include "orvex/core/src/connection/LoginAnswer.h"

namespace orvex::core {

// Sends the Login packet and reads exactly one answer within `limit` (from the Login packet to the
// end of the answer; on expiry the connection is closed and the result is DeadlineExceeded).
// Returns the reusable credentials; throws Error (AuthenticationError, I/O and Protocol Buffers
// errors). The user's name and secret are never logged.
boost::asio::awaitable<Credentials> authenticate_with_ap(ApConnection& connection, Credentials credentials,
                                                         std::string device_id,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                         DeadlineFactory deadlines = {});

}  // namespace orvex::core
