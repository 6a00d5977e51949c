// The search form of a text. The album and artist keys of the library depend on its exact output:
// changing any step needs a migration of stored keys.
#include "Platform/Foundation/Collation.h"

#include "Platform/Foundation/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <stdexcept>

namespace ondrel {

namespace {

const icu::Normalizer2& instance(const icu::Normalizer2* (*get)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalizer unavailable");
  return *n;
}

}  // namespace

std::string searchFold(std::string_view text) {
  // ASCII: every step but case folding is the identity, and folding is plain lower-casing.
  if (isASCII(text)) return asciiLowercased(text);
  static const icu::Normalizer2& nfd = instance(icu::Normalizer2::getNFDInstance);
  static const icu::Normalizer2& nfkd = instance(icu::Normalizer2::getNFKDInstance);
  static const icu::Normalizer2& nfc = instance(icu::Normalizer2::getNFCInstance);

  UErrorCode status = U_ZERO_ERROR;
  // 1. Canonical decomposition (invalid bytes have become U+FFFD).
  icu::UnicodeString s = nfd.normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
  // 2. Nonspacing marks removed.
  icu::UnicodeString marksRemoved;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) marksRemoved.append(c);
    i += U16_LENGTH(c);
  }
  // 3. Full case folding ("ß" -> "ss"); characters that have a compatibility decomposition
  //    (ligatures such as "ﬁ", width forms) take the simple one-to-one folding, so a ligature stays
  //    itself rather than turning into its letters.
  // 4. Wide and narrow compatibility forms replaced by their decomposition ("ａ" -> "a").
  icu::UnicodeString folded;
  auto appendWidthFolded = [&](UChar32 c) {
    int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString decomposition;
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd.getRawDecomposition(c, decomposition))
      folded.append(decomposition);
    else
      folded.append(c);
  };
  for (int32_t i = 0; i < marksRemoved.length();) {
    UChar32 c = marksRemoved.char32At(i);
    i += U16_LENGTH(c);
    int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    if (type != U_DT_NONE && type != U_DT_CANONICAL) {
      appendWidthFolded(u_foldCase(c, U_FOLD_CASE_DEFAULT));
      continue;
    }
    UChar in[2];
    int32_t inLength = 0;
    U16_APPEND_UNSAFE(in, inLength, c);
    UChar out[8];
    UErrorCode foldStatus = U_ZERO_ERROR;
    int32_t outLength = u_strFoldCase(out, 8, in, inLength, U_FOLD_CASE_DEFAULT, &foldStatus);
    if (U_FAILURE(foldStatus)) {
      appendWidthFolded(c);
      continue;
    }
    for (int32_t j = 0; j < outLength;) {
      UChar32 f;
      U16_NEXT(out, j, outLength, f);
      appendWidthFolded(f);
    }
  }
  // 5. Canonical composition.
  icu::UnicodeString result = nfc.normalize(folded, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace ondrel
