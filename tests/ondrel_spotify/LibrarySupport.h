// The library tasks against loopback fakes of the Spotify web services: a real Session whose
// spclient requests a route table answers, a PluginState whose events the test reads back, and
// wire builders for the metadata, collection and root-list replies.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/SpClientLoopback.h"

namespace ondrel_spotify::test {

using orvex::test::HttpsFake;
using orvex::test::WireWriter;

// One request as the route table saw it, in arrival order over all fakes.
struct Seen {
    std::string method, path, query, body, content_type;
};

// Answers one request with a whole HTTP answer.
using Route = std::function<std::string(const Seen&)>;

class SpotifyLibrary : public orvex::test::SpClientLoopback {
protected:

    SpotifyLibrary() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        events_fd_ = fds[0];
        ::fcntl(events_fd_, F_SETFL, O_NONBLOCK);
        state.install_event_out(fds[1]);
        auto script = [this](const Request& r) {
            Seen seen;
            seen.method = r.method;
            const auto q = r.target.find('?');
            seen.path = r.target.substr(0, q);
            seen.query = q == std::string::npos ? "" : r.target.substr(q + 1);
            seen.body = r.body;
            seen.content_type = r.header("Content-Type");
            Route route;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
                // The longest matching path prefix answers.
                std::size_t best = 0;
                for (const auto& [prefix, r2] : routes_) {
                    if (seen.path.starts_with(prefix) && prefix.size() >= best) {
                        best = prefix.size();
                        route = r2;
                    }
                }
            }
            if (!route) return HttpsFake::answer(404, "");
            return route(seen);
        };
        on_api(script);
        on_extended_metadata(script);
        session.emplace(make());
    }
    ~SpotifyLibrary() override { ::close(events_fd_); }

    void route(const std::string& prefix, Route r) {
        std::lock_guard lock(mutex_);
        routes_[prefix] = std::move(r);
    }
    std::vector<Seen> seen(const std::string& path_prefix = "") {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_) {
            if (s.path.starts_with(path_prefix)) out.push_back(s);
        }
        return out;
    }
    // The event lines written since the last call.
    std::vector<std::string> events() {
        char buffer[65536];
        for (ssize_t n; (n = ::read(events_fd_, buffer, sizeof buffer)) > 0;) pending_.append(buffer, static_cast<std::size_t>(n));
        std::vector<std::string> out;
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            out.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return out;
    }
    std::vector<nlohmann::json> event_values() {
        std::vector<nlohmann::json> out;
        for (const auto& line : events()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Runs a task of the plugin to its end on the run time.
    void go(std::function<boost::asio::awaitable<void>()> task) { run<void>(std::move(task)); }

    PluginState state;
    std::optional<orvex::core::Session> session;

private:
    std::mutex mutex_;
    std::map<std::string, Route> routes_;  // guarded by mutex_
    std::vector<Seen> seen_;               // guarded by mutex_
    int events_fd_ = -1;
    std::string pending_;
};

inline std::string ok(const std::string& body) { return HttpsFake::answer(200, body); }
inline std::string status(int code) { return HttpsFake::answer(code, ""); }

// A 16-byte id whose last bytes carry `n`, and its URI of `kind` ("track", "album").
inline std::string gid(unsigned n) {
    std::string out(16, '\0');
    out[14] = static_cast<char>((n >> 8) & 0xff);
    out[15] = static_cast<char>(n & 0xff);
    out[0] = 1;
    return out;
}

// An extended-metadata reply: one array holding (uri, value) entries; a missing value is an entry
// without data.
inline std::string metadata_reply(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
    WireWriter array;
    array.varint(2, 9);
    for (const auto& [uri, value] : entries) {
        WireWriter entry;
        entry.bytes(2, uri);
        if (value) entry.message(3, WireWriter().bytes(1, "type").bytes(2, *value));
        array.message(3, entry);
    }
    return WireWriter().message(2, array).str();
}

// The entity URIs of an extended-metadata request, with each entity's (kind, etag) queries.
struct EntityAsked {
    std::string uri;
    std::vector<std::pair<std::uint64_t, std::string>> queries;
};
inline std::vector<EntityAsked> entities_asked(const std::string& body) {
    std::vector<EntityAsked> out;
    for (const auto& f : orvex::test::fields_of(body, 2)) {
        EntityAsked e;
        e.uri = orvex::test::bytes_at(f.bytes, {1});
        for (const auto& q : orvex::test::fields_of(f.bytes, 2)) {
            const auto etag = orvex::test::fields_of(q.bytes, 2);
            e.queries.push_back({orvex::test::varint_at(q.bytes, {}, 1), etag.empty() ? "" : etag.front().bytes});
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Catalogue records by field number.
inline WireWriter artist_record(const std::string& name) { return WireWriter().bytes(2, name); }
inline std::string track_record(unsigned n, const std::string& name, std::optional<std::string> album,
                                std::vector<std::string> artists, std::optional<int> number, std::optional<int> duration) {
    WireWriter w;
    w.bytes(1, gid(n)).bytes(2, name);
    if (album) w.message(3, *album == "\x01none" ? WireWriter() : WireWriter().bytes(2, *album));
    for (const auto& a : artists) w.message(4, artist_record(a));
    if (number) w.sint(5, *number);
    if (duration) w.sint(7, *duration);
    return w.str();
}
inline std::string album_record(unsigned n, const std::string& name, std::vector<std::string> artists,
                                std::optional<int> year, std::vector<std::vector<unsigned>> discs) {
    WireWriter w;
    w.bytes(1, gid(n)).bytes(2, name);
    for (const auto& a : artists) w.message(3, artist_record(a));
    if (year) w.message(6, WireWriter().sint(1, *year));
    for (const auto& disc : discs) {
        WireWriter d;
        for (unsigned t : disc) d.message(3, WireWriter().bytes(1, gid(t)));
        w.message(11, d);
    }
    return w.str();
}

// A collection reply page: (uri, removed) entries and an optional next token.
inline std::string collection_page(const std::vector<std::pair<std::string, bool>>& entries,
                                   std::optional<std::string> token) {
    WireWriter w;
    for (const auto& [uri, removed] : entries) {
        WireWriter e;
        e.bytes(1, uri);
        if (removed) e.varint(3, 1);
        w.message(1, e);
    }
    if (token) w.bytes(2, *token);
    return w.str();
}

// A context JSON of pages, each a list of track URIs and an optional next page URL.
inline std::string context_json(const std::vector<std::pair<std::vector<std::string>, std::string>>& pages) {
    nlohmann::json out = {{"pages", nlohmann::json::array()}};
    for (const auto& [uris, next] : pages) {
        nlohmann::json page = {{"tracks", nlohmann::json::array()}};
        for (const auto& u : uris) page["tracks"].push_back({{"uri", u}});
        if (!next.empty()) page["nextPageUrl"] = next;
        out["pages"].push_back(page);
    }
    return out.dump();
}
inline std::string page_json(const std::vector<std::string>& uris, const std::string& next) {
    nlohmann::json page = {{"tracks", nlohmann::json::array()}};
    for (const auto& u : uris) page["tracks"].push_back({{"uri", u}});
    if (!next.empty()) page["nextPageUrl"] = next;
    return page.dump();
}

inline std::vector<std::string> numbered(const std::string& prefix, unsigned from, unsigned count) {
    std::vector<std::string> out;
    for (unsigned i = from; i < from + count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

}  // namespace ondrel_spotify::test
