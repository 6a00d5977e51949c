// What the plugin's tasks share for the whole process: the event writer over the host's event pipe,
// the Connect device's activity flags and the remembered context track lists. One PluginState is
// made by run_plugin and handed to every task; tests make their own.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace ondrel_spotify {

// Writes event lines to one descriptor, one whole line per lock. Owns the descriptor.
class EventOut {
public:
    explicit EventOut(int fd) : fd_(fd) {}
    ~EventOut();
    EventOut(const EventOut&) = delete;
    EventOut& operator=(const EventOut&) = delete;
    // Writes the line; a failed write (the host closed the pipe) drops the rest of the line silently.
    void write_line(const std::string& line);

private:
    int fd_;
    std::mutex mutex_;
};

// The compact JSON text of an event plus a line feed: members in ascending byte order of their
// keys, invalid UTF-8 inside texts replaced by U+FFFD.
std::string event_line(const nlohmann::json& event);

// The remembered track lists of contexts, artists and searches, by URI text.
class ContextTracks {
public:
    struct Entry {
        std::vector<std::string> uris;
        std::size_t first_page = 0;  // 0: play the list unchanged, whatever the start
    };
    // Inserts or replaces the entry of `uri`.
    void remember(const std::string& uri, std::vector<std::string> uris, std::size_t first_page);
    std::optional<Entry> find(const std::string& uri) const;
    bool contains(const std::string& uri) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // guarded by mutex_
};

// Whether a track is in the user's liked tracks, as far as the plugin knows.
enum class Liked { Yes, No, Unknown };

// The process-wide set of liked track URIs. Absent until first loaded. A set built from a listing
// that stopped at its request cap with more left to fetch is partial: it answers Yes for its
// members and Unknown for every other URI, since a track beyond the cap may still be liked.
class LikedTracks {
public:
    Liked state(const std::string& uri) const;
    // Present (complete or partial).
    bool loaded() const;
    // Puts `uris` in place of the old set (or of absence).
    void replace(std::unordered_set<std::string> uris, bool complete);
    // After Spotify took a change: adds or removes each URI; nothing while the set is absent.
    void apply(const std::vector<std::string>& uris, bool liked);

private:
    mutable std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> set_;  // guarded by mutex_
    bool complete_ = true;                                // guarded by mutex_
};

// The URI of the track that the last track event announced; never cleared.
class CurrentTrack {
public:
    void set(std::string uri) {
        std::lock_guard lock(mutex_);
        uri_ = std::move(uri);
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return uri_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> uri_;  // guarded by mutex_
};

struct PluginState {
    // Installs the event writer over `fd` once; a second install closes `fd` and keeps the first.
    bool install_event_out(int fd);
    // Writes one event line through the installed writer; nothing before one is installed.
    void emit_event(const nlohmann::json& event);

    // A track has started and not stopped since (the device plays or holds a track).
    std::atomic<bool> active{false};
    // An inactive play asked for a transfer and its follow-up has not looked at the outcome yet.
    std::atomic<bool> pending_play{false};
    ContextTracks context_tracks;
    LikedTracks liked_tracks;
    CurrentTrack current_track;

private:
    std::once_flag installed_;
    std::atomic<EventOut*> event_out_{nullptr};
    std::unique_ptr<EventOut> owned_;
};

// The context URIs that `remember_context_tracks` keys by.
inline void remember_context_tracks(PluginState& state, const std::string& uri, std::vector<std::string> uris,
                                    std::size_t first_page) {
    state.context_tracks.remember(uri, std::move(uris), first_page);
}

}  // namespace ondrel_spotify
