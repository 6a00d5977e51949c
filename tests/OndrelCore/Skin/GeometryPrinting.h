// Readable test failure messages for the geometry values (internal linkage: one copy per test file).
#pragma once

#include <ostream>

#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/Sprite.h"

namespace ondrel {

static inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
static inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
static inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
static inline void PrintTo(const Sprite& s, std::ostream* os) {
  *os << rawValue(s.sheet) << " " << s.x << ", " << s.y << ", " << s.width << ", " << s.height;
}

}  // namespace ondrel
