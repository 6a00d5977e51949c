/*
 * Checks that UUID text is read in lower or upper case and written in upper case, that near misses
 * are refused, and that random values are distinct and correctly marked.
 */
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ondrel {
namespace {

TEST(UUIDTest, TextRoundTripsUpperCase) {
  auto u = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(UUID::parse(u->uuidString()), u);
}

TEST(UUIDTest, RejectsMalformedText) {
  // Four of these keep the full 36 characters, so a length check alone would let them through.
  for (const char* bad : {"", "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5BD9CB-469F-A165-70867728950E0",
                          "0F8FAD5B-D9CB-469F-A165-70867728950G", " 0F8FAD5B-D9CB-469F-A165-70867728950",
                          "0F8FAD5B-D9CB-469F-A165_70867728950E"}) {
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  }
}

TEST(UUIDTest, RandomIsVersion4AndDistinct) {
  std::unordered_set<UUID> seen;
  for (int i = 0; i < 1000; ++i) {
    UUID u = UUID::random();
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    // The variant is the top two bits, binary 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(u.bytes[8] >> 6, 2);
    EXPECT_TRUE(seen.insert(u).second);
  }
}

}  // namespace
}  // namespace ondrel
