#include "OndrelCore/Tracks/TitleText.h"

#include "Platform/Foundation/SkinText.h"
#include "Platform/Foundation/Text.h"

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
    // One character longer than the limit: cut at the last code-point boundary within it.
    end = utf8PrefixLength(out, titleByteLimit);
  }
  out.resize(end);
  return out;
}

}  // namespace ondrel
