// The dealer's subscriber and handler trees, frame dispatch, and the replies to requests, with
// the outgoing queue read directly.
#include <gtest/gtest.h>

#include <thread>

#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/dealer/DealerErrors.h"
#include "orvex/core/src/dealer/Registry.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using orvex::test::eventually;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// The URI is pasted into the JSON without escaping, so it must hold no quote or backslash. The
// payload "AAEC" decodes to the bytes 0, 1, 2 checked below.
MessageOrRequest message(const std::string& uri) {
    return parse_dealer_frame(R"({"type":"message","uri":")" + uri + R"(","payloads":["AAEC"]})");
}

// Fills in the wire struct directly, with the body in plain base64 and no gzip header. The default
// endpoint, pause, is valid with empty logging_params.
MessageOrRequest request(const std::string& key, const std::string& ident, const std::string& endpoint = "pause") {
    const std::string body = R"({"message_id":1,"sent_by_device_id":"d","command":{"endpoint":")" + endpoint +
                             R"(","logging_params":{}}})";
    WebsocketRequest r;
    r.key = key;
    r.message_ident = ident;
    r.compressed = base64_encode(std::vector<std::uint8_t>(body.begin(), body.end()));
    return r;
}

// Takes what is queued at this moment and does not wait, so a later call returns only newer
// frames.
std::vector<std::string> drain(Receiver<OutgoingFrame>& out) {
    std::vector<std::string> texts;
    while (auto f = out.try_recv()) texts.push_back(f->data);
    return texts;
}

TEST(OrvexDealerRegistry, SplitUri) {
    using V = std::vector<std::string>;
    // The scheme becomes the first segment and one trailing slash adds nothing. A path with
    // slashes but no scheme gets an empty first segment, so it cannot share a branch with an hm
    // URI. A word without any separator is not a URI at all.
    EXPECT_EQ(split_uri("hm://pusher/v1/connections/"), (V{"hm", "pusher", "v1", "connections"}));
    EXPECT_EQ(split_uri("spotify:user:attributes:update"), (V{"spotify", "user", "attributes", "update"}));
    EXPECT_EQ(split_uri("social-connect/v2/session_update"), (V{"", "social-connect", "v2", "session_update"}));
    EXPECT_EQ(split_uri("hm://"), (V{"hm", ""}));
    EXPECT_EQ(split_uri("word"), std::nullopt);
    EXPECT_EQ(split_uri(""), std::nullopt);
}

TEST(OrvexDealerRegistry, SubscriptionsTakeTheShallowestNode) {
    Builder builder;
    auto pusher = builder.subscribe({"hm://pusher/v1/connections/"});
    auto cluster = builder.subscribe({"hm://connect-state/v1/cluster"});
    auto parent = builder.subscribe({"hm://connect-state/v1/"});
    // The builder's tree moves into the shared state, while the receivers taken above stay usable.
    DealerShared shared(std::move(builder));
    auto [queue, out] = make_channel<OutgoingFrame>();

    // No node exists for abc, so the message goes to the subscriber found on the way, at
    // connections, and keeps its full URI.
    shared.dispatch(message("hm://pusher/v1/connections/abc"), queue);
    const auto got = pusher.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uri, "hm://pusher/v1/connections/abc");
    EXPECT_EQ(got->payload.raw, (std::vector<std::uint8_t>{0, 1, 2}));

    shared.dispatch(message("hm://connect-state/v1/cluster"), queue);
    // The walk goes hm, connect-state, v1, cluster and stops at the first node with a subscriber.
    // That is v1, so the deeper cluster subscription gets nothing even for its exact URI.
    EXPECT_TRUE(parent.try_recv());
    EXPECT_FALSE(cluster.try_recv());
    shared.dispatch(message("hm://connect-state/v1"), queue);
    EXPECT_FALSE(cluster.try_recv());

    EXPECT_TRUE(shared.handles("hm://connect-state/v1/cluster/x"));
    EXPECT_TRUE(shared.handles("hm://connect-state"));  // the walk ends at a node with children
    EXPECT_FALSE(shared.handles("hm://other/v1"));
    EXPECT_FALSE(shared.handles("word"));

    // Subscriber gone: the first dispatch prunes quietly, the second finds nobody.
    Builder b2;
    { auto gone = b2.subscribe({"hm://a/b"}); }
    // The receiver is already gone, but its node is still in the tree until a dispatch finds it
    // dead.
    DealerShared lonely(std::move(b2));
    orvex::test::TargetLog logs({"orvex_core::dealer"});
    lonely.dispatch(message("hm://a/b"), queue);
    EXPECT_EQ(logs.count("No subscriber for msg.uri: hm://a/b"), 0);
    // Pruning removed the node itself, so the URI no longer counts as handled.
    EXPECT_FALSE(lonely.handles("hm://a/b"));
    lonely.dispatch(message("hm://a/b"), queue);
    EXPECT_EQ(logs.count("No subscriber for msg.uri: hm://a/b"), 1);
    // Messages are never answered; none of the dispatches above may put a frame on the outgoing
    // queue.
    EXPECT_TRUE(drain(out).empty());

    // Invalid URIs.
    try {
        // One bad URI in the list fails the call, even though the one before it is valid.
        shared.subscribe({"hm://ok/x", "word"});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(e.error()->display(), "The specified uri is invalid");
    }
}

