// A scripted HTTP(S) server on loopback for orvex's tests and benchmarks. Its certificate is signed
// by a test certificate authority that the openssl tool makes in a temporary folder; clients that
// should trust it are given ca_file(). Each connection runs on a thread of its own and hands every
// request to the test's handler, which writes raw bytes (and may block, for slow answers). Requests
// and connections are recorded.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvex::test {

// A test certificate authority and a server certificate for localhost and 127.0.0.1.
class TestCa {
public:
    TestCa() {
        char pattern[] = "/tmp/orvex-ca-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        dir = pattern;
        std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        const std::string d = dir.string();
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Ondrel Test CA' && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=localhost && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf";
        if (std::system((script + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
    }
    ~TestCa() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path ca_file() const { return dir / "ca.pem"; }
    std::filesystem::path dir;
};

// A server TLS context presenting the test CA's localhost certificate; with `ca` null, an unused one
// (the server speaks plain text).
inline boost::asio::ssl::context server_tls(const TestCa* ca) {
    boost::asio::ssl::context ssl(boost::asio::ssl::context::tls_server);
    if (ca) {
        ssl.use_certificate_chain_file((ca->dir / "server.pem").string());
        ssl.use_private_key_file((ca->dir / "server.key").string(), boost::asio::ssl::context::pem);
    }
    return ssl;
}

// Opens `acceptor` listening on 127.0.0.1 at a port the system picks; that port.
inline unsigned short listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor) {
    using boost::asio::ip::tcp;
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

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
    explicit HttpsFake(const TestCa* ca) : tls_(ca != nullptr), ssl_(server_tls(ca)) {
        port = listen_on_loopback(acceptor_);
        accepting_ = std::thread([this] { accept_loop(); });
    }

    ~HttpsFake() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accepting_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        gate_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void on(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }
    // Closes every open connection from the server's side (as a server ending idle connections).
    void close_all() {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }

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

    void accept_loop() {
        for (int id = 1;; ++id) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            connections_++;
            std::lock_guard lock(mutex_);
            open_fds_.push_back(socket.native_handle());
            threads_.emplace_back([this, id, s = std::move(socket)]() mutable { serve(id, std::move(s)); });
        }
    }

    void serve(int id, boost::asio::ip::tcp::socket socket) {
        const int fd = socket.native_handle();
        if (tls_) {
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), ssl_);
            boost::system::error_code ec;
            stream.handshake(boost::asio::ssl::stream_base::server, ec);
            if (!ec) exchange(id, stream);
            stream.lowest_layer().close(ec);
        } else {
            exchange(id, socket);
            boost::system::error_code ec;
            socket.close(ec);
        }
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
    }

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

    bool tls_;
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::thread accepting_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool released_ = false;  // guarded by mutex_
    int releases_ = 0;       // guarded by mutex_
    Handler handler_;                 // guarded by mutex_
    std::vector<Request> requests_;   // guarded by mutex_
    std::vector<int> open_fds_;       // guarded by mutex_
    std::list<std::thread> threads_;  // guarded by mutex_ while accepting
};

}  // namespace orvex::test
