// The phone remote's one web page and the content-security policy sent with it. The page's style
// sheet and script are Resources/RemotePage.css and Resources/RemotePage.js, embedded by the
// build; the policy allows exactly those two inline texts by their SHA-256 hashes.
//
// Any thread; the texts are built once; never throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace ondrel {

class RemotePage {
 public:
  static const std::string& html();
  static const std::string& policy();
  // "sha256-" and the standard base64 of the SHA-256 digest of the text's bytes.
  static std::string hash(std::string_view text);
  static std::string_view style();
  static std::string_view script();
};

}  // namespace ondrel
