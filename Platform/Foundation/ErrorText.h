// The text of an error carried across threads as an exception pointer.
#pragma once

#include <exception>
#include <string>

namespace ondrel {

// The error's what() text; `fallback` for no error or one that is not a std::exception.
// Any thread; never throws beyond allocation.
inline std::string errorText(std::exception_ptr error, const char* fallback = "unknown error") {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return fallback;
}

}  // namespace ondrel
