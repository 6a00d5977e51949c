/*
 * Logs in over a connection that is already encrypted: one Login packet goes out, one packet comes
 * back. authenticate_with_ap holds the credentials and device id by value and runs the exchange
 * coroutine under the time limit. exchange builds and sends the message, then passes the command
 * and payload of the answer to read_login_answer, which returns the reusable credentials or
 * throws.
 */
#include "orvex/core/src/connection/Authentication.h"

#include <spdlog/spdlog.h>

#include "authentication.pb.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/Version.h"

namespace orvex::core {

namespace asio = boost::asio;
namespace auth = orvex::protocol::authentication;

namespace {

asio::awaitable<Credentials> exchange(ApConnection& connection, const Credentials& credentials,
                                      const std::string& device_id) {
    auth::ClientResponseEncrypted login;
    auto* lc = login.mutable_login_credentials();
    // With no username the field stays unset, which the peer can tell apart from an empty name.
    if (credentials.username) lc->set_username(*credentials.username);
    // The number is cast straight across, so the AuthType values must stay equal to those of the
    // Protocol Buffers enum.
    lc->set_typ(static_cast<auth::AuthenticationType>(credentials.auth_type));
    lc->set_auth_data(credentials.auth_data.data(), credentials.auth_data.size());
    auto* system = login.mutable_system_info();
    system->set_cpu_family(auth::CPU_FAMILY_X86_64);
    system->set_os(auth::OS_OSX);
    system->set_system_information_string(std::string(package_and_revision) + "-" + std::string(build_id()));
    system->set_device_id(device_id);
    login.set_version_string("orvex " + std::string(package_version));

    std::string bytes;
    if (!login.SerializeToString(&bytes)) throw Error::failed_precondition("failed to encode ClientResponseEncrypted");
    lc->clear_auth_data();  // do not keep the secret around longer than needed

    const auto log = logger("orvex_core::connection");
    log->debug("Authenticating with AP using {}", name(credentials.auth_type));
    co_await connection.send(static_cast<std::uint8_t>(PacketCommand::Login),
                             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::fill(bytes.begin(), bytes.end(), '\0');

    auto packet = co_await connection.receive();
    // An empty result means that no packet arrived, which is reported apart from a packet with an
    // unexpected command.
    if (!packet) throw Error(AuthenticationError::transport());
    co_return read_login_answer(packet->command, packet->payload);
}

}  // namespace

asio::awaitable<Credentials> authenticate_with_ap(ApConnection& connection, Credentials credentials,
                                                  std::string device_id, std::chrono::milliseconds limit,
                                                  DeadlineFactory deadlines) {
    // exchange takes its arguments by reference; they live in this coroutine's frame, which stays
    // alive until the awaited call has finished.
    co_return co_await with_limit(connection.socket(), limit, deadlines, exchange(connection, credentials, device_id));
}

}  // namespace orvex::core
