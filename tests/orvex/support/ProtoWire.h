// A Protocol Buffers wire reader and writer by field number, for the tests' fake peers: they read
// what orvex sends and build what they answer without orvex's own message definitions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

struct WireField {
    std::uint32_t number = 0;
    int wire = 0;              // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
    std::uint64_t value = 0;   // varint and fixed values
    std::string bytes;         // length-delimited content
};

inline std::uint64_t read_varint(std::string_view data, std::size_t& at) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= data.size()) throw std::runtime_error("truncated varint");
        const auto b = static_cast<unsigned char>(data[at++]);
        v |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("varint too long");
}

// Every field of one message, in order. Throws std::runtime_error on malformed bytes.
inline std::vector<WireField> decode_raw(std::string_view data) {
    std::vector<WireField> fields;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::uint64_t key = read_varint(data, at);
        WireField f;
        f.number = static_cast<std::uint32_t>(key >> 3);
        f.wire = static_cast<int>(key & 7);
        switch (f.wire) {
        case 0: f.value = read_varint(data, at); break;
        case 1:
        case 5: {
            const std::size_t n = f.wire == 1 ? 8 : 4;
            if (at + n > data.size()) throw std::runtime_error("truncated fixed");
            for (std::size_t i = 0; i < n; ++i) f.value |= std::uint64_t(static_cast<unsigned char>(data[at + i])) << (8 * i);
            at += n;
            break;
        }
        case 2: {
            const std::uint64_t n = read_varint(data, at);
            if (n > data.size() - at) throw std::runtime_error("truncated bytes");
            f.bytes.assign(data.substr(at, n));
            at += n;
            break;
        }
        default: throw std::runtime_error("bad wire type");
        }
        fields.push_back(std::move(f));
    }
    return fields;
}

// The fields numbered `number`, in order.
inline std::vector<WireField> fields_of(std::string_view data, std::uint32_t number) {
    std::vector<WireField> out;
    for (auto& f : decode_raw(data)) {
        if (f.number == number) out.push_back(std::move(f));
    }
    return out;
}

// The content of the first length-delimited field at the path of numbers (nested messages), or
// an empty text when a step is missing.
inline std::string bytes_at(std::string_view data, std::initializer_list<std::uint32_t> path) {
    std::string current(data);
    for (auto number : path) {
        auto found = fields_of(current, number);
        if (found.empty()) return {};
        current = found.front().bytes;
    }
    return current;
}

inline std::uint64_t varint_at(std::string_view data, std::initializer_list<std::uint32_t> path, std::uint32_t number) {
    std::string current(data);
    for (auto n : path) current = bytes_at(current, {n});
    auto found = fields_of(current, number);
    return found.empty() ? 0 : found.front().value;
}

class WireWriter {
public:
    WireWriter& varint(std::uint32_t number, std::uint64_t v) {
        key(number, 0);
        put_varint(v);
        return *this;
    }
    WireWriter& bytes(std::uint32_t number, std::string_view v) {
        key(number, 2);
        put_varint(v.size());
        out_.append(v);
        return *this;
    }
    // Zig-zag (sint32, sint64).
    WireWriter& sint(std::uint32_t number, std::int64_t v) {
        return varint(number, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    // Varints in one length-delimited field.
    WireWriter& packed(std::uint32_t number, std::initializer_list<std::uint64_t> values) {
        WireWriter inner;
        for (auto v : values) inner.put_varint(v);
        return bytes(number, inner.str());
    }
    WireWriter& message(std::uint32_t number, const WireWriter& inner) { return bytes(number, inner.str()); }
    const std::string& str() const { return out_; }

private:
    void key(std::uint32_t number, int wire) { put_varint((std::uint64_t(number) << 3) | wire); }
    void put_varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_ += static_cast<char>((v & 0x7f) | 0x80);
            v >>= 7;
        }
        out_ += static_cast<char>(v);
    }
    std::string out_;
};

}  // namespace orvex::test
