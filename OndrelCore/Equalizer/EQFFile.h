// Winamp EQ library files (".eqf", ".q1"): a 31-byte header, then 268-byte preset records of a
// 257-byte name field, ten band bytes and a preamp byte. Value bytes run opposite to gains: 0 is
// +12 dB and 63 is -12 dB. This turns bytes into presets and presets into bytes; it does no file
// input or output itself.
//
// All members are pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "OndrelCore/Equalizer/Equalizer.h"

namespace ondrel {

class EQFFile {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Code { notAnEQFFile };
    explicit Error(Code code);
    Code code() const noexcept { return code_; }

   private:
    Code code_;
  };

  static constexpr std::size_t headerSize = 31;
  static constexpr std::size_t nameFieldSize = 257;
  static constexpr std::size_t bandCount = 10;
  static constexpr std::size_t recordSize = nameFieldSize + bandCount + 1;  // 268

  // "Winamp EQ library file v1.1", 0x1A, "!--".
  static const std::array<std::uint8_t, headerSize>& header() noexcept;

  // The presets in file order. Throws Error(notAnEQFFile) when the data does not begin with the
  // header. A header without one whole record gives an empty list; bytes after the last whole
  // record are ignored. Names decode as UTF-8, else Windows-1252, else they are empty.
  static std::vector<EqualizerPreset> parse(std::span<const std::uint8_t> data);
  static std::vector<EqualizerPreset> parse(std::string_view data);

  // The file contents for the presets, in list order. Every record has exactly ten band bytes: a
  // preset with fewer bands is padded with 0 dB, one with more is cut after the tenth, so no record
  // ever has the wrong size. A name longer than 256 bytes is cut at the last whole UTF-8 character
  // that fits, so it reads back as the same (shorter) text. Never throws (except std::bad_alloc).
  static std::vector<std::uint8_t> data(const std::vector<EqualizerPreset>& presets);

  // The value byte of a gain (-12 dB and below give 63; +12 dB gives 0; 0 dB gives 31).
  static std::uint8_t byte(double gain) noexcept;
  // The gain of a value byte: the level 64 - byte of the level scale; 63...255 give -12 dB.
  static double gain(std::uint8_t byte) noexcept;
};

}  // namespace ondrel
