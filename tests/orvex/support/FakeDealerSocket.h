// A WebSocket fake for the dealer on virtual time: it records what the dealer writes (with the
// virtual time of each write), answers pings with pongs when asked to, completes a close, and
// lets the test push frames, failures and the end of the stream.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvex/core/src/dealer/Dealer.h"

namespace orvex::test {

using namespace orvex::core;

// Each accepted connect() makes a FakeSocket that the connector also keeps, so the test and the
// dealer work on the same object. What the dealer will read, whether pushed by the test or queued
// by the socket as an answer, goes through one channel that read() takes from. In the other
// direction write() stores each frame with the time of the timer that all sockets of a connector
// share, so times can be compared across connections.
struct Written {
    OutgoingFrame::Kind kind;
    std::string data;
    Timer::clock::time_point at;
};

// One item is one outcome of read(): an error is thrown, otherwise the frame is returned. With
// both empty, as in Incoming{}, the reader gets nothing, which means the end of the stream.
struct Incoming {
    std::optional<IncomingFrame> frame;  // nothing: end of stream
    std::optional<Error> error;
};

class FakeSocket final : public WebSocket {
public:
    FakeSocket(std::shared_ptr<VirtualTimer> timer, bool answer_pings) : timer_(std::move(timer)), answer_pings_(answer_pings) {
        auto [tx, rx] = make_channel<Incoming>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    boost::asio::awaitable<std::optional<IncomingFrame>> read() override {
        auto item = co_await rx_.recv();
        if (!item) co_return std::nullopt;
        if (item->error) throw *item->error;
        // Counted when the pong is read, not when it is queued, so a test can tell that the reader
        // has taken it. Pongs pushed by the test count too.
        if (item->frame && item->frame->kind == IncomingFrame::Kind::Pong) ++pongs_read;
        co_return item->frame;
    }
    boost::asio::awaitable<void> write(OutgoingFrame frame) override {
        {
            // The frame is recorded before an answer is queued, so whoever reads the pong already
            // finds the ping in written().
            std::lock_guard lock(mutex_);
            written_.push_back({frame.kind, frame.data, timer_->now()});
        }
        if (frame.kind == OutgoingFrame::Kind::Ping && answer_pings_) push(IncomingFrame{IncomingFrame::Kind::Pong, ""});
        if (frame.kind == OutgoingFrame::Kind::Close) tx_.send(Incoming{});  // the peer completes the close
        co_return;
    }
    void push(IncomingFrame f) { tx_.send(Incoming{f, std::nullopt}); }
    void fail(Error e) { tx_.send(Incoming{std::nullopt, std::move(e)}); }
    void end() { tx_.send(Incoming{}); }
    std::vector<Written> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    bool answers_pings() const { return answer_pings_; }
    std::atomic<std::size_t> pongs_read{0};
    std::size_t count(OutgoingFrame::Kind kind) const {
        std::size_t n = 0;
        // written() returns a copy, so the loop runs without the lock. Each match adds 1: two
        // pings and a close give 2 for Ping.
        for (auto& w : written()) n += w.kind == kind;
        return n;
    }

private:
    std::shared_ptr<VirtualTimer> timer_;
    bool answer_pings_;
    Sender<Incoming> tx_;
    Receiver<Incoming> rx_;
    mutable std::mutex mutex_;
    std::vector<Written> written_;
};

class FakeConnector final : public WebSocketConnector {
public:
    explicit FakeConnector(std::shared_ptr<VirtualTimer> timer) : timer_(std::move(timer)) {}
    boost::asio::awaitable<std::shared_ptr<WebSocket>> connect(std::string url, std::optional<std::string> proxy) override {
        std::lock_guard lock(mutex);
        // Recorded before the refusal below, so failed attempts show too: one refused and one
        // accepted connect leave two urls but one socket.
        urls.push_back(url);
        proxies.push_back(proxy);
        if (refuse) throw Error(WebSocketError("connection refused"));
        // The socket copies answer_pings here, so a later change affects only later connections.
        auto socket = std::make_shared<FakeSocket>(timer_, answer_pings);
        sockets.push_back(socket);
        co_return socket;
    }
    std::vector<std::shared_ptr<FakeSocket>> all() {
        std::lock_guard lock(mutex);
        return sockets;
    }
    std::shared_ptr<FakeSocket> socket(std::size_t i) {
        std::lock_guard lock(mutex);
        // Null while that connection has not been made, so a test can ask repeatedly until it
        // appears.
        return i < sockets.size() ? sockets[i] : nullptr;
    }
    std::size_t connections() {
        std::lock_guard lock(mutex);
        return sockets.size();
    }
    // Guards the lists below. Hold it to read them directly, but not while calling all(), socket()
    // or connections(), which lock it themselves.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::optional<std::string>> proxies;
    std::vector<std::shared_ptr<FakeSocket>> sockets;
    bool answer_pings = true;
    bool refuse = false;

private:
    std::shared_ptr<VirtualTimer> timer_;
};

}  // namespace orvex::test
