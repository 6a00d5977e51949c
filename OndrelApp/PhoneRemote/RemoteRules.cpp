/*
 * Decides from a request's head alone whether the server turns it away. refusal() runs the checks
 * in a fixed order and returns the first error response, or nothing when the request may go on;
 * allows() judges the Host value and authorized() the bearer key. The server asks before it reads
 * the rest of a body, and again on the main queue for the routes handled there.
 */
#include "OndrelApp/PhoneRemote/RemoteRules.h"

#include <arpa/inet.h>

#include <algorithm>

#include "OndrelApp/PhoneRemote/RemoteServer.h"

namespace ondrel::remote {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool numeric(const std::string& name) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

bool sameSecret(std::string_view presented, std::string_view expected) noexcept {
  // An empty expected key matches nothing, not even an empty presented one.
  if (presented.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  // Collects differing bits without leaving early, so the time taken doesn't tell where the first
  // mismatch is.
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
  return difference == 0;
}

bool allows(std::string_view host, const std::optional<std::string>& hostName) {
  std::string name;
  if (!host.empty() && host.front() == '[') {
    // "[fe80::1]:7317" gives "fe80::1"; an IPv6 address without brackets is cut at a colon below
    // and not recognised.
    std::string_view rest = host.substr(1);
    name = std::string(rest.substr(0, rest.find(']')));
  } else {
    // The first piece before a ":", empty pieces skipped.
    std::size_t start = host.find_first_not_of(':');
    if (start != std::string_view::npos) {
      std::string_view rest = host.substr(start);
      name = std::string(rest.substr(0, rest.find(':')));
    }
  }
  if (numeric(name) || lower(name) == "localhost") return true;
  return hostName && lower(*hostName) == lower(name);
}

bool authorized(const HTTPHead& head, std::string_view key) {
  const std::string* value = head.header("authorization");
  // A value shorter than the prefix compares unequal, so substr(7) stays in range.
  if (!value || value->compare(0, 7, "Bearer ") != 0) return false;
  return sameSecret(std::string_view(*value).substr(7), key);
}

std::optional<HTTPResponse> refusal(const HTTPHead& head, const std::optional<std::string>& hostName,
                                    std::string_view key) {
  if (head.header("transfer-encoding")) return HTTPResponse::plain(501);
  if (head.contentLength > RemoteServer::kBodyLimit) return HTTPResponse::plain(413);
  const std::string* host = head.header("host");
  if (!host || !allows(*host, hostName)) return HTTPResponse::plain(421);
  const std::string* origin = head.header("origin");
  if (origin && *origin != "http://" + *host) return HTTPResponse::plain(403);

  const std::string& path = head.path;
  const std::string& method = head.method;
  bool page = path == "/" || path == "/index.html" || path == "/apple-touch-icon.png";
  if (page || path == "/api/cover") {
    if (method != "GET") return HTTPResponse::plain(405, "GET");
    if (path == "/api/cover" && !authorized(head, key)) return HTTPResponse::plain(401);
    return std::nullopt;
  }
  if (path == "/api" || path == "/api/pair") {
    if (method != "POST") return HTTPResponse::plain(405, "POST");
    // Pairing goes without the key, since it is how a phone obtains it.
    if (path == "/api" && !authorized(head, key)) return HTTPResponse::plain(401);
    return std::nullopt;
  }
  return HTTPResponse::plain(404);
}

}  // namespace ondrel::remote
