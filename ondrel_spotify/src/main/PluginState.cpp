/*
 * Implements the state that the tasks share: the event writer, the remembered track lists and the
 * liked set, each behind its own mutex. An event becomes one line of text first and is then
 * written under the writer's lock, so lines from different tasks don't mix.
 */
#include "ondrel_spotify/src/main/PluginState.h"

#include <unistd.h>

#include <cerrno>

namespace ondrel_spotify {

EventOut::~EventOut() { ::close(fd_); }

void EventOut::write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string event_line(const nlohmann::json& event) {
    // The replace handler matters because dump would otherwise throw on invalid UTF-8.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void ContextTracks::remember(const std::string& uri, std::vector<std::string> uris, std::size_t first_page) {
    std::lock_guard lock(mutex_);
    entries_[uri] = Entry{std::move(uris), first_page};
}

std::optional<ContextTracks::Entry> ContextTracks::find(const std::string& uri) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(uri);
    if (found == entries_.end()) return std::nullopt;
    // Returns a copy made under the lock, so a later remember can't change what the caller holds.
    return found->second;
}

bool ContextTracks::contains(const std::string& uri) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(uri);
}

Liked LikedTracks::state(const std::string& uri) const {
    std::lock_guard lock(mutex_);
    if (!set_) return Liked::Unknown;
    if (set_->contains(uri)) return Liked::Yes;
    // Only a complete set can prove a No.
    return complete_ ? Liked::No : Liked::Unknown;
}

bool LikedTracks::loaded() const {
    std::lock_guard lock(mutex_);
    return set_.has_value();
}

void LikedTracks::replace(std::unordered_set<std::string> uris, bool complete) {
    std::lock_guard lock(mutex_);
    set_ = std::move(uris);
    complete_ = complete;
}

void LikedTracks::apply(const std::vector<std::string>& uris, bool liked) {
    std::lock_guard lock(mutex_);
    if (!set_) return;
    for (const auto& uri : uris) {
        if (liked) set_->insert(uri);
        else set_->erase(uri);
    }
}

bool PluginState::install_event_out(int fd) {
    bool installed = false;
    std::call_once(installed_, [&] {
        owned_ = std::make_unique<EventOut>(fd);
        // Published after the writer is built, because emit_event reads this pointer without a
        // lock.
        event_out_.store(owned_.get());
        installed = true;
    });
    // The descriptor is taken over in either case, so the caller must not close it.
    if (!installed) ::close(fd);
    return installed;
}

void PluginState::emit_event(const nlohmann::json& event) {
    EventOut* out = event_out_.load();
    if (!out) return;
    out->write_line(event_line(event));
}

}  // namespace ondrel_spotify
