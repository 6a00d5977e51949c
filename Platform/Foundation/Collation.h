// Orderings and search folding for people-facing text.
#pragma once

#include <string>
#include <string_view>

namespace ondrel {

// The file manager's ordering: case-insensitive, runs of digits compared by numeric value,
// punctuation significant, by the current collation locale (see setCollationLocale).
// Texts that compare equal that way are ordered by a deterministic tie-break (their bytes), so the
// result is 0 only for identical texts. Returns <0, 0 or >0. Thread-safe.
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
  // A byte key whose memcmp order equals compare()'s order (before the tie-break).
  std::string sortKey(std::string_view text);

 private:
  struct Impl;
  Impl* impl_;
};

// The collation locale used by the comparisons above (default: the process locale from
// LC_ALL/LC_COLLATE/LANG, else root). Tests pin one, e.g. "en_US".
void setCollationLocale(const std::string& icuLocale);

// Search form: canonical decomposition, nonspacing marks removed, full case folding, characters
// whose compatibility decomposition is tagged <wide> or <narrow> replaced by it, then NFC.
// "é" -> "e", "ß" -> "ss", full-width "Ａ" -> "a"; "ﬁ" and "ø" stay. Invalid UTF-8 is repaired first.
std::string searchFold(std::string_view text);

}  // namespace ondrel
