// The player's command queue: unbounded, many senders, one receiver (the player thread, which is
// not a run-time thread and so waits on a condition variable). The same condition variable wakes
// the player when a load finishes. Thread-safe; the mutex is held only to move one command.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "orvex/playback/src/player/PlayerCommand.h"

namespace orvex::playback {

class CommandQueue {
public:
    struct Closed {};
    struct Empty {};

    // Sending end; the queue closes for the receiver once every sender is gone.
    class Sender {
    public:
        explicit Sender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) { queue_->add_sender(); }
        Sender(const Sender& other) : queue_(other.queue_) { queue_->add_sender(); }
        Sender& operator=(const Sender&) = delete;
        ~Sender() { queue_->release_sender(); }
        // False when the receiver is gone (the command is dropped).
        bool send(PlayerCommand command) const { return queue_->push(std::move(command)); }

    private:
        std::shared_ptr<CommandQueue> queue_;
    };

    // Receiving side, player thread only.
    std::variant<PlayerCommand, Empty, Closed> try_recv() {
        std::lock_guard lock(mutex_);
        if (!commands_.empty()) {
            PlayerCommand c = std::move(commands_.front());
            commands_.pop_front();
            return c;
        }
        if (senders_ == 0) return Closed{};
        return Empty{};
    }
    // Waits until a command is queued, every sender is gone, or wake() was called since the last
    // wait.
    void wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !commands_.empty() || senders_ == 0 || woken_; });
        woken_ = false;
    }
    // From a load thread: its result is ready.
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        ready_.notify_one();
    }
    // The receiver is gone: later sends fail.
    void close_receiver() {
        std::deque<PlayerCommand> dropped;
        std::lock_guard lock(mutex_);
        receiver_alive_ = false;
        dropped.swap(commands_);
    }

private:
    bool push(PlayerCommand command) {
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) return false;
            commands_.push_back(std::move(command));
        }
        ready_.notify_one();
        return true;
    }
    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void release_sender() {
        {
            std::lock_guard lock(mutex_);
            --senders_;
        }
        ready_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PlayerCommand> commands_;  // guarded by mutex_
    std::size_t senders_ = 0;             // guarded by mutex_
    bool receiver_alive_ = true;          // guarded by mutex_
    bool woken_ = false;                  // guarded by mutex_
};

}  // namespace orvex::playback
