// A scripted HTTP(S) server on loopback for orvex's tests and benchmarks. Its certificate is signed
// by a test certificate authority that the openssl tool makes in a temporary folder; clients that
// should trust it are given ca_file(). Each connection runs on a thread of its own and hands every
// request to the test's handler, which writes raw bytes (and may block, for slow answers). Requests
// and connections are recorded.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <strings.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/orvex/support/LoopbackServer.h"

namespace orvex::test {

class HttpsFake {
public:
    struct Request {
        std::string method, target, body;
        std::vector<std::pair<std::string, std::string>> headers;
        int connection = 0;
        std::string header(const std::string& name) const {
            for (const auto& [n, v] : headers) {
                if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
            }
            return {};
        }
    };
    // What a handler may do on its connection.
    class Exchange {
    public:
        virtual ~Exchange() = default;
        virtual void write(const std::string& bytes) = 0;
        // Whether a write has failed (the client went away).
        virtual bool failed() const = 0;
        // Ends the connection once the handler returns.
        virtual void close() = 0;
        // Resets the connection now (SO_LINGER 0): the peer sees a reset, not an orderly end.
        virtual void reset() = 0;
    };
    using Handler = std::function<void(const Request&, Exchange&)>;

    // A whole answer with Content-Length.
    static std::string answer(int status, const std::string& body, const std::string& extra_headers = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + extra_headers + "\r\n" + body;
    }

    // `ca` null: plain HTTP.
    explicit HttpsFake(const TestCa* ca)
        : server_(ca, LoopbackServer::serving([this](int id, auto& stream) { exchange(id, stream); })) {
        port = server_.port();
    }

    ~HttpsFake() {
        server_.stop([this] {
            {
                std::lock_guard lock(mutex_);
                released_ = true;
            }
            gate_.notify_all();
        });
    }

    void on(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return server_.accepted(); }
    // Closes every open connection from the server's side (as a server ending idle connections).
    void close_all() { server_.close_all(); }

    // A handler may wait here until the test calls release() (or the fake ends).
    void wait_released(int count) {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return released_ || releases_ >= count; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++releases_;
        }
        gate_.notify_all();
    }

    unsigned short port = 0;

private:
    template <class Stream>
    class StreamExchange final : public Exchange {
    public:
        explicit StreamExchange(Stream& s) : stream(s) {}
        void write(const std::string& bytes) override {
            if (write_failed) return;
            boost::system::error_code ec;
            boost::asio::write(stream, boost::asio::buffer(bytes), ec);
            if (ec) write_failed = true;
        }
        bool failed() const override { return write_failed; }
        void close() override { closed = true; }
        void reset() override {
            boost::system::error_code ec;
            stream.lowest_layer().set_option(boost::asio::socket_base::linger(true, 0), ec);
            closed = true;
        }
        Stream& stream;
        bool closed = false;
        bool write_failed = false;
    };

    template <class Stream>
    void exchange(int id, Stream& stream) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> message;
            boost::system::error_code ec;
            http::read(stream, buffer, message, ec);
            if (ec) return;
            Request request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            request.body = message.body();
            request.connection = id;
            for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                handler = handler_;
            }
            StreamExchange<Stream> out(stream);
            if (handler) {
                handler(request, out);
            } else {
                out.write(answer(200, "ok"));
            }
            if (out.closed) return;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool released_ = false;  // guarded by mutex_
    int releases_ = 0;       // guarded by mutex_
    Handler handler_;                 // guarded by mutex_
    std::vector<Request> requests_;   // guarded by mutex_
    LoopbackServer server_;           // last: connections start once the rest exists
};

}  // namespace orvex::test
