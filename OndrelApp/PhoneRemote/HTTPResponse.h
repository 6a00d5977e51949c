// One answer of the phone remote's server and its bytes on the wire: the status line, the fixed
// headers (Content-Type, Content-Length, Cache-Control, Referrer-Policy, X-Content-Type-Options,
// Connection), the extra headers sorted by name, a blank line and the body.
//
// Pure values; any thread; never throws but std::bad_alloc.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct HTTPResponse {
  static constexpr const char* kPlainText = "text/plain; charset=utf-8";

  int status = 200;
  std::string type;
  std::string body;
  std::map<std::string, std::string> extra;  // ordered by code point: the wire order

  // With no body, the body is the status's reason phrase and a line feed ("Not Found\n").
  // `allow` adds (or replaces) "Allow".
  HTTPResponse(int status, std::string type, std::optional<std::string> body = std::nullopt,
               std::optional<std::string> allow = std::nullopt, std::map<std::string, std::string> extra = {});
  // A compact JSON object of texts, type "application/json".
  static HTTPResponse json(const std::map<std::string, std::string>& members, int status);
  // A refusal: plain text with the default body.
  static HTTPResponse plain(int status, std::optional<std::string> allow = std::nullopt) {
    return HTTPResponse(status, kPlainText, std::nullopt, std::move(allow));
  }

  // The reason phrase of a status the server uses; "Error" for any other.
  static std::string_view reason(int status) noexcept;
  // The media type of a file extension (any case); "application/octet-stream" when unknown.
  static std::string_view imageType(std::string_view extension) noexcept;

  // The bytes on the wire.
  std::string data() const;
};

}  // namespace ondrel
