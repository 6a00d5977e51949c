#include "ondrel_radio/Radio/IcyReader.h"
#include "ondrel_radio/Radio/Radio.h"

#include <gtest/gtest.h>

using radio::IcyReader;

namespace {

std::string block(const std::string& text)
{
    std::string b = text;
    b.resize((text.size() + 15) / 16 * 16, '\0');
    return std::string(1, char(b.size() / 16)) + b;
}

struct Collected {
    std::string sound;
    std::vector<std::string> titles;
    std::vector<std::string> order; // "s<bytes>" or "t<title>"
};

void feed(IcyReader& r, const std::string& bytes, Collected& c)
{
    r.read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
           [&](const uint8_t* d, size_t n) {
               c.sound.append(reinterpret_cast<const char*>(d), n);
               c.order.push_back("s" + std::to_string(n));
           },
           [&](const std::string& t) {
               c.titles.push_back(t);
               c.order.push_back("t" + t);
           });
}

} // namespace

TEST(IcyReader, SplitsSoundAndTitlesAcrossBuffers)
{
    IcyReader r(16000);
    Collected c;
    std::string sound(16000, 'x');
    feed(r, sound.substr(0, 5000), c);
    feed(r, sound.substr(5000, 7000), c);
    feed(r, sound.substr(12000), c);
    feed(r, block("StreamTitle='A - B';"), c);
    EXPECT_EQ(c.sound, sound);
    ASSERT_EQ(c.titles, std::vector<std::string>{"A - B"});
    EXPECT_EQ(c.order.back(), "tA - B");

    // A length byte 0 carries no block: the next 16000 bytes are sound again.
    feed(r, std::string(16000, 'y') + std::string(1, '\0') + std::string(16000, 'z'), c);
    EXPECT_EQ(c.sound.size(), 48000u);
    EXPECT_EQ(c.sound.substr(32000), std::string(16000, 'z'));

    // The same title again is passed on once; a block without the field gives none; an empty title
    // that differs is passed on.
    feed(r, block("StreamTitle='A - B';") + std::string(16000, 's') + block("StreamUrl='x';") + std::string(16000, 's')
                + block("StreamTitle='';") + std::string(16000, 's'),
         c);
    EXPECT_EQ(c.titles, (std::vector<std::string>{"A - B", ""}));
}

TEST(IcyReader, BlocksSplitAtEveryByteGiveTheSameResult)
{
    std::string body = std::string(100, 'a') + block("StreamTitle='Rock 'n' Roll';StreamUrl='';") + std::string(100, 'b');
    std::string big(4080, '\0');
    std::string field = "StreamTitle='Long';";
    big.replace(4080 - field.size() - 1, field.size(), field);
    body += std::string(1, char(255)) + big + std::string(100, 'c');
    IcyReader r(100);
    Collected c;
    for (char ch : body)
        feed(r, std::string(1, ch), c);
    EXPECT_EQ(c.sound, std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c'));
    EXPECT_EQ(c.titles, (std::vector<std::string>{"Rock 'n' Roll", "Long"}));
}

TEST(IcyReader, TitleTextAndInterval)
{
    EXPECT_EQ(IcyReader::title("StreamTitle='  x  ';"), "x");
    EXPECT_EQ(IcyReader::title(std::string("StreamTitle='no end") + '\0' + "pad"), "no end");
    EXPECT_EQ(IcyReader::title("StreamTitle='to the end"), "to the end");
    EXPECT_EQ(IcyReader::title(std::string("StreamTitle='padded") + '\0' + "\xff';"), "padded"); // a NUL before "';"
    EXPECT_EQ(IcyReader::title("streamtitle='x';"), std::nullopt);
    EXPECT_EQ(IcyReader::title("StreamTitle='Caf\xe9';"), "Caf\xc3\xa9");         // Latin-1
    EXPECT_EQ(IcyReader::title("StreamTitle='Caf\xc3\xa9';"), "Caf\xc3\xa9");     // UTF-8

    struct Case { const char* header; std::optional<int64_t> interval; };
    for (auto [header, interval] : std::vector<Case>{{"16000", 16000}, {"+16000", 16000}, {"0", std::nullopt},
                                                     {"-5", std::nullopt}, {"99999999999999999999", std::nullopt},
                                                     {"16000x", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}})
        EXPECT_EQ(IcyReader::interval(header), interval) << header;

    // Without an interval every byte is sound.
    IcyReader plain;
    Collected c;
    feed(plain, block("StreamTitle='x';"), c);
    EXPECT_TRUE(c.titles.empty());
    EXPECT_EQ(c.sound.size(), 17u);
}

TEST(IcyReader, TitlesBecomeTrackKeys)
{
    struct Case { std::optional<std::string> title; nlohmann::json want; };
    std::vector<Case> cases = {
        {"A - B - C", {{"title", "B - C"}, {"artist", "A"}, {"album", "Station"}}},
        {"Just a title", {{"title", "Just a title"}, {"album", "Station"}}},
        {"", {{"title", "Station"}}},
        {std::nullopt, {{"title", "Station"}}},
    };
    for (const auto& c : cases) {
        nlohmann::json track = {{"title", "Station"}};
        radio::Radio::describe(track, "Station", c.title);
        EXPECT_EQ(track, c.want) << c.title.value_or("(none)");
    }
}
