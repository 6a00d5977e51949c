/*
 * Sends JSON events and log text through one write loop that finishes partial writes; emit reports
 * an event it can't serialise through log, before it takes the event lock.
 */
#include "ondrel_radio/Radio/Events.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace radio::Events {

namespace {
std::mutex& lock()
{
    static std::mutex m;
    return m;
}
} // namespace

bool writeAll(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

void emit(const nlohmann::json& event)
{
    std::string line;
    try {
        line = event.dump();
    } catch (const nlohmann::json::exception& e) {
        // Not serialisable (text that is not UTF-8): the event is dropped.
        log(std::string("dropping an event: ") + e.what());
        return;
    }
    line += '\n';
    // A full pipe can split one line over several writes; the lock is held across all of them so
    // another thread's event can't land in between.
    std::lock_guard guard(lock());
    if (!writeAll(1, line.data(), line.size()))
        _exit(0); // the host closed the event pipe
}

void log(std::string_view text)
{
    std::string line(text);
    line += '\n';
    (void)writeAll(2, line.data(), line.size());
}

} // namespace radio::Events