TEST(OrvexDealerRegistry, HandlerTree) {
    struct Null final : RequestHandler {
        void handle_request(Request, DealerResponder r) override { r.mark_sent(); }
    };
    // The pairs cover a handler placed below an existing one, one placed above an existing one,
    // and the same path twice. A path may carry only one handler from root to leaf, so each second
    // registration is refused.
    for (const auto& order : {std::pair{"hm://connect-state/v1/player", "hm://connect-state/v1/player/command"},
                              std::pair{"hm://connect-state/v1/player/command", "hm://connect-state/v1/player"},
                              std::pair{"hm://x/y", "hm://x/y"}}) {
        // A new builder for each pair keeps an earlier registration from causing the conflict.
        Builder b;
        b.add_handler(order.first, std::make_shared<Null>());
        try {
            b.add_handler(order.second, std::make_shared<Null>());
            ADD_FAILURE() << order.second;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Aborted);
            EXPECT_EQ(e.error()->display(), "request was already handled");
        }
    }
    Builder b;
    try {
        b.add_handler("word", std::make_shared<Null>());
        ADD_FAILURE();
    } catch (const Error& e) {
        // Unlike the error from subscribe, this text names the rejected URI.
        EXPECT_EQ(e.error()->display(), "The specified uri word is invalid");
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    }
    b.add_handler("hm://connect-state/v1/player/command", std::make_shared<Null>());
    DealerShared shared(std::move(b));
    // The handler's path makes hm a node with children, which is enough for handles to say yes,
    // while the handler's own end node does not count.
    EXPECT_TRUE(shared.handles("hm"));
    EXPECT_FALSE(shared.handles("hm://connect-state/v1/player/command"));
}

TEST(OrvexDealerRegistry, RequestsAreAnswered) {
    Runtime runtime;
    Builder builder;
    // The handler goes into the tree, and the stream is the consumer's end, where the requests
    // come out.
    auto [handler, stream] = DealerRequestHandler::create(runtime);
    builder.add_handler("hm://connect-state/v1/player/command", handler);
    DealerShared shared(std::move(builder));
    auto [queue, out] = make_channel<OutgoingFrame>();

    // No handler, and an ident one level too short: success false at once.
    shared.dispatch(request("k0", "hm://connect-state/v1/other"), queue);
    shared.dispatch(request("k1", "hm://connect-state/v1/player"), queue);
    // These refusals are already queued when dispatch returns, so no polling is needed. The ident
    // ending in player is only an inner node on the way to the handler.
    EXPECT_EQ(drain(out), (std::vector<std::string>{R"({"key":"k0","payload":{"success":false},"type":"reply"})",
                                                    R"({"key":"k1","payload":{"success":false},"type":"reply"})"}));

    // Four requests under the handler's ident; the consumer answers in reverse order.
    for (const char* key : {"a", "b", "c", "d"}) shared.dispatch(request(key, "hm://connect-state/v1/player/command/x"), queue);
    std::vector<RequestItem> items;
    while (auto item = stream.try_recv()) items.push_back(std::move(*item));
    // All four requests wait at the same time, although none has been answered, and the extra
    // segment x still leads to the handler.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].first.command.text(), "endpoint: pause");
    items[3].second.send(Reply::Success);
    // The answer travels back through the runtime, hence the polling. Each poll drains the queue,
    // so the match demands exactly one frame, with the key of the item answered and not of the
    // oldest.
    ASSERT_TRUE(eventually([&] { return drain(out) == std::vector<std::string>{R"({"key":"d","payload":{"success":true},"type":"reply"})"}; }));
    items[2].second.send(Reply::Failure);
    ASSERT_TRUE(eventually([&] { return drain(out) == std::vector<std::string>{R"({"key":"c","payload":{"success":false},"type":"reply"})"}; }));
    items[1].second.send(Reply::Unanswered);
    // Assigning an empty sender destroys the old one; the waiting side must treat that as a
    // failure and still reply.
    items[0].second = Sender<Reply>();  // dropped unanswered
    ASSERT_TRUE(eventually([&] { return drain(out) == std::vector<std::string>{R"({"key":"a","payload":{"success":false},"type":"reply"})"}; }));
    // Gives a late reply for "b" time to appear before the queue is checked, as Unanswered must
    // send nothing.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(drain(out).empty());  // nothing for "b"

    // The consumer gone: success false.
    stream.close();
    // With the stream closed the handler cannot pass the request on, so the refusal comes straight
    // from dispatch.
    shared.dispatch(request("e", "hm://connect-state/v1/player/command"), queue);
    EXPECT_EQ(drain(out), (std::vector<std::string>{R"({"key":"e","payload":{"success":false},"type":"reply"})"}));

    // A payload that cannot be read gets no reply.
    WebsocketRequest bad;
    bad.key = "f";
    bad.message_ident = "hm://connect-state/v1/player/command";
    // Not valid base64, so decoding fails before the handler is involved, and dispatch must not
    // let the error escape.
    bad.compressed = "!!";
    shared.dispatch(bad, queue);
    EXPECT_TRUE(drain(out).empty());
}

}  // namespace
