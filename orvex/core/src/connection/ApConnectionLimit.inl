// Template body of with_limit (see ApConnection.h).
#pragma once

namespace orvex::core {

[[noreturn]] void throw_timed_out();

template <class T>
boost::asio::awaitable<T> with_limit(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit,
                                     const DeadlineFactory& deadlines, boost::asio::awaitable<T> operation) {
    auto deadline = deadlines ? deadlines(socket.get_executor()) : real_deadline(socket.get_executor());
    auto expired = std::make_shared<bool>(false);
    deadline->start(limit, [expired, &socket] {
        *expired = true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
        socket.close(ignored);
    });
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            deadline->cancel();
            if (*expired) throw_timed_out();
        } else {
            T result = co_await std::move(operation);
            deadline->cancel();
            if (*expired) throw_timed_out();
            co_return result;
        }
    } catch (...) {
        deadline->cancel();
        if (*expired) throw_timed_out();
        throw;
    }
}

}  // namespace orvex::core
