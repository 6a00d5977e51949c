// Which byte ranges of an audio file have been asked for or have arrived: a sorted set of disjoint
// ranges, merged when they overlap or touch and cut when bytes are removed. A plain value with no
// lock; its owner guards it. The sets stay small, so every operation is a linear walk.
//
// Invariants after every operation: ranges sorted by start; none empty; between two neighbours a
// gap of at least one byte (the end of one is strictly below the start of the next).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvex::audio {

struct Range {
    std::size_t start = 0;
    std::size_t length = 0;

    std::size_t end() const noexcept { return start + length; }
    friend bool operator==(const Range&, const Range&) = default;
};

class RangeSet {
public:
    RangeSet() = default;

    // Merges `range` with every range it overlaps or touches; an empty range changes nothing.
    void add_range(Range range);
    // Removes the bytes of `range`, cutting or splitting ranges; an empty range changes nothing.
    void subtract_range(Range range);
    void add_range_set(const RangeSet& other);
    void subtract_range_set(const RangeSet& other);

    RangeSet union_with(const RangeSet& other) const;
    RangeSet minus(const RangeSet& other) const;
    RangeSet intersection(const RangeSet& other) const;

    // Bytes covered.
    std::size_t len() const noexcept;
    bool contains(std::size_t offset) const noexcept;
    // Consecutive bytes present from `offset` on; 0 when no range holds it.
    std::size_t contained_length_from_value(std::size_t offset) const noexcept;

    bool is_empty() const noexcept { return ranges_.empty(); }
    std::size_t count() const noexcept { return ranges_.size(); }
    const Range& get_range(std::size_t index) const { return ranges_.at(index); }
    std::vector<Range>::const_iterator begin() const noexcept { return ranges_.begin(); }
    std::vector<Range>::const_iterator end() const noexcept { return ranges_.end(); }

    // "[0, 20) [30, 40)"
    std::string debug() const;

    friend bool operator==(const RangeSet&, const RangeSet&) = default;

private:
    std::vector<Range> ranges_;
};

}  // namespace orvex::audio
