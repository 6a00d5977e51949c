// Orderings and search folding for people-facing text.
#pragma once

#include <string>
#include <string_view>

namespace ondrel {

// The file manager's ordering: case-insensitive, runs of digits compared by numeric value,
// punctuation significant, by the current collation locale (see setCollationLocale).
// Accents count (after the letters); width does not. Texts that compare equal that way are ordered
// by a deterministic tie-break (case and width, then the bytes), so the result is 0
// only for identical texts. Returns -1, 0 or 1. Thread-safe; throws only when ICU has no data.
int localizedStandardCompare(std::string_view a, std::string_view b);

// A reusable comparison for sorting many texts: keeps its collator, so it is cheaper than calling
// localizedStandardCompare in a loop. Not thread-safe; make one per thread.
class StandardCollator {
 public:
  StandardCollator();
  ~StandardCollator();
  StandardCollator(const StandardCollator&) = delete;
  StandardCollator& operator=(const StandardCollator&) = delete;
  int compare(std::string_view a, std::string_view b);
  // A byte key whose order (std::string comparison, i.e. unsigned bytes) equals compare()'s
  // order, tie-break included; equal keys mean identical texts.
  std::string sortKey(std::string_view text);

 private:
  struct Impl;
  Impl* impl_;
};

// The collation locale used by the comparisons above (default: the process locale from
// LC_ALL/LC_COLLATE/LANG without encoding or modifier, root for "C" and "POSIX"). Tests pin one,
// e.g. "en_US". Thread-safe; StandardCollators made earlier keep their locale.
void setCollationLocale(const std::string& icuLocale);

// Search form: canonical decomposition, nonspacing marks removed, full case folding, characters
// whose compatibility decomposition is tagged <wide> or <narrow> replaced by it, then NFC.
// "é" -> "e", "ß" -> "ss", full-width "Ａ" -> "a"; "ﬁ" and "ø" stay: characters that have a
// compatibility decomposition (ligatures, width forms) get simple case folding, which keeps a
// ligature whole. ASCII text is just lower-cased. Invalid UTF-8 becomes U+FFFD. Thread-safe.
// The library's stored keys depend on this exact output.
std::string searchFold(std::string_view text);

}  // namespace ondrel
