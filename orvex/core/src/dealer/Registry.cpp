/*
 * Routes dealer frames to subscribers and request handlers through two trees keyed by the parts of
 * a URI. split_uri makes the path; registration walks it to create nodes and dispatch walks it to
 * find them. A decoded message goes through deliver, while a decoded request goes to the first
 * handler on its path with a responder, and the reply comes back over a channel made for that
 * request. DealerShared guards each tree with its own mutex; the free functions ending in _in take
 * no lock, so callers sharing a tree must hold it.
 */
#include "orvex/core/src/dealer/Registry.h"

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/DealerErrors.h"

namespace asio = boost::asio;

namespace orvex::core {
namespace {

// Delivers to the shallowest node on the path with subscribers; prunes closed subscribers and
// empty children on the way. Returns whether some node took the message.
bool deliver(SubscriberNode& node, const std::vector<std::string>& parts, std::size_t next, const Message& message) {
    bool taken = false;
    if (!node.subscribers.empty()) {
        taken = true;
        // A send that returns false marks a closed subscriber, so sending and pruning happen in
        // one pass.
        std::erase_if(node.subscribers, [&](const Sender<Message>& s) { return !s.send(message); });
    }
    if (next >= parts.size()) return taken;
    auto it = node.children.find(parts[next]);
    if (it == node.children.end()) return taken;
    // The child is visited only while the message is untaken, so subscribers below a node that
    // took it do not receive it.
    if (!taken) taken = deliver(*it->second, parts, next + 1, message);
    // This runs after the recursive call, so a chain of nodes emptied by it is removed from the
    // bottom up. A child that still has subscribers or children stays.
    if (it->second->subscribers.empty() && it->second->children.empty()) node.children.erase(it);
    return taken;
}

}  // namespace

std::optional<std::vector<std::string>> split_uri(std::string_view text) {
    std::string scheme;
    char separator = '/';
    std::string_view rest;
    if (text.starts_with("hm://")) {
        scheme = "hm";
        rest = text.substr(5);
    } else if (text.starts_with("spotify:")) {
        scheme = "spotify";
        separator = ':';
        rest = text.substr(8);
    } else if (text.find('/') != std::string_view::npos) {
        rest = text;
    } else {
        return std::nullopt;
    }
    while (!rest.empty() && rest.back() == separator) rest.remove_suffix(1);
    std::vector<std::string> parts{scheme};
    std::size_t start = 0;
    for (;;) {
        const auto at = rest.find(separator, start);
        // On the last part at is npos, and substr cuts the oversized length to what remains.
        parts.emplace_back(rest.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::string_view reply_name(Reply reply) noexcept {
    switch (reply) {
    case Reply::Success: return "Success";
    case Reply::Failure: return "Failure";
    case Reply::Unanswered: return "Unanswered";
    }
    return "?";
}

void DealerResponder::send(bool success) {
    sent_ = true;
    // The key of the original request goes into the reply, which ties the two together for the
    // other side.
    queue_.send(OutgoingFrame{OutgoingFrame::Kind::Text, reply_frame(key_, success)});
}

// The handler keeps the sending end and the caller gets the receiving end, so requests passed to
// handle_request come out of the returned stream.
std::pair<std::shared_ptr<DealerRequestHandler>, RequestStream> DealerRequestHandler::create(Runtime& runtime) {
    auto [sender, receiver] = make_channel<RequestItem>();
    return {std::make_shared<DealerRequestHandler>(runtime, std::move(sender)), std::move(receiver)};
}

// Does not wait for the answer. The request is queued with a fresh reply channel, and a detached
// coroutine waits on that channel and uses the responder once. If the request cannot be queued, a
// failure reply is sent at once.
void DealerRequestHandler::handle_request(Request request, DealerResponder responder) {
    auto [reply_sender, reply_receiver] = make_channel<Reply>();
    if (!sender_.send(RequestItem{std::move(request), std::move(reply_sender)})) {
        logger("orvex_core::dealer::manager")->error("failed sending dealer request {}", "channel closed");
        responder.send(false);
        return;
    }
    // Shared pointers keep the responder and receiver alive after this function returns and let
    // the lambda be copied even if they cannot be.
    auto shared_responder = std::make_shared<DealerResponder>(std::move(responder));
    auto shared_receiver = std::make_shared<Receiver<Reply>>(std::move(reply_receiver));
    runtime_.spawn_detached([shared_responder, shared_receiver]() -> asio::awaitable<void> {
        const std::optional<Reply> got = co_await shared_receiver->recv();
        // An empty result means no reply was given, which is answered as a failure.
        const Reply reply = got.value_or(Reply::Failure);
        logger("orvex_core::dealer::manager")->debug("replying to ws request: {}", reply_name(reply));
        switch (reply) {
        case Reply::Success: shared_responder->send(true); break;
        case Reply::Failure: shared_responder->send(false); break;
        case Reply::Unanswered: shared_responder->mark_sent(); break;
        }
    });
}

// One channel serves the whole list: each URI's node gets a copy of the same sender, so a single
// Subscription receives messages for all of them. Missing nodes are created along the way.
Subscription subscribe_in(SubscriberNode& root, const std::vector<std::string>& uris) {
    auto [sender, receiver] = make_channel<Message>();
    for (const auto& uri : uris) {
        auto parts = split_uri(uri);
        if (!parts) throw Error(SubscriptionError(uri));
        SubscriberNode* node = &root;
        for (const auto& part : *parts) {
            auto& child = node->children[part];
            if (!child) child = std::make_unique<SubscriberNode>();
            node = child.get();
        }
        node->subscribers.push_back(sender);
    }
    // receiver is a structured binding, which a plain return would not move implicitly.
    return std::move(receiver);
}

void add_handler_in(HandlerNode& root, std::string_view ident, std::shared_ptr<RequestHandler> handler) {
    auto parts = split_uri(ident);
    if (!parts) throw Error(AddHandlerError::invalid_uri(std::string(ident)));
    HandlerNode* node = &root;
    for (const auto& part : *parts) {
        if (node->handler) throw Error(HandlerMapError{});
        auto& child = node->children[part];
        if (!child) child = std::make_unique<HandlerNode>();
        node = child.get();
    }
    if (node->handler || !node->children.empty()) throw Error(HandlerMapError{});
    node->handler = std::move(handler);
}

bool handles_in(const HandlerNode& handlers, const SubscriberNode& subscribers, std::string_view uri) {
    if (handlers.children.contains(std::string(uri))) return true;
    auto parts = split_uri(uri);
    if (!parts) return false;
    const SubscriberNode* node = &subscribers;
    for (const auto& part : *parts) {
        // Subscribers on a shorter path cover the URIs below it, just as deliver would stop there.
        if (!node->subscribers.empty()) return true;
        auto it = node->children.find(part);
        if (it == node->children.end()) return false;
        node = it->second.get();
    }
    return !node->subscribers.empty() || !node->children.empty();
}

DealerShared::DealerShared(Builder builder)
    : handlers_(std::move(builder.handlers)), subscribers_(std::move(builder.subscribers)) {}

Subscription DealerShared::subscribe(const std::vector<std::string>& uris) {
    std::lock_guard lock(subscriber_mutex_);
    return subscribe_in(subscribers_, uris);
}

void DealerShared::add_handler(std::string_view ident, std::shared_ptr<RequestHandler> handler) {
    std::lock_guard lock(handler_mutex_);
    add_handler_in(handlers_, ident, std::move(handler));
}

bool DealerShared::handles(std::string_view uri) {
    // Both mutexes are held together here, handlers first. Other code that needs both must take
    // them in this order to avoid a deadlock.
    std::lock_guard handler_lock(handler_mutex_);
    std::lock_guard subscriber_lock(subscriber_mutex_);
    return handles_in(handlers_, subscribers_, uri);
}

void DealerShared::dispatch(MessageOrRequest frame, const OutgoingQueue& queue) {
    if (auto* message = std::get_if<WebsocketMessage>(&frame)) {
        dispatch_message(std::move(*message));
    } else {
        dispatch_request(std::get<WebsocketRequest>(frame), queue);
    }
}

void DealerShared::dispatch_message(WebsocketMessage wire) {
    auto log = logger("orvex_core::dealer");
    Message message;
    try {
        // Decoding happens before the lock is taken, so a large payload does not hold up
        // subscribe.
        message.payload = message_payload_from_wire(wire);
    } catch (const Error& e) {
        log->warn("failure during data parsing for {}: {}", wire.uri, e.display());
        return;
    }
    // Moved only now because decoding reads wire.headers and the warning above names wire.uri.
    message.uri = std::move(wire.uri);
    message.headers = std::move(wire.headers);
    const auto parts = split_uri(message.uri);
    bool taken = false;
    if (parts) {
        std::lock_guard lock(subscriber_mutex_);
        taken = deliver(subscribers_, *parts, 0, message);
    }
    if (!taken) log->debug("No subscriber for msg.uri: {}", message.uri);
}

void DealerShared::dispatch_request(const WebsocketRequest& wire, const OutgoingQueue& queue) {
    auto log = logger("orvex_core::dealer");
    log->trace("dealer request {}", wire.message_ident);
    Request request;
    try {
        request = request_from_wire(wire);
    } catch (const Error& e) {
        log->warn("request payload handling failed because of {}", e.display());
        return;
    }
    DealerResponder responder(wire.key, queue);
    const auto parts = split_uri(wire.message_ident);
    if (!parts) {
        log->warn("Dealer request with invalid message_ident: {}", wire.message_ident);
        return;
    }
    // Held while the handler runs, so add_handler and handles wait until handle_request returns.
    std::lock_guard lock(handler_mutex_);
    const HandlerNode* node = &handlers_;
    for (std::size_t i = 0;; ++i) {
        if (node->handler) {
            node->handler->handle_request(std::move(request), std::move(responder));
            return;
        }
        if (i >= parts->size()) break;
        auto it = node->children.find((*parts)[i]);
        if (it == node->children.end()) break;
        node = it->second.get();
    }
    log->warn("No handler for message_ident: {}", wire.message_ident);
}

}  // namespace orvex::core
