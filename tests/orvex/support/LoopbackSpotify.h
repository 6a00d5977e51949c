// The Spotify service on loopback, as a device reaches it: one test certificate authority; one HTTPS
// fake playing the access-point resolver, the login and client-token endpoints, the accounts
// service of the browser login and spclient (connect-state, context-resolve, extended metadata
// and storage-resolve); the python fake access
// point; the dealer fake over WSS; and the audio CDN fake. The test scripts the spclient answers it
// cares about, drives the dealer connection from its own thread, and adds tracks whose metadata,
// storage-resolve and CDN answers then come from here (a 440 Hz tone track is made by sox and
// oggenc). Everything reads what the device sends by field number, never with the device's own
// messages, and builds what it sends (a transfer of playback among them) the same way.
#pragma once

#include <nlohmann/json.hpp>

#include "support/FixtureCache.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/support/CdnFake.h"
#include "orvex/support/DealerFake.h"
#include "orvex/support/FakeAccessPoint.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/LoopbackSession.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/WebWire.h"

namespace orvex::test {

class LoopbackSpotify {
public:
    using Request = HttpsFake::Request;
    // Answers one spclient request with a whole HTTP answer; "" leaves it to the default answer.
    using Script = std::function<std::string(const Request&)>;
    using Action = std::function<void(DealerFake::Peer&)>;

private:
    // Declared before the fakes: their threads use it until the fakes are gone.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Script api_;                                 // guarded by mutex_
    std::map<std::string, std::string> contexts_;  // guarded by mutex_
    std::map<std::string, std::string> tracks_;    // guarded by mutex_
    std::deque<Action> actions_;                 // guarded by mutex_
    bool dealer_finished_ = false;               // guarded by mutex_
    std::vector<std::string> access_points_;     // guarded by mutex_; empty: the fake access point
    std::vector<std::string> dealers_;           // guarded by mutex_; empty: the dealer fake
    std::optional<std::string> resolver_body_;   // guarded by mutex_; the resolver's whole answer body

public:

    inline static const std::string login_token = "login-token-5d1e";
    inline static const std::string client_token = "client-token-9c3a";
    // What the accounts service grants a browser login: the code in its redirect, then the token.
    inline static const std::string authorization_code = "auth-code-7f21";
    inline static const std::string browser_token = "browser-token-3b8e";

    LoopbackSpotify() {
        service.on([this](const Request& r, HttpsFake::Exchange& out) { out.write(answer(r)); });
        dealer.script(1, [this](DealerFake::Peer& peer) { serve_dealer(peer); });
    }
    ~LoopbackSpotify() { finish_dealer(); }
    LoopbackSpotify(const LoopbackSpotify&) = delete;
    LoopbackSpotify& operator=(const LoopbackSpotify&) = delete;

    // What an in-process device is given to reach this service.
    core::SessionOptions options() const {
        core::SessionOptions o = loopback_session_options(service.port, ca.ca_file());
        o.server_key = access_point.key;
        return o;
    }
    // The same for a plugin process: the file that ONDREL_SPOTIFY_SERVICE names.
    void write_service_file(const std::filesystem::path& path) const {
        const auto o = options();
        std::string key_hex;
        for (std::uint8_t b : access_point.key) {
            static const char digits[] = "0123456789abcdef";
            key_hex += digits[b >> 4];
            key_hex += digits[b & 15];
        }
        const std::string origin = "https://localhost:" + std::to_string(service.port);
        std::ofstream(path) << nlohmann::json{{"resolver_host", o.endpoints.resolver_host},
                                              {"accesspoint_fallback", o.endpoints.accesspoint_fallback},
                                              {"dealer_fallback", o.endpoints.dealer_fallback},
                                              {"spclient_fallback", o.endpoints.spclient_fallback},
                                              {"login_url", o.endpoints.login_url},
                                              {"client_token_url", o.endpoints.client_token_url},
                                              {"accounts_url", origin},
                                              {"ca_file", ca.ca_file().string()},
                                              {"server_key", key_hex}}
                                   .dump();
    }
    static core::SessionConfig config() {
        core::SessionConfig c = core::SessionConfig::default_config();
        c.device_id = "device-id-4567";
        return c;
    }
    // The access point welcomes the next connection as `username` with reusable credentials and
    // then reads what the device sends until it closes; with `keep_alive` it also pings the
    // session and acknowledges its pongs, so that the session lives past its first 20 s.
    void welcome(const std::string& username = "alice", const std::string& data_hex = "0a0b0c0d", bool keep_alive = false) {
        access_point.expect({{"welcome", {{"username", username}, {"type", 1}, {"data", data_hex}}},
                             {"after", nlohmann::json::array({nlohmann::json::array({0x1b, "5345"})})},
                             {"end", "receive"},
                             {"keep_alive", keep_alive}});
    }

