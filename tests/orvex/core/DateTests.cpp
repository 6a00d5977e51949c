/*
 * Checks how Date is built from millisecond timestamps, metadata records and ISO 8601 text, and
 * which input each of the three refuses. Accepted text is compared with Python's datetime: the
 * cases go to one script run, and its output is matched line by line. Refusals go through
 * failure_of, which checks the error kind and returns the message for the caller to compare.
 */
#include <gtest/gtest.h>

#include <limits>

#include "metadata.pb.h"
#include "orvex/core/src/date/Date.h"
#include "orvex/support/Python.h"

using namespace orvex::core;

namespace {

// Runs f and expects an Error of the given kind. If nothing is thrown, the failure is recorded and
// an empty string returned, so a caller that compares the message fails as well. Exceptions of
// other types pass through to the test framework.
std::string failure_of(auto&& f, ErrorKind kind) {
    try {
        f();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), kind) << e.display();
        return e.error()->display();
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(OrvexDate, TimestampsAndTheirLimits) {
    EXPECT_EQ(Date::from_timestamp_ms(0).to_string(), "1970-01-01T00:00:00Z");
    // Negative values round down, not towards zero: -1 ms is the last millisecond of the day
    // before the epoch. The fraction is printed only when it is not zero.
    EXPECT_EQ(Date::from_timestamp_ms(-1).to_string(), "1969-12-31T23:59:59.999Z");
    // The first millisecond of year -9999 and the last one of year 9999; both still convert and
    // come back unchanged.
    const std::int64_t low = -377'705'116'800'000, high = 253'402'300'799'999;
    EXPECT_EQ(Date::from_timestamp_ms(low).to_string(), "-009999-01-01T00:00:00Z");
    EXPECT_EQ(Date::from_timestamp_ms(high).to_string(), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(Date::from_timestamp_ms(high).timestamp_ms(), high);
    EXPECT_EQ(Date::from_timestamp_ms(low).timestamp_ms(), low);
    // One step beyond each limit tests the boundary itself; the two extremes of the type would
    // expose arithmetic that overflows before the range check.
    for (std::int64_t ms : {low - 1, high + 1, std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(failure_of([&] { Date::from_timestamp_ms(ms); }, ErrorKind::OutOfRange), "timestamp out of range");
}

TEST(OrvexDate, CatalogueRecords) {
    struct Row {
        // An empty value leaves the record's field unset. An unset month or day then counts as 1,
        // and an unset year, hour or minute as 0.
        std::optional<int> year, month, day, hour, minute;
        std::string expected;  // a date, or the failing component
    };
    // Month 258 passes as February because only its low 8 bits are used (258 - 256 = 2), whereas
    // 13 stays 13 and is refused. 1900 has no 29 February, but 2000 does.
    const Row rows[] = {
        {2001, {}, {}, {}, {}, "2001-01-01T00:00:00Z"},
        {1900, 2, 29, {}, {}, "day"},
        {2000, 2, 29, {}, {}, "2000-02-29T00:00:00Z"},
        {2021, 258, 3, {}, {}, "2021-02-03T00:00:00Z"},
        {2021, 13, 1, {}, {}, "month"},
        {2021, 4, 31, {}, {}, "day"},
        {10000, 1, 1, {}, {}, "year"},
        {2021, 1, 1, 24, {}, "hour"},
        {2021, 1, 1, {}, 30, "2021-01-01T00:30:00Z"},
        {2021, 1, 1, 5, 60, "minute"},
        {{}, {}, {}, {}, {}, "0000-01-01T00:00:00Z"},
    };
    for (const auto& row : rows) {
        orvex::protocol::metadata::Date record;
        if (row.year) record.set_year(*row.year);
        if (row.month) record.set_month(*row.month);
        if (row.day) record.set_day(*row.day);
        if (row.hour) record.set_hour(*row.hour);
        if (row.minute) record.set_minute(*row.minute);
        // The length tells the two kinds of row apart: the longest component name, "minute", has 6
        // characters, a date at least 20.
        if (row.expected.size() > 8) {
            EXPECT_EQ(Date::try_from(record).to_string(), row.expected);
        } else {
            EXPECT_EQ(failure_of([&] { Date::try_from(record); }, ErrorKind::OutOfRange), row.expected + " out of range");
        }
    }
}

TEST(OrvexDate, Iso8601AgreesWithPython) {
    // Each line: the text, then how python3 reads it ("iso" = datetime.fromisoformat).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-03-01T12:34:56Z", "iso"},
        {"20240301T123456Z", "iso"},
        {"2024-03-01T12:34:56.5+01:00", "iso"},
        {"2024-03-01T12:34:56,123456-05:30", "iso"},
        {"20240301T123456.25+0100", "iso"},
        {"2024-03-01T12:34Z", "iso"},
        {"2024-03-01T12Z", "iso"},
        {"2024-03-01T00:00:00-23:59", "iso"},
        {"2024-W09-5T08:00:00Z", "iso"},
        {"2024W095T0800Z", "iso"},
        {"2020-W53-7T23:59:59.999999+14:00", "iso"},
        {"2021-W01-1T00:00Z", "iso"},
        {"2000-02-29T00:00:00+00:00", "iso"},
        {"2024-060T12:00:00Z", "ordinal 2024 60 43200 0"},
        {"2024366T00:00Z", "ordinal 2024 366 0 0"},
        {"2023-001T01:02:03+02:00", "ordinal 2023 1 3723 7200"},
        {"+002024-03-01T12:00Z", "iso 2024-03-01T12:00Z"},
        {"+009999-12-31T23:59:59Z", "iso 9999-12-31T23:59:59Z"},
    };
    std::string input;
    // The hint goes first, so the script finds its input at fixed positions. A plain "iso" line
    // has two words and the text itself is parsed; with three, the second is a four-digit-year
    // spelling of the same moment. Ordinal lines give year, day of year, seconds and offset:
    // 01:02:03+02:00 becomes 3723 and 7200.
    for (const auto& [text, how] : cases) input += how + " " + text + "\n";
    const auto expected = orvex::test::lines_of(orvex::test::run_python(
        "import sys, datetime as d\n"
        "E=datetime=d.datetime(1970,1,1,tzinfo=d.timezone.utc)\n"
        "for line in sys.stdin:\n"
        " p=line.split()\n"
        " if p[0]=='iso':\n"
        "  t=d.datetime.fromisoformat(p[1] if len(p)==2 else p[1])\n"
        " else:\n"
        "  y,n,s,o=map(int,p[1:5]); tz=d.timezone(d.timedelta(seconds=o))\n"
        "  t=d.datetime(y,1,1,tzinfo=tz)+d.timedelta(days=n-1,seconds=s)\n"
        " print((t-E)//d.timedelta(milliseconds=1), t.microsecond, int(t.utcoffset().total_seconds()), t.year, t.month, t.day, t.hour, t.minute, t.second)\n",
        input));
    // Fatal on purpose: if the script stopped early, the loop would index past the end of
    // expected.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Date date = Date::from_iso8601(cases[i].first);
        // Mirrors the fields the script prints. The calendar fields are those of the text's own
        // offset, not of UTC, and the year is the calendar year: 2020-W53-7 must give 2021-01-03.
        const std::string got = std::to_string(date.timestamp_ms()) + " " + std::to_string(date.nanosecond() / 1000) + " " +
                                std::to_string(date.offset_seconds()) + " " + std::to_string(date.year()) + " " +
                                std::to_string(date.month()) + " " + std::to_string(date.day()) + " " +
                                std::to_string(date.hour()) + " " + std::to_string(date.minute()) + " " +
                                std::to_string(date.second());
        EXPECT_EQ(got, expected[i]) << cases[i].first;
    }
    // These two are checked directly because datetime has no years before 1 and nothing finer than
    // microseconds.
    EXPECT_EQ(Date::from_iso8601("-000044-03-15T12:00Z").year(), -44);
    EXPECT_EQ(Date::from_iso8601("2024-03-01T12:34:56.123456789Z").nanosecond(), 123456789u);
}

TEST(OrvexDate, Iso8601Rejects) {
    // Among these are a missing offset, a trailing space, week 53 of a year with 52 weeks, day 366
    // of a common year, and a decimal point without digits. Impossible values in text are reported
    // as FailedPrecondition, not as the OutOfRange that timestamps and records give.
    for (const char* text : {"2024-03-01T12:00:00", "2024-03-01T12:00:00Z ", "2024-W53-1T00:00Z", "2024-03-01",
                             "2023-366T00:00Z", "2024-02-30T00:00Z", "2024-03-01T24:00Z", "2024-03-01T12:60Z",
                             "+010000-01-01T00:00Z", "2024-03-01T12:00:00.Z", "2024-03-01 12:00Z", ""})
        failure_of([&] { Date::from_iso8601(text); }, ErrorKind::FailedPrecondition);
}
