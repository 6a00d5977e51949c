/*
 * Implements the session handle, its weak counterpart and its error type over one shared
 * SessionInternal. Components are built on first use through once-flags and reach the session
 * through weak handles or a shared web adapter. Account data and the invalid flag sit behind the
 * data lock, while the send queue's sender has a mutex of its own. Outgoing packets go through
 * that sender. Shutdown sets the flag, stops the mercury and channel managers and then runs the
 * registered watchers, with no data lock held during those calls.
 */
#include "orvex/core/src/session/Session.h"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "orvex/core/src/apresolve/ApResolver.h"
#include "orvex/core/src/channel/ChannelManager.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/DealerManager.h"
#include "orvex/core/src/dealer/WebSocketClient.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/mercury/MercuryManager.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/SessionInternal.h"
#include "orvex/core/src/session/SessionWeb.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace orvex::core {
namespace {

const std::shared_ptr<spdlog::logger>& session_log() {
    // A function-local static is initialised once even under concurrent first calls, and the
    // returned reference stays valid until the process tears down its statics.
    static const auto logger = core::logger("orvex_core::session");
    return logger;
}

std::string new_session_id() {
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) fatal("secure random source failed");
    // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xAB becomes 0x4B, and a
    // byte 8 of 0xFF becomes 0xBF. The result is 32 lower-case hex digits without dashes.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The weak handle is only made for the component's first use: the receive loop asks for the
// mercury and channel managers once a packet.
template <class T, class MakeWeak>
std::shared_ptr<T> component(OnceSlot<T>& slot, const MakeWeak& weak) {
    // Concurrent first callers wait here until the value is stored, so the read below needs no
    // lock. If construction throws, the flag stays unset and the next call tries again.
    std::call_once(slot.once, [&] { slot.value = std::make_shared<T>(weak()); });
    return slot.value;
}

}  // namespace

ApEndpoints ApEndpoints::from_build() {
    // The values are matched to the ApEndpoints fields by position, so reordering that struct
    // means reordering this list; "https" lands in resolver_scheme.
    return {ORVEX_RESOLVER_HOST, ORVEX_ACCESSPOINT_FALLBACK, ORVEX_DEALER_FALLBACK, ORVEX_SPCLIENT_FALLBACK, "https",
            ORVEX_LOGIN_URL,     ORVEX_CLIENT_TOKEN_URL};
}

// ---- SessionError ------------------------------------------------------------------------

ErrorKind SessionError::error_kind() const noexcept {
    // The kind depends on the case alone; the kind of a wrapped inner error is not consulted.
    switch (case_) {
    case Case::AuthenticationError: return ErrorKind::Unauthenticated;
    case Case::IoError:
    case Case::NotConnected: return ErrorKind::Unavailable;
    case Case::Packet: return ErrorKind::Unimplemented;
    }
    return ErrorKind::Unknown;
}

std::string SessionError::display() const {
    switch (case_) {
    case Case::AuthenticationError: return inner_ ? inner_->display() : std::string();
    case Case::IoError: return "Cannot create session: " + (inner_ ? inner_->display() : std::string());
    case Case::NotConnected: return "Session is not connected";
    // The command byte is promoted to int, so it prints as a decimal number: 0xb2 gives "packet
    // 178 unknown".
    case Case::Packet: return "packet " + std::to_string(command_) + " unknown";
    }
    return {};
}

std::string SessionError::debug() const {
    switch (case_) {
    // Unlike display, which shows an authentication failure as the bare inner text, this names the
    // case around it.
    case Case::AuthenticationError: return "AuthenticationError(" + (inner_ ? inner_->debug() : std::string()) + ")";
    case Case::IoError: return "IoError(" + (inner_ ? inner_->debug() : std::string()) + ")";
    case Case::NotConnected: return "NotConnected";
    case Case::Packet: return "Packet(" + std::to_string(command_) + ")";
    }
    return {};
}

// ---- SessionWeak -------------------------------------------------------------------------

