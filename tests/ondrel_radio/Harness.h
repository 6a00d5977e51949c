// Drives the built ondrel_radio as a child process the way the host does: commands on descriptor 0,
// event lines read from descriptor 1 with deadlines, the log in a file on 2, and a thread that reads
// descriptor 3, keeps the PCM and can pause reading. Servers of the tests run as child processes
// too; every child is stopped by its pid.
#pragma once

#include "OndrelTestPaths.h"
#include "Support.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace radio::test {

using namespace std::chrono_literals;
using nlohmann::json;

// A child process with its own process group; killed with its group when dropped.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    ~Child() { kill(); }

    // `setup` runs in the child after fork (descriptor plumbing), before exec.
    void spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::function<void()>& setup)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            setup();
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the exit; returns the wait status, or nothing at the deadline.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        std::optional<int> result;
        waitFor([&] {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                result = status;
                pid_ = -1;
                return true;
            }
            return false;
        }, limit);
        return result;
    }
    void kill(int signal = SIGKILL)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            if (signal == SIGKILL) {
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }

private:
    pid_t pid_ = -1;
};

// A python server of the tests: started with its arguments; its port is the first line it prints.
class Server {
public:
    Server(const std::string& script, const std::vector<std::string>& args)
    {
        int out[2];
        ::pipe2(out, O_CLOEXEC);
        std::vector<std::string> all = {"python3", std::string(ONDREL_SOURCE_DIR) + "/tests/ondrel_radio/servers/" + script};
        all.insert(all.end(), args.begin(), args.end());
        child_.spawn(all, {}, [&] { ::dup2(out[1], 1); });
        ::close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void stop() { child_.kill(); }

private:
    Child child_;
    int port_ = 0;
};

class Plugin {
public:
    struct Options {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> data;
        bool audio = true; // give it descriptor 3
        std::vector<std::string> extraArgs;
    };

    explicit Plugin(Options options)
    {
        folder_ = tempFolder("plugin");
        int in[2], out[2], audio[2] = {-1, -1};
        ::pipe2(in, O_CLOEXEC);
        ::pipe2(out, O_CLOEXEC);
        if (options.audio) ::pipe2(audio, O_CLOEXEC);
        std::string log = (folder_ / "log").string();
        std::vector<std::string> args = {ONDREL_RADIO_PROGRAM};
        if (options.data) {
            args.push_back("--data");
            args.push_back(options.data->string());
        }
        args.push_back("--cache");
        args.push_back((folder_ / "cache").string());
        args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
        child_.spawn(args, options.env, [&] {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            if (audio[1] >= 0) ::dup2(audio[1], 3); else ::close(3);
        });
        ::close(in[0]);
        ::close(out[1]);
        commands_ = in[1];
        events_ = out[0];
        if (audio[1] >= 0) {
            ::close(audio[1]);
            audio_ = audio[0];
            reader_ = std::thread([this] { readAudio(); });
        }
    }
    ~Plugin()
    {
        child_.kill();
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        for (int fd : {commands_, events_, audio_})
            if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(folder_);
    }

    void send(const std::string& line)
    {
        std::string l = line + "\n";
        (void)!::write(commands_, l.data(), l.size());
    }
    void send(const json& command) { send(command.dump()); }
    void send(const char* line) { send(std::string(line)); }
    void closeCommands() { ::close(commands_); commands_ = -1; }
    void closeEvents() { ::close(events_); events_ = -1; }
    void closeAudio()
    {
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(audio_);
        audio_ = -1;
    }

    // The next event line, or nothing at the deadline. Every line must parse as a JSON object.
    std::optional<json> next(std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                lines_.push_back(line);
                return json::parse(line);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{events_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(events_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }
    // The next event with that "event" name, skipping others (kept in `skipped`).
    std::optional<json> next(const std::string& name, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto e = next(left);
            if (!e) return std::nullopt;
            if ((*e)["event"] == name) return e;
            skipped.push_back(*e);
        }
    }
    std::optional<json> nextState(const std::string& state, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto e = next("state", left);
            if (!e || (*e)["state"] == state) return e;
        }
    }

    // Skips the hello and first status, checking them.
    void greeted()
    {
        auto hello = next();
        ASSERT_TRUE(hello);
        ASSERT_EQ((*hello)["event"], "hello");
        auto status = next();
        ASSERT_TRUE(status);
        ASSERT_EQ(*status, (json{{"event", "status"}, {"text", "Pick a station in the Library window"}}));
    }

    std::string log() const { return readFile(folder_ / "log"); }
    bool logHas(const std::string& text, std::chrono::milliseconds limit = 10s) const
    {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }

    void pauseReading(bool paused) { paused_ = paused; }
    size_t audioBytes() { std::lock_guard g(mutex_); return pcm_.size(); }
    std::vector<float> audio(size_t fromByte = 0)
    {
        std::lock_guard g(mutex_);
        std::vector<float> out((pcm_.size() - std::min(fromByte, pcm_.size())) / 4);
        std::memcpy(out.data(), pcm_.data() + std::min(fromByte, pcm_.size()), out.size() * 4);
        return out;
    }

    Child& process() { return child_; }
    std::vector<json> skipped;
    std::vector<std::string> lines_;

private:
    void readAudio()
    {
        char chunk[65536];
        while (!stopReading_) {
            if (paused_) { std::this_thread::sleep_for(5ms); continue; }
            pollfd p{audio_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(audio_, chunk, sizeof chunk);
            if (n <= 0) return;
            std::lock_guard g(mutex_);
            pcm_.append(chunk, size_t(n));
        }
    }

    std::filesystem::path folder_;
    Child child_;
    int commands_ = -1, events_ = -1, audio_ = -1;
    std::string buffer_;
    std::thread reader_;
    std::atomic<bool> stopReading_{false}, paused_{false};
    std::mutex mutex_;
    std::string pcm_;
};

} // namespace radio::test
