/*
 * Converts between equalizer presets and the fixed-size records of an EQF library. parse() checks
 * the header, then walks the records and turns value bytes into levels for
 * EqualizerPreset::fromLevels(). data() goes the other way, with byte() quantizing each gain to
 * one of 64 steps. Both directions must agree on the record order: name field, bands, preamp.
 */
#include "OndrelCore/Equalizer/EQFFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

constexpr std::size_t nameBytesWritten = EQFFile::nameFieldSize - 1;  // always one zero byte

}  // namespace

EQFFile::Error::Error(Code code)
    : std::runtime_error("It isn't a Winamp EQ preset file."), code_(code) {}

const std::array<std::uint8_t, EQFFile::headerSize>& EQFFile::header() noexcept {
  static const std::array<std::uint8_t, headerSize> bytes = [] {
    std::array<std::uint8_t, headerSize> out{};
    const char text[] = "Winamp EQ library file v1.1\x1A!--";
    // The literal's own terminating zero is left out: 27 characters of text, the 0x1A byte and
    // three more make 31.
    static_assert(sizeof text - 1 == headerSize);
    std::memcpy(out.data(), text, headerSize);
    return out;
  }();
  return bytes;
}

std::uint8_t EQFFile::byte(double gain) noexcept {
  if (gain <= Equalizer::minimumGain) return 63;
  const double limited = Equalizer::maximumGain < gain ? Equalizer::maximumGain : gain;
  // Maps -12...+12 dB onto 0...63, which the return turns round. A gain of 6 gives 47.25, rounds
  // to 47 and is written as 16.
  const double position = (limited + 12) / 24 * 63;
  // A NaN gain has no position; it is written as the byte of 0 dB rather than as garbage.
  const int rounded = std::isnan(position) ? 32 : roundedInteger<int>(position);
  return static_cast<std::uint8_t>(63 - std::clamp(rounded, 0, 63));
}

double EQFFile::gain(std::uint8_t value) noexcept {
  // Reading a byte back doesn't restore the exact gain: 0 dB is written as 31, which is level 33,
  // about 0.19 dB. Writing that again gives 31, so repeated saves don't drift.
  return Equalizer::gainForLevel(64 - static_cast<int>(value));
}

std::vector<EqualizerPreset> EQFFile::parse(std::span<const std::uint8_t> data) {
  const auto& head = header();
  if (data.size() < headerSize || !std::equal(head.begin(), head.end(), data.begin())) {
    throw Error(Error::Code::notAnEQFFile);
  }
  std::vector<EqualizerPreset> presets;
  // The header check and whole-record steps keep offset within the data, so the unsigned
  // subtraction can't wrap. With 667 bytes, records start at 31 and 299, and the 100 bytes left at
  // 567 end the loop.
  for (std::size_t offset = headerSize; data.size() - offset >= recordSize; offset += recordSize) {
    const auto record = data.subspan(offset, recordSize);
    const auto nameField = record.first(nameFieldSize);
    // A field without a zero byte gives the end iterator, so all 257 bytes count as the name.
    const auto terminator = std::find(nameField.begin(), nameField.end(), std::uint8_t{0});
    const std::string_view nameBytes(reinterpret_cast<const char*>(nameField.data()),
                                     static_cast<std::size_t>(terminator - nameField.begin()));
    std::vector<int> levels;
    levels.reserve(bandCount);
    for (std::size_t band = 0; band < bandCount; ++band) {
      levels.push_back(64 - static_cast<int>(record[nameFieldSize + band]));
    }
    const int preampLevel = 64 - static_cast<int>(record[nameFieldSize + bandCount]);
    presets.push_back(EqualizerPreset::fromLevels(decodeUserText(nameBytes).value_or(std::string()),
                                                  levels, preampLevel));
  }
  return presets;
}

std::vector<EqualizerPreset> EQFFile::parse(std::string_view data) {
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                             data.size()));
}

std::vector<std::uint8_t> EQFFile::data(const std::vector<EqualizerPreset>& presets) {
  std::vector<std::uint8_t> out(header().begin(), header().end());
  out.reserve(headerSize + presets.size() * recordSize);
  for (const EqualizerPreset& preset : presets) {
    // A name that begins with U+FEFF (say, read from a UTF-16 field holding two byte-order marks)
    // would start its field with the UTF-8 byte-order mark, which every reader drops: the mark is
    // invisible, so it is left out and the name reads back as written.
    std::string_view name = preset.name;
    while (name.starts_with("\xEF\xBB\xBF")) name.remove_prefix(3);
    const std::size_t nameLength = utf8PrefixLength(name, nameBytesWritten);
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(nameLength));
    // Fills the field to its full 257 bytes. As the name takes at most 256, at least one zero
    // follows it for parse() to stop at.
    out.insert(out.end(), nameFieldSize - nameLength, std::uint8_t{0});
    for (std::size_t band = 0; band < bandCount; ++band) {
      // The size test comes first so that a preset with fewer than ten bands isn't read past its
      // end.
      out.push_back(byte(band < preset.bands.size() ? preset.bands[band] : 0.0));
    }
    out.push_back(byte(preset.preamp));
  }
  return out;
}

}  // namespace ondrel
