// The seeded shuffle: the reference vector, agreement with an independent Python model over many
// seeds and lengths, the uniform draw's two-output and 64-bit paths, and the restore rules.
#include <gtest/gtest.h>

#include <sstream>

#include "orvex/connect/src/shuffle/ShuffleVec.h"
#include "ConnectTestFixtures.h"
#include "orvex/support/Python.h"
#include "orvex/support/TargetLog.h"

namespace orvex::connect {
namespace {

std::string joined(const std::vector<char>& items) { return std::string(items.begin(), items.end()); }

TEST(OrvexShuffleVec, ReferenceVectorAndRestore) {
    const std::vector<char> letters{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
    EXPECT_EQ(shuffle_draws(0, 10), (std::vector<std::size_t>{3, 3, 2, 0, 2, 0, 3, 2, 0}));

    ShuffleVec<char> none(letters);
    none.shuffle_seeded(0, [](char) { return false; });
    EXPECT_EQ(joined(none.items), "BEFIGHACJD");
    EXPECT_FALSE(none.front_swap_index);
    none.restore_order();
    EXPECT_EQ(joined(none.items), "ABCDEFGHIJ");

    ShuffleVec<char> keep(letters);
    keep.shuffle_seeded(0, [](char c) { return c == 'A'; });
    EXPECT_EQ(joined(keep.items), "AEFIGHBCJD");
    EXPECT_EQ(keep.front_swap_index, 6u);
    // A second shuffle starts from the unshuffled order: same seed, same order.
    keep.shuffle_seeded(7, [](char) { return false; });
    keep.shuffle_seeded(0, [](char c) { return c == 'A'; });
    EXPECT_EQ(joined(keep.items), "AEFIGHBCJD");
    keep.restore_order();
    EXPECT_EQ(joined(keep.items), "ABCDEFGHIJ");
    keep.restore_order();  // unshuffled: nothing happens
    EXPECT_EQ(joined(keep.items), "ABCDEFGHIJ");
}

TEST(OrvexShuffleVec, AgreesWithThePythonModel) {
    const std::vector<std::uint64_t> seeds{1, 1ULL << 63, ~0ULL};
    std::ostringstream input;
    std::vector<std::pair<std::uint64_t, std::size_t>> cases;
    for (auto seed : seeds) {
        for (std::size_t len = 2; len <= 300; len += (len < 20 ? 1 : 37)) {
            input << seed << ' ' << len << '\n';
            cases.emplace_back(seed, len);
        }
    }
    const auto lines = test::lines_of(test::connect_python("shuffle_reference.py", "", input.str()));
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto [seed, len] = cases[i];
        std::vector<std::size_t> order(len);
        for (std::size_t k = 0; k < len; ++k) order[k] = k;
        ShuffleVec<std::size_t> v(order);
        v.shuffle_seeded(seed, [](std::size_t) { return false; });
        std::ostringstream ours;
        for (std::size_t k = 0; k < v.shuffle_indices->size(); ++k) ours << (k ? " " : "") << (*v.shuffle_indices)[k];
        ours << '|';
        for (std::size_t k = 0; k < len; ++k) ours << (k ? " " : "") << v.items[k];
        EXPECT_EQ(ours.str(), lines[i]) << "seed " << seed << " length " << len;
        v.restore_order();
        EXPECT_EQ(v.items, order);
    }
}

TEST(OrvexShuffleVec, UniformDrawWithChosenOutputs) {
    auto feed = [](std::vector<std::uint64_t> outputs, int* used) {
        return [outputs, used]() mutable {
            return outputs.at(static_cast<std::size_t>((*used)++));
        };
    };
    struct Row {
        std::uint64_t n;
        std::vector<std::uint64_t> outputs;
        std::uint64_t expected;
        int used;
    };
    // n = 10, x = 858993459: p = 2^32 + 4294967294, lo > 2^32 - 10, so a second output settles
    // the carry: x2 = 2^32 - 1 gives y2 = 9 and lo + y2 >= 2^32 (carry); x2 = 0 gives none.
    const std::vector<Row> rows = {
        {10, {858993459ULL << 32, 0xFFFFFFFFULL << 32}, 2, 2},
        {10, {858993459ULL << 32, 0}, 1, 2},
        {10, {0x80000000ULL << 32}, 5, 1},  // lo = 0: one output
        // 64-bit path: n = 2^33, x = 2^63 gives 2^32 with lo 0.
        {1ULL << 33, {1ULL << 63}, 1ULL << 32, 1},
        // n = 2^32 + 1, x = 2^64 - 2^32: lo = 2^64 - 2^32 > 2^64 - n; x2 = 2^64 - 1 carries, 0 not.
        {(1ULL << 32) + 1, {~0ULL - 0xFFFFFFFFULL, ~0ULL}, 1ULL << 32, 2},
        {(1ULL << 32) + 1, {~0ULL - 0xFFFFFFFFULL, 0}, (1ULL << 32) - 1, 2},
    };
    for (const auto& row : rows) {
        int used = 0;
        const std::function<std::uint64_t()> next = feed(row.outputs, &used);
        EXPECT_EQ(uniform_below(row.n, next), row.expected) << row.n;
        EXPECT_EQ(used, row.used) << row.n;
    }
}

TEST(OrvexShuffleVec, ShortListsAndChangedLengths) {
    test::TargetLog log({"orvex_connect::shuffle_vec"});
    ShuffleVec<int> one({7});
    one.shuffle_seeded(1, [](int) { return true; });
    ShuffleVec<int> empty;
    empty.shuffle_seeded(1, [](int) { return true; });
    EXPECT_EQ(log.count("[info] skipped shuffling for less or equal one item"), 2);

    // Shrunk to one element while shuffled: a new shuffle is skipped and keeps the stored state.
    ShuffleVec<int> shrunk({1, 2, 3, 4});
    shrunk.shuffle_seeded(5, [](int) { return false; });
    shrunk.items.resize(1);
    shrunk.shuffle_seeded(6, [](int) { return false; });
    EXPECT_TRUE(shrunk.shuffle_indices);

    // Appended while shuffled: only the front swap is undone.
    ShuffleVec<char> grown({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'});
    grown.shuffle_seeded(0, [](char c) { return c == 'A'; });
    grown.items.push_back('K');
    grown.restore_order();
    EXPECT_EQ(joined(grown.items), "BEFIGHACJDK");
    EXPECT_FALSE(grown.shuffle_indices);

    // Removed while shuffled: positions beyond the list are skipped, nothing fails.
    ShuffleVec<char> cut({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'});
    cut.shuffle_seeded(0, [](char c) { return c == 'A'; });
    cut.items.resize(3);
    cut.restore_order();
    EXPECT_EQ(cut.items.size(), 3u);
}

}  // namespace
}  // namespace orvex::connect