SessionWeak::SessionWeak(std::weak_ptr<SessionInternal> inner, std::shared_ptr<std::atomic<long>> count)
    : inner_(std::move(inner)), count_(std::move(count)) {
    // The counter is shared by all weak handles of one session. A default-constructed handle has
    // none and is not counted.
    if (count_) count_->fetch_add(1);
}
// The declared copy operations and destructor suppress implicit moves, so moving a handle copies
// it. Every handle with a counter thus adds one and later takes one away.
SessionWeak::SessionWeak(const SessionWeak& other) : inner_(other.inner_), count_(other.count_) {
    if (count_) count_->fetch_add(1);
}
SessionWeak& SessionWeak::operator=(const SessionWeak& other) {
    if (this == &other) return *this;
    // The old counter must be released before count_ is replaced, as the two handles may belong to
    // different sessions.
    if (count_) count_->fetch_sub(1);
    inner_ = other.inner_;
    count_ = other.count_;
    if (count_) count_->fetch_add(1);
    return *this;
}
SessionWeak::~SessionWeak() {
    if (count_) count_->fetch_sub(1);
}
std::optional<Session> SessionWeak::try_upgrade() const {
    // lock() checks and takes ownership in one atomic step, so the session cannot vanish between
    // the test and the use.
    if (auto inner = inner_.lock()) return Session(std::move(inner));
    return std::nullopt;
}
Session SessionWeak::upgrade() const {
    auto session = try_upgrade();
    if (!session) fatal("session was dropped, so the component should have been dropped too");
    // The dereference relies on fatal not returning.
    return std::move(*session);
}

// ---- SessionInternal ---------------------------------------------------------------------

SessionInternal::SessionInternal(SessionConfig c, std::shared_ptr<Cache> k, SessionOptions o, Runtime& r)
    : runtime(r), cache(std::move(k)), options(std::move(o)), config(std::move(c)) {
    // Works on a copy, so the stored options keep the timer field as the caller passed it, while
    // the client falls back to the run time's shared timer.
    HttpClientOptions http_options = options.http;
    if (!http_options.timer) http_options.timer = runtime.shared_timer();
    http = std::make_unique<HttpClient>(config.proxy, std::move(http_options));
    // No lock is needed during construction, as no other thread can reach the object yet. The
    // client id is copied because its getter reads the locked data, not the configuration.
    data.session_id = new_session_id();
    data.client_id = config.client_id;
}

SessionInternal::~SessionInternal() { session_log()->debug("drop Session[{}]", data.session_id); }

// ---- Session -----------------------------------------------------------------------------

Session Session::create(SessionConfig config, std::shared_ptr<Cache> cache, SessionOptions options) {
    // The run time found on the calling thread is bound to the session by reference, so it has to
    // outlive the session.
    Runtime* runtime = Runtime::current();
    if (runtime == nullptr) fatal("a Session must be created on the run time");
    session_log()->debug("new Session");
    return Session(std::make_shared<SessionInternal>(std::move(config), std::move(cache), std::move(options), *runtime));
}

// The counter is passed as a shared pointer, so a weak handle destroyed after the session can
// still decrement it.
SessionWeak Session::weak() const { return SessionWeak(inner_, inner_->weak_count); }

// These three get a weak handle because the session owns them; a strong one would form a cycle and
// neither side would be freed.
std::shared_ptr<ApResolver> Session::apresolver() const { return component(inner_->apresolver, [this] { return weak(); }); }
std::shared_ptr<MercuryManager> Session::mercury() const { return component(inner_->mercury, [this] { return weak(); }); }
std::shared_ptr<ChannelManager> Session::channel() const { return component(inner_->channel, [this] { return weak(); }); }

namespace {
SessionWeb& web_adapter(SessionInternal& inner, const Session& session) {
    // This runs inside the once-call of another component, so it needs its own flag; re-entering
    // the same flag would deadlock. The adapter is bound before it is stored, so no caller gets an
    // unbound one.
    std::call_once(inner.web.once, [&] {
        auto web = std::make_shared<SessionWeb>(session.weak());
        web->bind(session);
        inner.web.value = std::move(web);
    });
    return *inner.web.value;
}
}  // namespace

SpClient& Session::spclient() const {
    // Creating the client also creates the adapter if needed. The same adapter serves the login
    // and dealer components, whichever is asked for first.
    std::call_once(inner_->spclient.once,
                   [&] { inner_->spclient.value = std::make_shared<SpClient>(web_adapter(*inner_, *this)); });
    return *inner_->spclient.value;
}

