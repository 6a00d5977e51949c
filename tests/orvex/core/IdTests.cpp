#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "metadata.pb.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/id/Uuid.h"
#include "orvex/support/Python.h"

using namespace orvex::core;
namespace md = orvex::protocol::metadata;

namespace {

template <class F>
void expect_error(F&& f, ErrorKind kind, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e.error()->display(), text);
    }
}

std::string to_decimal(SpotifyId::Value v) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

}  // namespace

TEST(OrvexSpotifyId, Base62AgreesWithAPythonReference) {
    std::mt19937_64 random(62);
    std::vector<SpotifyId::Value> values = {0, 1, 61, 62, ~SpotifyId::Value{0}};
    for (int i = 0; i < 200; ++i) values.push_back(SpotifyId::Value{random()} << 64 | random());
    std::string input;
    for (auto v : values) input += to_decimal(v) + "\n";
    const auto expected = orvex::test::lines_of(orvex::test::run_python(
        "import sys\nA='0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'\n"
        "for line in sys.stdin:\n n=int(line); s=''\n for _ in range(22): s=A[n%62]+s; n//=62\n print(s)\n",
        input));
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(SpotifyId(values[i]).to_base62(), expected[i]);
        EXPECT_EQ(SpotifyId::from_base62(expected[i]).value(), values[i]);
        auto raw = SpotifyId(values[i]).to_raw();
        EXPECT_EQ(SpotifyId::from_raw(raw).value(), values[i]);
    }
    EXPECT_EQ(SpotifyId(~SpotifyId::Value{0}).to_base62().front(), '7');
}

TEST(OrvexSpotifyId, BadTextsFail) {
    const std::string max = SpotifyId(~SpotifyId::Value{0}).to_base62();
    for (const std::string& text : std::vector<std::string>{std::string(21, '0'), std::string(23, '0'), "8" + max.substr(1), "9" + max.substr(1),
                             "a" + max.substr(1), "Z" + max.substr(1), "000000000000000000000-", "_000000000000000000000"})
        expect_error([&] { SpotifyId::from_base62(text); }, ErrorKind::InvalidArgument, "ID cannot be parsed");
    EXPECT_EQ(SpotifyId::from_base62(std::string(22, '0')).to_base62(), std::string(22, '0'));
    expect_error([] { SpotifyId::from_raw(std::vector<std::uint8_t>(15)); }, ErrorKind::InvalidArgument,
                 "ID cannot be parsed");
}

TEST(OrvexSpotifyUri, ParsingAndPrinting) {
    const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
    struct Row {
        std::string in;
        std::string out;  // empty: an error of this text follows in `error`
        std::string error;
    };
    const Row rows[] = {
        {"spotify:track:" + id, "spotify:track:" + id, ""},
        {"spotify:track:" + id + ":extra", "spotify:track:" + id, ""},
        {"spotify:user:alice:playlist:" + id, "spotify:user:alice:playlist:" + id, ""},
        {"spotify:user:alice:track:" + id, "spotify:track:" + id, ""},
        {"spotify:search:abba", "spotify:unknown:abba", ""},
        {"spotify:local:A:B:C:245", "spotify:local:A:B:C:245", ""},
        {"spotify:local:A:B:C:+245", "spotify:local:A:B:C:245", ""},
        {"spotify:local:A:B:C", "", "not a valid Spotify URI"},
        {"spotify:local:A:B:C:x", "", "not a valid Spotify URI"},
        {"spotify:local:A:B:C:-1", "", "not a valid Spotify URI"},
        {"spotify", "", "not a valid Spotify URI"},
        {"spotify:track", "", "not a valid Spotify URI"},
        {"spotify:user:alice", "", "not a valid Spotify URI"},
        {"Spotify:track:" + id, "", "URI does not belong to Spotify"},
        {"", "", "URI does not belong to Spotify"},
        {"spotify:track:short", "", "ID cannot be parsed"},
    };
    for (const auto& row : rows) {
        if (row.out.empty()) {
            expect_error([&] { SpotifyUri::from_uri(row.in); }, ErrorKind::InvalidArgument, row.error);
            continue;
        }
        const SpotifyUri uri = SpotifyUri::from_uri(row.in);
        EXPECT_EQ(uri.to_uri(), row.out) << row.in;
    }
    const SpotifyUri local = SpotifyUri::from_uri("spotify:local:A:B:C:245");
    EXPECT_EQ(std::get<SpotifyUri::Local>(local.value()).duration, std::chrono::seconds(245));
    EXPECT_EQ(SpotifyUri::from_uri("spotify:search:abba"), SpotifyUri(SpotifyUri::Unknown{"search", "abba"}));
    EXPECT_EQ(SpotifyUri::from_uri("spotify:track:" + id).debug(), "SpotifyUri(\"spotify:track:" + id + "\")");
    EXPECT_EQ(spotify_id_from(SpotifyUri::from_uri("spotify:album:" + id)).to_base62(), id);
    expect_error([&] { spotify_id_from(local); }, ErrorKind::InvalidArgument, "not a valid Spotify ID");
    EXPECT_EQ(std::hash<SpotifyUri>()(local), std::hash<SpotifyUri>()(SpotifyUri::from_uri("spotify:local:A:B:C:245")));
}

