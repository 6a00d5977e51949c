/*
 * Runs the life of a dealer connection as coroutines on the runtime. Dealer::launch gets a URL,
 * connects through dealer_connect and spawns run_loop, which owns the two tasks of the current
 * connection and connects anew when either ends. Incoming text goes from read_loop into the shared
 * registry, while replies, pings and close requests go through one queue to send_task.
 * Dealer::Shared carries the registry and the close signal to these tasks. Dealer::close raises
 * that signal first and joins the run task afterwards.
 */
#include "orvex/core/src/dealer/Dealer.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <variant>

#include "orvex/core/src/config/Log.h"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace orvex::core {
namespace {

constexpr auto ping_interval = std::chrono::seconds(30);
// Must stay shorter than ping_interval: ping_loop spends this wait inside the interval, before it
// sleeps until the next tick.
constexpr auto pong_wait = std::chrono::seconds(3);
constexpr auto reconnect_wait = std::chrono::seconds(10);
// Passed to each GraceJoinHandle here, for the two connection tasks and for the run task.
constexpr auto task_grace = std::chrono::seconds(3);

std::shared_ptr<spdlog::logger> dealer_log() { return logger("orvex_core::dealer"); }

// A bounded, escaped excerpt of outside text for a log line.
std::string excerpt(std::string_view text) {
    // The limit counts input bytes before escaping, so the result can be longer than 1024. A text
    // of 1500 bytes gives its first 1024, escaped, and then "...".
    constexpr std::size_t limit = 1024;
    std::string quoted = debug_quote(text.substr(0, limit));
    // Drops the first and last character, the quotes that debug_quote puts around its result.
    quoted = quoted.substr(1, quoted.size() - 2);
    if (text.size() > limit) quoted += "...";
    return quoted;
}

// Takes the access token out of a text that may hold a connection URL.
std::string redact(std::string text) {
    static constexpr std::string_view key = "access_token=";
    // The search resumes at the inserted marker, which doesn't contain the key, so the loop moves
    // forward. For example "?access_token=abc&x=1" becomes "?access_token=<redacted>&x=1".
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
        const auto start = at + key.size();
        auto end = text.find_first_of("&# \"'", start);
        // A token at the very end of the text has no delimiter after it and runs to the last
        // character.
        if (end == std::string::npos) end = text.size();
        text.replace(start, end - start, "<redacted>");
    }
    return text;
}

// Drains the queue into the socket until the dealer closes, the queue ends, a Close frame arrives
// or a write fails. The close frame is written after the loop, in one place for these endings.
asio::awaitable<void> send_task(std::shared_ptr<WebSocket> socket, Receiver<OutgoingFrame> queue,
                                std::shared_ptr<Dealer::Shared> shared) {
    auto log = dealer_log();
    std::optional<std::string> close_payload;
    std::optional<Error> failure;
    for (;;) {
        // Index 0 means that the close signal won. The losing wait is cancelled, so each frame
        // starts a new CloseSignal::wait.
        auto next = co_await (shared->closed.wait() || queue.recv());
        if (next.index() == 0) break;
        auto frame = std::get<1>(std::move(next));
        if (!frame) break;
        if (frame->kind == OutgoingFrame::Kind::Close) {
            if (!frame->data.empty()) close_payload = frame->data;
            break;
        }
        try {
            co_await socket->write(std::move(*frame));
        } catch (const Error& e) {
            // The failure is kept for later because C++ forbids co_await inside a catch handler,
            // and the close frame is still to be written.
            failure = e;
            break;
        }
    }
    // Closed before the last write, so that no more frames are accepted; ping_loop ends when its
    // send is refused.
    queue.close();
    // The close frame is a named local: a temporary argument of an awaited call is destroyed
    // twice by this compiler's coroutine lowering.
    OutgoingFrame close_frame{OutgoingFrame::Kind::Close, close_payload.value_or("")};
    try {
        // Without a failure the close frame goes out with its payload, or empty. After a failure
        // it is still tried, except when the error says that the connection is closed already.
        if (!failure) {
            co_await socket->write(std::move(close_frame));
        } else if (auto* ws = failure->find<WebSocketError>(); ws && ws->connection_closed()) {
            // Nothing left to close.
        } else {
            log->warn("Dealer finished with an error: {}", redact(failure->display()));
            co_await socket->write(std::move(close_frame));
        }
    } catch (const Error& e) {
        log->warn("Error while closing websocket: {}", redact(e.display()));
    }
    log->debug("Dealer send task ends");
}

