// orvex's point in time: a proleptic Gregorian date (years -9999 to 9999), a time of day to the
// nanosecond and a UTC offset. Dates compare as instants. Plain value; thread-safe to copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::protocol::metadata {
class Date;
}

namespace orvex::core {

// A date or time component outside its valid range: "<component> out of range".
class DateRangeError final : public ErrorSource {
public:
    explicit DateRangeError(std::string component) : component_(std::move(component)) {}
    const std::string& component() const noexcept { return component_; }
    ErrorKind error_kind() const noexcept { return ErrorKind::OutOfRange; }
    std::string display() const override { return component_ + " out of range"; }
    std::string debug() const override { return "ComponentRange { name: " + debug_quote(component_) + " }"; }

private:
    std::string component_;
};

// A text that is not an ISO 8601 date, time and offset: says what was wrong and where.
class DateParseError final : public ErrorSource {
public:
    explicit DateParseError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "Parse(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

class Date {
public:
    // Milliseconds since 1970-01-01T00:00:00Z, rounded towards minus infinity into seconds.
    // Throws Error(OutOfRange, "timestamp") outside -9999-01-01 to 9999-12-31T23:59:59.999Z.
    static Date from_timestamp_ms(std::int64_t ms);
    static Date now_utc(const Clocks& clocks = system_clocks());
    // Throws Error(FailedPrecondition, DateParseError).
    static Date from_iso8601(std::string_view text);
    // A catalogue date; throws Error(OutOfRange) naming "year", "month", "day", "hour" or "minute".
    static Date try_from(const protocol::metadata::Date& record);

    std::int64_t timestamp_ms() const noexcept;
    int year() const noexcept { return year_; }
    unsigned month() const noexcept { return month_; }
    unsigned day() const noexcept { return day_; }
    unsigned hour() const noexcept { return hour_; }
    unsigned minute() const noexcept { return minute_; }
    unsigned second() const noexcept { return second_; }
    std::uint32_t nanosecond() const noexcept { return nanosecond_; }
    // Seconds east of UTC.
    std::int32_t offset_seconds() const noexcept { return offset_; }
    // 2024-03-01T12:00:00.5+01:00 (fraction only when there is one).
    std::string to_string() const;

    friend bool operator==(const Date& a, const Date& b) noexcept {
        return a.utc_seconds() == b.utc_seconds() && a.nanosecond_ == b.nanosecond_;
    }
    friend auto operator<=>(const Date& a, const Date& b) noexcept {
        if (auto c = a.utc_seconds() <=> b.utc_seconds(); c != 0) return c;
        return a.nanosecond_ <=> b.nanosecond_;
    }

    // A date from checked local fields; used by the readers above.
    static Date from_fields(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second, std::uint32_t nanosecond, std::int32_t offset);

private:
    std::int64_t utc_seconds() const noexcept;

    int year_ = 1970;
    unsigned month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
    std::uint32_t nanosecond_ = 0;
    std::int32_t offset_ = 0;
};

}  // namespace orvex::core
