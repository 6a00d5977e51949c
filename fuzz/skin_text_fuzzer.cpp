// Fuzz target for the skin's text files, decoded as the loader decodes them: pledit.txt
// (PlaylistStyle), viscolor.txt (VisColors) and region.txt (SkinRegion, rasterised to WindowShape
// masks). Checks what each promises of any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OndrelCore/Skin/PlaylistStyle.h"
#include "OndrelCore/Skin/SkinRegion.h"
#include "OndrelCore/Skin/VisColors.h"
#include "Platform/Foundation/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ondrel::decodeUserText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  (void)ondrel::PlaylistStyle::parse(*text);
  if (auto colours = ondrel::VisColors::parse(*text); colours && colours->size() != 24) __builtin_trap();
  for (const auto& [window, shape] : ondrel::SkinRegion::parse(*text)) {
    if (shape.width != ondrel::SkinRegion::maskWidth(window) || shape.height != ondrel::SkinRegion::maskHeight(window) ||
        static_cast<int>(shape.rows.size()) != shape.height)
      __builtin_trap();
    for (const auto& row : shape.rows) {
      int end = -1;
      for (const auto& range : row) {
        if (range.start <= end || range.end <= range.start || range.start < 0 || range.end > shape.width) __builtin_trap();
        end = range.end;
      }
    }
  }
  return 0;
}
