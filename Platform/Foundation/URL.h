// A location: a local file (path bytes, which on Linux need not be valid UTF-8) or a web address.
// Plain value; thread-safe to copy and read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

class URL {
 public:
  URL() = default;

  // A file location for a path (bytes as the file system has them). A relative path is kept as
  // given; callers resolve it against a base with resolvingAgainst(). A trailing "/" marks a
  // folder (hasDirectoryPath) and takes part in equality, as with the system's URLs.
  static URL fileURL(std::string path);

  // Parses an absolute URL text: "file:" + "//" (empty host or "localhost", any letter case) + a
  // percent-encoded absolute path, or "file:" + "/path", gives a file location; query and fragment
  // are dropped. Any other "scheme:" text gives a web location kept as written. None when the text
  // has no scheme, or a file URL names another host, has no absolute path or decodes to a NUL byte.
  static std::optional<URL> parse(std::string_view text);

  // The text form used in text formats (playlists, JSON, SQLite, control messages): the plain path
  // when it is valid UTF-8, else the percent-encoded file URL (absoluteString). Web locations: the
  // address as written. Meant for absolute paths: a relative path whose first segment holds a ":"
  // would read back as an address.
  std::string textForm() const;
  // Reads textForm() back: a text starting with "/" is a path; a text with a scheme goes through
  // parse(); anything else is a relative path. None for an empty text or a refused URL.
  static std::optional<URL> fromTextForm(std::string_view text);

  bool empty() const noexcept { return text_.empty(); }
  bool isFileURL() const noexcept { return isFile_; }
  // Lower-case scheme: "file", "http", ...
  std::string scheme() const;
  // File locations: the path bytes. Web locations: the percent-decoded path part. Without a
  // trailing "/" (except for the root "/").
  std::string path() const;
  // True when the path ends with "/" (a folder).
  bool hasDirectoryPath() const noexcept;
  // "file://" + percent-encoded path for files; the address as written for the web.
  std::string absoluteString() const;

  // Path components (file locations; web locations use their decoded path part). A trailing "/"
  // is ignored: "/a/b/" has the last component "b"; "/" has "/"; "" has "".
  std::string lastPathComponent() const;
  // "/a/b/" -> {"/", "a", "b"}; "a/b" -> {"a", "b"}; doubled slashes make no empty component.
  std::vector<std::string> pathComponents() const;
  // Without the dot; "" when none: "a.tar.gz" -> "gz"; ".hidden", "a." and ".." have none.
  std::string pathExtension() const;
  std::string deletingPathExtensionName() const;  // last component without its extension
  // The folder holding the last component, with a trailing "/": "/a/b" -> "/a/", "/a" -> "/";
  // "/" stays "/"; a single relative component gives "./".
  URL deletingLastPathComponent() const;
  URL deletingPathExtension() const;  // a trailing "/" stays
  // Unchanged when ext is empty or holds "/", or the path has no last component.
  URL appendingPathExtension(std::string_view ext) const;
  // Leading "/" of the component are dropped; web locations percent-encode it.
  URL appendingPathComponent(std::string_view component) const;
  // Removes "." and ".." segments and doubled slashes (lexically; links are not resolved). ".."
  // above the root is dropped; leading ".." of a relative path stay. A trailing "/", or a final
  // "." or "..", leaves the result with a trailing "/". Web locations: their path part likewise.
  URL standardized() const;
  // A relative file path resolved against a folder location (whether or not the folder's path ends
  // in "/"), then standardized; nothing is percent-decoded. Absolute paths are only standardized;
  // web locations, and relative paths against a web folder, come back unchanged.
  URL resolvingAgainst(const URL& folder) const;

  // For people: the path with invalid UTF-8 replaced by U+FFFD (web: the address).
  std::string displayText() const;

  friend bool operator==(const URL& a, const URL& b) noexcept {
    return a.isFile_ == b.isFile_ && a.text_ == b.text_;
  }
  std::size_t hash() const noexcept { return std::hash<std::string>{}(text_) ^ (isFile_ ? 1u : 0u); }

 private:
  std::string_view rawPath() const noexcept;  // file: the path; web: the path part as written
  URL withRawPath(std::string_view raw) const;

  bool isFile_ = false;
  std::string text_;  // file: the path bytes; web: the address as written
};

// Encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and "/" as "%XX" (upper case).
std::string percentEncodePath(std::string_view pathBytes);
// Decodes each "%XX" (either case); a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace ondrel

template <>
struct std::hash<ondrel::URL> {
  std::size_t operator()(const ondrel::URL& url) const noexcept { return url.hash(); }
};
