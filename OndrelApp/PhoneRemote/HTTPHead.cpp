/*
 * Turns the bytes received so far into a request head, a refusal status or a call for more bytes.
 * The head is cut at the first blank line and checked against the remote's own rules as views into
 * the caller's buffer, then Beast reads the same bytes as a second check. A head is returned only
 * when both accept it, and its strings are copies that outlive the buffer.
 */
#include "OndrelApp/PhoneRemote/HTTPHead.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <vector>

#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

namespace http = boost::beast::http;

// At least one piece comes back, so front() is valid on the result even for empty text.
// Neighbouring separators give empty pieces instead of being merged.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

HTTPHead::Parsed HTTPHead::parse(std::string_view buffer) {
  std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (buffer.size() <= kHeadLimit) return Incomplete{};
    return Invalid{431};
  }
  if (end > kHeadLimit) return Invalid{431};
  std::string_view text = buffer.substr(0, end);
  if (!isValidUTF8(text)) return Invalid{400};

  std::vector<std::string_view> lines = split(text, "\r\n");
  std::vector<std::string_view> request = split(lines.front(), " ");
  // A doubled space in the request line makes a fourth, empty piece and so ends here with 400.
  if (request.size() != 3) return Invalid{400};
  std::string_view method = request[0], target = request[1], version = request[2];
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return Invalid{400};
  if (target.empty() || target.front() != '/') return Invalid{400};
  for (char c : method)
    if (c < 'A' || c > 'Z') return Invalid{400};

  HTTPHead head;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.empty() || line.front() == ' ' || line.front() == '\t')
      return Invalid{400};
    std::string name = lower(line.substr(0, colon));
    // The name is already in lower case, so "Host" followed by "host" counts as a repeat.
    if (head.headers.count(name)) return Invalid{400};
    head.headers.emplace(std::move(name), std::string(trimmed(line.substr(colon + 1))));
  }

  // Beast reads the same head: what it refuses is refused too, and it reads Content-Length.
  http::request_parser<http::buffer_body> parser;
  // The 4 extra bytes are the closing "\r\n\r\n", which end doesn't count. Without the lifted body
  // limit, Beast could refuse a long declared body here instead of leaving its length to the
  // caller.
  parser.header_limit(static_cast<std::uint32_t>(kHeadLimit + 4));
  parser.body_limit(boost::none);
  boost::system::error_code error;
  std::size_t headSize = end + 4;
  std::size_t used = parser.put(boost::asio::buffer(buffer.data(), headSize), error);
  if (error == http::error::header_limit) return Invalid{431};
  if (error || used != headSize || !parser.is_header_done()) return Invalid{400};
  if (head.headers.count("content-length")) {
    boost::optional<std::uint64_t> length = parser.content_length();
    // The bound has to be checked before the cast, since a larger unsigned length would turn
    // negative in contentLength.
    if (!length || *length > static_cast<std::uint64_t>(INT64_MAX)) return Invalid{400};
    head.contentLength = static_cast<std::int64_t>(*length);
  }

  head.method = std::string(method);
  head.path = std::string(target.substr(0, target.find('?')));
  head.bodyStart = headSize;
  return head;
}

}  // namespace ondrel
