// Why a skin archive could not be loaded. Carries no text for people: the callers that load skins
// word the message themselves.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace ondrel {

class SkinError : public std::exception {
 public:
  enum Code {
    unreadableArchive,  // the file cannot be opened as a ZIP archive
    noSkinImages,       // no sheet decodes
    tooLarge,           // the archive's file is larger than any skin may be
    tooCostly,          // reading the archive takes more work than any skin may cost
    tooSlow,            // reading the archive took longer than its time allowed
  };

  explicit SkinError(Code code) noexcept : code_(code) {}
  Code code() const noexcept { return code_; }
  // The case's name ("unreadableArchive", "noSkinImages"), for logs only.
  const char* what() const noexcept override;

  friend bool operator==(const SkinError& a, const SkinError& b) noexcept { return a.code_ == b.code_; }

 private:
  Code code_;
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::SkinError> {
  std::size_t operator()(const ondrel::SkinError& error) const noexcept {
    return static_cast<std::size_t>(error.code());
  }
};
