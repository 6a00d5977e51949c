// The framed packet connection to an access point: a TCP stream with its ApCodec. It reads from
// the socket only while the decoder needs bytes. One task at a time sends and one receives.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvex/core/src/connection/ApCodec.h"
#include "orvex/core/src/connection/Deadline.h"
#include "orvex/core/src/error/IoError.h"

namespace orvex::core {

class ApConnection {
public:
    ApConnection(boost::asio::ip::tcp::socket socket, ApCodec codec);

    // Encodes one packet and writes it whole. Throws Error (I/O categories; InvalidArgument for a
    // payload over 65535 bytes, in which case nothing is written).
    boost::asio::awaitable<void> send(std::uint8_t command, std::span<const std::uint8_t> payload);
    // The next packet, or nothing when the stream ends cleanly between frames. An end inside a
    // frame is an unexpected end; a bad MAC is "MAC mismatch".
    boost::asio::awaitable<std::optional<Packet>> receive();
    // A packet whose bytes were already read, without touching the socket; nothing when more bytes
    // are needed. Throws like receive().
    std::optional<Packet> take_buffered() { return codec_.decode(read_buffer_); }

    boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
    const ApCodec& codec() const noexcept { return codec_; }
    // Closes the socket; pending operations end with an error.
    void close() noexcept;

private:
    boost::asio::ip::tcp::socket socket_;
    ApCodec codec_;
    ByteBuffer read_buffer_;
    std::vector<std::uint8_t> write_buffer_;
};

// The I/O error of a failed socket operation (end of stream: unexpected end).
IoError io_error_from(const boost::system::error_code& ec, const char* operation);

// Runs `operation` on `socket` under `limit`: on expiry the socket is closed and the result is
// Error(DeadlineExceeded, IoError TimedOut) instead of whatever the operation ended with.
template <class T>
boost::asio::awaitable<T> with_limit(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit,
                                     const DeadlineFactory& deadlines, boost::asio::awaitable<T> operation);

}  // namespace orvex::core

#include "orvex/core/src/connection/ApConnectionLimit.inl"
