/*
 * Checks the text form of library item ids in both directions. A kind prefix and a number make the
 * text: decimal for tracks, sixteen hex digits for albums and artists. Parsing is looser than
 * writing in some ways, as it takes leading colons and capital hex digits, and stricter in others,
 * as it refuses track texts that description() can produce.
 */
#include "OndrelCore/Library/LibraryItemID.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace ondrel {
namespace {

using ID = LibraryItemID;

TEST(LibraryItemID, TextForms) {
  const std::vector<std::pair<ID, std::string>> cases{
      {ID::track(42), "t:42"},
      {ID::track(0), "t:0"},
      {ID::track(-3), "t:-3"},
      {ID::track(std::numeric_limits<std::int64_t>::max()), "t:9223372036854775807"},
      {ID::album(255), "al:00000000000000ff"},
      {ID::artist(0), "ar:0000000000000000"},
      {ID::artist(0xFEDCBA9876543210ull), "ar:fedcba9876543210"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(id.description(), text);
}

TEST(LibraryItemID, ParsesWellFormedTexts) {
  // Different texts may give one id, so the text is no unique key until it is written again by
  // description().
  const std::vector<std::pair<std::string, ID>> cases{
      {"t:0", ID::track(0)},
      {"t:42", ID::track(42)},
      {"t:007", ID::track(7)},
      {"t:999999999999999999", ID::track(999999999999999999)},
      {":t:5", ID::track(5)},
      {"::t:5", ID::track(5)},
      {"al:00000000000000FF", ID::album(255)},
      {"al:00000000000000ff", ID::album(255)},
      {"ar:ffffffffffffffff", ID::artist(std::numeric_limits<std::uint64_t>::max())},
      {"ar:0123456789AbCdEf", ID::artist(0x0123456789ABCDEFull)},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(ID::parse(text), id) << text;
  EXPECT_EQ(ID::parse("al:00000000000000FF")->description(), "al:00000000000000ff");
}

TEST(LibraryItemID, RejectsMalformedTexts) {
  // Track numbers stop at 18 digits whatever their value: nineteen digits ending in 1 fail too.
  // The hex texts with a space, a minus or 0x still have sixteen characters, so the length alone
  // would not reject them.
  for (const char* text : {"", ":", "t", "t:", "t::5", "t:12:3", "t:-1", "t:+1", "t: 1", "t:1 ", "t:1e3",
                           "t:0000000000000000001", "t:9999999999999999999", "T:1", "x:1", "tt:1", "al:ff",
                           "al:00000000000000000", "al:000000000000000g", "ar:", "AR:0000000000000000",
                           "al: 000000000000000", "al:-000000000000001", "ar:0x00000000000000", "t:١٢"})
    EXPECT_EQ(ID::parse(text), std::nullopt) << text;
}

TEST(LibraryItemID, RoundTripsAndKeepsKindsApart) {
  // Negative or 19-digit track ids would not come back from parse, so none are listed.
  const std::vector<ID> ids{ID::track(0),          ID::track(1),           ID::track(123456789012345678),
                            ID::album(0),          ID::album(1),           ID::album(~0ull),
                            ID::artist(1),         ID::artist(0xABCDEFull), ID::artist(~0ull)};
  for (const ID& id : ids) EXPECT_EQ(ID::parse(id.description()), id) << id.description();
  EXPECT_NE(ID::album(7), ID::artist(7));
  EXPECT_NE(ID::track(7), ID::album(7));
  EXPECT_EQ(ID::album(7).kind(), ID::Kind::album);
  EXPECT_EQ(ID::track(-7).trackRowID(), -7);
  const std::unordered_set<ID> set(ids.begin(), ids.end());
  EXPECT_EQ(set.size(), ids.size());
  EXPECT_EQ(std::hash<ID>{}(ID::album(7)), std::hash<ID>{}(ID::album(7)));
}

}  // namespace
}  // namespace ondrel