// Returns normally both at the end of the stream and on an Error. In receive_task "||" waits for a
// success, so an escaping exception would leave ping_loop running on a dead socket.
asio::awaitable<void> read_loop(std::shared_ptr<WebSocket> socket, OutgoingQueue queue, std::shared_ptr<Dealer::Shared> shared,
                                std::shared_ptr<std::atomic<bool>> pong) {
    auto log = dealer_log();
    try {
        for (;;) {
            auto frame = co_await socket->read();
            if (!frame) {
                log->debug("Websocket connection closed.");
                co_return;
            }
            switch (frame->kind) {
            case IncomingFrame::Kind::Text:
                // The inner handler limits an Error from parsing or dispatching to this one frame;
                // without it the outer handler would end the connection.
                try {
                    auto parsed = parse_dealer_frame(frame->data);
                    shared->registry.dispatch(std::move(parsed), queue);
                } catch (const Error& e) {
                    log->warn("Message couldn't be parsed: {}. Message was {}", e.error()->display(), excerpt(frame->data));
                }
                break;
            case IncomingFrame::Kind::Binary: log->info("Received invalid binary message"); break;
            case IncomingFrame::Kind::Pong:
                log->trace("Received pong");
                // Shared with ping_loop, which clears the flag before each ping and reads it after
                // pong_wait.
                pong->store(true);
                break;
            // Ping and Close frames need no action here. After a Close the loop reads on until
            // read() reports the end or throws.
            default: break;
            }
        }
    } catch (const Error& e) {
        log->warn("Websocket connection failed: {}", redact(e.display()));
    }
}

asio::awaitable<void> ping_loop(Timer& timer, OutgoingQueue queue, std::shared_ptr<std::atomic<bool>> pong) {
    auto log = dealer_log();
    // Ticks are absolute times, so the pong wait doesn't stretch the interval: pings go out at 0,
    // 30 and 60 s and are checked at 3, 33 and 63 s.
    auto tick = timer.now();
    for (;;) {
        // Cleared before the send: an earlier pong must not count for this ping, and clearing
        // afterwards could erase a quick answer.
        pong->store(false);
        if (!queue.send(OutgoingFrame{OutgoingFrame::Kind::Ping, ""})) co_return;
        log->trace("Sent ping");
        co_await timer.sleep_for(pong_wait);
        if (!pong->load()) {
            log->warn("Websocket peer does not respond.");
            // Returning is the signal: it completes the "||" in receive_task, which cancels the
            // pending read.
            co_return;
        }
        tick += ping_interval;
        co_await timer.sleep_until(tick);
    }
}

asio::awaitable<void> receive_task(Timer& timer, std::shared_ptr<WebSocket> socket, OutgoingQueue queue,
                                   std::shared_ptr<Dealer::Shared> shared) {
    auto pong = std::make_shared<std::atomic<bool>>(false);
    co_await (read_loop(socket, queue, shared, pong) || ping_loop(timer, queue, pong));
    // Makes send_task leave its loop, so the writer doesn't stay behind when reading has ended.
    // The result is ignored, as the queue may be closed already.
    queue.send(OutgoingFrame{OutgoingFrame::Kind::Close, ""});
    dealer_log()->debug("Dealer receive task ends");
}

struct Tasks {
    JoinHandle<void> send, receive;
};