TEST(OrvexSpotifyUri, CatalogueRecords) {
    std::string gid(16, '\0');
    gid[15] = 1;
    md::Album album;
    expect_error([&] { SpotifyUri::try_from(album); }, ErrorKind::InvalidArgument, "ID cannot be parsed");
    album.set_gid(gid.substr(0, 15));
    expect_error([&] { SpotifyUri::try_from(album); }, ErrorKind::InvalidArgument, "ID cannot be parsed");
    album.set_gid(gid);
    EXPECT_EQ(SpotifyUri::try_from(album), SpotifyUri(SpotifyUri::Album{SpotifyId(1)}));
    md::ArtistWithRole credited;
    credited.set_artist_gid(gid);
    EXPECT_EQ(SpotifyUri::try_from(credited), SpotifyUri(SpotifyUri::Artist{SpotifyId(1)}));
    md::Track track;
    track.set_gid(gid);
    EXPECT_EQ(SpotifyUri::try_from(track).to_uri(), "spotify:track:0000000000000000000001");

    std::vector<std::uint8_t> sixteen(16, 0xab);
    EXPECT_EQ(FileId::from_raw(sixteen).to_base16(), std::string(32, 'a').replace(0, 32, "abababababababababababababababab") + "00000000");
    EXPECT_EQ(FileId::from_raw(std::vector<std::uint8_t>(21, 0xff)), FileId());
    EXPECT_EQ(FileId::from_raw(std::vector<std::uint8_t>(20, 0xff)).to_base16(), std::string(40, 'f'));
    md::AudioFile file;
    EXPECT_EQ(FileId::from(file), FileId());
    file.set_file_id(std::string(20, '\x01'));
    EXPECT_EQ(FileId::from(file).debug(), "FileId(\"" + std::string("01010101010101010101010101010101010101") + "01\")");
}

TEST(OrvexUuid, NilDefaultExactLengthAndTextsAgreeWithPython) {
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_simple(), std::string(32, '0'));
    EXPECT_FALSE(Uuid::from_slice(std::vector<std::uint8_t>(15, 1)).has_value());
    EXPECT_FALSE(Uuid::from_slice(std::vector<std::uint8_t>(17, 1)).has_value());

    std::mt19937 random(16);
    std::vector<Uuid> uuids;
    std::string input;
    for (int i = 0; i < 20; ++i) {
        std::vector<std::uint8_t> bytes(16);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        auto uuid = Uuid::from_slice(bytes);
        ASSERT_TRUE(uuid.has_value());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), uuid->bytes().begin()));
        uuids.push_back(*uuid);
        for (auto b : bytes) input += std::to_string(b) + " ";
        input += "\n";
    }
    const auto expected = orvex::test::lines_of(orvex::test::run_python(
        "import sys, uuid\n"
        "for line in sys.stdin:\n u=uuid.UUID(bytes=bytes(int(x) for x in line.split())); print(u.hex, str(u))\n",
        input));
    ASSERT_EQ(expected.size(), uuids.size());
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        EXPECT_EQ(uuids[i].to_simple() + " " + uuids[i].debug(), expected[i]);
        EXPECT_EQ(uuids[i], Uuid(uuids[i].bytes()));
        EXPECT_NE(uuids[i], Uuid());
    }
}

TEST(OrvexUuid, VersionFourAgreesWithPython) {
    // Python's uuid.UUID(bytes=..., version=4) sets the same version nibble and variant bits.
    const std::vector<Uuid::Bytes> inputs = {Uuid::Bytes{}, [] {
                                                 Uuid::Bytes b;
                                                 b.fill(0xff);
                                                 return b;
                                             }(),
                                             Uuid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    std::string input;
    for (const auto& b : inputs) {
        for (auto v : b) input += std::to_string(v) + " ";
        input += "\n";
    }
    const auto expected = orvex::test::lines_of(orvex::test::run_python(
        "import sys, uuid\n"
        "for line in sys.stdin:\n print(uuid.UUID(bytes=bytes(int(x) for x in line.split()), version=4).hex)\n",
        input));
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(Uuid::new_v4(inputs[i]).to_simple(), expected[i]);
}
