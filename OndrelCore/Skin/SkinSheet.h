// The 16 bitmap sheets of a classic skin archive.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ondrel {

// In this order (the order of allSkinSheets). The raw value of a sheet is its file base name in
// a skin archive ("nums_ex" for numsEx, "eq_ex" for eqEx).
enum class SkinSheet {
  main,
  titlebar,
  cbuttons,
  numbers,
  numsEx,
  text,
  posbar,
  volume,
  balance,
  monoster,
  playpaus,
  shufrep,
  pledit,
  eqmain,
  eqEx,
  gen,
};

inline constexpr std::array<SkinSheet, 16> allSkinSheets{
    SkinSheet::main,     SkinSheet::titlebar, SkinSheet::cbuttons, SkinSheet::numbers,
    SkinSheet::numsEx,   SkinSheet::text,     SkinSheet::posbar,   SkinSheet::volume,
    SkinSheet::balance,  SkinSheet::monoster, SkinSheet::playpaus, SkinSheet::shufrep,
    SkinSheet::pledit,   SkinSheet::eqmain,   SkinSheet::eqEx,     SkinSheet::gen,
};

// The sheet's file base name. Pure; noexcept.
std::string_view rawValue(SkinSheet sheet) noexcept;

// The sheet whose raw value is exactly this text (case-sensitive), else none.
// "nums_ex" gives numsEx; "numsEx", "Main" or "main.bmp" give none. Pure; noexcept.
std::optional<SkinSheet> skinSheet(std::string_view rawValue) noexcept;

}  // namespace ondrel
