// Reading the access point's product information: a tolerant XML tokenizer that keeps, for each
// element holding text, the tag's whole content (name and attributes) and the text run after the
// element's last reference. Bad markup is reported through `on_error` and reading goes on; no
// entity is expanded. Pure; used by the receive loop.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvex::core {

using ProductInfoErrorSink = std::function<void(std::size_t position, const std::string& error)>;

// `xml` must be valid UTF-8 (the caller checks).
std::unordered_map<std::string, std::string> read_product_info(std::string_view xml, const ProductInfoErrorSink& on_error);

// Line ends as XML 1.1 normalises them: CR LF, CR NEL, CR, NEL and LINE SEPARATOR become LF.
std::string normalize_xml11_line_ends(std::string_view text);

// The offset of the first byte that is not part of valid UTF-8, or nothing.
std::optional<std::size_t> invalid_utf8_at(std::string_view text);

}  // namespace orvex::core
