#include "orvex/audio/src/RangeSet.h"

#include <algorithm>

namespace orvex::audio {

void RangeSet::add_range(Range range) {
    if (range.length == 0) return;
    std::size_t i = 0;
    while (i < ranges_.size() && ranges_[i].end() < range.start) ++i;
    if (i == ranges_.size()) {
        ranges_.push_back(range);
        return;
    }
    if (range.end() < ranges_[i].start) {
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), range);
        return;
    }
    // Overlapping or touching: swallow every range up to the growing end.
    std::size_t start = std::min(range.start, ranges_[i].start);
    std::size_t end = range.end();
    std::size_t last = i;
    while (last < ranges_.size() && ranges_[last].start <= end) {
        end = std::max(end, ranges_[last].end());
        ++last;
    }
    ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i + 1), ranges_.begin() + static_cast<std::ptrdiff_t>(last));
    ranges_[i] = Range{start, end - start};
}

void RangeSet::subtract_range(Range range) {
    if (range.length == 0 || ranges_.empty()) return;
    const std::size_t e = range.end();
    for (std::size_t i = 0; i < ranges_.size() && ranges_[i].start < e;) {
        Range& current = ranges_[i];
        if (current.start < range.start) {
            if (current.end() > e) {
                const Range tail{e, current.end() - e};
                current.length = range.start - current.start;
                ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
                return;
            }
            if (current.end() > range.start) current.length = range.start - current.start;
            ++i;
            continue;
        }
        if (current.end() > e) {
            current.length = current.end() - e;
            current.start = e;
            return;
        }
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void RangeSet::add_range_set(const RangeSet& other) {
    for (const Range& r : other.ranges_) add_range(r);
}

void RangeSet::subtract_range_set(const RangeSet& other) {
    for (const Range& r : other.ranges_) subtract_range(r);
}

RangeSet RangeSet::union_with(const RangeSet& other) const {
    RangeSet result = *this;
    result.add_range_set(other);
    return result;
}

RangeSet RangeSet::minus(const RangeSet& other) const {
    RangeSet result = *this;
    result.subtract_range_set(other);
    return result;
}

RangeSet RangeSet::intersection(const RangeSet& other) const {
    RangeSet result;
    std::size_t a = 0, b = 0;
    while (a < ranges_.size() && b < other.ranges_.size()) {
        const Range& x = ranges_[a];
        const Range& y = other.ranges_[b];
        if (x.end() <= y.start) {
            ++a;
        } else if (y.end() <= x.start) {
            ++b;
        } else {
            const std::size_t start = std::max(x.start, y.start);
            const std::size_t end = std::min(x.end(), y.end());
            result.add_range(Range{start, end - start});
            if (y.end() < x.end()) ++b;
            else ++a;
        }
    }
    return result;
}

std::size_t RangeSet::len() const noexcept {
    std::size_t total = 0;
    for (const Range& r : ranges_) total += r.length;
    return total;
}

bool RangeSet::contains(std::size_t offset) const noexcept { return contained_length_from_value(offset) > 0; }

std::size_t RangeSet::contained_length_from_value(std::size_t offset) const noexcept {
    for (const Range& r : ranges_) {
        if (r.start > offset) break;
        if (offset < r.end()) return r.end() - offset;
    }
    return 0;
}

std::string RangeSet::debug() const {
    std::string text;
    for (const Range& r : ranges_) {
        if (!text.empty()) text += ' ';
        text += "[" + std::to_string(r.start) + ", " + std::to_string(r.end()) + ")";
    }
    return text;
}

}  // namespace orvex::audio
