// The playable-item lookup: AudioItem::get_file of a track with a large record (an album of 40
// tracks and 10 artists with 20 related artists each, 50 restrictions, 20 sale periods, 30 covers)
// through a real Session against a loopback spclient fake, trace off; beside the bare
// SpClient::batch_extended_metadata of the same request followed by protobuf's ParseFromString of
// the returned record. Both on one session and fake, taking turns. Prints the time per item of each
// and their ratio. Goal: at most 1.2x.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/metadata/src/audio/AudioItem.h"
#include "tests/orvex/support/HttpsFake.h"
#include "tests/orvex/support/ProtoWire.h"
#include "tests/orvex/support/WebWire.h"

using namespace orvex::core;
using orvex::test::HttpsFake;
using orvex::test::WireWriter;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

// Times two ways of getting the same track record from fake HTTPS servers on this machine.
// large_track writes the record once in wire format, and metadata_bench wraps it in a canned reply
// that the spclient fake gives to every request, so both sides receive identical bytes. A second
// fake plays the resolver, login and client token services that a new session needs. Each round
// then times a batch of lookups on one fresh session and a batch of bare fetches on another, and
// the sums over the rounds are compared.
constexpr int items_per_batch = 100;
constexpr int rounds = 6;

// Writes n big-endian into the tail of the id and sets the first byte to 1, so that even n = 0
// gives an id that is not all zeros. For n = 1000 (0x03e8) the id is 01, zeros, then 03 e8. Track,
// album and artist ids use 16 bytes, the cover ids 20.
std::string id_bytes(int n, std::size_t size = 16) {
    std::string id(size, '\0');
    for (std::size_t i = 0; i < size && n > 0; ++i, n >>= 8) id[size - 1 - i] = static_cast<char>(n & 0xff);
    id[0] = '\x01';
    return id;
}

// Related artists take the ids n * 100 to n * 100 + 19, so artist 12 has 1200 to 1219 and no two
// artists share one.
WireWriter artist(int n) {
    WireWriter w;
    w.bytes(1, id_bytes(n)).bytes(2, "Artist " + std::to_string(n)).sint(3, 40);
    for (int r = 0; r < 20; ++r)
        w.message(15, WireWriter().bytes(1, id_bytes(n * 100 + r)).bytes(2, "Related").message(13, WireWriter().sint(3, 1990)));
    return w;
}

// Builds the record from the inside out: disc, artists and covers go into the album, and the full
// album into the track. Artists 10 to 19 are written twice, on the album and on the track, which
// makes 20 artist messages with 400 related artists in all.
std::string large_track() {
    WireWriter album;
    album.bytes(1, id_bytes(2)).bytes(2, "Album").varint(4, 1).message(6, WireWriter().sint(1, 2020).sint(2, 5).sint(3, 1));
    WireWriter disc;
    disc.sint(1, 1);
    for (int t = 0; t < 40; ++t) disc.message(3, WireWriter().bytes(1, id_bytes(1000 + t)));
    album.message(11, disc);
    for (int a = 0; a < 10; ++a) album.message(3, artist(10 + a));
    WireWriter covers;
    // The third field cycles through 64, 128 and so on to 448: c = 6 gives 448 and c = 7 starts
    // again at 64. Each cover has its own id.
    for (int c = 0; c < 30; ++c) covers.message(1, WireWriter().bytes(1, id_bytes(c, 20)).varint(2, 2).sint(3, 64 * (c % 7 + 1)).sint(4, 64));
    album.message(17, covers);

    WireWriter track;
    track.bytes(1, id_bytes(1)).bytes(2, "Track").message(3, album).sint(7, 200000).sint(8, 60);
    for (int a = 0; a < 10; ++a) track.message(4, artist(10 + a));
    // Even entries put the country list in field 2 and odd ones in field 3, while each third entry
    // is premium and the rest free, so all four combinations occur: r = 0 is field 2 with premium,
    // r = 1 field 3 with free, r = 3 field 3 with premium. The list is seven two-letter codes run
    // together, among them the session's SE.
    for (int r = 0; r < 50; ++r)
        track.message(11, WireWriter().varint(1, 1).bytes(r % 2 ? 3 : 2, "SEDEFRGBUSCANO").bytes(5, r % 3 ? "free" : "premium"));
    // The start years run from 2000 to 2019 and the end year is 2030 throughout.
    for (int s = 0; s < 20; ++s)
        track.message(14, WireWriter().message(2, WireWriter().sint(1, 2000 + s)).message(3, WireWriter().sint(1, 2030)));
    for (int f = 0; f < 5; ++f) track.message(12, WireWriter().bytes(1, id_bytes(f, 20)).varint(2, static_cast<std::uint64_t>(f)));
    return track.str();
}

}  // namespace

