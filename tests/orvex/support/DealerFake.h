// A dealer peer on loopback: a WebSocket server over TLS (signed by the test authority) or, with
// no authority, plain "ws". Each connection runs on a thread of its own through the test's script,
// which may send text, binary and oversized frames, read what the client sends, drop the
// connection, or hold it without reading; a connection may instead be refused with an HTTP status.
// Beast answers pings only while a read is pending, so a script that holds withholds pongs. The fake records each
// handshake head and every frame it receives (data frames and the client's pings and close frames)
// byte for byte. When a script returns, the connection is read until the client closes it.
#pragma once

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/orvex/support/LoopbackServer.h"

namespace orvex::test {

class DealerFake {
public:
    struct Frame {
        enum class Kind { Text, Binary, Ping, Close };
        Kind kind;
        std::string data;  // a close frame: "" when bare, else "<code>:<reason>"
        bool operator==(const Frame&) const = default;
    };
    struct Connection {
        int id = 0;
        std::string head;  // the upgrade request, byte for byte
        std::vector<Frame> frames;
        bool closed = false;  // the connection has ended
    };

    // What a script may do on its connection (on the connection's thread).
    class Peer {
    public:
        virtual ~Peer() = default;
        virtual void text(const std::string& data) = 0;
        virtual void binary(const std::string& data) = 0;
        // The next data frame from the client (answering its pings meanwhile); nothing once the
        // connection has ended.
        virtual std::optional<Frame> read() = 0;
        // Ends the TCP connection without a close frame.
        virtual void drop() = 0;
        // Neither reads nor writes until `limit` has passed or the fake ends.
        virtual void hold(std::chrono::milliseconds limit) = 0;
        // Whether the fake is ending (scripts that loop stop then).
        virtual bool stopping() const = 0;
        int id = 0;
    };
    using Script = std::function<void(Peer&)>;

    // `ca` null: plain "ws".
    explicit DealerFake(const TestCa* ca)
        : server_(ca, LoopbackServer::serving([this](int id, auto& stream) { run(id, stream); },
                                              [this](int id) { ended(id); })) {
        port = server_.port();
    }

    ~DealerFake() {
        server_.stop([this] { wake_.notify_all(); });
    }

    // The script of connection `id` (1 for the first); connections without one are read until
    // the client closes them.
    void script(int id, Script s) {
        std::lock_guard lock(mutex_);
        scripts_.emplace_back(id, std::move(s));
    }
    // Connection `id` answers the upgrade with `status` and ends.
    void refuse(int id, int status) {
        std::lock_guard lock(mutex_);
        refusals_.emplace_back(id, status);
    }
    std::vector<Connection> connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    Connection connection(int id) const {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            if (c.id == id) return c;
        }
        return {};
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

    unsigned short port = 0;

private:
    template <class Next>
    class StreamPeer final : public Peer {
    public:
        StreamPeer(DealerFake& fake, Next& next, int connection) : fake_(fake), ws_(next) { id = connection; }

        void accept(const std::string& head) {
            ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
                if (kind == boost::beast::websocket::frame_type::ping) fake_.record(id, {Frame::Kind::Ping, std::string(payload)});
            });
            boost::system::error_code ec;
            ws_.read_message_max(64 * 1024 * 1024);
            ws_.accept(boost::asio::buffer(head), ec);
            usable_ = !ec;
        }
        void text(const std::string& data) override { write(data, true); }
        void binary(const std::string& data) override { write(data, false); }
        std::optional<Frame> read() override {
            if (!usable_) return std::nullopt;
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws_.read(buffer, ec);
            if (ec == boost::beast::websocket::error::closed) {
                const auto& reason = ws_.reason();
                std::string data;
                if (reason.code != boost::beast::websocket::close_code::none)
                    data = std::to_string(reason.code) + ":" + std::string(reason.reason.data(), reason.reason.size());
                fake_.record(id, {Frame::Kind::Close, data});
            }
            if (ec) {
                usable_ = false;
                return std::nullopt;
            }
            Frame frame{ws_.got_text() ? Frame::Kind::Text : Frame::Kind::Binary, boost::beast::buffers_to_string(buffer.data())};
            fake_.record(id, frame);
            return frame;
        }
        void drop() override {
            usable_ = false;
            boost::system::error_code ec;
            boost::beast::get_lowest_layer(ws_).shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        void hold(std::chrono::milliseconds limit) override {
            std::unique_lock lock(fake_.mutex_);
            fake_.wake_.wait_for(lock, limit, [&] { return fake_.server_.stopping(); });
        }
        bool stopping() const override { return fake_.server_.stopping(); }
        bool usable() const { return usable_; }

    private:
        void write(const std::string& data, bool text) {
            if (!usable_) return;
            ws_.text(text);
            boost::system::error_code ec;
            ws_.write(boost::asio::buffer(data), ec);
            if (ec) usable_ = false;
        }
        DealerFake& fake_;
        boost::beast::websocket::stream<Next&> ws_;
        bool usable_ = false;
    };

    // Reads the upgrade request's head byte by byte, so that nothing past it is consumed.
    template <class Stream>
    static std::optional<std::string> read_head(Stream& stream) {
        std::string head;
        char c = 0;
        while (head.size() < 64 * 1024) {
            boost::system::error_code ec;
            if (boost::asio::read(stream, boost::asio::buffer(&c, 1), ec) != 1) return std::nullopt;
            head += c;
            if (head.ends_with("\r\n\r\n")) return head;
        }
        return std::nullopt;
    }

    void record(int id, Frame frame) {
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) {
            if (c.id == id) c.frames.push_back(std::move(frame));
        }
    }

    // After the connection has closed.
    void ended(int id) {
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) {
            if (c.id == id) c.closed = true;
        }
    }

    template <class Stream>
    void run(int id, Stream& stream) {
        auto head = read_head(stream);
        if (!head) return;
        Script script;
        int refusal = 0;
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(Connection{id, *head, {}, false});
            for (auto& [n, s] : scripts_) {
                if (n == id) script = s;
            }
            for (auto& [n, status] : refusals_) {
                if (n == id) refusal = status;
            }
        }
        if (refusal) {
            const std::string answer = "HTTP/1.1 " + std::to_string(refusal) + " Refused\r\nContent-Length: 0\r\n\r\n";
            boost::system::error_code ec;
            boost::asio::write(stream, boost::asio::buffer(answer), ec);
            return;
        }
        StreamPeer<Stream> peer(*this, stream, id);
        peer.accept(*head);
        if (script) script(peer);
        while (peer.read()) {
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<int, Script>> scripts_;  // guarded by mutex_
    std::vector<std::pair<int, int>> refusals_;    // guarded by mutex_
    std::vector<Connection> connections_;          // guarded by mutex_
    LoopbackServer server_;                        // last: connections start once the rest exists
};

}  // namespace orvex::test
