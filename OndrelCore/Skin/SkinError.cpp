#include "OndrelCore/Skin/SkinError.h"

namespace ondrel {

const char* SkinError::what() const noexcept {
  return code_ == unreadableArchive ? "unreadableArchive" : "noSkinImages";
}

}  // namespace ondrel
