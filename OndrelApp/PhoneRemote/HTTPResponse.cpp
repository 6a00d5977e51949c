/*
 * Builds an answer and turns it into one string of bytes. The constructor settles the body and the
 * Allow header, json and plain go through it, and data writes the fields out in wire order. The
 * reason phrase serves twice, in the status line and as the default body.
 */
#include "OndrelApp/PhoneRemote/HTTPResponse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace ondrel {

HTTPResponse::HTTPResponse(int status_, std::string type_, std::optional<std::string> body_,
                           std::optional<std::string> allow, std::map<std::string, std::string> extra_)
    : status(status_), type(std::move(type_)), extra(std::move(extra_)) {
  // Only an absent body gets the default; an empty string stays empty. Status 400 without a body
  // gives "Bad Request\n", which data announces as 12 bytes.
  body = body_ ? std::move(*body_) : std::string(reason(status)) + "\n";
  if (allow) extra["Allow"] = std::move(*allow);
}

HTTPResponse HTTPResponse::json(const std::map<std::string, std::string>& members, int status) {
  std::string body;
  try {
    // The strict handler makes dump throw on text that isn't UTF-8. The answer then keeps its
    // status and JSON type but has an empty body, not the reason phrase.
    body = nlohmann::json(members).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    body.clear();  // a text that is not UTF-8: no bytes, as a failed writer gives
  }
  return HTTPResponse(status, "application/json", std::move(body));
}

std::string_view HTTPResponse::reason(int status) noexcept {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

std::string_view HTTPResponse::imageType(std::string_view extension) noexcept {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"png", "image/png"},   {"gif", "image/gif"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"bmp", "image/bmp"},   {"tiff", "image/tiff"}, {"heic", "image/heic"}, {"webp", "image/webp"},
  };
  for (const auto& [known, type] : types) {
    // Equal lengths are required before std::equal, which takes its range from known alone and
    // would otherwise read past a shorter extension. The table is in lower case, so only the
    // caller's letters are lowered: "PNG" matches "png".
    if (known.size() != extension.size()) continue;
    if (std::equal(known.begin(), known.end(), extension.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        }))
      return type;
  }
  return "application/octet-stream";
}

std::string HTTPResponse::data() const {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  out += "Content-Type: " + type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace ondrel
