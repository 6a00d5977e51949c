/*
 * Scans UTF-8 XML in one forward pass into a table from tag content to text, with one helper that
 * checks the encoding and one that rewrites line ends. The reader keeps a cursor, a stack of open
 * element names and the key of the element whose text is being read. A start tag sets that key,
 * text runs are normalised and stored under it, and an end tag clears it. The reader doesn't
 * validate its input itself, so the encoding check has to come first.
 */
#include "orvex/core/src/session/ProductInfo.h"

#include <vector>

namespace orvex::core {

std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so
        // neither range is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return i;
        // i is below n here, so the subtraction cannot wrap; a sequence cut off by the end of the
        // text is reported at its lead byte.
        if (n - i < len) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. ED A0 80, for
        // example, has well-formed continuation bytes but decodes to 0xD800, a surrogate.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        i += len;
    }
    return std::nullopt;
}

std::string normalize_xml11_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            // The second half of a pair is consumed here, so CR LF yields one line feed rather
            // than two. With CR as the last byte, i + 1 equals the size, which substr still
            // accepts and answers with an empty view.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            else if (text.substr(i + 1, 2) == "\xC2\x85") i += 2;
        } else if (text.substr(i, 2) == "\xC2\x85") {
            out += '\n';
            ++i;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8") {
            out += '\n';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::unordered_map<std::string, std::string> read_product_info(std::string_view xml, const ProductInfoErrorSink& on_error) {
    std::unordered_map<std::string, std::string> table;
    std::string current;
    std::vector<std::string> open;  // element names, for end-tag checks
    std::size_t i = 0;
    auto text_run = [&](std::string_view text) {
        // Each non-empty run replaces the one before: "a&amp;b" first stores "a", then "b". Text
        // met while no key is set, such as white space after an end tag, is dropped.
        if (!current.empty() && !text.empty()) table[current] = normalize_xml11_line_ends(text);
    };
    while (i < xml.size()) {
        if (xml[i] == '<') {
            auto skip_to = [&](std::string_view end) {
                const auto found = xml.find(end, i);
                if (found == std::string_view::npos) {
                    on_error(i, "UnexpectedEof");
                    i = xml.size();
                    return;
                }
                i = found + end.size();
            };
            // Comments and CDATA must be tested before the general "<!" case, which would stop at
            // the first '>' inside them. CDATA content is skipped, not stored.
            if (xml.substr(i, 4) == "<!--") { skip_to("-->"); continue; }
            if (xml.substr(i, 9) == "<![CDATA[") { skip_to("]]>"); continue; }
            if (xml.substr(i, 2) == "<?") { skip_to("?>"); continue; }
            if (xml.substr(i, 2) == "<!") { skip_to(">"); continue; }
            const auto close = xml.find('>', i);
            if (close == std::string_view::npos) {
                on_error(i, "UnexpectedEof(\"Element\")");
                break;
            }
            std::string_view content = xml.substr(i + 1, close - i - 1);
            // The cursor moves past the tag before the checks, so the tag's start is kept for
            // error positions.
            const std::size_t at = i;
            i = close + 1;
            if (!content.empty() && content.front() == '/') {
                std::string_view name = content.substr(1);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r'))
                    name.remove_suffix(1);
                if (open.empty() || open.back() != name) {
                    on_error(at, "EndEventMismatch { expected: \"" + (open.empty() ? std::string() : open.back()) +
                                     "\", found: \"" + std::string(name) + "\" }");
                } 
                // A mismatched end tag still closes the innermost element, so one wrong name costs
                // one level of nesting.
                if (!open.empty()) open.pop_back();
                current.clear();
                continue;
            }
            // A self-closing tag leaves the key and the stack alone, so text after it still
            // belongs to the enclosing element.
            if (!content.empty() && content.back() == '/') continue;  // self-closing
            if (content.empty()) {
                on_error(at, "EmptyTag");
                continue;
            }
            const auto name_end = content.find_first_of(" \t\r\n");
            open.emplace_back(content.substr(0, name_end));
            // The stack holds the bare name for matching end tags, while the table key keeps the
            // attributes: <a b="1"> pushes a and uses a b="1" as key.
            current = std::string(content);
            continue;
        }
        // A text run up to the next tag or reference; a reference ends the run and is skipped.
        const auto next = xml.find_first_of("<&", i);
        const auto end = next == std::string_view::npos ? xml.size() : next;
        text_run(xml.substr(i, end - i));
        i = end;
        if (i < xml.size() && xml[i] == '&') {
            const auto semi = xml.find(';', i);
            const auto lt = xml.find('<', i);
            // A '<' before the next ';' means the reference never ended. Reading resumes at that
            // tag, so the markup is not swallowed.
            if (semi == std::string_view::npos || (lt != std::string_view::npos && lt < semi)) {
                on_error(i, "UnterminatedEntity");
                i = lt == std::string_view::npos ? xml.size() : lt;
            } else {
                i = semi + 1;
            }
        }
    }
    return table;
}

}  // namespace orvex::core
