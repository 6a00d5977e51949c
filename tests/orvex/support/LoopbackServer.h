// What the TLS fakes of orvex's tests share: a test certificate authority, and a server on loopback
// that serves each connection on a thread of its own, over TLS signed by that authority or, without
// one, in plain text. The fakes (HTTPS, dealer) give it what to do on a connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// Accepts connections on 127.0.0.1 from construction on and runs each on a thread of its own:
// after the TLS handshake (a connection whose handshake fails is closed unserved) or at once in
// plain text, the owner's handler gets the connection's number (1 for the first) and its stream;
// when the handler returns, the connection is closed and `ended` is told. Declare it as the
// owner's last member, so that what the handlers use exists before the first connection, and call
// stop() first in the owner's destructor.
class LoopbackServer {
public:
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    using PlainStream = boost::asio::ip::tcp::socket;
    struct Handlers {
        std::function<void(int, TlsStream&)> tls;
        std::function<void(int, PlainStream&)> plain;
        std::function<void(int)> ended;  // optional; after the connection is closed
    };

    // Both handlers from one generic callable, serve(int, Stream&).
    template <class Serve>
    static Handlers serving(Serve serve, std::function<void(int)> ended = {}) {
        return {[serve](int id, TlsStream& s) { serve(id, s); }, [serve](int id, PlainStream& s) { serve(id, s); },
                std::move(ended)};
    }

    // `ca` null: plain text.
    LoopbackServer(const TestCa* ca, Handlers handlers)
        : tls_(ca != nullptr), ssl_(server_tls(ca)), handlers_(std::move(handlers)) {
        port_ = listen_on_loopback(acceptor_);
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Stops accepting and shuts every open connection down; then `wake` runs (so that handlers
    // waiting on their owner can end) and the connection threads are joined. Once; from the owner.
    void stop(const std::function<void()>& wake = {}) {
        if (stopped_) return;
        stopped_ = true;
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accepting_.join();
        close_all();
        if (wake) wake();
        for (auto& t : threads_) t.join();
    }
    // Closes every open connection from the server's side (as a server ending idle connections).
    void close_all() {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Whether the server is ending (handlers that loop stop then).
    bool stopping() const { return stopping_.load(); }
    int accepted() const { return accepted_.load(); }
    unsigned short port() const { return port_; }

private:
    void accept_loop() {
        for (int id = 1;; ++id) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            accepted_++;
            std::lock_guard lock(mutex_);
            open_fds_.push_back(socket.native_handle());
            threads_.emplace_back([this, id, s = std::move(socket)]() mutable { serve(id, std::move(s)); });
        }
    }

    void serve(int id, boost::asio::ip::tcp::socket socket) {
        const int fd = socket.native_handle();
        if (tls_) {
            TlsStream stream(std::move(socket), ssl_);
            boost::system::error_code ec;
            stream.handshake(boost::asio::ssl::stream_base::server, ec);
            if (!ec) handlers_.tls(id, stream);
            stream.lowest_layer().close(ec);
        } else {
            handlers_.plain(id, socket);
            boost::system::error_code ec;
            socket.close(ec);
        }
        {
            std::lock_guard lock(mutex_);
            std::erase(open_fds_, fd);
        }
        if (handlers_.ended) handlers_.ended(id);
    }

    bool tls_;
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    Handlers handlers_;
    unsigned short port_ = 0;
    std::thread accepting_;
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> open_fds_;       // guarded by mutex_
    std::list<std::thread> threads_;  // guarded by mutex_ while accepting
};

}  // namespace orvex::test
