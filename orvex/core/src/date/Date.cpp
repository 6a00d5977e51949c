/*
 * Converts between a Date's local fields, its UTC instant and its text. The fields hold local
 * time, and offset_ is subtracted only when an instant is needed, so comparing and timestamp_ms go
 * through utc_seconds while to_string prints the fields as they stand. Dates made from a timestamp
 * have offset 0.
 */
#include "orvex/core/src/date/Date.h"

#include <cstdio>

namespace orvex::core {
namespace {

using namespace std::chrono;

constexpr std::int64_t min_seconds = -377705116800;   // -9999-01-01T00:00:00Z
constexpr std::int64_t max_seconds = 253402300799;    // 9999-12-31T23:59:59Z

}  // namespace

// Checks nothing: callers must pass fields that are already in range, because utc_seconds builds a
// calendar day from them.
Date Date::from_fields(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, std::uint32_t nanosecond, std::int32_t offset) {
    Date d;
    d.year_ = year;
    d.month_ = month;
    d.day_ = day;
    d.hour_ = hour;
    d.minute_ = minute;
    d.second_ = second;
    d.nanosecond_ = nanosecond;
    d.offset_ = offset;
    return d;
}

std::int64_t Date::utc_seconds() const noexcept {
    const sys_days days{std::chrono::year{year_} / std::chrono::month{month_} / std::chrono::day{day_}};
    // The offset counts seconds east of UTC, so it is taken away: 12:00 at +01:00 is 43200 - 3600
    // = 39600, or 11:00 UTC.
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + hour_ * 3600 +
           minute_ * 60 + second_ - offset_;
}

std::int64_t Date::timestamp_ms() const noexcept {
    return utc_seconds() * 1000 + nanosecond_ / 1000000;
}

Date Date::from_timestamp_ms(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates towards zero, so a negative remainder borrows a second: -1 ms becomes
    // second -1 and 999 ms.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    if (seconds < min_seconds || seconds > max_seconds) throw Error(DateRangeError("timestamp"));
    // Rounds down for negative seconds as well: -1 gives day -1 and 86399 seconds into it, which
    // is 1969-12-31T23:59:59.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    std::int64_t in_day = seconds - days * 86400;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return from_fields(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), static_cast<unsigned>(in_day / 3600),
                       static_cast<unsigned>(in_day / 60 % 60), static_cast<unsigned>(in_day % 60),
                       static_cast<std::uint32_t>(rest * 1000000), 0);
}

Date Date::now_utc(const Clocks& clocks) {
    const auto ms = duration_cast<milliseconds>(clocks.wall_now().time_since_epoch()).count();
    const auto ns = duration_cast<nanoseconds>(clocks.wall_now().time_since_epoch()).count();
    Date d = from_timestamp_ms(static_cast<std::int64_t>(ms));
    d.nanosecond_ = static_cast<std::uint32_t>(((ns % 1000000000) + 1000000000) % 1000000000);
    return d;
}

std::string Date::to_string() const {
    char buf[96];
    // Years outside four digits get a sign and six digits, the form from_iso8601 reads: -44
    // becomes "-000044".
    int n = year_ < 0 || year_ > 9999
                ? std::snprintf(buf, sizeof buf, "%+07d", year_)
                : std::snprintf(buf, sizeof buf, "%04d", year_);
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "-%02u-%02uT%02u:%02u:%02u",
                       month_, day_, hour_, minute_, second_);
    std::string text(buf, static_cast<std::size_t>(n));
    if (nanosecond_ != 0) {
        // Nine digits with the trailing zeros cut: 500000000 gives ".5". The value is not zero
        // here, so the loop stops before it reaches the point.
        std::snprintf(buf, sizeof buf, ".%09u", nanosecond_);
        std::string fraction = buf;
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
    }
    if (offset_ == 0) return text + "Z";
    // The sign is printed apart from the size, or an offset under an hour would lose it: -1800
    // gives "-00:30".
    const int off = offset_ < 0 ? -offset_ : offset_;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    text += buf;
    if (off % 60 != 0) {
        std::snprintf(buf, sizeof buf, ":%02d", off % 60);
        text += buf;
    }
    return text;
}

}  // namespace orvex::core
