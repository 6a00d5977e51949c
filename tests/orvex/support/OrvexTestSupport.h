// Small helpers of orvex's tests: waiting for a condition with a deadline, capturing log lines of
// one target, running a coroutine on a run time, a free loopback port and processes stopped by pid.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/core/src/config/Log.h"
#include "orvex/support/LogRoute.h"

extern char** environ;

namespace orvex::test {

// Waits for `condition` for up to `limit` of real time.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records the formatted lines ("level|text") of the loggers it is attached to.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) {
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int count(const std::string& text) {
        int n = 0;
        for (const auto& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Attaches a capture sink to the given targets at trace level for the test's life.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> targets) : sink(std::make_shared<CaptureSink>()) {
        for (auto& target : targets) {
            auto logger = core::logger(target);
            loggers_.push_back({logger, logger->level()});
            LogRoute::get()->attach(target, sink);
            logger->set_level(spdlog::level::trace);
        }
    }
    ~LogCapture() {
        LogRoute::get()->detach(sink);
        for (auto& [logger, level] : loggers_) logger->set_level(level);
    }
    std::shared_ptr<CaptureSink> sink;

private:
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> loggers_;
};

// A loopback TCP port that nothing listens on right now.
inline unsigned short free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Whether something accepts connections on the loopback port.
inline bool listening(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A child process, its output into `log`, stopped by its pid.
class Process {
public:
    Process(std::vector<std::string> args, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// tinyproxy on a free loopback port, admitting 127.0.0.1 and logging each CONNECT, with its
// configuration and log in a temporary folder removed at the end.
class Tinyproxy {
public:
    Tinyproxy() : dir(make_folder()), port(free_port()) {
        std::ofstream(dir + "/tinyproxy.conf") << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                                               << "Allow 127.0.0.1\nLogLevel Connect\nUser root\nGroup root\n";
        process_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/log");
    }
    ~Tinyproxy() {
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    bool started() const { return process_ && process_->started(); }
    // Ends the proxy (its log is then complete).
    void stop() { process_.reset(); }
    std::string log() const {
        std::stringstream text;
        text << std::ifstream(dir + "/log").rdbuf();
        return text.str();
    }

    const std::string dir;
    const unsigned short port;

private:
    static std::string make_folder() {
        char pattern[] = "/tmp/orvex-proxy-XXXXXX";
        return mkdtemp(pattern) ? pattern : "/tmp";
    }
    std::optional<Process> process_;
};

}  // namespace orvex::test
