// The session's send queue: unbounded, many producers, one consumer (the send task). The queue
// closes for the consumer when its last sender is gone; a sender finds it closed when the consumer
// is gone. Producers never block.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvex/core/src/connection/ApCodec.h"

namespace orvex::core {

class SendQueue {
public:
    // Appends a packet; false when the consumer is gone. Thread-safe; never blocks.
    bool push(Packet packet) {
        std::shared_ptr<boost::asio::steady_timer> waiter;
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) return false;
            items_.push_back(std::move(packet));
            waiter = std::move(waiter_);
        }
        wake(std::move(waiter));
        return true;
    }
    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void remove_sender() {
        std::shared_ptr<boost::asio::steady_timer> waiter;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ == 0) waiter = std::move(waiter_);
        }
        wake(std::move(waiter));
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_alive_ = false;
        items_.clear();
    }
    // The next packet, or nothing once every sender is gone and the queue is empty. One consumer.
    boost::asio::awaitable<std::optional<Packet>> pop() {
        for (;;) {
            std::shared_ptr<boost::asio::steady_timer> waiter;
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    Packet packet = std::move(items_.front());
                    items_.pop_front();
                    co_return packet;
                }
                if (senders_ == 0) co_return std::nullopt;
                waiter = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                                      boost::asio::steady_timer::time_point::max());
                waiter_ = waiter;
            }
            boost::system::error_code ec;
            co_await waiter->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            std::lock_guard lock(mutex_);
            if (waiter_ == waiter) {
                waiter_.reset();
                // Woken by cancellation of the consumer itself.
                if (ec && items_.empty() && senders_ > 0) throw boost::system::system_error(ec);
            }
        }
    }

private:
    static void wake(std::shared_ptr<boost::asio::steady_timer> waiter) {
        if (waiter) boost::asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
    }

    std::mutex mutex_;
    std::deque<Packet> items_;                          // guarded by mutex_
    int senders_ = 0;                                   // guarded by mutex_
    bool receiver_alive_ = true;                        // guarded by mutex_
    std::shared_ptr<boost::asio::steady_timer> waiter_;  // guarded by mutex_
};

// One counted sending end.
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<SendQueue> queue) : queue_(std::move(queue)) { queue_->add_sender(); }
    ~QueueSender() { queue_->remove_sender(); }
    QueueSender(const QueueSender&) = delete;
    QueueSender& operator=(const QueueSender&) = delete;
    bool send(Packet packet) const { return queue_->push(std::move(packet)); }

private:
    std::shared_ptr<SendQueue> queue_;
};

}  // namespace orvex::core
