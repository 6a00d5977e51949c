// Fuzz target for EQF preset files: any bytes either read as presets or fail with the format
// error; presets that were read write to bytes that read and write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "OndrelCore/Equalizer/EQFFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<ondrel::EqualizerPreset> presets;
  try {
    presets = ondrel::EQFFile::parse(std::span<const std::uint8_t>(data, size));
  } catch (const ondrel::EQFFile::Error&) {
    return 0;
  }
  const std::vector<std::uint8_t> written = ondrel::EQFFile::data(presets);
  // Names are cut to the field on writing, so the written bytes are the fixed point.
  if (ondrel::EQFFile::data(ondrel::EQFFile::parse(written)) != written) __builtin_trap();
  return 0;
}
