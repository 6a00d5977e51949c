#include "OndrelCore/Tracks/TitleText.h"

#include "OndrelCore/Skin/SkinText.h"

namespace ondrel {

std::string clippedTitle(std::string_view text) {
  // Fewer bytes than characters allowed: nothing to count.
  if (text.size() <= titleCharacterLimit) return std::string(text);
  std::string out(skintext::characterPrefix(text, titleCharacterLimit));
  if (out.size() <= titleByteLimit) return out;
  std::size_t end = 0;
  for (std::string_view character : skintext::characters(out)) {
    const std::size_t next = static_cast<std::size_t>(character.data() - out.data()) + character.size();
    if (next > titleByteLimit) break;
    end = next;
  }
  if (end == 0) {
    // One character longer than the limit: cut before the first continuation byte past it.
    end = titleByteLimit;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  }
  out.resize(end);
  return out;
}

}  // namespace ondrel