Login5Manager& Session::login5() const {
    std::call_once(inner_->login5.once,
                   [&] { inner_->login5.value = std::make_shared<Login5Manager>(web_adapter(*inner_, *this)); });
    return *inner_->login5.value;
}

DealerManager& Session::dealer() const {
    std::call_once(inner_->dealer.once, [&] {
        // The running dealer's URL provider keeps the session alive until the dealer is closed.
        auto keep = [handle = weak()]() -> std::shared_ptr<const void> {
            // The closure stores only a weak handle, so holding it does not keep the session
            // alive; the pointer it returns does. It yields null once the last strong handle is
            // gone.
            auto session = handle.try_upgrade();
            return session ? std::make_shared<const Session>(std::move(*session)) : nullptr;
        };
        inner_->dealer.value = std::make_shared<DealerManager>(
            web_adapter(*inner_, *this), runtime(), make_websocket_connector({options().http.extra_ca_file}), std::move(keep));
    });
    return *inner_->dealer.value;
}
// This and the next four accessors return references without taking the data lock. The references
// into the session hold only while some strong handle exists.
const std::shared_ptr<Cache>& Session::cache() const { return inner_->cache; }
HttpClient& Session::http_client() const { return *inner_->http; }
const SessionConfig& Session::config() const { return inner_->config; }
const SessionOptions& Session::options() const { return inner_->options; }
Runtime& Session::runtime() const { return inner_->runtime; }

// The return value is copied before the lock is released, so the caller owns a snapshot. Two
// getter calls take the lock separately and may see different states.
#define ORVEX_GET(field)                             \
    std::shared_lock lock(inner_->data_mutex);       \
    return inner_->data.field;
// The setters take their argument by value, so this moves from the setter's own copy under the
// exclusive lock.
#define ORVEX_SET(field, value)                      \
    std::unique_lock lock(inner_->data_mutex);       \
    inner_->data.field = std::move(value);

std::string Session::session_id() const { ORVEX_GET(session_id) }
void Session::set_session_id(std::string id) const { ORVEX_SET(session_id, id) }
std::string Session::client_id() const { ORVEX_GET(client_id) }
std::string Session::client_name() const { ORVEX_GET(client_name) }
std::string Session::client_brand_name() const { ORVEX_GET(client_brand_name) }
std::string Session::client_model_name() const { ORVEX_GET(client_model_name) }
std::string Session::connection_id() const { ORVEX_GET(connection_id) }
void Session::set_connection_id(std::string id) const { ORVEX_SET(connection_id, id) }
std::vector<std::uint8_t> Session::auth_data() const { ORVEX_GET(auth_data) }
void Session::set_auth_data(std::vector<std::uint8_t> data) const { ORVEX_SET(auth_data, data) }
std::string Session::username() const { ORVEX_GET(account.username) }
void Session::set_username(std::string name) const { ORVEX_SET(account.username, name) }
std::string Session::country() const { ORVEX_GET(account.country) }
void Session::set_country(std::string country) const { ORVEX_SET(account.country, country) }
std::int64_t Session::time_delta() const { ORVEX_GET(time_delta) }
void Session::set_time_delta(std::int64_t delta) const { ORVEX_SET(time_delta, delta) }
// Copies country, user name and attributes under one lock, so they belong together, which three
// separate getter calls would not ensure.
AccountData Session::user_data() const { ORVEX_GET(account) }
bool Session::is_invalid() const { ORVEX_GET(invalid) }
#undef ORVEX_GET
#undef ORVEX_SET

