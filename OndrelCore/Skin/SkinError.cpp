/*
 * Maps each error code to a string literal of its name, so what() allocates nothing and cannot
 * throw.
 */
#include "OndrelCore/Skin/SkinError.h"

namespace ondrel {

const char* SkinError::what() const noexcept {
  switch (code_) {
    case unreadableArchive: return "unreadableArchive";
    case noSkinImages: return "noSkinImages";
    case tooLarge: return "tooLarge";
    case tooCostly: return "tooCostly";
    case tooSlow: return "tooSlow";
  }
  return "unknown";
}

}  // namespace ondrel
