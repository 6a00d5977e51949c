// Browse of a 10,000-track playlist over loopback HTTPS: the first page and 99 next pages of 100
// tracks from the context service, then 50 metadata batches of 200 tracks, turned into one items
// event. Timed from the start of the browse task to its items event written (a thread drains the
// event pipe meanwhile). Beside it, in the same run and taking turns with it: the same 100 page
// requests and 50 metadata batches made by a bare loop over SpClient against the same fakes. Each
// round runs on a fresh session (the HTTP client's burst limit is per session), after one untimed
// request that opens the connection. Prints both times, their ratio and the size of the items
// line. Goal: at most 1.3x.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "extended_metadata.pb.h"
#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "tests/orvex/support/HttpsFake.h"
#include "tests/orvex/support/ProtoWire.h"
#include "tests/orvex/support/WebWire.h"

using namespace orvex::core;
using orvex::test::HttpsFake;
using orvex::test::WireWriter;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr int tracks = 10000;
constexpr int page_size = 100;
constexpr int batch_size = 200;
constexpr int rounds = 4;
const std::string playlist = "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M";

std::string gid(int n) {
    std::string id(16, '\0');
    id[0] = '\x01';
    id[14] = static_cast<char>((n >> 8) & 0xff);
    id[15] = static_cast<char>(n & 0xff);
    return id;
}
std::string track_uri(int n) {
    const std::string raw = gid(n);
    return "spotify:track:" + SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), 16)).to_base62();
}

// Page `p` of the playlist (0 is the context itself), with the link to the next one.
std::string page_text(int p) {
    nlohmann::json page{{"tracks", nlohmann::json::array()}};
    for (int i = p * page_size; i < (p + 1) * page_size; ++i) page["tracks"].push_back({{"uri", track_uri(i)}, {"uid", "u" + std::to_string(i)}});
    if (p + 1 < tracks / page_size) page["nextPageUrl"] = "hm://context-resolve/v1/page/" + std::to_string(p + 1);
    if (p > 0) return page.dump();
    return nlohmann::json{{"uri", playlist}, {"pages", nlohmann::json::array({page})}}.dump();
}

std::string track_record(int n) {
    WireWriter w;
    w.bytes(1, gid(n)).bytes(2, "Track " + std::to_string(n));
    w.message(3, WireWriter().bytes(1, gid(20000 + n % 500)).bytes(2, "Album " + std::to_string(n % 500)));
    w.message(4, WireWriter().bytes(1, gid(30000 + n % 300)).bytes(2, "Artist " + std::to_string(n % 300)));
    w.sint(5, 1 + n % 12).sint(7, 180000 + n);
    return w.str();
}

}  // namespace

