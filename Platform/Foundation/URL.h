// A location: a local file (path bytes, which on Linux need not be valid UTF-8) or a web address.
// Plain value; thread-safe to copy and read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

class URL {
 public:
  URL() = default;

  // A file location for a path (bytes as the file system has them). A relative path is kept as
  // given; callers resolve it against a base with resolvingAgainst().
  static URL fileURL(std::string path);

  // Parses an absolute URL text: "file://" (optionally "file://localhost") followed by a
  // percent-encoded path gives a file location; any other "scheme:" text gives a web location kept
  // as written. None when the text has no scheme or a file URL has no absolute path.
  static std::optional<URL> parse(std::string_view text);

  // The text form used in text formats (playlists, JSON, SQLite, control messages): the plain path
  // when it is valid UTF-8, else the percent-encoded file URL. Web locations: absoluteString().
  std::string textForm() const;
  // Reads textForm() back: a text with a scheme goes through parse(), anything else is a path.
  static std::optional<URL> fromTextForm(std::string_view text);

  bool empty() const noexcept { return text_.empty(); }
  bool isFileURL() const noexcept { return isFile_; }
  // Lower-case scheme: "file", "http", ...
  std::string scheme() const;
  // File locations: the path bytes. Web locations: the percent-decoded path part.
  std::string path() const;
  // "file://" + percent-encoded path for files; the address as written for the web.
  std::string absoluteString() const;

  // Path components (file locations; web locations use their path part).
  std::string lastPathComponent() const;
  std::string pathExtension() const;          // without the dot; "" when none
  std::string deletingPathExtensionName() const;  // last component without its extension
  URL deletingLastPathComponent() const;
  URL deletingPathExtension() const;
  URL appendingPathExtension(std::string_view ext) const;
  URL appendingPathComponent(std::string_view component) const;
  // Removes "." and ".." segments and doubled slashes (lexically; links are not resolved).
  URL standardized() const;
  // A relative file path resolved against a folder location (then standardized).
  URL resolvingAgainst(const URL& folder) const;

  // For people: the path with invalid UTF-8 replaced by U+FFFD (web: the address).
  std::string displayText() const;

  friend bool operator==(const URL& a, const URL& b) noexcept {
    return a.isFile_ == b.isFile_ && a.text_ == b.text_;
  }
  std::size_t hash() const noexcept { return std::hash<std::string>{}(text_) ^ (isFile_ ? 1u : 0u); }

 private:
  bool isFile_ = false;
  std::string text_;  // file: the path bytes; web: the address as written
};

std::string percentEncodePath(std::string_view pathBytes);
std::string percentDecode(std::string_view text);

}  // namespace ondrel

template <>
struct std::hash<ondrel::URL> {
  std::size_t operator()(const ondrel::URL& url) const noexcept { return url.hash(); }
};
