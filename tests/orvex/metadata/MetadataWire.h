// Catalogue message bytes for the metadata tests, written by field number with WireWriter (never
// with the generated classes), and their decoding into a message of the package.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "orvex/support/ProtoWire.h"

namespace orvex::test {

inline std::string gid(char fill, std::size_t size = 16) { return std::string(size, fill); }

// A track with a 16-byte gid, a name and an album with a 16-byte gid.
inline WireWriter minimal_track(char fill = '\x11') {
    WireWriter w;
    w.bytes(1, gid(fill)).bytes(2, "Song").message(3, WireWriter().bytes(1, gid('\x22')));
    return w;
}

inline WireWriter minimal_episode(char fill = '\x33') {
    WireWriter w;
    w.bytes(1, gid(fill)).bytes(2, "Episode");
    return w;
}

// A Date message.
inline WireWriter date(int year, int month, int day, int hour = 0, int minute = 0) {
    WireWriter w;
    w.sint(1, year).sint(2, month).sint(3, day).sint(4, hour).sint(5, minute);
    return w;
}

template <class Message>
Message decode(const WireWriter& w) {
    Message m;
    EXPECT_TRUE(m.ParseFromString(w.str()));
    return m;
}

}  // namespace orvex::test
