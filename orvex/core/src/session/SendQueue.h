// The session's send queue: unbounded, many producers, one consumer (the send task). The queue
// closes for the consumer when its last sender is gone; a sender finds it closed when the consumer
// is gone. Producers never block.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvex/core/src/connection/ApCodec.h"
#include "orvex/core/src/runtime/WakeUp.h"

namespace orvex::core {

class SendQueue {
public:
    // Appends a packet; false when the consumer is gone. Thread-safe; never blocks.
    bool push(Packet packet) {
        WakeUp waiter;
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) return false;
            items_.push_back(std::move(packet));
            waiter = std::exchange(waiter_, {});
        }
        waiter.wake();
        return true;
    }
    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void remove_sender() {
        WakeUp waiter;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ == 0) waiter = std::exchange(waiter_, {});
        }
        waiter.wake();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_alive_ = false;
        items_.clear();
    }
    // The next packet, or nothing once every sender is gone and the queue is empty. One consumer.
    boost::asio::awaitable<std::optional<Packet>> pop() {
        for (;;) {
            WakeUp waiter;
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    Packet packet = std::move(items_.front());
                    items_.pop_front();
                    co_return packet;
                }
                if (senders_ == 0) co_return std::nullopt;
                waiter = WakeUp(co_await boost::asio::this_coro::executor);
                waiter_ = waiter;
            }
            co_await waiter.wait();
            std::lock_guard lock(mutex_);
            if (waiter_ == waiter) {
                waiter_ = {};
                // Woken by cancellation of the consumer itself.
                if (items_.empty() && senders_ > 0) throw boost::system::system_error(boost::asio::error::operation_aborted);
            }
        }
    }

private:
    std::mutex mutex_;
    std::deque<Packet> items_;                          // guarded by mutex_
    int senders_ = 0;                                   // guarded by mutex_
    bool receiver_alive_ = true;                        // guarded by mutex_
    WakeUp waiter_;                                     // guarded by mutex_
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
