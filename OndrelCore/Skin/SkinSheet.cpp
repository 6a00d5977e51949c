/*
 * Translates sheets to file base names and back. The switch in rawValue is the only name table,
 * and skinSheet searches it through allSkinSheets, so a new sheet must be added to both or its
 * name is never found.
 */
#include "OndrelCore/Skin/SkinSheet.h"

namespace ondrel {

std::string_view rawValue(SkinSheet sheet) noexcept {
  switch (sheet) {
    case SkinSheet::main: return "main";
    case SkinSheet::titlebar: return "titlebar";
    case SkinSheet::cbuttons: return "cbuttons";
    case SkinSheet::numbers: return "numbers";
    case SkinSheet::numsEx: return "nums_ex";
    case SkinSheet::text: return "text";
    case SkinSheet::posbar: return "posbar";
    case SkinSheet::volume: return "volume";
    case SkinSheet::balance: return "balance";
    case SkinSheet::monoster: return "monoster";
    case SkinSheet::playpaus: return "playpaus";
    case SkinSheet::shufrep: return "shufrep";
    case SkinSheet::pledit: return "pledit";
    case SkinSheet::eqmain: return "eqmain";
    case SkinSheet::eqEx: return "eq_ex";
    case SkinSheet::gen: return "gen";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return {};
}

std::optional<SkinSheet> skinSheet(std::string_view text) noexcept {
  for (SkinSheet sheet : allSkinSheets) {
    if (rawValue(sheet) == text) return sheet;
  }
  return std::nullopt;
}

}  // namespace ondrel
