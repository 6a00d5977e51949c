// The dealer's two registries and the routing of every parsed frame into them: message
// subscribers in a tree keyed by the parts of their URIs (a message goes to the shallowest node
// on its path that has subscribers), and request handlers in a tree keyed by the parts of their
// message idents (a handler takes every ident that extends its own). Requests are answered with a
// reply frame pushed onto the connection's outgoing queue.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/dealer/Protocol.h"
#include "orvex/core/src/runtime/Runtime.h"

namespace orvex::core {

// The URI's scheme ("hm", "spotify" or empty) followed by its parts, or nothing.
std::optional<std::vector<std::string>> split_uri(std::string_view text);

// One frame for the socket's writer.
struct OutgoingFrame {
    enum class Kind { Text, Ping, Close };
    Kind kind = Kind::Text;
    std::string data;
};
using OutgoingQueue = Sender<OutgoingFrame>;

using Subscription = Receiver<Message>;

enum class Reply { Success, Failure, Unanswered };
std::string_view reply_name(Reply reply) noexcept;

// The means to answer one request. Discarded without an answer, it replies with success false.
class DealerResponder {
public:
    DealerResponder(std::string key, OutgoingQueue queue) : key_(std::move(key)), queue_(std::move(queue)) {}
    DealerResponder(DealerResponder&& other) noexcept
        : key_(std::move(other.key_)), queue_(std::move(other.queue_)), sent_(std::exchange(other.sent_, true)) {}
    DealerResponder& operator=(DealerResponder&&) = delete;
    ~DealerResponder() {
        if (!sent_) send(false);
    }
    // Pushes the reply frame; nothing happens when the queue is closed.
    void send(bool success);
    // Marks the request answered without sending anything.
    void mark_sent() noexcept { sent_ = true; }

private:
    std::string key_;
    OutgoingQueue queue_;
    bool sent_ = false;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Called on the dealer's receive task under the handler mutex; must not wait.
    virtual void handle_request(Request request, DealerResponder responder) = 0;
};

using RequestItem = std::pair<Request, Sender<Reply>>;
using RequestStream = Receiver<RequestItem>;

// The handler this program registers: it hands each request with a reply channel to the stream's
// consumer and answers with the first Reply that comes back, from a task of its own.
class DealerRequestHandler final : public RequestHandler {
public:
    static std::pair<std::shared_ptr<DealerRequestHandler>, RequestStream> create(Runtime& runtime);
    void handle_request(Request request, DealerResponder responder) override;

    explicit DealerRequestHandler(Runtime& runtime, Sender<RequestItem> sender)
        : runtime_(runtime), sender_(std::move(sender)) {}

private:
    Runtime& runtime_;
    Sender<RequestItem> sender_;
};

struct SubscriberNode {
    std::vector<Sender<Message>> subscribers;
    std::map<std::string, std::unique_ptr<SubscriberNode>> children;
};

struct HandlerNode {
    std::shared_ptr<RequestHandler> handler;  // set: a leaf
    std::map<std::string, std::unique_ptr<HandlerNode>> children;
};

// Throws Error(SubscriptionError) for a URI that does not split; URIs before it stay registered.
Subscription subscribe_in(SubscriberNode& root, const std::vector<std::string>& uris);
// Throws Error(AddHandlerError::InvalidUri) or Error(HandlerMapError).
void add_handler_in(HandlerNode& root, std::string_view ident, std::shared_ptr<RequestHandler> handler);
// Whether a handler or subscriber would take `uri`.
bool handles_in(const HandlerNode& handlers, const SubscriberNode& subscribers, std::string_view uri);

// The registrations collected before the dealer starts.
struct Builder {
    SubscriberNode subscribers;
    HandlerNode handlers;
    Subscription subscribe(const std::vector<std::string>& uris) { return subscribe_in(subscribers, uris); }
    void add_handler(std::string_view ident, std::shared_ptr<RequestHandler> handler) {
        add_handler_in(handlers, ident, std::move(handler));
    }
};

// The registries of a running dealer, shared by it and its tasks; each behind its own mutex.
// Lock order: handler mutex, then subscriber mutex.
class DealerShared {
public:
    explicit DealerShared(Builder builder);

    Subscription subscribe(const std::vector<std::string>& uris);
    void add_handler(std::string_view ident, std::shared_ptr<RequestHandler> handler);
    bool handles(std::string_view uri);
    // Routes one frame; replies go onto `queue`. Called on the receive task; never waits.
    void dispatch(MessageOrRequest frame, const OutgoingQueue& queue);

private:
    void dispatch_message(WebsocketMessage message);
    void dispatch_request(const WebsocketRequest& request, const OutgoingQueue& queue);

    std::mutex handler_mutex_;
    HandlerNode handlers_;  // guarded by handler_mutex_
    std::mutex subscriber_mutex_;
    SubscriberNode subscribers_;  // guarded by subscriber_mutex_
};

}  // namespace orvex::core
