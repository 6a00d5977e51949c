// Path arithmetic of locations: components, extensions, parents and dot segments. Everything works
// on the path bytes; web locations work on their path part as written and keep the rest.
#include "Platform/Foundation/URL.h"

#include "Platform/Foundation/URLParts.h"

namespace ondrel {

namespace {

// The path without trailing "/", except that a path of only "/" keeps one.
std::string_view withoutTrailingSlashes(std::string_view p) noexcept {
  std::size_t end = p.find_last_not_of('/');
  // No character other than "/" was found, so the path is empty or all slashes; "///" shrinks to
  // "/".
  if (end == std::string_view::npos) return p.substr(0, p.empty() ? 0 : 1);
  return p.substr(0, end + 1);
}

// Half-open byte range: end is one past the last byte, and start == end means there is no
// component.
struct Range {
  std::size_t start, end;
};

// Where the last component lies in p ("/" for the root, empty for an empty path).
Range lastComponent(std::string_view p) noexcept {
  std::string_view q = withoutTrailingSlashes(p);
  if (q == "/") return {0, 1};
  std::size_t slash = q.rfind('/');
  // For "/a/b/" the trimmed path is "/a/b" and its last slash is at 2, giving 3 to 4. Trimming
  // only shortens the end, so the offsets hold for the untrimmed p as well.
  return {slash == std::string_view::npos ? 0 : slash + 1, q.size()};
}

// The extension of one component: after its last ".", which must not be its first character, and
// not empty.
std::string_view extensionOf(std::string_view component) noexcept {
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || component == "/") return {};
  // A final dot leaves an empty view, which callers treat as no extension; this is how "a." and
  // ".." end up with none.
  return component.substr(dot + 1);
}

}  // namespace

// The view points into text_, so it must not outlive this URL or a change to it.
std::string_view URL::rawPath() const noexcept {
  return isFile_ ? std::string_view(text_) : url_detail::splitWeb(text_).path;
}

// For a web location raw must already be percent-encoded, since it is put between prefix and
// suffix untouched. That keeps the host, query and fragment through every path operation.
URL URL::withRawPath(std::string_view raw) const {
  if (isFile_) return fileURL(std::string(raw));
  url_detail::WebParts parts = url_detail::splitWeb(text_);
  URL url;
  url.text_ = std::string(parts.prefix);
  url.text_ += raw;
  url.text_ += parts.suffix;
  return url;
}

std::string URL::lastPathComponent() const {
  std::string_view raw = rawPath();
  Range r = lastComponent(raw);
  std::string_view component = raw.substr(r.start, r.end - r.start);
  // The split comes before the decoding, so an encoded slash stays inside its component: "/a%2Fb"
  // gives "a/b".
  return isFile_ ? std::string(component) : percentDecode(component);
}

