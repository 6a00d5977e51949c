// ondrel_radio: the radio plugin program. Commands arrive one JSON line at a time on descriptor 0,
// events leave on descriptor 1, log lines on descriptor 2 and PCM on descriptor 3.
#include "ondrel_radio/Radio/Events.h"
#include "ondrel_radio/Radio/Http.h"
#include "ondrel_radio/Radio/Output.h"
#include "ondrel_radio/Radio/Radio.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The argument after the first one equal to `name`; nothing when absent or last.
std::optional<std::string> option(int argc, char** argv, const char* name)
{
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<std::filesystem::path> data;
    if (auto folder = option(argc, argv, "--data"))
        data = *folder;

    // Held for the whole run: threads of the queue, the pool and the writer use them until _exit.
    auto* output = new radio::Output(3, 2, 60);
    auto* radio = new radio::Radio(data, radio::RadioBrowser(radio::Http::directoryBase(), 300), *output,
                                   [](const nlohmann::json& event) { radio::Events::emit(event); });
    radio->start();

    // Lines are read with read(2): no stdio buffering on descriptors 0 to 2.
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            radio->handle(line);
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        std::string_view line(pending);
        if (line.back() == '\r')
            line.remove_suffix(1);
        radio->handle(line);
    }
    radio->quit();
    // Threads still waiting on the network and the writer end with the process.
    _exit(0);
}