std::optional<std::string> Session::get_user_attribute(const std::string& key) const {
    std::shared_lock lock(inner_->data_mutex);
    auto found = inner_->data.account.attributes.find(key);
    // An absent key gives nothing, which a caller can tell from a key stored with an empty value.
    if (found == inner_->data.account.attributes.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Session::set_user_attribute(std::string key, std::string value) const {
    // The check runs on copies, before the lock is taken and before key and value are moved away.
    check_catalogue({{key, value}});
    std::unique_lock lock(inner_->data_mutex);
    auto& attributes = inner_->data.account.attributes;
    std::optional<std::string> old;
    // The old value is moved out before the slot is overwritten. With "0" stored under "autoplay",
    // setting "1" returns "0"; a new key returns nothing.
    if (auto found = attributes.find(key); found != attributes.end()) old = std::move(found->second);
    attributes[std::move(key)] = std::move(value);
    return old;
}

void Session::set_user_attributes(const AccountAttributes& attributes) const {
    check_catalogue(attributes);
    std::unique_lock lock(inner_->data_mutex);
    // Merges: keys not named in the argument keep their values. One exclusive lock covers the
    // whole batch, so readers never see half of it.
    for (const auto& [key, value] : attributes) inner_->data.account.attributes[key] = value;
}

void Session::replace_user_attributes(AccountAttributes attributes) const {
    std::unique_lock lock(inner_->data_mutex);
    // Unlike the merge above, this drops keys that are absent from the new map.
    inner_->data.account.attributes = std::move(attributes);
}

// An absent attribute compares unequal to "1", so the filter counts as off until the attribute is
// set.
bool Session::filter_explicit_content() const { return get_user_attribute("filter-explicit-content") == "1"; }

bool Session::autoplay() const {
    // A configured value wins even when it is false; the account's attribute counts only when the
    // configuration leaves the choice open.
    if (inner_->config.autoplay) return *inner_->config.autoplay;
    return get_user_attribute("autoplay") == "1";
}

void Session::send_packet(std::uint8_t command, std::vector<std::uint8_t> payload) const {
    std::shared_ptr<QueueSender> sender;
    {
        std::lock_guard lock(inner_->sender_mutex);
        // The copy keeps the sender alive if another thread replaces or resets it meanwhile, and
        // lets the push run without holding sender_mutex.
        sender = inner_->sender;
    }
    if (!sender) throw Error(SessionError::not_connected());
    if (!sender->send(Packet{command, std::move(payload)})) throw Error::internal("channel closed");
}

void Session::when_invalid(std::function<void()> watcher) const {
    {
        std::unique_lock lock(inner_->data_mutex);
        // The flag is tested and the watcher stored under the same lock that shutdown uses to set
        // the flag and take the list. A watcher is therefore either in the list taken or called
        // below, never lost or called twice.
        if (!inner_->data.invalid) {
            inner_->data.invalid_watchers.push_back(std::move(watcher));
            return;
        }
    }
    // Called after the lock is released, since a watcher that uses a getter would otherwise lock
    // the same mutex again.
    watcher();
}

void Session::shutdown() const {
    session_log()->debug("Shutdown: Invalidating session");
    std::vector<std::function<void()>> watchers;
    {
        std::unique_lock lock(inner_->data_mutex);
        inner_->data.invalid = true;
        // Taking the list leaves it empty, so a second shutdown does not run the same watchers
        // again, though it still calls both managers.
        watchers = std::exchange(inner_->data.invalid_watchers, {});
    }
    mercury()->shutdown();
    channel()->shutdown();
    // The watchers run after both managers have been told to stop, on this thread and in the order
    // they were registered.
    for (auto& watcher : watchers) watcher();
}

// Counts every copy of the handle, including short-lived ones, so with other threads running the
// number is only a momentary reading.
long Session::strong_count() const noexcept { return inner_.use_count(); }
long Session::weak_count() const noexcept { return inner_->weak_count->load(); }

void Session::debug_info() const {
    // The level is tested first so that the counts are not read when debug logging is off.
    if (session_log()->should_log(spdlog::level::debug)) session_log()->debug("Session strong={} weak={}", strong_count(), weak_count());
}

void Session::check_catalogue(const AccountAttributes& attributes) {
    auto found = attributes.find("type");
    // Attributes without a "type" pass, so partial updates are accepted. The comparison is exact:
    // "Premium" with a capital would not pass.
    if (found == attributes.end() || found->second == "premium") return;
    session_log()->error("orvex does not support {} accounts.", debug_quote(found->second));
    session_log()->info("Please support Spotify and your artists and sign up for a premium account.");
    // std::_Exit runs no destructors or exit handlers, so buffered log lines could be lost without
    // this flush.
    session_log()->flush();
    // The process ends without unwinding, as other threads of the run time still run.
    std::_Exit(1);
}

}  // namespace orvex::core
