#include "orvex/core/src/spclient/HashCashThread.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <thread>

#include "orvex/core/src/token/Token.h"

namespace asio = boost::asio;

namespace orvex::core {

asio::awaitable<HashCashSolution> solve_hash_cash_on_thread(std::vector<std::uint8_t> context,
                                                            std::vector<std::uint8_t> prefix, std::int32_t length,
                                                            const Clocks& clocks) {
    auto initiate = [&](auto handler) {
        std::thread([handler = std::move(handler), context = std::move(context), prefix = std::move(prefix), length,
                     &clocks]() mutable {
            std::exception_ptr failure;
            HashCashSolution solution;
            try {
                solution.duration = solve_hash_cash(context, prefix, length, solution.suffix, clocks);
            } catch (...) {
                failure = std::current_exception();
            }
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), failure, solution]() mutable {
                std::move(handler)(failure, solution);
            });
        }).detach();
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, HashCashSolution)>(
        initiate, asio::use_awaitable);
}

}  // namespace orvex::core
