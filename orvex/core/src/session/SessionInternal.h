// The record behind every Session handle. Internal to the session's sources.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "orvex/core/src/session/SendQueue.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::core {

class DealerManager;
class SessionWeb;

struct SessionRecord {
    std::string session_id;
    std::string client_id;
    std::string client_name;
    std::string client_brand_name;
    std::string client_model_name;
    std::string connection_id;
    std::vector<std::uint8_t> auth_data;
    AccountData account;
    std::int64_t time_delta = 0;
    bool invalid = false;
    // Called once when `invalid` is set (Session::when_invalid).
    std::vector<std::function<void()>> invalid_watchers;
};

// A slot filled once; later reads take no lock.
template <class T>
struct OnceSlot {
    std::once_flag once;
    std::shared_ptr<T> value;
};

// Members are released in the reverse of their order here: configuration, data, HTTP client, the
// send queue's sending end (which lets the send task finish), the components, the cache.
class SessionInternal {
public:
    SessionInternal(SessionConfig c, std::shared_ptr<Cache> k, SessionOptions o, Runtime& r);
    ~SessionInternal();

    Runtime& runtime;
    std::shared_ptr<std::atomic<long>> weak_count = std::make_shared<std::atomic<long>>(0);
    std::shared_ptr<Cache> cache;
    OnceSlot<ApResolver> apresolver;
    OnceSlot<MercuryManager> mercury;
    OnceSlot<ChannelManager> channel;
    // The web-service components and the adapter they read the session through (released after
    // them).
    OnceSlot<SessionWeb> web;
    OnceSlot<SpClient> spclient;
    OnceSlot<Login5Manager> login5;
    OnceSlot<DealerManager> dealer;
    std::mutex sender_mutex;
    std::shared_ptr<QueueSender> sender;  // guarded by sender_mutex; set once by connect
    std::unique_ptr<HttpClient> http;
    mutable std::shared_mutex data_mutex;
    SessionRecord data;  // guarded by data_mutex
    SessionOptions options;
    SessionConfig config;
};

}  // namespace orvex::core
