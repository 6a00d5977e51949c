#include "Platform/Foundation/SkinText.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "Platform/Foundation/Text.h"

namespace ondrel::skintext {

namespace {

// One code point per character: the fallback when ICU's break data cannot be had.
std::vector<std::string_view> codePoints(std::string_view utf8) {
  std::vector<std::string_view> result;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t n = decodeUTF8(utf8, i).length;
    result.push_back(utf8.substr(i, n));
    i += n;
  }
  return result;
}

bool isASCII(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct BreakIteratorDeleter {
  void operator()(UBreakIterator* it) const noexcept { ubrk_close(it); }
};

// The calling thread's character break iterator, opened once (opening one is costly and the
// windows ask for characters on every redraw); null when ICU cannot open one.
UBreakIterator* characterBreaks() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorDeleter> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      if (it) ubrk_close(it);
      it = nullptr;
    }
    return std::unique_ptr<UBreakIterator, BreakIteratorDeleter>(it);
  }();
  return breaks.get();
}

}  // namespace

std::vector<std::string_view> characters(std::string_view utf8) {
  std::vector<std::string_view> result;
  if (utf8.empty()) return result;
  // ASCII has no multi-code-point characters but CR LF.
  if (isASCII(utf8) && utf8.find('\r') == std::string_view::npos) return codePoints(utf8);

  UBreakIterator* breaks = characterBreaks();
  if (!breaks) return codePoints(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status),
      &utext_close);
  if (U_SUCCESS(status)) ubrk_setUText(breaks, text.get(), &status);
  if (U_FAILURE(status)) return codePoints(utf8);
  // Offsets are native (UTF-8 byte) indexes because the text is a UTF-8 UText.
  int32_t start = ubrk_first(breaks);
  for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks)) {
    result.push_back(utf8.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(end - start)));
  }
  // Leave the iterator pointing at nothing: the text it was given dies with this call.
  static const UChar kEmpty[1] = {0};
  ubrk_setText(breaks, kEmpty, 0, &status);
  return result;
}

std::size_t characterCount(std::string_view utf8) { return characters(utf8).size(); }

std::string_view characterPrefix(std::string_view utf8, std::size_t count) {
  if (count == 0) return utf8.substr(0, 0);
  auto parts = characters(utf8);
  if (parts.size() <= count) return utf8;
  const auto& last = parts[count - 1];
  return utf8.substr(0, static_cast<std::size_t>(last.data() - utf8.data()) + last.size());
}

std::string foldingDiacritics(std::string_view utf8) {
  std::u32string scalars = decodeScalars(decomposedNFD(utf8));
  std::u32string kept;
  kept.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) kept.push_back(c);
  }
  return precomposedNFC(encodeUTF8(kept));
}

}  // namespace ondrel::skintext