std::vector<std::string> URL::pathComponents() const {
  std::string p = isFile_ ? text_ : percentDecode(rawPath());
  std::vector<std::string> components;
  if (!p.empty() && p[0] == '/') components.emplace_back("/");
  std::size_t pos = 0;
  while (pos < p.size()) {
    std::size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    // Runs of slashes and a trailing slash give zero-length pieces, which are skipped.
    if (slash > pos) components.push_back(p.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return components;
}

// extensionOf returns a view into the temporary component, so the copy has to be made within this
// same expression.
std::string URL::pathExtension() const { return std::string(extensionOf(lastPathComponent())); }

std::string URL::deletingPathExtensionName() const {
  std::string component = lastPathComponent();
  std::size_t extension = extensionOf(component).size();
  // The extra 1 takes the dot away: "a.tar.gz" has 8 bytes and the extension "gz", so 5 remain,
  // "a.tar".
  if (extension > 0) component.resize(component.size() - extension - 1);
  return component;
}

URL URL::deletingLastPathComponent() const {
  std::string_view raw = rawPath();
  if (raw.empty()) return *this;
  std::string_view q = withoutTrailingSlashes(raw);
  if (q == "/") return withRawPath("/");
  std::size_t slash = q.rfind('/');
  // There is no slash to cut at. A relative file such as "b" has the current folder as its parent;
  // a web path such as that of "mailto:x" has none and stays.
  if (slash == std::string_view::npos) return isFile_ ? fileURL("./") : *this;
  // The slash itself is kept, which marks the result as a folder: "/a/b/" is trimmed to "/a/b",
  // then cut to "/a/".
  return withRawPath(q.substr(0, slash + 1));
}

URL URL::deletingPathExtension() const {
  std::string_view raw = rawPath();
  Range r = lastComponent(raw);
  // The length is measured on the path as written, not decoded, so that it fits the offsets into
  // raw below.
  std::size_t extension = extensionOf(raw.substr(r.start, r.end - r.start)).size();
  if (extension == 0) return *this;
  std::string result(raw.substr(0, r.end - extension - 1));
  // Puts back whatever followed the component: "/a/b.txt/" keeps "/a/b" and regains its final "/".
  result += raw.substr(r.end);
  return withRawPath(result);
}

URL URL::appendingPathExtension(std::string_view ext) const {
  if (ext.empty() || ext.find('/') != std::string_view::npos) return *this;
  std::string_view raw = rawPath();
  Range r = lastComponent(raw);
  // An empty path or the root has no name to extend; going on would make "/" into "/.ext".
  if (r.end == r.start || raw.substr(r.start, r.end - r.start) == "/") return *this;
  std::string result(raw.substr(0, r.end));
  result += '.';
  result += isFile_ ? std::string(ext) : percentEncodePath(ext);
  result += raw.substr(r.end);
  return withRawPath(result);
}

URL URL::appendingPathComponent(std::string_view component) const {
  std::size_t first = component.find_first_not_of('/');
  if (first == std::string_view::npos) return *this;
  component.remove_prefix(first);
  std::string result(rawPath());
  if ((!result.empty() || !isFile_) && (result.empty() || result.back() != '/')) result += '/';
  result += isFile_ ? std::string(component) : percentEncodePath(component);
  return withRawPath(result);
}

URL URL::standardized() const {
  std::string_view raw = rawPath();
  const bool absolute = !raw.empty() && raw[0] == '/';
  // A web path without a leading "/", as in "mailto:x", is not hierarchical, so dot segments mean
  // nothing there.
  if (!isFile_ && !absolute) return *this;
  // Works as a stack of views into this URL's text; the result string is built only after the
  // scan.
  std::vector<std::string_view> kept;
  bool folder = false;  // does the result name a folder (trailing "/")?
  std::size_t pos = 0;
  // The <= lets a final slash yield one last empty segment: for "/a/" pos reaches 3, the size, and
  // that round sets folder.
  while (pos <= raw.size()) {
    std::size_t slash = raw.find('/', pos);
    if (slash == std::string_view::npos) slash = raw.size();
    std::string_view segment = raw.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty()) {
      // Only the last segment decides: a later name sets this back to false, so "a//b" does not
      // become a folder.
      folder = true;
      continue;
    }
    folder = segment == "." || segment == "..";
    if (segment == ".") continue;
    if (segment == "..") {
      // A kept ".." can't be cancelled by another one. "a/../../b" drops "a", keeps the second
      // ".." and gives "../b", while "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(segment);  // above a relative path's start: keep it
      continue;                   // above the root: nothing
    }
    kept.push_back(segment);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  // Everything cancelled out: "a/.." becomes "./", so that it does not turn into the empty path,
  // which stays empty.
  if (kept.empty()) return withRawPath(absolute ? "/" : (raw.empty() ? "" : "./"));
  if (folder) result += '/';
  return withRawPath(result);
}

URL URL::resolvingAgainst(const URL& folder) const {
  if (!isFile_) return *this;
  if (!text_.empty() && text_[0] == '/') return standardized();
  if (!folder.isFile_) return *this;
  std::string joined = folder.text_;
  // Without the separator the folder's last name would fuse with the path. "../c" against "/a/b"
  // joins to "/a/b/../c" and standardizes to "/a/c".
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += text_;
  return fileURL(std::move(joined)).standardized();
}

}  // namespace ondrel
