#include "Platform/Audio/PulseLibrary.h"

#include <dlfcn.h>

#include <optional>

namespace ondrel::audio {

namespace {

constexpr const char* kSoname = "libpulse.so.0";

struct Loaded {
  PulseLibrary table;
  std::optional<std::string> failure;
};

// The library stays loaded for the life of the process (its threads and callbacks may outlive any
// one connection), so the handle is never closed.
Loaded load() {
  Loaded result;
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = ::dlerror();
    result.failure = std::string("dlopen: ") + (text ? text : "PulseAudio's client library cannot be loaded");
    return result;
  }
#define ONDREL_PULSE_BIND(name)                                                          \
  result.table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));      \
  if (!result.table.name && !result.failure) result.failure = std::string("dlsym: " #name " not found");
  ONDREL_PULSE_FUNCTIONS(ONDREL_PULSE_BIND)
#undef ONDREL_PULSE_BIND
  return result;
}

const Loaded& once() {
  static const Loaded loaded = load();
  return loaded;
}

}  // namespace

const PulseLibrary* PulseLibrary::get() noexcept { return once().failure ? nullptr : &once().table; }

std::string PulseLibrary::failure() { return once().failure.value_or(std::string()); }

}  // namespace ondrel::audio
