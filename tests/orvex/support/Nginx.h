// nginx as an honest audio CDN on loopback: started from a generated configuration (no daemon, no
// master process, TLS with the test CA's localhost certificate), serving a folder at "/" and the
// same folder paced by limit_rate at "/slow/". Its Range, 206 and Content-Range handling checks our
// reading of them. Stopped by its pid; never the system's service.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvex/support/HttpsFake.h"

namespace orvex::test {

// Runs a real nginx child process for as long as the object lives. The constructor makes a
// temporary folder, writes the configuration there, forks nginx and returns once the port accepts
// a connection, so url() can be used straight away. A file stored by put() is reachable both as
// "/name" and as "/slow/name". What nginx did is read back from the log files it keeps in the same
// folder, which the destructor removes after the process has ended.
class Nginx {
public:
    // `rate`: limit_rate of "/slow/" (nginx's syntax, e.g. "80k").
    Nginx(const TestCa& ca, const std::string& rate) {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/orvex-nginx-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        dir = pattern;
        std::filesystem::create_directories(dir / "files");
        port = free_port();
        const std::string d = dir.string();
        // The temporary stream closes at the end of this statement, so the whole configuration is
        // on disk before nginx is forked.
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log warn;\nevents { worker_connections 64; }\n"
            << "http {\n  access_log " << d << "/access.log;\n"
            << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
            << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    server_name localhost;\n"
            << "    ssl_certificate " << (ca.dir / "server.pem").string() << ";\n"
            << "    ssl_certificate_key " << (ca.dir / "server.key").string() << ";\n"
            << "    root " << d << "/files;\n"
            << "    location /slow/ { alias " << d << "/files/; limit_rate " << rate << "; limit_rate_after 0; }\n"
            << "  }\n}\n";
        // With the daemon and master process off, the forked pid is the serving process itself, so
        // signalling and reaping that one pid ends nginx.
        pid_ = fork();
        if (pid_ == 0) {
            execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails; _exit keeps the child from running the exit handlers
            // and flushing the stdio buffers copied from the test.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!accepts()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("nginx did not start: " + error_log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Nginx() {
        // The guard matters because kill() with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // `name` must be relative, since an absolute path would replace the folder in the join;
    // "audio/a" creates "files/audio" first.
    void put(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((dir / "files" / name).parent_path());
        std::ofstream(dir / "files" / name, std::ios::binary) << bytes;
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
    // The access log's lines so far.
    std::vector<std::string> requests() const {
        // nginx logs a request when it ends, so a transfer still running has no line yet.
        std::ifstream in(dir / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string error_log() const {
        std::ifstream in(dir / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    unsigned short port = 0;

private:
    static unsigned short free_port() {
        // Port 0 in the zeroed address lets the kernel choose, and getsockname then reads the
        // choice.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    pid_t pid_ = -1;
};

}  // namespace orvex::test
