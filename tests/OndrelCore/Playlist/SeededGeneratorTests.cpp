#include "OndrelCore/Playlist/SeededGenerator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ondrel {
namespace {

// Expected values were computed independently with arbitrary-precision arithmetic.

TEST(SeededGeneratorTest, SplitMix64FromZero) {
  SeededGenerator g{0};
  EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(g.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(g.next(), 0x06C45D188009454Full);
}

TEST(SeededGeneratorTest, BoundedDrawFollowsTheRejectLoop) {
  // With n = 2^63 + 1 about half of all products fall in the rejected zone: the first sequence
  // rejects once (ten numbers for nine draws), the second five times (eleven for six).
  constexpr std::uint64_t big = (1ull << 63) + 1;
  SeededGenerator g{0};
  std::vector<std::uint64_t> got;
  for (std::uint64_t n : std::initializer_list<std::uint64_t>{1, 2, 3, 10, 1000, big, big, big, big}) got.push_back(g.below(n));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 0, 0, 9, 106, 1603648013000153456ull, 7116260932800173470ull,
                                             2266080580496311649ull, 8780933256989530195ull}));
  EXPECT_EQ(g.state, 0x2E2AC13EF8E8D8D2ull);

  SeededGenerator h{7};
  got.clear();
  for (int i = 0; i < 6; ++i) got.push_back(h.below(big));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{3595544800446187243ull, 8308050873407804673ull, 2300599727732774152ull,
                                             1238314238945538992ull, 3810556812210252212ull, 955171922480135541ull}));
  EXPECT_EQ(h.state, 0xCC623AF8783354EEull);
}

TEST(SeededGeneratorTest, FloatDraws) {
  // 53 low bits of each draw over 2^53; a closed range from an integer below 2^53 + 1.
  SeededGenerator g{0};
  EXPECT_EQ(g.unit(), 0x1.5072f63b9b5e0p-6);
  EXPECT_EQ(g.unit(), 0x1.89e6aa1b965f4p-1);
  EXPECT_EQ(g.unit(), 0x1.174620025153cp-3);

  SeededGenerator h{42};
  EXPECT_EQ(h.inClosedRange(20, 35), 0x1.f1f9bf03cceccp+4);
  EXPECT_EQ(h.inClosedRange(20, 35), 0x1.6660e50077408p+4);
  EXPECT_EQ(h.inClosedRange(20, 35), 0x1.82dd40e1a1deap+4);
  EXPECT_EQ(h.inClosedRange(-1, 1), -0x1.3f18f0078da90p-2);
  EXPECT_EQ(h.state, 0x78dde6e5fd29f07eull);
  EXPECT_EQ(h.inClosedRange(5, 5), 5.0);
}

TEST(SeededGeneratorTest, RangeAndShuffleDraws) {
  SeededGenerator g{42};
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 8; ++i) got.push_back(g.inRange(5, 9));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{8, 5, 6, 6, 5, 9, 6, 9}));

  SeededGenerator s{42};
  std::vector<int> v(10);
  std::iota(v.begin(), v.end(), 0);
  s.shuffle(v);
  EXPECT_EQ(v, (std::vector<int>{7, 2, 4, 5, 1, 9, 6, 3, 8, 0}));
  EXPECT_EQ(s.state, 0x8FF34785799E5CE7ull);

  // Fewer than two elements draw nothing; two elements draw once, also when nothing moves.
  SeededGenerator t{5};
  std::vector<int> one{1};
  t.shuffle(one);
  EXPECT_EQ(t.state, 5u);
  std::vector<int> two{1, 2};
  t.shuffle(two);
  EXPECT_EQ(t.state, 5u + 0x9E3779B97F4A7C15ull);
}

}  // namespace
}  // namespace ondrel
