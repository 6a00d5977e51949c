// The one normalised form in which typed text is compared with the names of things: letter case,
// accents and character width no longer matter, and matching is plain byte search with a rule
// that tells a match at the start of a word from one inside a word.
// Plain value; every function is pure and safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct SearchText {
  // The normalised text as UTF-8 bytes; empty only for a text that normalises to nothing.
  std::string bytes;

  // How a term occurs in a text; smaller is better.
  enum class Tier : int {
    prefix = 0,     // the text begins with the term
    wordStart = 1,  // the term begins a word somewhere after the start
    anywhere = 2,   // the term occurs only inside words
  };
  // The tier of a raw value; none outside 0...2.
  static std::optional<Tier> tierFromRawValue(int raw) noexcept;

  SearchText() = default;
  // The search form of a text: pure ASCII is only lower-cased (A-Z); anything else is folded
  // without regard to case, diacritics and width (no locale) and composed (NFC). Never fails.
  explicit SearchText(std::string_view text);

  // Appends the search form of a text to a byte list.
  static void append(std::string_view text, std::string& to);

  // The terms of a query: pieces between runs of Unicode White_Space characters, each in search
  // form, those that normalise to nothing left out; order and duplicates kept.
  static std::vector<SearchText> terms(std::string_view query);

  // True when the term's bytes occur in this text (an empty term occurs in everything).
  bool contains(const SearchText& term) const noexcept;

  // The tier at which the term occurs in this text, or none.
  std::optional<Tier> tier(const SearchText& term) const noexcept { return tier(term, bytes); }
  static std::optional<Tier> tier(const SearchText& term, std::string_view in) noexcept;

  // Whether the character whose UTF-8 form ends just before offset p (0 < p <= size) is a word
  // character: an ASCII letter or digit, or a non-ASCII scalar that is Alphabetic, has a numeric
  // type, is a mark (Mn, Mc, Me) or is U+200C/U+200D. Bytes that are not UTF-8 are not.
  static bool isWordCharacter(std::size_t endingAt, std::string_view in) noexcept;

  friend bool operator==(const SearchText&, const SearchText&) = default;
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::SearchText> {
  std::size_t operator()(const ondrel::SearchText& text) const noexcept {
    return std::hash<std::string>{}(text.bytes);
  }
};
