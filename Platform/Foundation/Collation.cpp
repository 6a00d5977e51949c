// Orderings for people over ICU collators. One collator per thread (ICU collators are cheap to
// share read-only, but the locale can change at run time, so each thread rebuilds its own when the
// locale generation moves on).
#include "Platform/Foundation/Collation.h"

#include "Platform/Foundation/Text.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ondrel {

namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// "en_US.UTF-8@euro" -> "en_US"; "C" and "POSIX" -> "" (ICU's root).
std::string icuLocaleFromPOSIX(std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return name;
}

std::string processCollationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return icuLocaleFromPOSIX(value);
  }
  return {};
}

struct LocaleSetting {
  std::mutex mutex;
  std::string locale;               // guarded by mutex
  std::atomic<unsigned> generation{0};  // bumped after each change of locale
  bool initialised = false;         // guarded by mutex
};

LocaleSetting& localeSetting() {
  static LocaleSetting setting;
  return setting;
}

std::string currentLocale() {
  LocaleSetting& s = localeSetting();
  std::lock_guard lock(s.mutex);
  if (!s.initialised) {
    s.locale = processCollationLocale();
    s.initialised = true;
  }
  return s.locale;
}

// Primary: letters without regard to case or width; secondary: accents; digit runs by value;
// punctuation and spaces significant; case and width (tertiary) break ties. Texts still equal
// (canonically equivalent, or differing in ignorable characters) are ordered by their bytes by
// the callers, which is cheaper than ICU's identical level and just as deterministic.
CollatorPtr makeCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(locale.c_str(), &status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(ucol_open("", &status));
    if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU collator unavailable");
  }
  ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_TERTIARY, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU collator attributes refused");
  return collator;
}

int sign(int v) noexcept { return (v > 0) - (v < 0); }

int compareWith(const UCollator* collator, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &status);
  if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  return sign(a.compare(b));  // the final tie-break: the bytes
}

const UCollator* threadCollator() {
  struct Cached {
    unsigned generation = ~0u;
    CollatorPtr collator;
  };
  thread_local Cached cached;
  unsigned generation = localeSetting().generation.load(std::memory_order_acquire);
  if (!cached.collator || cached.generation != generation) {
    cached.collator = makeCollator(currentLocale());
    cached.generation = generation;
  }
  return cached.collator.get();
}

}  // namespace

void setCollationLocale(const std::string& icuLocale) {
  LocaleSetting& s = localeSetting();
  {
    std::lock_guard lock(s.mutex);
    s.locale = icuLocale;
    s.initialised = true;
  }
  s.generation.fetch_add(1, std::memory_order_acq_rel);
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  return compareWith(threadCollator(), a, b);
}

struct StandardCollator::Impl {
  CollatorPtr collator;
  std::vector<UChar> utf16;
  std::vector<uint8_t> key;
};

StandardCollator::StandardCollator() : impl_(new Impl{makeCollator(currentLocale()), {}, {}}) {}
StandardCollator::~StandardCollator() { delete impl_; }

int StandardCollator::compare(std::string_view a, std::string_view b) {
  return compareWith(impl_->collator.get(), a, b);
}

std::string StandardCollator::sortKey(std::string_view text) {
  // UTF-16 for ICU, with U+FFFD for invalid bytes.
  int32_t length = 0;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(impl_->utf16.data(), static_cast<int32_t>(impl_->utf16.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || length > static_cast<int32_t>(impl_->utf16.size())) {
      impl_->utf16.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) length = 0;
    break;
  }
  if (impl_->key.size() < 64) impl_->key.resize(64);
  int32_t keyLength;
  for (;;) {
    keyLength = ucol_getSortKey(impl_->collator.get(), impl_->utf16.data(), length, impl_->key.data(),
                                static_cast<int32_t>(impl_->key.size()));
    if (keyLength <= static_cast<int32_t>(impl_->key.size())) break;
    impl_->key.resize(static_cast<std::size_t>(keyLength));
  }
  // The ICU key ends in a zero byte that no other key byte equals, so appending the text's own
  // bytes after it orders equal keys by those bytes and leaves every other order unchanged.
  std::string out(reinterpret_cast<const char*>(impl_->key.data()), static_cast<std::size_t>(keyLength));
  out.append(text);
  return out;
}

}  // namespace ondrel
