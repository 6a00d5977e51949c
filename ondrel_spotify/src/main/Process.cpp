#include "ondrel_spotify/src/main/Process.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "ondrel_spotify/src/main/Args.h"
#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/LogFilter.h"
#include "orvex/core/src/runtime/Runtime.h"

#ifndef ONDREL_SPOTIFY_WEB_DOMAIN
#define ONDREL_SPOTIFY_WEB_DOMAIN "spotify.com"
#endif

namespace ondrel_spotify {

namespace {

auto process_log() { return orvex::core::logger("ondrel_spotify"); }

// One line per record, written with a single write(2) to descriptor 2: nothing is buffered, so the
// process may end with _exit at any moment without losing or cutting a line.
class DescriptorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DescriptorSink(bool colour) : colour_(colour) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        if (colour_) {
            const char* code = msg.level >= spdlog::level::err    ? "\x1b[31m"
                               : msg.level == spdlog::level::warn ? "\x1b[33m"
                               : msg.level == spdlog::level::info ? "\x1b[32m"
                                                                  : "\x1b[2m";
            line = code + line;
            if (!line.empty() && line.back() == '\n') line.insert(line.size() - 1, "\x1b[0m");
        }
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(2, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void flush_() override {}

private:
    bool colour_;
};

std::optional<spdlog::level::level_enum> level_word(std::string_view word) {
    std::string w(word);
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == "trace") return spdlog::level::trace;
    if (w == "debug") return spdlog::level::debug;
    if (w == "info") return spdlog::level::info;
    if (w == "warn" || w == "warning") return spdlog::level::warn;
    if (w == "error") return spdlog::level::err;
    if (w == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void fatal(const char* text) {
    const std::string line = std::string("fatal: ") + text + "\n";
    (void)!::write(2, line.data(), line.size());
    _exit(101);
}

}  // namespace

int prepare_audio_descriptor(const std::function<int()>& open_null) {
    if (::fcntl(3, F_GETFD) >= 0) return 3;
    const int fd = open_null();
    if (fd < 0) return -1;
    if (fd == 3) return 3;
    const bool moved = ::dup2(fd, 3) == 3;
    ::close(fd);
    return moved ? 3 : -1;
}

LogFilter LogFilter::parse(std::string_view text) {
    LogFilter filter;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = level_word(item)) filter.default_ = *level;
            continue;
        }
        if (auto level = level_word(trim(item.substr(eq + 1))))
            filter.targets_.emplace_back(std::string(trim(item.substr(0, eq))), *level);
    }
    return filter;
}

spdlog::level::level_enum LogFilter::level_of(const std::string& target) const {
    // The longest matching target wins; a target covers the ones below it.
    std::size_t best = 0;
    spdlog::level::level_enum level = default_;
    for (const auto& [name, l] : targets_) {
        const bool covers = target == name || (target.starts_with(name) && target.compare(name.size(), 2, "::") == 0);
        if (covers && name.size() >= best) {
            best = name.size();
            level = l;
        }
    }
    return level;
}

void install_logging(const char* filter_text, const char* color) {
    const std::string mode = color ? color : "auto";
    const bool colour = mode == "always" || (mode == "auto" && ::isatty(2));
    auto sink = std::make_shared<DescriptorSink>(colour);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v",
                                                                     spdlog::pattern_time_type::utc));
    const LogFilter filter = LogFilter::parse(filter_text ? filter_text : "");
    auto root = std::make_shared<spdlog::logger>("ondrel_spotify.root", sink);
    root->set_level(spdlog::level::trace);
    spdlog::set_default_logger(root);
    orvex::core::set_level_filter([filter](const std::string& target) { return filter.level_of(target); });
}

void read_service_file(const std::string& path, StartUp& start) {
    std::ifstream in(path);
    if (!in) throw StartUpError("cannot read the service file " + path);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
        auto& e = start.session.endpoints;
        e.resolver_host = j.at("resolver_host").get<std::string>();
        e.accesspoint_fallback = j.at("accesspoint_fallback").get<std::string>();
        e.dealer_fallback = j.at("dealer_fallback").get<std::string>();
        e.spclient_fallback = j.at("spclient_fallback").get<std::string>();
        e.login_url = j.at("login_url").get<std::string>();
        e.client_token_url = j.at("client_token_url").get<std::string>();
        start.oauth.accounts_url = j.at("accounts_url").get<std::string>();
        if (j.contains("ca_file")) {
            start.session.http.extra_ca_file = j["ca_file"].get<std::string>();
            start.oauth.extra_ca_file = j["ca_file"].get<std::string>();
        }
        const std::string hex = j.at("server_key").get<std::string>();
        std::vector<std::uint8_t> key;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        start.session.server_key = key;
    } catch (const std::exception& e) {
        throw StartUpError("cannot read the service file " + path + ": " + e.what());
    }
}

void run_plugin(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // 1.-4. Descriptors: sound on 3, events on a duplicate of 1, and 1 becomes the log.
    const int audio_fd = prepare_audio_descriptor([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); });
    const int event_fd = ::dup(1);
    if (event_fd < 0) fatal("can't duplicate stdout");
    ::dup2(2, 1);
    if (audio_fd >= 0) ::fcntl(audio_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(event_fd, F_SETFD, FD_CLOEXEC);
    // One state for the whole process; never destroyed (the process ends with _exit).
    auto* state = new PluginState();
    state->install_event_out(event_fd);
    install_logging(std::getenv("ONDREL_SPOTIFY_LOG"), std::getenv("ONDREL_SPOTIFY_LOG_COLOR"));
    state->emit_event({{"event", "hello"},
                       {"protocol", 1},
                       {"sample_rate", 44100},
                       {"channels", 2},
                       {"features", {"browse", "like", "lyrics", "queue", "search"}}});

    auto* runtime = new orvex::core::Runtime(nullptr, 4);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StartUp start;
    start.data_dir = data_dir_from_args(args);
    start.audio_fd = audio_fd;
    start.web_domain = ONDREL_SPOTIFY_WEB_DOMAIN;
    start.oauth.output_fd = 1;
    start.oauth.input_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    start.after_input = [] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        process_log()->debug("input ended; exiting");
        _exit(0);
    };
    std::optional<std::string> failure;
    try {
        if (const char* service = std::getenv("ONDREL_SPOTIFY_SERVICE")) read_service_file(service, start);
        auto* tasks = new LibraryTasks(*state);
        runtime->block_on([&]() { return connect_and_run(*state, std::move(start), *tasks); });
    } catch (const StartUpError& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure) _exit(0);
    process_log()->error("{}", *failure);
    state->emit_event({{"event", "error"}, {"message", *failure}});
    _exit(1);
}

}  // namespace ondrel_spotify
