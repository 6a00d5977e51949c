// Counts written for people: an integer with the digit grouping of the user's locale ("1,234" in
// English, "1.234" in German). The locale is the one the process formats numbers for: the first
// non-empty of LC_ALL, LC_NUMERIC and LANG, its encoding and modifier dropped ("de_DE.UTF-8" ->
// "de_DE"); "C", "POSIX" or nothing at all count as English. ICU's number formatter writes the
// digits. Thread-safe; never throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace ondrel {

// The count in the process locale.
std::string groupedCount(std::int64_t count);
// The count in the named locale ("en_US", "de_DE.UTF-8").
std::string groupedCount(std::int64_t count, const std::string& locale);
// The ICU name of the process's number locale, read from the environment at each call.
std::string numberLocaleName();

}  // namespace ondrel