void browse_bench() {
    orvex::test::TestCa ca;
    HttpsFake service(&ca);
    HttpsFake spclient(&ca);
    std::vector<std::string> pages;
    for (int p = 0; p < tracks / page_size; ++p) pages.push_back(page_text(p));
    std::map<std::string, std::string> records;
    for (int i = 0; i < tracks; ++i) records[track_uri(i)] = track_record(i);
    spclient.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (path == "/context-resolve/v1/" + playlist) return out.write(HttpsFake::answer(200, pages[0]));
        if (path.starts_with("/context-resolve/v1/page/"))
            return out.write(HttpsFake::answer(200, pages[std::stoul(path.substr(25))]));
        if (path == "/extended-metadata/v0/extended-metadata") {
            orvex::protocol::extended_metadata::BatchedEntityRequest asked;
            asked.ParseFromString(r.body);
            WireWriter array;
            array.varint(2, 10);
            for (const auto& entity : asked.entity_request()) {
                const auto found = records.find(entity.entity_uri());
                if (found == records.end()) continue;
                array.message(3, WireWriter().bytes(2, entity.entity_uri()).message(3, WireWriter().bytes(1, "t").bytes(2, found->second)));
            }
            return out.write(HttpsFake::answer(200, WireWriter().message(2, array).str()));
        }
        out.write(HttpsFake::answer(404, ""));
    });
    const std::string resolved = nlohmann::json{{"accesspoint", {"localhost:1"}},
                                                {"dealer", {"localhost:1"}},
                                                {"spclient", {"localhost:" + std::to_string(spclient.port)}}}
                                     .dump();
    service.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        if (r.target == "/v3/login") return out.write(HttpsFake::answer(200, orvex::test::granted_login("granted-login")));
        if (r.target == "/v1/clienttoken") return out.write(HttpsFake::answer(200, orvex::test::granted_client_token("client-tok")));
        out.write(HttpsFake::answer(200, resolved));
    });

    Runtime runtime(nullptr, 2);
    const auto fresh_session = [&] {
        SessionOptions o;
        const std::string origin = "localhost:" + std::to_string(service.port);
        o.endpoints.resolver_host = origin;
        o.endpoints.login_url = "https://" + origin;
        o.endpoints.client_token_url = "https://" + origin;
        o.http.extra_ca_file = ca.ca_file();
        Session session = *runtime.block_on([&]() -> asio::awaitable<std::optional<Session>> {
            co_return Session::create(SessionConfig::default_config(), nullptr, o);
        });
        session.set_auth_data({1, 2, 3});
        session.set_username("bench");
        session.set_country("SE");
        // The tokens and the connection, untimed.
        runtime.block_on([&]() -> asio::awaitable<void> { co_await session.spclient().get_json("GET", "/context-resolve/v1/page/1"); });
        return session;
    };

    // The plugin's state with its event pipe drained by a thread; the liked set is loaded (empty),
    // so the listing asks for nothing else.
    auto owned = std::make_unique<ondrel_spotify::PluginState>();
    ondrel_spotify::PluginState& state = *owned;
    int fds[2];
    if (::pipe(fds) != 0) return;
    state.install_event_out(fds[1]);
    state.liked_tracks.replace({}, true);
    std::atomic<std::size_t> last_line{0};
    std::thread drain([&] {
        char buffer[1 << 16];
        std::size_t line = 0;
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                ++line;
                if (buffer[i] == '\n') {
                    last_line = line;
                    line = 0;
                }
            }
        }
    });

    Clock::duration browse_min = Clock::duration::max(), bare_min = Clock::duration::max();
    for (int r = 0; r < rounds; ++r) {
        const Session browsing = fresh_session();
        const auto start = Clock::now();
        runtime.block_on([&]() { return ondrel_spotify::run_browse(browsing, state, playlist); });
        browse_min = std::min(browse_min, Clock::now() - start);

        const Session bare = fresh_session();
        runtime.block_on([&]() -> asio::awaitable<void> {
            const auto begin = Clock::now();
            std::vector<std::string> uris;
            for (int p = 0; p < tracks / page_size; ++p) {
                const std::string path = p == 0 ? "/context-resolve/v1/" + playlist : "/context-resolve/v1/page/" + std::to_string(p);
                const Bytes body = co_await bare.spclient().get_json("GET", path);
                const auto parsed = nlohmann::json::parse(body.begin(), body.end());
                const auto& page = p == 0 ? parsed["pages"][0] : parsed;
                for (const auto& t : page["tracks"]) uris.push_back(t["uri"]);
            }
            for (std::size_t b = 0; b < uris.size(); b += batch_size) {
                orvex::protocol::extended_metadata::BatchedEntityRequest request;
                for (std::size_t i = b; i < std::min(uris.size(), b + batch_size); ++i) {
                    auto* entity = request.add_entity_request();
                    entity->set_entity_uri(uris[i]);
                    entity->add_query()->set_extension_kind(10);
                }
                co_await bare.spclient().batch_extended_metadata(request);
            }
            bare_min = std::min(bare_min, Clock::now() - begin);
        });
    }
    owned.reset();  // closes the writing end: the drain reads to its end
    drain.join();
    ::close(fds[0]);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("browse: 10,000-track playlist, %d pages + %d metadata batches over loopback HTTPS\n", tracks / page_size,
                tracks / batch_size);
    std::printf("  browse to items event   %8.1f ms (items line %zu bytes)\n", ms(browse_min), last_line.load());
    std::printf("  bare SpClient requests  %8.1f ms\n", ms(bare_min));
    std::printf("  browse / bare: %.2fx (goal <= 1.3x)\n", ms(browse_min) / ms(bare_min));
}
