// Case mapping and normalisation through ICU; the rest of Text.h needs no tables.
#include "Platform/Foundation/Text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace ondrel {

namespace {

// Ill-formed input never shows up here as such: fromUTF8 has already turned bad sequences into
// U+FFFD.
std::string toUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU owns both instances and shares them across the process, so callers get a reference and must
// not delete it.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalizer unavailable");
  return *n;
}

std::string normalize(std::string_view text, bool compose) {
  const icu::Normalizer2& n = normalizer(compose);
  UErrorCode status = U_ZERO_ERROR;
  // ASCII is already in both forms; valid UTF-8 that is already normalised is returned as is.
  if (isASCII(text)) return std::string(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The validity check looks at the original bytes because s no longer shows damage: bad bytes
  // became U+FFFD there. Without it, malformed text could pass as normalised and come back with
  // its bad bytes.
  if (isValidUTF8(text) && n.isNormalized(s, status) && U_SUCCESS(status)) return std::string(text);
  // ICU calls do nothing when handed a failed status, so an error in the check above must be
  // cleared before the full normalisation.
  status = U_ZERO_ERROR;
  icu::UnicodeString result = n.normalize(s, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
  return toUTF8(result);
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isASCII(text)) return asciiLowercased(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same for every user language; Turkish rules would turn
  // "I" into a dotless i.
  s.toLower(icu::Locale::getRoot());
  return toUTF8(s);
}

std::string uppercased(std::string_view text) {
  if (isASCII(text)) return asciiUppercased(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Full case mapping may change the length: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  return toUTF8(s);
}

std::string precomposedNFC(std::string_view text) { return normalize(text, true); }
std::string decomposedNFD(std::string_view text) { return normalize(text, false); }

}  // namespace ondrel
