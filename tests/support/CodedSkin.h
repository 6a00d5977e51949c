// The coordinate-coded test skin (made at build time by tests/fixtures/skins/coded_skin.py into
// build/test-skins/): every pixel of every sheet is an opaque colour that names its sheet, x and y.
// Render a view with it, then ask decodeCodedPixel() which sheet pixel landed on each screen pixel:
//
//   Skin skin = testing::loadCodedSkin();                       // or CodedSkinVariant::noRegion
//   QImage shot = ...render or screenshot...;
//   auto p = testing::decodeCodedPixel(shot.pixel(x, y));      // {SkinSheet::main, 3, 7} or none
//   EXPECT_EQ(p, (testing::CodedPixel{SkinSheet::text, 5, 0}));
//
// Colour of pixel (x, y) of sheet s (index in allSkinSheets): 0x400000 | s << 18 | y << 9 | x.
// Never black, never kCodedRootColour (the root colour window tests give the X server).
// A test target that uses it depends on the `test-skins` target (tests/CMakeLists.txt).
#pragma once

#include <QColor>
#include <QRgb>

#include <optional>
#include <ostream>
#include <string>

#include "OndrelTestPaths.h"
#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinSheet.h"
#include "Platform/Foundation/URL.h"

namespace ondrel::testing {

// Magenta: bit 23 is set, which no coded colour has.
inline constexpr QRgb kCodedRootColour = 0xFFFF00FF;
inline constexpr const char* kCodedRootColourName = "#ff00ff";

struct CodedPixel {
  SkinSheet sheet = SkinSheet::main;
  int x = 0;
  int y = 0;
  friend bool operator==(const CodedPixel&, const CodedPixel&) = default;
  friend std::ostream& operator<<(std::ostream& out, const CodedPixel& p) {
    return out << rawValue(p.sheet) << "(" << p.x << ", " << p.y << ")";
  }
};

// The colour of one sheet pixel.
inline QRgb codedColour(SkinSheet sheet, int x, int y) {
  return 0xFF000000u | 0x400000u | (unsigned(sheet) << 18) | (unsigned(y) << 9) | unsigned(x);
}

// The sheet pixel a rendered colour came from; none for any colour the skin does not hold (black,
// the root colour, a blend of two pixels, a pixel outside its sheet's size).
inline std::optional<CodedPixel> decodeCodedPixel(QRgb colour) {
  const unsigned v = colour & 0xFFFFFFu;
  if ((colour >> 24) != 0xFF || (v & 0xC00000u) != 0x400000u) return std::nullopt;
  const unsigned index = (v >> 18) & 0xF;
  const int y = int((v >> 9) & 0x1FF);
  const int x = int(v & 0x1FF);
  const SkinSheet sheet = allSkinSheets[index];
  const Skin::PixelSize size = Skin::minimumSize(sheet);
  if (x >= size.width || y >= size.height) return std::nullopt;
  return CodedPixel{sheet, x, y};
}

enum class CodedSkinVariant { full, noRegion, noText, noNumsEx };

inline std::string codedSkinPath(CodedSkinVariant variant = CodedSkinVariant::full) {
  const std::string folder = ONDREL_BINARY_DIR "/test-skins/";
  switch (variant) {
    case CodedSkinVariant::noRegion: return folder + "coded-noregion.wsz";
    case CodedSkinVariant::noText: return folder + "coded-notext.wsz";
    case CodedSkinVariant::noNumsEx: return folder + "coded-nonumsex.wsz";
    case CodedSkinVariant::full: break;
  }
  return folder + "coded.wsz";
}

// Loads the variant without a fallback skin (a missing sheet stays missing).
inline Skin loadCodedSkin(CodedSkinVariant variant = CodedSkinVariant::full) {
  return Skin::load(URL::fileURL(codedSkinPath(variant)));
}

}  // namespace ondrel::testing