void metadata_bench() {
    orvex::test::TestCa ca;
    HttpsFake service(&ca);
    HttpsFake spclient(&ca);
    const std::string record = large_track();
    // The nesting mirrors the accessors of the bare fetch below: extended_metadata,
    // extension_data, then the inner wrapper with a type name in field 1 and the record as its
    // value in field 2.
    const std::string reply =
        WireWriter().message(2, WireWriter().message(3, WireWriter().message(3, WireWriter().bytes(1, "t").bytes(2, record)))).str();
    spclient.on([&](const auto&, auto& out) { out.write(HttpsFake::answer(200, reply)); });
    // Written after the spclient fake exists, because its port goes into the answer. The other two
    // addresses do not lead to either fake; the requests timed here go to spclient.
    const std::string resolved = nlohmann::json{{"accesspoint", {"localhost:1"}},
                                                {"dealer", {"localhost:1"}},
                                                {"spclient", {"localhost:" + std::to_string(spclient.port)}}}
                                     .dump();
    // Paths other than the two token requests get the resolver's answer.
    service.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        if (r.target == "/v3/login") return out.write(HttpsFake::answer(200, orvex::test::granted_login("granted-login")));
        if (r.target == "/v1/clienttoken") return out.write(HttpsFake::answer(200, orvex::test::granted_client_token("client-tok")));
        out.write(HttpsFake::answer(200, resolved));
    });

    Runtime runtime;
    // The HTTP client limits bursts per session: each timed batch runs on a fresh session after one
    // untimed request that fetches the tokens and opens the connection.
    const auto fresh_session = [&] {
        // All three service addresses point to the one fake, and the test authority's certificate
        // lets the client accept the certificates of both fakes.
        SessionOptions o;
        const std::string origin = "localhost:" + std::to_string(service.port);
        o.endpoints.resolver_host = origin;
        o.endpoints.login_url = "https://" + origin;
        o.endpoints.client_token_url = "https://" + origin;
        o.http.extra_ca_file = ca.ca_file();
        Session session = *runtime.block_on([&]() -> asio::awaitable<std::optional<Session>> {
            co_return Session::create(SessionConfig::default_config(), nullptr, o);
        });
        // No access-point connection is made here, so the user data is filled in by hand.
        session.set_auth_data({1, 2, 3});
        session.set_username("bench");
        session.set_country("SE");
        return session;
    };
    const std::string raw = id_bytes(1);
    // The same id that large_track gives the track. The span only borrows the bytes of raw.
    const SpotifyUri uri = SpotifyUri::Track{SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), 16))};
    // Built once outside the timing and reused, so the bare side is not charged for composing it.
    orvex::protocol::extended_metadata::BatchedEntityRequest request;
    auto* entity = request.add_entity_request();
    entity->set_entity_uri(uri.to_uri());
    entity->add_query()->set_extension_kind(10);

    // The two take turns round by round, so that both meet the same load of the machine.
    Clock::duration ours{}, bare{};
    for (int r = 0; r < rounds; ++r) {
        Session lookup = fresh_session();
        runtime.block_on([&]() -> asio::awaitable<void> {
            co_await orvex::metadata::AudioItem::get_file(lookup, uri);
            // The clock starts inside the coroutine, after the untimed request, so making the
            // session is not counted. The lookups are awaited one by one, never in parallel.
            const auto start = Clock::now();
            for (int i = 0; i < items_per_batch; ++i) {
                const auto item = co_await orvex::metadata::AudioItem::get_file(lookup, uri);
                // Shows that the whole record was turned into an item: large_track wrote 30
                // covers.
                if (item.covers.size() != 30) std::fprintf(stderr, "unexpected covers\n");
            }
            ours += Clock::now() - start;
        });
        Session fetch = fresh_session();
        runtime.block_on([&]() -> asio::awaitable<void> {
            co_await fetch.spclient().batch_extended_metadata(request);
            const auto start = Clock::now();
            for (int i = 0; i < items_per_batch; ++i) {
                auto response = co_await fetch.spclient().batch_extended_metadata(request);
                // A new message in each pass, so that allocating its many nested parts counts as
                // part of decoding.
                orvex::protocol::metadata::Track track;
                if (!track.ParseFromString(response.extended_metadata(0).extension_data(0).extension_data().value()))
                    std::fprintf(stderr, "undecodable record\n");
            }
            bare += Clock::now() - start;
        });
    }
    // Divides by all 600 timed items, so a total of 0.3 s is printed as 500 us per item.
    const auto per_item = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / (items_per_batch * rounds); };
    std::printf("track record of %zu bytes over loopback HTTPS, %d rounds of %d:\n", record.size(), rounds, items_per_batch);
    std::printf("  AudioItem::get_file                         %8.1f us per item\n", per_item(ours));
    std::printf("  batch_extended_metadata + ParseFromString   %8.1f us per item\n", per_item(bare));
    std::printf("  lookup / bare fetch: %.2fx (goal <= 1.2x)\n",
                std::chrono::duration<double>(ours) / std::chrono::duration<double>(bare));
}
