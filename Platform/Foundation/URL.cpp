// Locations: parsing and text forms. Path arithmetic is in URLPath.cpp.
#include "Platform/Foundation/URL.h"

#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLParts.h"

namespace ondrel {

namespace {

bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace url_detail {

// Length of "scheme" in "scheme:..." (letter, then letters, digits, "+", "-", "."), or 0.
std::size_t schemeLength(std::string_view text) noexcept {
  if (text.empty() || !isAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

WebParts splitWeb(std::string_view text) noexcept {
  std::size_t pos = schemeLength(text) + 1;
  if (text.substr(pos, 2) == "//") {
    pos = text.find_first_of("/?#", pos + 2);
    if (pos == std::string_view::npos) pos = text.size();
  }
  std::size_t end = text.find_first_of("?#", pos);
  if (end == std::string_view::npos) end = text.size();
  return {text.substr(0, pos), text.substr(pos, end - pos), text.substr(end)};
}

}  // namespace url_detail

using url_detail::schemeLength;
using url_detail::splitWeb;

std::string percentEncodePath(std::string_view pathBytes) {
  // The "/" is let through so that separators survive. A literal "%" in a file name becomes "%25",
  // which percentDecode turns back.
  return percentEncode(pathBytes, std::string(kUnreservedMarks) + "/");
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it stands. Decoded output
    // is not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // The first digit fills the high four bits: "%2F" gives 2 * 16 + 15 = 47, which is "/".
      out += static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

URL URL::fileURL(std::string path) {
  URL url;
  url.isFile_ = true;
  url.text_ = std::move(path);
  return url;
}

std::optional<URL> URL::parse(std::string_view text) {
  std::size_t schemeEnd = schemeLength(text);
  if (schemeEnd == 0) return std::nullopt;
  // Schemes compare without regard to case, so "FILE:" counts as a file. Other schemes get no
  // check beyond the scheme itself, and their spelling is kept.
  if (asciiLowercased(text.substr(0, schemeEnd)) != "file") {
    URL url;
    url.text_ = std::string(text);
    return url;
  }
  std::string_view rest = text.substr(schemeEnd + 1);
  if (rest.substr(0, 2) == "//") {
    std::size_t hostEnd = rest.find_first_of("/?#", 2);
    if (hostEnd == std::string_view::npos) hostEnd = rest.size();
    std::string host = asciiLowercased(rest.substr(2, hostEnd - 2));
    // Another machine's path is not a local file.
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(hostEnd);
  }
  // The cut comes before decoding, so an encoded "%3F" in a file name stays part of the path
  // instead of starting a query.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path = percentDecode(rest);
  // A "%00" would end the path early in system calls that take C strings, and so name a different
  // file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return fileURL(std::move(path));
}

std::string URL::textForm() const {
  // Formats such as JSON can't carry arbitrary bytes, so such a path travels percent-encoded, and
  // fromTextForm gets the bytes back through parse.
  if (isFile_ && !isValidUTF8(text_)) return absoluteString();
  return text_;
}

std::optional<URL> URL::fromTextForm(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] != '/' && schemeLength(text) > 0) return parse(text);
  return fileURL(std::string(text));
}

std::string URL::scheme() const {
  if (isFile_) return "file";
  return asciiLowercased(std::string_view(text_).substr(0, schemeLength(text_)));
}

std::string URL::absoluteString() const {
  if (isFile_) return "file://" + percentEncodePath(text_);
  return text_;
}

std::string URL::path() const {
  // Decoding comes before the trimming below, so a web path ending in "%2F" loses that slash too.
  std::string p = isFile_ ? text_ : percentDecode(splitWeb(text_).path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool URL::hasDirectoryPath() const noexcept {
  // The web path is tested as written: only a literal final "/" marks a folder, not an encoded
  // "%2F".
  std::string_view p = isFile_ ? std::string_view(text_) : splitWeb(text_).path;
  return !p.empty() && p.back() == '/';
}

std::string URL::displayText() const { return repairUTF8(text_); }

}  // namespace ondrel