asio::awaitable<Tasks> dealer_connect(Runtime& runtime, std::string url, std::optional<std::string> proxy,
                                      std::shared_ptr<WebSocketConnector> connector, std::shared_ptr<Dealer::Shared> shared) {
    // A peer that accepts the connection and then stays silent (in TLS or in the upgrade) must not
    // hold the attempt for ever: past the limit the attempt fails like any other. The connection's
    // failure comes back as a value: "||" waits for the first success.
    auto attempt = [&]() -> asio::awaitable<std::variant<std::shared_ptr<WebSocket>, Error>> {
        try {
            co_return co_await connector->connect(std::move(url), std::move(proxy));
        } catch (const Error& e) {
            co_return e;
        }
    };
    // The timer stands first, so index 0 means that the limit passed before the attempt gave a
    // result.
    auto connected = co_await (runtime.timer().sleep_for(dealer_connect_limit) || attempt());
    if (connected.index() == 0) {
        throw Error::deadline_exceeded("dealer connection not established within " +
                                       std::to_string(dealer_connect_limit.count()) + " seconds");
    }
    auto outcome = std::get<1>(std::move(connected));
    if (auto* e = std::get_if<Error>(&outcome)) throw *e;
    auto socket = std::get<std::shared_ptr<WebSocket>>(std::move(outcome));
    // Named variables, not a structured binding: lambdas below capture them.
    auto channel = make_channel<OutgoingFrame>();
    auto sender = std::move(channel.first);
    auto receiver = std::move(channel.second);
    Tasks tasks;
    // The lambda is no coroutine itself: it hands its captures to send_task as arguments, whose
    // frame then keeps them. It moves the receiver out of the shared holder, so it can be called
    // only once.
    tasks.send = runtime.spawn([socket, receiver = std::make_shared<Receiver<OutgoingFrame>>(std::move(receiver)),
                                shared]() mutable { return send_task(socket, std::move(*receiver), shared); });
    tasks.receive = runtime.spawn([&timer = runtime.timer(), socket, sender, shared]() {
        return receive_task(timer, socket, sender, shared);
    });
    co_return tasks;
}

// Waits for a task's end and logs a failure; `ended` tells that its result was taken (the guard is
// empty then), also when the wait lost a race it had already finished.
asio::awaitable<void> join_logged(GraceJoinHandle<void>& handle, int slot, bool& ended) {
    try {
        co_await handle.join();
        ended = true;
    } catch (const JoinError& e) {
        // A failed join has delivered its result too, so run_loop must empty the slot instead of
        // joining it again.
        ended = true;
        dealer_log()->error("timeout on task {}: {}", slot, e.what());
    }
}

// Slot 0 holds the send task and slot 1 the receive task. With both filled the loop waits; with
// either empty it connects.
asio::awaitable<void> run_loop(Runtime& runtime, std::shared_ptr<Dealer::Shared> shared, Tasks first, UrlProvider provider,
                               std::optional<std::string> proxy, std::shared_ptr<WebSocketConnector> connector) {
    auto log = dealer_log();
    std::optional<GraceJoinHandle<void>> slots[2];
    slots[0].emplace(std::move(first.send), task_grace);
    slots[1].emplace(std::move(first.receive), task_grace);
    while (!shared->closed.is_closed()) {
        if (slots[0] && slots[1]) {
            bool ended[2] = {false, false};
            auto first_end = co_await (shared->closed.wait() || join_logged(*slots[0], 0, ended[0]) ||
                                       join_logged(*slots[1], 1, ended[1]));
            // Looks at the flags and not at the winner's index, since more than one wait can
            // finish. If the receive task ends, slot 1 is emptied and the next pass connects,
            // while slot 0 may still hold the old send task.
            for (int i = 0; i < 2; ++i) {
                if (ended[i]) slots[i].reset();
            }
            if (first_end.index() == 0) break;
            continue;
        }
        // Carries the failure out of the handler, where the reconnect wait could not be awaited.
        bool failed = false;
        try {
            // The provider's failure comes back as a value: "||" waits for the first success.
            auto fetch = [&]() -> asio::awaitable<std::variant<std::string, Error>> {
                try {
                    co_return co_await provider();
                } catch (const Error& e) {
                    co_return e;
                }
            };
            auto url = co_await (shared->closed.wait() || fetch());
            if (url.index() == 0) break;
            auto fetched = std::get<1>(std::move(url));
            if (auto* e = std::get_if<Error>(&fetched)) throw *e;
            // Not raced against the close signal. If the dealer closes meanwhile, the new tasks
            // still go into the slots, the loop ends, and they are joined below.
            Tasks tasks = co_await dealer_connect(runtime, std::get<std::string>(std::move(fetched)), proxy, connector, shared);
            // Replaces a guard that may still hold the previous connection's task; until a new
            // connection stands, that guard stays in its slot.
            slots[0].emplace(std::move(tasks.send), task_grace);
            slots[1].emplace(std::move(tasks.receive), task_grace);
        } catch (const Error& e) {
            log->error("Error while connecting: {}", redact(e.display()));
            failed = true;
        }
        // This wait does not watch for the close; the loop condition is checked when it ends.
        if (failed) co_await runtime.timer().sleep_for(reconnect_wait);
    }
    // Joins what is left, so the run task doesn't end before its connection tasks were waited for.
    for (int i = 0; i < 2; ++i) {
        bool ended = false;
        if (slots[i]) co_await join_logged(*slots[i], i, ended);
    }
}

}  // namespace

