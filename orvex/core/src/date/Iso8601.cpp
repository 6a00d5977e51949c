// The ISO 8601 reader: a date (calendar, ordinal or week form, four-digit or signed six-digit
// year), "T", a time (hour, optional minute and second, a fraction on the last component) and a
// UTC offset, each part in basic or extended form. Nothing may follow the offset.
#include <chrono>
#include <optional>

#include "orvex/core/src/date/Date.h"

namespace orvex::core {
namespace {

using namespace std::chrono;

[[noreturn]] void fail(const std::string& what) { throw Error(DateParseError(what)); }

// A cursor over the text that moves forward only. It views the caller's characters without owning
// them, and its byte position goes into the error messages.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // Gives '\0' at the end, so callers can compare without a bounds check. For that reason take
    // must not be asked for '\0', which would match there and step past the end.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    std::size_t digits_ahead() const {
        std::size_t n = 0;
        while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') ++n;
        return n;
    }
    unsigned number(std::size_t count, const char* component) {
        // Checked before anything is consumed, so the message names the byte where the component
        // starts. More digits than count are fine and stay for the next component, as the basic
        // form needs.
        if (digits_ahead() < count) fail("invalid " + std::string(component) + " at byte " + std::to_string(pos_));
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
        return value;
    }
    // A decimal fraction after "." or ",", as a part of one unit in nanoseconds of that unit's
    // billionths (at most nine digits count; later ones are dropped).
    std::optional<std::uint64_t> fraction() {
        if (peek() != '.' && peek() != ',') return std::nullopt;
        ++pos_;
        const std::size_t n = digits_ahead();
        if (n == 0) fail("invalid fraction at byte " + std::to_string(pos_));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Digits after the ninth are still stepped over, so that the offset is what comes
            // next.
            if (i < 9) value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
        }
        // Scales short fractions up to nine digits: "5" becomes 500000000.
        for (std::size_t i = n; i < 9; ++i) value *= 10;
        return value;
    }
    std::size_t pos() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ISO week one is the week that holds 4 January, and its Monday can fall in the year before: for
// 2020 it is 2019-12-30.
sys_days monday_of_week_one(int y) {
    const sys_days jan4{year{y} / January / 4};
    const unsigned iso_weekday = weekday{jan4}.iso_encoding();  // Monday 1 .. Sunday 7
    return jan4 - days{iso_weekday - 1};
}

year_month_day read_date(Reader& r) {
    int y;
    if (r.peek() == '+' || r.peek() == '-') {
        const bool negative = r.peek() == '-';
        r.take(r.peek());
        y = static_cast<int>(r.number(6, "year"));
        if (negative) y = -y;
    } else {
        y = static_cast<int>(r.number(4, "year"));
    }
    // Six digits can express far larger years, so the range is checked before any calendar
    // arithmetic.
    if (y < -9999 || y > 9999) fail("year out of range");
    // A hyphen after the year selects the extended form, which then requires the later date
    // separators too; without it they are not accepted.
    const bool extended = r.take('-');
    if (r.take('W')) {
        const unsigned week = r.number(2, "week");
        if (extended && !r.take('-')) fail("invalid weekday separator");
        const unsigned wd = r.number(1, "weekday");
        // The distance between two first Mondays gives 52 or 53 weeks. For 2020 it runs from
        // 2019-12-30 to 2021-01-04, 371 days or 53 weeks.
        const auto weeks = static_cast<unsigned>((monday_of_week_one(y + 1) - monday_of_week_one(y)).count() / 7);
        if (week < 1 || week > weeks) fail("week out of range");
        if (wd < 1 || wd > 7) fail("weekday out of range");
        // The result may lie in a neighbouring calendar year: 2020-W53-7 is 2021-01-03.
        return year_month_day{monday_of_week_one(y) + days{(week - 1) * 7 + (wd - 1)}};
    }
    // The number of digits tells the forms apart: three are a day of the year, as in "2024-061",
    // while month and day give two with a hyphen or four without.
    const std::size_t run = r.digits_ahead();
    if (run == 3 || (extended && run == 3)) {
        const unsigned ordinal = r.number(3, "day of the year");
        if (ordinal < 1 || ordinal > (leap_year(y) ? 366u : 365u)) fail("day of the year out of range");
        return year_month_day{sys_days{year{y} / January / 1} + days{ordinal - 1}};
    }
    const unsigned m = r.number(2, "month");
    if (extended && !r.take('-')) fail("invalid day separator");
    const unsigned d = r.number(2, "day");
    const year_month_day ymd{year{y}, month{m}, day{d}};
    // ok() also checks the day against the length of the month, leap years included. A bad month
    // is named first, since the day cannot be judged without it.
    if (!ymd.ok()) fail(m < 1 || m > 12 ? "month out of range" : "day out of range");
    return ymd;
}

}  // namespace