    // spclient's script (connect-state, context-resolve and anything else the test answers).
    void on_api(Script s) {
        std::lock_guard lock(mutex_);
        api_ = std::move(s);
    }
    // The answer of "/context-resolve/v1/<uri>".
    void set_context(const std::string& uri, const std::string& json) {
        std::lock_guard lock(mutex_);
        contexts_[uri] = json;
    }
    // A track the service knows: `name` of "Loopback Album" by "Loopback Artist"; its metadata
    // names one file of `format` (an AudioFileFormat number) lasting `duration_ms`, storage-resolve
    // names the CDN's URL of it and the CDN serves `bytes` (a catalogue-form file).
    void add_track(const std::string& uri, int format, const std::string& file_raw20, std::int64_t duration_ms,
                   std::string bytes, const std::string& name = "Loopback Tone") {
        const auto id = core::SpotifyUri::from_uri(uri);
        const auto raw = std::get<core::SpotifyUri::Track>(id.value()).id.to_raw();
        WireWriter w;
        w.bytes(1, std::string(raw.begin(), raw.end())).bytes(2, name);
        w.message(3, WireWriter().bytes(1, std::string(16, '\x22')).bytes(2, "Loopback Album"));
        w.message(4, WireWriter().bytes(1, std::string(16, '\x33')).bytes(2, "Loopback Artist"));
        w.sint(7, duration_ms).message(12, WireWriter().bytes(1, file_raw20).varint(2, static_cast<std::uint64_t>(format)));
        // The artist again with its role (main artist), where a track's artists are read from.
        w.message(32, WireWriter().bytes(1, std::string(16, '\x33')).bytes(2, "Loopback Artist").varint(3, 1));
        const std::string hex = core::FileId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(file_raw20.data()),
                                                                 file_raw20.size()))
                                    .to_base16();
        cdn.put("/audio/" + hex, std::move(bytes));
        std::lock_guard lock(mutex_);
        tracks_[uri] = w.str();
    }

    // The resolver's access points: "127.0.0.1:<port>" entries in place of the fake access point
    // (for example a port where nothing listens). An empty list names the fake again.
    void set_access_points(std::vector<std::string> addresses) {
        std::lock_guard lock(mutex_);
        access_points_ = std::move(addresses);
    }

    // The resolver's dealer entries in place of the dealer fake. An empty list names the fake again.
    void set_dealers(std::vector<std::string> addresses) {
        std::lock_guard lock(mutex_);
        dealers_ = std::move(addresses);
    }
    // The resolver answers `body` as it is, in place of its lists.
    void set_resolver_body(std::string body) {
        std::lock_guard lock(mutex_);
        resolver_body_ = std::move(body);
    }

    // A catalogue-form Ogg Vorbis file at 320 kbit/s of a 440 Hz tone at half scale in both
    // channels, `seconds` long, made in `folder` by sox and oggenc; its bytes ("" when a tool fails).
    // Made by sox and oggenc once per build tree.
    static std::string tone_track(const std::filesystem::path& folder, int seconds) {
        const auto ogg = folder / "tone-440.ogg";
        const std::string make = "wav=$(mktemp --suffix=.wav) && sox -D -n -r 44100 -c 2 -b 16 \"$wav\" synth " +
                                 std::to_string(seconds) + " sine 440 vol 0.5 && oggenc -Q -b 320 -o '{out}' \"$wav\"; "
                                 "made=$?; rm -f \"$wav\"; exit $made";
        if (!ondrel::fixtures::makeOnce(make, ogg)) return {};
        std::ifstream in(ogg, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.empty()) return {};
        // The catalogue form: a 167-byte header before the Ogg stream.
        return std::string(167, '\0') + bytes;
    }

    // A dealer "transfer" command body: another device hands over `context` playing `track` from
    // its start (the TransferState built by field number).
    static nlohmann::json transfer_body(int message_id, const std::string& context, const std::string& track) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
        const std::string state =
            WireWriter()
                .message(2, WireWriter().varint(1, static_cast<std::uint64_t>(now.count())).varint(2, 0).varint(4, 0)
                                .message(5, WireWriter().bytes(1, track)))
                .message(3, WireWriter().message(2, WireWriter().bytes(1, context)))
                .str();
        return {{"message_id", message_id},
                {"sent_by_device_id", "phone-1"},
                {"command",
                 {{"endpoint", "transfer"},
                  {"data", core::base64_encode(std::vector<std::uint8_t>(state.begin(), state.end()))},
                  {"options", nlohmann::json::object()},
                  {"from_device_identifier", "phone-1"},
                  {"logging_params", nlohmann::json::object()}}}};
    }

    // Every request the HTTPS fake received whose target starts with `prefix`, in arrival order.
    std::vector<Request> requests(const std::string& prefix = "") const {
        std::vector<Request> out;
        for (auto& r : service.requests()) {
            if (r.target.starts_with(prefix)) out.push_back(r);
        }
        return out;
    }
    // The device-state PUTs (the inactive ones left out).
    std::vector<Request> state_puts() const {
        std::vector<Request> out;
        for (auto& r : requests("/connect-state/v1/devices/")) {
            if (r.method == "PUT" && r.target.find("/inactive") == std::string::npos) out.push_back(r);
        }
        return out;
    }

    // Runs `action` on the dealer connection's thread (the first connection) and waits for it.
    // False when no connection took it within `limit`.
    bool on_dealer(Action action, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard lock(mutex_);
            actions_.push_back([action = std::move(action), done, this](DealerFake::Peer& p) {
                action(p);
                std::lock_guard inner(mutex_);
                *done = true;
            });
        }
        changed_.notify_all();
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return *done; });
    }
    // Lets the dealer connection go back to reading until the device closes it.
    void finish_dealer() {
        {
            std::lock_guard lock(mutex_);
            dealer_finished_ = true;
        }
        changed_.notify_all();
    }

    // Dealer frames as the service sends them.
    static std::string dealer_message(const std::string& uri, const nlohmann::json& headers, const std::string& payload = {}) {
        nlohmann::json m{{"type", "message"}, {"uri", uri}, {"headers", headers}};
        if (!payload.empty()) m["payloads"] = nlohmann::json::array({core::base64_encode(std::vector<std::uint8_t>(payload.begin(), payload.end()))});
        return m.dump();
    }
    static std::string dealer_request(const std::string& key, const nlohmann::json& body) {
        const std::string text = body.dump();
        return nlohmann::json{{"type", "request"},
                              {"key", key},
                              {"message_ident", "hm://connect-state/v1/player/command"},
                              {"payload", {{"compressed", core::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()))}}}}
            .dump();
    }

    TestCa ca;
    FakeAccessPoint access_point;
    HttpsFake service{&ca};
    DealerFake dealer{&ca};
    CdnFake cdn{&ca};

