// Starts tests/orvex/support/fake_access_point.py (python3) and talks to it: one script line per
// connection in, one report line per connection out. The process is stopped by its pid.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "orvex/support/Python.h"

// Runs a helper script as a child process joined by two pipes, one to its standard input and one
// from its standard output, with each message a single line of JSON. The constructor returns only
// after the child's first line has given the port and keys, so a test can connect at once. After
// that expect() sends lines and report() takes them back, both over the same two pipes until the
// destructor ends the child.
extern char** environ;

namespace orvex::test {

class FakeAccessPoint {
public:
    FakeAccessPoint() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops the parent's ends. If it kept the write end of its own input pipe, it
        // would never see end of file there.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = support_path("fake_access_point.py");
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start python3");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With the parent's copy of the write end closed, read() returns 0 once the child has
        // exited, and read_line() can report that instead of waiting out its limit.
        close(out[1]);
        to_fake_ = in[1];
        from_fake_ = out[0];
        const auto hello = nlohmann::json::parse(read_line(std::chrono::seconds(60)));
        port = hello["port"].get<unsigned short>();
        key = unhex(hello["key"].get<std::string>());
        other_key = unhex(hello["other_key"].get<std::string>());
    }

    ~FakeAccessPoint() {
        close(to_fake_);
        close(from_fake_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // The script for the next connection.
    void expect(const nlohmann::json& script) {
        // dump() without an indent puts the JSON on one line and escapes newlines inside strings,
        // so the added newline is the only one and marks the end of the message.
        const std::string line = script.dump() + "\n";
        if (write(to_fake_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("fake access point gone");
    }

    // Ends every connection that reads after its welcome, as an access point dropping its
    // sessions does; their reports say "dropped": true.
    void drop_sessions() { expect({{"drop", true}}); }

    // The report of the connection that ended next.
    nlohmann::json report() { return nlohmann::json::parse(read_line(std::chrono::seconds(30))); }

    unsigned short port = 0;
    std::vector<std::uint8_t> key, other_key;

private:
    std::string read_line(std::chrono::seconds limit) {
        // The limit covers the whole line, not each read: every pass polls only for the time that
        // is left.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                // One read may bring more than one line. After "a\nb" this call returns "a" and
                // leaves "b" in buffer_ for the next call to complete.
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("fake access point did not answer in time");
            pollfd fd{from_fake_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to give up.
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(from_fake_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("fake access point ended");
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_fake_ = -1, from_fake_ = -1;
    std::string buffer_;
};

}  // namespace orvex::test
