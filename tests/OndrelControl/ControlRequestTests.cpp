/*
 * Pins how a control request is written as JSON and read back, down to exact bytes and exact error
 * texts. The writing tests cover member order, number forms, escaping and the repair of bad UTF-8;
 * the reading tests cover which values each member accepts and which fault is reported when
 * several are present. Most tests are tables: a loop encodes or decodes each row and compares the
 * result, or catches ControlCodingError and compares its kind, key or message.
 */
#include "OndrelControl/ControlRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {
namespace {

using Kind = ControlCodingError::Kind;

TEST(ControlRequestTest, WritesOnlyPresentMembersInFieldOrder) {
  struct Case {
    ControlRequest request;
    const char* json;
  };
  // Sets every optional member, so its JSON fixes the complete order. The other requests set one
  // member each and show that absent ones leave no trace.
  ControlRequest full(ControlAction::libraryAdd);
  full.value = 3.0;  // integral doubles are written without a fraction
  full.query = "AC/DC \"live\"\n\tcaf\xC3\xA9\x01";
  full.itemID = "t:42";
  full.itemIDs = std::vector<std::string>{"al:00000000000000ff", "ar:0123456789abcdef"};
  full.index = -3;
  full.enabled = false;
  full.mode = "next";
  full.offset = 0;
  // The largest 64-bit integer. A double would round it to 9223372036854775808, so the exact
  // digits show that integers are not written through a double.
  full.limit = 9223372036854775807;
  // A list that is present but empty is written as [], unlike an absent one, which is left out.
  full.paths = std::vector<std::string>{};
  full.band = 9;
  ControlRequest paths(ControlAction::open);
  paths.paths = std::vector<std::string>{"/music/a b.mp3", "/music/\xE6\x97\xA5.flac"};
  ControlRequest fraction(ControlAction::volume);
  fraction.value = 0.1;
  ControlRequest large(ControlAction::seek);
  // Integral, but too large to be written digit by digit, so the exponent form -1e+21 is expected.
  large.value = -1e21;
  ControlRequest negativeZero(ControlAction::seek);
  negativeZero.value = -0.0;  // keeps its sign through writing and reading

  // The row with version 7 and "Anything" shows that writing checks neither the version nor the
  // action; only reading refuses a wrong version.
  const Case cases[] = {
      {ControlRequest(ControlAction::stop), R"({"version":1,"action":"stop"})"},
      {ControlRequest(7, "Anything"), R"({"version":7,"action":"Anything"})"},
      {fraction, R"({"version":1,"action":"volume","value":0.1})"},
      {large, R"({"version":1,"action":"seek","value":-1e+21})"},
      {negativeZero, R"({"version":1,"action":"seek","value":-0.0})"},
      {paths, "{\"version\":1,\"action\":\"open\",\"paths\":[\"/music/a b.mp3\",\"/music/\xE6\x97\xA5.flac\"]}"},
      {full,
       "{\"version\":1,\"action\":\"library-add\",\"value\":3,"
       "\"query\":\"AC/DC \\\"live\\\"\\n\\tcaf\xC3\xA9\\u0001\",\"itemID\":\"t:42\","
       "\"itemIDs\":[\"al:00000000000000ff\",\"ar:0123456789abcdef\"],\"index\":-3,"
       "\"enabled\":false,\"mode\":\"next\",\"offset\":0,\"limit\":9223372036854775807,"
       "\"paths\":[],\"band\":9}"},
  };
  for (const auto& c : cases) {
    const std::string json = encodeJSON(c.request);
    EXPECT_EQ(json, c.json);
    // What was written reads back to the same bytes (a version other than 1 never reads).
    if (c.request.version == 1) {
      // The text is compared after a full round trip, so a value lost or changed by the reader
      // would show in the second text.
      EXPECT_EQ(encodeJSON(decodeJSON<ControlRequest>(json)), json);
    }
  }
}

// One bad title reads the same on the control socket and in a saved playlist: both replace each
// maximal ill-formed part by one U+FFFD (EF BF BD). The expected bytes are written out by hand:
// a lead byte cut short by a byte that cannot continue it is one part ("\xE2\x82" before "z"),
// a byte that can never start a sequence or stray continuation byte is a part of its own
// ("\xC0", "\xAF"), and a lead byte whose next byte is out of its range is one part alone (ED
// followed by A0, which would make a surrogate).
TEST(ControlRequestTest, BadBytesAreReplacedAsInAPlaylistFile) {
  struct Case {
    std::string text;
    const char* repaired;
  };
  // Count the replacements against the bytes: F0 9F 8E is one unfinished sequence and gives one
  // U+FFFD, whereas ED A0 80 gives three, because A0 and 80 are left as stray bytes once ED is
  // rejected alone. In the last row the lead byte E9 is cut short by the end of the text.
  const Case cases[] = {
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"\xF0\x9F\x8E!", "\xEF\xBF\xBD!"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The text is not valid UTF-8, so the trace prints it in escaped form.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    ControlRequest r(ControlAction::librarySearch);
    r.query = c.text;
    EXPECT_EQ(encodeJSON(r), std::string("{\"version\":1,\"action\":\"library-search\",\"query\":\"") + c.repaired + "\"}");
    // The same text goes through the playlist writer as a title, and the expected line uses the
    // same repaired bytes. If the two writers treated bad bytes differently, one of these checks
    // would fail.
    EXPECT_EQ(PlaylistFile::m3u({PlaylistItem(URL::fileURL("/M/a.mp3"), c.text, 1.0)}),
              std::string("#EXTM3U\n#EXTINF:1,") + c.repaired + "\n/M/a.mp3\n");
  }
}

TEST(ControlRequestTest, InvalidUTF8TextIsRepairedNotWrittenRaw) {
  ControlRequest r(ControlAction::librarySearch);
  // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
  // escape. The four bytes are a, FF, b and C3: one that can never occur in UTF-8 and one lead
  // byte with nothing after it.
  r.query = std::string("a\xFF" "b\xC3", 4);
  const std::string json = encodeJSON(r);
  EXPECT_EQ(json, "{\"version\":1,\"action\":\"library-search\",\"query\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  // The repair is permanent: the reader gets the replacement characters and cannot recover the
  // original bytes.
  EXPECT_EQ(decodeJSON<ControlRequest>(json).query, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ControlRequestTest, NonFiniteValueFailsToEncode) {
  // NaN and both infinities, since a check for only one of them would let the others through.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    ControlRequest r(ControlAction::volume);
    r.value = bad;
    try {
      (void)encodeJSON(r);
      ADD_FAILURE() << "encoded " << bad;
    } catch (const ControlCodingError& e) {
      EXPECT_EQ(e.kind(), Kind::invalidValue);
      EXPECT_EQ(e.key(), "value");
      EXPECT_NE(std::string(e.what()).find("non-finite"), std::string::npos) << e.what();
    }
  }
}

TEST(ControlRequestTest, ReadsByTheTypingRules) {
  // The action is the only member a request must have; the version falls back to 1 and everything
  // else stays absent.
  const auto r = decodeJSON<ControlRequest>(R"({"action":"status"})");
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.action, "status");
  EXPECT_FALSE(r.value || r.query || r.itemID || r.itemIDs || r.index || r.enabled || r.mode ||
               r.offset || r.limit || r.paths || r.band);

  // The members are in nearly reverse order and some numbers have unusual forms: 2.0 and 1e2 are
  // accepted as the integers 2 and 100, and 1.0 as the version. The unknown members are ignored
  // whatever they hold.
  const auto all = decodeJSON<ControlRequest>(
      R"({"band":4,"paths":["/a"],"limit":2.0,"offset":1e2,"mode":"m","enabled":true,)"
      R"("index":-9223372036854775808,"itemIDs":[],"itemID":"x","query":"","value":3,)"
      R"("action":" Play","version":1.0,"extra":{"deep":[1,{"x":null}]},"other":null})");
  EXPECT_EQ(all.action, " Play");
  // Reading keeps the action as it was sent, including the leading space. Whether it names a known
  // action is decided by this separate lookup, which finds none here.
  EXPECT_FALSE(controlAction(all.action));
  EXPECT_EQ(all.value, 3.0);
  EXPECT_EQ(all.query, "");
  EXPECT_EQ(all.itemIDs, std::vector<std::string>{});  // present and empty, not absent
  EXPECT_EQ(all.index, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(all.enabled, true);
  EXPECT_EQ(all.offset, 100);
  EXPECT_EQ(all.limit, 2);
  EXPECT_EQ(all.paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(all.band, 4);

  // Null counts as absent for the optional members and for the version. The action is different:
  // null there is an error, as the next test shows.
  const auto nulls = decodeJSON<ControlRequest>(
      R"({"version":null,"action":"x","value":null,"itemIDs":null,"index":null,"enabled":null})");
  EXPECT_EQ(nulls.version, 1);
  EXPECT_FALSE(nulls.value || nulls.itemIDs || nulls.index || nulls.enabled);
  // Together with the smallest value above, this shows that the whole 64-bit range is read without
  // loss.
  EXPECT_EQ(decodeJSON<ControlRequest>(R"({"action":"x","index":9223372036854775807})").index,
            std::numeric_limits<std::int64_t>::max());
}

TEST(ControlRequestTest, ReadingFailsOnTheFirstBadMember) {
  struct Case {
    const char* json;
    Kind kind;
    const char* key;
  };
  // The order of checks is version first, then the members in field order, not in the order of the
  // text: {"action":5,"version":2} fails on the version. An empty key means that no member is to
  // blame, either because the text is not valid JSON or because its root is not an object. 1e400
  // is of that kind, since parsing already fails. The row with the byte FF shows that reading
  // refuses bad UTF-8, which writing would repair.
  const Case cases[] = {
      {R"({"version":2,"action":"status"})", Kind::dataCorrupted, "version"},
      {R"({"version":0,"action":"status"})", Kind::dataCorrupted, "version"},
      {R"({"version":-1})", Kind::dataCorrupted, "version"},  // the version before the action
      {R"({"action":5,"version":2})", Kind::dataCorrupted, "version"},
      {R"({"version":"1","action":"status"})", Kind::typeMismatch, "version"},
      {R"({"version":true,"action":"status"})", Kind::typeMismatch, "version"},
      {R"({"version":1.5,"action":"status"})", Kind::typeMismatch, "version"},
      {R"({})", Kind::keyNotFound, "action"},
      {R"({"action":null})", Kind::valueNotFound, "action"},
      {R"({"action":1})", Kind::typeMismatch, "action"},
      {R"({"action":["x"]})", Kind::typeMismatch, "action"},
      {R"({"action":"x","value":"3"})", Kind::typeMismatch, "value"},
      {R"({"action":"x","value":true})", Kind::typeMismatch, "value"},
      {R"({"action":"x","value":1e400})", Kind::dataCorrupted, ""},  // no double holds it
      {R"({"action":"x","query":3})", Kind::typeMismatch, "query"},
      {R"({"action":"x","itemID":{}})", Kind::typeMismatch, "itemID"},
      {R"({"action":"x","itemIDs":"a"})", Kind::typeMismatch, "itemIDs"},
      {R"({"action":"x","itemIDs":["a",1]})", Kind::typeMismatch, "itemIDs[1]"},
      {R"({"action":"x","itemIDs":["a",null]})", Kind::typeMismatch, "itemIDs[1]"},
      {R"({"action":"x","index":2.5})", Kind::typeMismatch, "index"},
      {R"({"action":"x","index":9223372036854775808})", Kind::typeMismatch, "index"},
      {R"({"action":"x","index":1e19})", Kind::typeMismatch, "index"},
      {R"({"action":"x","index":"2"})", Kind::typeMismatch, "index"},
      {R"({"action":"x","enabled":1})", Kind::typeMismatch, "enabled"},
      {R"({"action":"x","enabled":"true"})", Kind::typeMismatch, "enabled"},
      {R"({"action":"x","mode":false})", Kind::typeMismatch, "mode"},
      {R"({"action":"x","offset":0.5})", Kind::typeMismatch, "offset"},
      {R"({"action":"x","limit":[]})", Kind::typeMismatch, "limit"},
      {R"({"action":"x","paths":{}})", Kind::typeMismatch, "paths"},
      {R"({"action":"x","band":-0.1})", Kind::typeMismatch, "band"},
      {R"({"action":"x","index":2.5,"band":"b"})", Kind::typeMismatch, "index"},
      {R"([{"action":"status"}])", Kind::typeMismatch, ""},
      {R"("status")", Kind::typeMismatch, ""},
      {R"(null)", Kind::typeMismatch, ""},
      {"", Kind::dataCorrupted, ""},
      {"status", Kind::dataCorrupted, ""},
      {R"({"action":"x"} {})", Kind::dataCorrupted, ""},
      {R"({"action":"x",})", Kind::dataCorrupted, ""},
      {"{\"action\":\"\xFF\"}", Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    try {
      (void)decodeJSON<ControlRequest>(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const ControlCodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
      EXPECT_EQ(e.key(), c.key) << c.json << ": " << e.what();
      // The other dataCorrupted rows come from parsing and have varying texts, so the fixed
      // message is checked only for the version.
      if (c.kind == Kind::dataCorrupted && std::string(c.key) == "version") {
        EXPECT_STREQ(e.what(), "Unsupported control version");
      }
    }
  }
}

TEST(ControlRequestTest, ReadingErrorsAreBoundedAndDescriptive) {
  try {
    (void)decodeJSON<ControlRequest>(R"({"action":"x","index":2.5})");
    FAIL();
  } catch (const ControlCodingError& e) {
    EXPECT_STREQ(e.what(), "Expected an integer at \"index\" but found a number with a fraction.");
  }
  // The parser quotes the bad input; its excerpt stays short however long the input is.
  try {
    (void)decodeJSON<ControlRequest>("{\"action\":\"" + std::string(60000, 'a') + "\x01\"}");
    FAIL();
  } catch (const ControlCodingError& e) {
    // The input is over 60,000 bytes long and breaks at a raw control character near its end, so
    // an excerpt of everything read so far would go far beyond this limit.
    EXPECT_LT(std::string(e.what()).size(), 300u) << e.what();
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(std::string(e.what()).rfind("The data is not valid JSON: ", 0), 0u) << e.what();
  }
}

// The error names what was found in the member's place, for every kind of JSON value; the
// qualifiers of a number only where an integer was expected.
TEST(ControlRequestTest, MismatchNamesTheKindFound) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Where a string is expected, 42, 2.5 and 1e300 are all just "a number". Where an integer is
  // expected the message says why the number does not fit: 2.5 has a fraction, while -1e19 is
  // whole but below the smallest 64-bit value, about -9.2e18. The last two rows fail at the root,
  // so their messages have no "at" part.
  const Case cases[] = {
      {R"({"action":"x","query":42})", R"(Expected a string at "query" but found a number.)"},
      {R"({"action":"x","query":-7})", R"(Expected a string at "query" but found a number.)"},
      {R"({"action":"x","query":2.5})", R"(Expected a string at "query" but found a number.)"},
      {R"({"action":"x","query":18446744073709551615})", R"(Expected a string at "query" but found a number.)"},
      {R"({"action":"x","query":1e300})", R"(Expected a string at "query" but found a number.)"},
      {R"({"action":"x","query":true})", R"(Expected a string at "query" but found a boolean.)"},
      {R"({"action":"x","query":{}})", R"(Expected a string at "query" but found an object.)"},
      {R"({"action":"x","query":[1]})", R"(Expected a string at "query" but found an array.)"},
      {R"({"action":"x","enabled":0})", R"(Expected a boolean at "enabled" but found a number.)"},
      {R"({"action":"x","paths":["a",3]})", R"(Expected a string at "paths[1]" but found a number.)"},
      {R"({"action":"x","index":2.5})", R"(Expected an integer at "index" but found a number with a fraction.)"},
      {R"({"action":"x","index":9223372036854775808})",
       R"(Expected an integer at "index" but found a number outside the 64-bit range.)"},
      {R"({"action":"x","index":-1e19})",
       R"(Expected an integer at "index" but found a number outside the 64-bit range.)"},
      {R"({"action":"x","index":"3"})", R"(Expected an integer at "index" but found a string.)"},
      {R"(42)", R"(Expected a JSON object but found a number.)"},
      {R"(null)", R"(Expected a JSON object but found null.)"},
  };
  for (const auto& c : cases) {
    try {
      (void)decodeJSON<ControlRequest>(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const ControlCodingError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace ondrel