private:
    std::string answer(const Request& r) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (r.target.starts_with("/?type=")) {
            const std::string here = "localhost:" + std::to_string(service.port);
            nlohmann::json lists;
            {
                std::lock_guard lock(mutex_);
                if (resolver_body_) return HttpsFake::answer(200, *resolver_body_);
                lists["accesspoint"] = access_points_.empty()
                                           ? std::vector<std::string>{"127.0.0.1:" + std::to_string(access_point.port)}
                                           : access_points_;
                lists["dealer"] = dealers_.empty() ? std::vector<std::string>{"localhost:" + std::to_string(dealer.port)}
                                                   : dealers_;
            }
            lists["spclient"] = std::vector<std::string>{here};
            return HttpsFake::answer(200, lists.dump());
        }
        if (path == "/v3/login") return HttpsFake::answer(200, granted_login(login_token));
        if (path == "/v1/clienttoken") return HttpsFake::answer(200, granted_client_token(client_token));
        if (path == "/authorize") {
            // The user is taken to be logged in already: straight back to the redirect URI.
            const auto query = query_of(r.target);
            const auto redirect = query.find("redirect_uri");
            const auto state = query.find("state");
            if (redirect == query.end() || state == query.end()) return HttpsFake::answer(400, "");
            return "HTTP/1.1 302 Found\r\nLocation: " + redirect->second + "?code=" + authorization_code +
                   "&state=" + state->second + "\r\nContent-Length: 0\r\n\r\n";
        }
        if (path == "/api/token") {
            if (r.body.find("code=" + authorization_code) == std::string::npos) return HttpsFake::answer(400, "");
            return HttpsFake::answer(200,
                                     R"({"access_token":")" + browser_token +
                                         R"(","token_type":"Bearer","expires_in":3600,"scope":"streaming"})",
                                     "Content-Type: application/json\r\n");
        }
        Script script;
        {
            std::lock_guard lock(mutex_);
            script = api_;
        }
        if (script) {
            std::string a = script(r);
            if (!a.empty()) return a;
        }
        std::lock_guard lock(mutex_);
        if (path.starts_with("/connect-state/")) return HttpsFake::answer(200, "");
        if (path.starts_with("/context-resolve/v1/")) {
            const auto found = contexts_.find(path.substr(std::string("/context-resolve/v1/").size()));
            if (found != contexts_.end()) return HttpsFake::answer(200, found->second);
        }
        if (path == "/extended-metadata/v0/extended-metadata") {
            // Every entity asked for (field 2, its URI in field 1) that the service knows, in the
            // order asked.
            WireWriter array;
            array.varint(2, 10);
            bool known = false;
            for (const auto& entity : fields_of(r.body, 2)) {
                const auto found = tracks_.find(bytes_at(entity.bytes, {1}));
                if (found == tracks_.end()) continue;
                known = true;
                array.bytes(3, WireWriter().bytes(2, found->first)
                                   .message(3, WireWriter().bytes(1, "type.googleapis.com/x").bytes(2, found->second))
                                   .str());
            }
            if (known) return HttpsFake::answer(200, WireWriter().message(2, array).str());
        }
        if (path.starts_with("/storage-resolve/files/audio/interactive/")) {
            const std::string hex = path.substr(path.rfind('/') + 1);
            return HttpsFake::answer(200, WireWriter().varint(1, 0).bytes(2, cdn.url("/audio/" + hex)).str());
        }
        return HttpsFake::answer(404, "");
    }

