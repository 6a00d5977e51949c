/*
 * Joins a TCP socket to the packet codec. send encodes into a reused buffer and writes it whole,
 * while receive alternates between decoding what is buffered and reading more until a packet is
 * complete or the stream ends. Socket errors come back as values and are turned into Error here.
 */
#include "orvex/core/src/connection/ApConnection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvex::core {

namespace asio = boost::asio;

void throw_timed_out() { throw Error(IoError(IoCategory::TimedOut, "connection timed out")); }

IoError io_error_from(const boost::system::error_code& ec, const char* operation) {
    if (ec == asio::error::eof) return IoError(IoCategory::UnexpectedEof, "failed to fill whole buffer");
    // Codes of these two categories are errno values; any other category keeps only its message,
    // under Other.
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return IoError::from_errno(ec.value(), operation);
    return IoError(IoCategory::Other, std::string(operation) + ": " + ec.message());
}

ApConnection::ApConnection(asio::ip::tcp::socket socket, ApCodec codec)
    : socket_(std::move(socket)), codec_(std::move(codec)) {}

asio::awaitable<void> ApConnection::send(std::uint8_t command, std::span<const std::uint8_t> payload) {
    // The buffer is a member so that it outlives the suspended write. A second send started before
    // the first ends would overwrite bytes still being written.
    write_buffer_.clear();
    codec_.encode(command, payload, write_buffer_);
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(write_buffer_),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error(io_error_from(ec, "write"));
}

asio::awaitable<std::optional<Packet>> ApConnection::receive() {
    for (;;) {
        // One read can bring several packets, so the buffer is tried before the socket.
        if (auto packet = codec_.decode(read_buffer_)) co_return packet;
        auto space = read_buffer_.prepare(64 * 1024);
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()),
                                                        asio::as_tuple(asio::use_awaitable));
        // The count is committed before the error is looked at, so the end-of-stream test below
        // sees all the bytes received.
        read_buffer_.commit(n);
        if (ec == asio::error::eof) {
            // Between frames the stream may end; inside one it may not.
            if (read_buffer_.empty() && codec_.between_frames()) co_return std::nullopt;
            throw Error(IoError(IoCategory::UnexpectedEof, "connection ended inside a packet"));
        }
        if (ec) throw Error(io_error_from(ec, "read"));
    }
}

void ApConnection::close() noexcept {
    // The error_code form keeps a failing close from throwing out of a noexcept function.
    boost::system::error_code ignored;
    socket_.close(ignored);
}

}  // namespace orvex::core
