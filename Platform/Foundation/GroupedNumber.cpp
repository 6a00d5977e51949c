/*
 * Formats counts with ICU, keeping one formatter per normalised locale name in a map shared by all
 * threads. The one-argument form reads the environment at each call and passes the name on to the
 * other.
 */
#include "Platform/Foundation/GroupedNumber.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace ondrel {

namespace {

// Safe to apply twice: a name already cut, such as "de_DE", comes back unchanged.
std::string icuName(std::string name) {
  if (const auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

}  // namespace

std::string numberLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even when it is "C": LC_ALL=C with LANG=de_DE gives
    // "en_US".
    if (value && *value) return icuName(value);
  }
  return "en_US";
}

std::string groupedCount(std::int64_t count) { return groupedCount(count, numberLocaleName()); }

std::string groupedCount(std::int64_t count, const std::string& locale) {
  // One formatter per locale, made once; formatting with it is thread-safe.
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<icu::number::LocalizedNumberFormatter>> formatters;
  const std::string name = icuName(locale);
  std::shared_ptr<icu::number::LocalizedNumberFormatter> formatter;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto& slot = formatters[name];
    // A new key starts as a null pointer. If making the formatter throws, the slot stays null and
    // the next call tries again.
    if (!slot) {
      // This grouping also separates four-digit numbers in locales whose default leaves them
      // unbroken.
      slot = std::make_shared<icu::number::LocalizedNumberFormatter>(
          icu::number::NumberFormatter::withLocale(icu::Locale(name.c_str())).grouping(UNUM_GROUPING_ON_ALIGNED));
    }
    // Sharing ownership lets the formatting below run without the lock.
    formatter = slot;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::number::FormattedNumber formatted = formatter->formatInt(count, status);
  std::string text;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(text);
  // When ICU fails, the plain digits are returned.
  if (U_FAILURE(status) || text.empty()) return std::to_string(count);
  return text;
}

}  // namespace ondrel
