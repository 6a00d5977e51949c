// Drives the built ondrel_radio as a child process the way the host does, through the shared plugin
// harness (tests/support/PluginProcess.h), with the radio's own event helpers. Servers of the tests
// run as child processes too; every child is stopped by its pid.
#pragma once

#include "OndrelTestPaths.h"
#include "Support.h"
#include "support/PluginProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace radio::test {

using namespace std::chrono_literals;
using nlohmann::json;

using Child = ondrel::testing::ChildProcess;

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

// The built ondrel_radio through the shared plugin harness, with the radio's own event helpers.
class Plugin : public ondrel::testing::PluginProcess {
public:
    struct Options {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> data;
        bool audio = true; // give it descriptor 3
        std::vector<std::string> extraArgs;
    };

    explicit Plugin(const Options& options) : PluginProcess(processOptions(options)) {}

    using PluginProcess::next;
    using PluginProcess::send;
    void send(const json& command) { send(command.dump()); }
    void send(const char* line) { send(std::string(line)); }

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

    std::vector<json> skipped;

private:
    static ondrel::testing::PluginProcess::Options processOptions(const Options& options)
    {
        ondrel::testing::PluginProcess::Options o;
        o.program = ONDREL_RADIO_PROGRAM;
        if (options.data) {
            o.args.push_back("--data");
            o.args.push_back(options.data->string());
        }
        // The cache folder is never made: the radio does not use it.
        o.args.push_back("--cache");
        o.args.push_back((std::filesystem::temp_directory_path() / "ondrel-radio-cache").string());
        o.args.insert(o.args.end(), options.extraArgs.begin(), options.extraArgs.end());
        o.env = options.env;
        o.audio = options.audio;
        return o;
    }
};

} // namespace radio::test