void CloseSignal::close() {
    std::vector<WakeUp> waiters;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Setting the flag and taking the list under one lock leaves no gap: a waiter is either in
        // the list or sees closed_. A second call finds the list empty.
        waiters.swap(waiters_);
    }
    // Woken outside the lock, because wait() takes the same mutex when it resumes.
    for (const WakeUp& w : waiters) w.wake();
}

bool CloseSignal::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

asio::awaitable<void> CloseSignal::wait() {
    WakeUp waiter;
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
        waiter = WakeUp(co_await asio::this_coro::executor);
        waiters_.push_back(waiter);
    }
    // The mutex is released here; holding it across the suspension would block close().
    co_await waiter.wait();
    std::lock_guard lock(mutex_);
    if (closed_) co_return;
    // Reached when the wait ended without a close, as on cancellation. The entry must go, or each
    // frame sent by send_task would leave one behind.
    std::erase(waiters_, waiter);
    // Throws so that a cancelled wait is not taken for a close by the "||" around it.
    throw boost::system::system_error(asio::error::operation_aborted);
}

Dealer::Dealer(std::shared_ptr<Shared> shared, JoinHandle<void> run) : shared_(std::move(shared)) {
    run_.emplace(std::move(run), task_grace);
}

asio::awaitable<std::unique_ptr<Dealer>> Dealer::launch(Runtime& runtime, Builder builder, UrlProvider provider,
                                                        std::optional<std::string> proxy,
                                                        std::shared_ptr<WebSocketConnector> connector) {
    auto shared = std::make_shared<Shared>(std::move(builder));
    // The provider is used once here and only then moved into the run task, which calls it for
    // later connections. This call has no time limit of its own.
    std::string url = co_await provider();
    Tasks first = co_await dealer_connect(runtime, std::move(url), proxy, connector, shared);
    // The runtime is captured by reference and must outlive the run task. The lambda moves its
    // captures out, so it can be called only once.
    auto run = runtime.spawn([&runtime, shared, first = std::move(first), provider = std::move(provider), proxy,
                              connector]() mutable {
        return run_loop(runtime, shared, std::move(first), std::move(provider), std::move(proxy), std::move(connector));
    });
    co_return std::make_unique<Dealer>(shared, std::move(run));
}

asio::awaitable<void> Dealer::close() {
    dealer_log()->debug("closing dealer");
    // Must come before the join: run_loop leaves its loop only on this signal.
    shared_->closed.close();
    if (run_) {
        try {
            co_await run_->join();
        } catch (const JoinError& e) {
            dealer_log()->error("error aborting dealer operations: {}", e.what());
        }
        // Emptied after the join, so a later close() raises the signal again and returns without
        // joining twice.
        run_.reset();
    }
}

}  // namespace orvex::core