Date Date::from_iso8601(std::string_view text) {
    Reader r(text);
    const year_month_day ymd = read_date(r);
    if (!r.take('T')) fail("missing time at byte " + std::to_string(r.pos()));

    // Time: hour, then minute and second, each optional after the previous one.
    std::uint64_t nanos = 0;  // of the day
    const unsigned hour = r.number(2, "hour");
    if (hour > 23) fail("hour out of range");
    nanos = std::uint64_t{hour} * 3600'000'000'000;
    // unit is the length of the last component read, and the fraction is taken as a part of it.
    std::uint64_t unit = 3600'000'000'000;
    bool time_extended = false;
    // Tells whether another component follows. The first call settles the style: after a colon
    // between hour and minute, seconds need a colon as well. The time's style does not depend on
    // the date's.
    auto more = [&](bool first) {
        if (first) {
            if (r.peek() == ':') {
                time_extended = true;
                r.take(':');
                return true;
            }
            return r.digits_ahead() >= 2;
        }
        if (time_extended) return r.take(':');
        return r.digits_ahead() >= 2;
    };
    if (more(true)) {
        const unsigned minute = r.number(2, "minute");
        if (minute > 59) fail("minute out of range");
        nanos += std::uint64_t{minute} * 60'000'000'000;
        unit = 60'000'000'000;
        if (more(false)) {
            const unsigned second = r.number(2, "second");
            if (second > 59) fail("second out of range");
            nanos += std::uint64_t{second} * 1'000'000'000;
            unit = 1'000'000'000;
        }
    }
    // The product needs 128 bits: a fraction near 10^9 times an hour's 3.6 * 10^12 ns exceeds 64.
    // "T12.5" adds 1800 seconds and gives 12:30. A fraction is less than one unit, so the sum
    // stays within the day.
    if (auto f = r.fraction()) nanos += static_cast<std::uint64_t>((static_cast<unsigned __int128>(*f) * unit) / 1'000'000'000);

    // Offset.
    std::int32_t offset = 0;
    if (!r.take('Z')) {
        const char sign = r.peek();
        if (sign != '+' && sign != '-') fail("missing UTC offset at byte " + std::to_string(r.pos()));
        r.take(sign);
        const unsigned oh = r.number(2, "offset hour");
        unsigned om = 0;
        if (r.take(':')) om = r.number(2, "offset minute");
        else if (r.digits_ahead() >= 2) om = r.number(2, "offset minute");
        if (oh > 23 || om > 59) fail("offset out of range");
        // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
        offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
    if (!r.at_end()) fail("unexpected trailing text at byte " + std::to_string(r.pos()));

    // Splits the day's nanoseconds back into fields, which carries a fraction of an hour or minute
    // into the smaller ones. The fields stay local; the offset is stored beside them.
    return from_fields(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), static_cast<unsigned>(nanos / 3600'000'000'000),
                       static_cast<unsigned>(nanos / 60'000'000'000 % 60),
                       static_cast<unsigned>(nanos / 1'000'000'000 % 60),
                       static_cast<std::uint32_t>(nanos % 1'000'000'000), offset);
}

}  // namespace orvex::core
