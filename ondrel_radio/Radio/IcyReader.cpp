/*
 * Separates interleaved audio and metadata with a small state machine whose state outlives each
 * read call, so a buffer may end anywhere, even inside a title. untilMetadata_ counts down the
 * sound run; at zero the next byte gives the block length, and metadataLeft_ is set while a block
 * is being collected. A finished block goes through title, which decodes and cuts out the text,
 * and read passes it on only when it differs from lastTitle_. interval supplies the run length and
 * rejects values the countdown can't use.
 */
#include "ondrel_radio/Radio/IcyReader.h"

#include <algorithm>
#include <limits>

namespace radio {

namespace {

// Strict check: besides the byte pattern it refuses overlong forms, surrogates and values above
// 0x10FFFF, so text that passes can be serialised as JSON.
bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = uint8_t(s[i]);
        int n;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the sequence's last byte, so a character cut off at the end fails
        // here instead of being read past the view.
        if (i + size_t(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            auto d = uint8_t(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += size_t(n) + 1;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        auto c = uint8_t(ch);
        if (c < 0x80) {
            out += char(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9
            // becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool trimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

} // namespace

std::optional<int64_t> IcyReader::interval(std::string_view header)
{
    size_t i = 0;
    bool negative = false;
    if (i < header.size() && (header[i] == '+' || header[i] == '-')) {
        negative = header[i] == '-';
        ++i;
    }
    if (i == header.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < header.size(); ++i) {
        char c = header[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tested before multiplying, because signed overflow would be undefined behaviour.
        if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10)
            return std::nullopt; // does not fit: not a number we can use
        value = value * 10 + (c - '0');
    }
    if (negative || value <= 0)
        return std::nullopt;
    return value;
}

void IcyReader::read(const uint8_t* data, size_t size,
                     const std::function<void(const uint8_t*, size_t)>& sound,
                     const std::function<void(const std::string&)>& onTitle)
{
    // Without an interval the body holds no metadata, and everything is passed on as sound.
    if (!interval_) {
        if (size > 0) sound(data, size);
        return;
    }
    size_t at = 0;
    while (at < size) {
        size_t left = size - at;
        if (metadataLeft_) {
            size_t take = size_t(std::min<int64_t>(*metadataLeft_, int64_t(left)));
            metadata_.append(reinterpret_cast<const char*>(data + at), take);
            at += take;
            *metadataLeft_ -= int64_t(take);
            if (*metadataLeft_ == 0) {
                auto found = IcyReader::title(metadata_);
                if (found && found != lastTitle_) {
                    lastTitle_ = found;
                    onTitle(*found);
                }
                // The block is complete even if it held no title, so the state returns to a full
                // sound run.
                metadata_.clear();
                metadataLeft_.reset();
                untilMetadata_ = *interval_;
            }
        } else if (untilMetadata_ > 0) {
            size_t take = size_t(std::min<int64_t>(untilMetadata_, int64_t(left)));
            sound(data + at, take);
            at += take;
            untilMetadata_ -= int64_t(take);
        } else {
            // The length byte counts units of 16: 2 announces 32 metadata bytes, and 0 means no
            // block, so the next sound run starts directly.
            int length = data[at++];
            if (length == 0)
                untilMetadata_ = *interval_;
            else
                metadataLeft_ = int64_t(length) * 16;
        }
    }
}

std::optional<std::string> IcyReader::title(std::string_view block)
{
    // The whole block is judged at once: a single invalid byte makes all of it Latin-1.
    std::string text = validUtf8(block) ? std::string(block) : latin1ToUtf8(block);
    static constexpr std::string_view key = "StreamTitle='";
    size_t start = text.find(key);
    if (start == std::string::npos)
        return std::nullopt;
    start += key.size();
    // The title ends at the first "';" or NUL: a block's padding never becomes part of it.
    size_t end = std::min(text.find("';", start), text.find('\0', start));
    // npos is the largest size_t, so min yields it only when neither end mark was found. An
    // apostrophe inside a title doesn't end it, because the mark also needs the semicolon.
    if (end == std::string::npos)
        end = text.size();
    std::string_view value(text.data() + start, end - start);
    while (!value.empty() && trimmed(value.front())) value.remove_prefix(1);
    while (!value.empty() && trimmed(value.back())) value.remove_suffix(1);
    return std::string(value);
}

} // namespace radio