public:
    // The parameters of a request target's query, percent-decoded ("+" is a space).
    static std::map<std::string, std::string> query_of(const std::string& target) {
        std::map<std::string, std::string> out;
        const auto mark = target.find('?');
        if (mark == std::string::npos) return out;
        const auto decode = [](const std::string& text) {
            std::string plain;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '+') {
                    plain += ' ';
                } else if (text[i] == '%' && i + 2 < text.size() &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                    plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    plain += text[i];
                }
            }
            return plain;
        };
        std::size_t start = mark + 1;
        while (start <= target.size()) {
            auto end = target.find('&', start);
            if (end == std::string::npos) end = target.size();
            const std::string pair = target.substr(start, end - start);
            const auto eq = pair.find('=');
            if (!pair.empty()) out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
            start = end + 1;
        }
        return out;
    }

private:
    void serve_dealer(DealerFake::Peer& peer) {
        for (;;) {
            Action next;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return dealer_finished_ || !actions_.empty() || peer.stopping(); });
                if (!actions_.empty()) {
                    next = std::move(actions_.front());
                    actions_.pop_front();
                } else if (dealer_finished_ || peer.stopping()) {
                    return;
                }
            }
            if (next) {
                next(peer);
                changed_.notify_all();
            }
        }
    }

};

}  // namespace orvex::test
