// The range set: the edge cases as a table, and random operations against a byte bitmap.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "orvex/audio/src/RangeSet.h"

using namespace orvex::audio;

namespace {

// Checks RangeSet by fixed cases compared as debug() text, then by random operations mirrored in a
// vector of bits that serves as the model. The cases are written as start and exclusive end, while
// Range takes start and length, so this helper converts: {10, 20} becomes Range{10, 10}. Spans are
// added in the order given, which lets a case choose the order of insertion and what has to merge.
RangeSet set_of(std::initializer_list<std::pair<std::size_t, std::size_t>> spans) {
    RangeSet s;
    for (auto [start, end] : spans) s.add_range(Range{start, end - start});
    return s;
}

}  // namespace

TEST(OrvexRangeSet, EdgeCases) {
    struct Row {
        const char* name;
        std::function<RangeSet()> make;
        std::string expected;
    };
    const Row rows[] = {
        {"touching ranges merge", [] { return set_of({{0, 10}, {10, 20}}); }, "[0, 20)"},
        {"a gap of one byte stays", [] { return set_of({{0, 10}, {11, 20}}); }, "[0, 10) [11, 20)"},
        {"one range over several and their gaps", [] { return set_of({{5, 8}, {10, 12}, {20, 30}, {2, 25}}); }, "[2, 30)"},
        {"insertion before, between and after", [] { return set_of({{50, 60}, {10, 20}, {30, 40}, {70, 80}}); },
         "[10, 20) [30, 40) [50, 60) [70, 80)"},
        {"empty ranges change nothing",
         [] {
             RangeSet s = set_of({{0, 10}});
             // An empty range inside or outside the set must neither leave an entry of length 0
             // nor split [0, 10) at 5.
             s.add_range(Range{20, 0});
             s.subtract_range(Range{5, 0});
             return s;
         },
         "[0, 10)"},
        {"[0, 20) minus [5, 10)",
         [] {
             RangeSet s = set_of({{0, 20}});
             // Start 5 and length 5, so [5, 10) is cut out of the middle and one range becomes
             // two.
             s.subtract_range(Range{5, 5});
             return s;
         },
         "[0, 5) [10, 20)"},
        {"[0, 100) out of {[10, 20), [30, 40)}",
         [] {
             RangeSet s = set_of({{10, 20}, {30, 40}});
             s.subtract_range(Range{0, 100});
             return s;
         },
         ""},
        {"[15, 35) out of {[10, 20), [30, 40)}",
         [] {
             RangeSet s = set_of({{10, 20}, {30, 40}});
             // Start 15 and length 20 reach to 35, which trims the tail of the first range and the
             // head of the second in one call.
             s.subtract_range(Range{15, 20});
             return s;
         },
         "[10, 15) [35, 40)"},
        {"intersection, equal ends", [] { return set_of({{0, 10}, {20, 30}}).intersection(set_of({{5, 10}, {10, 25}})); },
         "[5, 10) [20, 25)"},
        {"intersection, nested", [] { return set_of({{0, 100}}).intersection(set_of({{10, 20}, {30, 40}, {90, 120}})); },
         "[10, 20) [30, 40) [90, 100)"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.make().debug(), row.expected) << row.name;

    const RangeSet whole = set_of({{0, 100}});
    // The length counts from the value to the end of the range holding it. The end is exclusive,
    // so 100 gives 0, and a value before a range gives 0 instead of skipping ahead to it.
    EXPECT_EQ(whole.contained_length_from_value(0), 100u);
    EXPECT_EQ(whole.contained_length_from_value(50), 50u);
    EXPECT_EQ(whole.contained_length_from_value(100), 0u);
    EXPECT_EQ(set_of({{10, 100}}).contained_length_from_value(0), 0u);

    const RangeSet a = set_of({{0, 50}}), b = set_of({{10, 20}});
    // minus() builds a new set. Both operands are printed afterwards to show that they are
    // unchanged.
    const RangeSet rest = a.minus(b);
    EXPECT_EQ(rest.debug(), "[0, 10) [20, 50)");
    EXPECT_EQ(a.debug(), "[0, 50)");
    EXPECT_EQ(b.debug(), "[10, 20)");
    EXPECT_EQ(rest.len(), 40u);
}

TEST(OrvexRangeSet, RandomOperationsAgreeWithABitmap) {
    constexpr std::size_t size = 300;
    // The fixed seed repeats the same sequence on each run, so a step number in a failure can be
    // reached again.
    std::mt19937 random(17);
    RangeSet set;
    std::vector<bool> bits(size, false);
    // Builds the expected set one byte at a time. The comparison therefore also relies on touching
    // ranges merging, since bits 3, 4 and 5 must equal a single [3, 6).
    const auto model_of = [&](const std::vector<bool>& b) {
        RangeSet m;
        for (std::size_t i = 0; i < size; ++i)
            if (b[i]) m.add_range(Range{i, 1});
        return m;
    };
    for (int step = 0; step < 1000; ++step) {
        const std::size_t start = random() % size;
        // Keeps start + length within size, so the bit loops need no bound of their own. At start
        // 299 the modulus is 2 and the length 0 or 1; lengths go up to 39 and include empty
        // ranges.
        const std::size_t length = random() % std::min<std::size_t>(40, size - start + 1);
        const Range r{start, length};
        switch (random() % 4) {
        case 0:
            set.add_range(r);
            for (std::size_t i = start; i < start + length; ++i) bits[i] = true;
            break;
        case 1:
            set.subtract_range(r);
            for (std::size_t i = start; i < start + length; ++i) bits[i] = false;
            break;
        case 2: {
            RangeSet other;
            other.add_range(r);
            // The second range may overlap the first or run past the end, such as [298, 303),
            // hence the extra bound when its bits are set. Nothing is lost by that, as the set
            // under test stays below 300.
            other.add_range(Range{random() % size, 5});
            std::vector<bool> other_bits(size, false);
            for (const Range& o : other)
                for (std::size_t i = o.start; i < o.end() && i < size; ++i) other_bits[i] = true;
            std::vector<bool> both(size);
            for (std::size_t i = 0; i < size; ++i) both[i] = bits[i] && other_bits[i];
            ASSERT_EQ(set.intersection(other), model_of(both)) << step;
            break;
        }
        default: {
            // Same effect on the bits as subtract_range(), but reached through minus() and an
            // assignment.
            RangeSet other;
            other.add_range(r);
            set = set.minus(other);
            for (std::size_t i = start; i < start + length; ++i) bits[i] = false;
        }
        }
        // Runs after each operation, so the intersection case also proves that it left the set
        // alone.
        ASSERT_EQ(set, model_of(bits)) << "step " << step << ": " << set.debug();
        std::size_t covered = 0;
        for (bool b : bits) covered += b;
        ASSERT_EQ(set.len(), covered);
        const std::size_t probe = random() % size;
        std::size_t run = 0;
        while (probe + run < size && bits[probe + run]) ++run;
        ASSERT_EQ(set.contained_length_from_value(probe), run);
        // Strictly less, not equal: ranges must be in order with at least one byte between them,
        // as touching ones should have merged.
        for (std::size_t i = 1; i < set.count(); ++i) ASSERT_LT(set.get_range(i - 1).end(), set.get_range(i).start);
    }
}
