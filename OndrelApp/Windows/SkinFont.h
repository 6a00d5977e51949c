// The font of the skinned lists (the playlist editor and the skinned list view): the family the
// skin's playlist style names, at a pixel size of 9 skin pixels; "Arial" when the system has no
// such family (fontconfig gives Liberation Sans for it, from fonts-liberation2); else the
// application font. Letters are spaced 0.5 skin pixels apart. Any thread (QFontDatabase is
// thread-safe); the start-up resolves the fallback on a thread of its own.
#pragma once

#include <QFont>

#include <string>

namespace ondrel {

QFont skinListFont(const std::string& family);
// The family rule alone (the skin's family, else "Arial", else the application font), at the
// application font's size.
QFont skinFontFamily(const std::string& family);

}  // namespace ondrel
