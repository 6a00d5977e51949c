// The head of one phone-remote request, read from the bytes received so far. Beast's request
// parser reads the head (with a 16384-byte header limit) and stricter rules of the remote hold
// over its result: the head is UTF-8 with no folded line, the method is upper-case letters, the
// version 1.0 or 1.1, the target begins with "/", and no header name comes twice.
//
// Pure; any thread; never throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace ondrel {

struct HTTPHead {
  static constexpr std::size_t kHeadLimit = 16384;

  std::string method;
  std::string path;                            // the target up to its first "?"; not decoded
  std::map<std::string, std::string> headers;  // lower-case names, values trimmed of spaces and tabs
  std::int64_t contentLength = 0;
  std::size_t bodyStart = 0;  // offset of the first byte after the blank line

  struct Incomplete {};
  struct Invalid {
    int status;  // 400 or 431
  };
  using Parsed = std::variant<HTTPHead, Invalid, Incomplete>;

  static Parsed parse(std::string_view buffer);

  const std::string* header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
  }
};

}  // namespace ondrel
