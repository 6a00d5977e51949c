// Dates of the catalogue records: five optional fields, defaults for the missing ones.
#include "orvex/core/src/date/Date.h"

#include "metadata.pb.h"

namespace orvex::core {
namespace {

[[noreturn]] void out_of_range(const char* component) { throw Error(DateRangeError(component)); }

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_length(int year, unsigned month) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// The service's month, day, hour and minute are read as single bytes.
unsigned low_byte(std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xffu; }

}  // namespace

Date Date::try_from(const protocol::metadata::Date& record) {
    const unsigned month = record.has_month() ? low_byte(record.month()) : 1;
    const unsigned day = record.has_day() ? low_byte(record.day()) : 1;
    const std::int32_t year = record.has_year() ? record.year() : 0;
    if (month < 1 || month > 12) out_of_range("month");
    if (year < -9999 || year > 9999) out_of_range("year");
    if (day < 1 || day > month_length(year, month)) out_of_range("day");
    const unsigned hour = record.has_hour() ? low_byte(record.hour()) : 0;
    if (hour > 23) out_of_range("hour");
    const unsigned minute = record.has_minute() ? low_byte(record.minute()) : 0;
    if (minute > 59) out_of_range("minute");
    return from_fields(year, month, day, hour, minute, 0, 0, 0);
}

}  // namespace orvex::core
