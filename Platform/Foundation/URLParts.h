// Internal to the URL sources: how a web address splits around its path.
#pragma once

#include <cstddef>
#include <string_view>

namespace ondrel::url_detail {

struct WebParts {
  std::string_view prefix;  // "scheme:" and "//authority" when present
  std::string_view path;    // as written (percent-encoded)
  std::string_view suffix;  // "?query" and "#fragment"
};

std::size_t schemeLength(std::string_view text) noexcept;
WebParts splitWeb(std::string_view text) noexcept;

}  // namespace ondrel::url_detail
