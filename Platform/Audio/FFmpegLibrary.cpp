#include "Platform/Audio/FFmpegLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Audio/FFmpegError.h"

namespace ondrel::audio {

namespace {

#define ONDREL_SONAME(base, major) "lib" base ".so." AV_STRINGIFY(major)
constexpr const char* kAvutil = ONDREL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwresample = ONDREL_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kAvcodec = ONDREL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = ONDREL_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
#undef ONDREL_SONAME

struct Loaded {
  FFmpegLibrary table;
  std::optional<FFmpegError> failure;
};

std::atomic<bool> loaded{false};

// The libraries stay loaded for the life of the process (FFmpeg keeps global state), so the
// handles are never closed.
Loaded load() {
  Loaded result;
  void* avutil = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
  void* swresample = avutil ? ::dlopen(kSwresample, RTLD_NOW | RTLD_LOCAL) : nullptr;
  void* avcodec = swresample ? ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL) : nullptr;
  void* avformat = avcodec ? ::dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!avformat) {
    const char* text = ::dlerror();
    result.failure.emplace("dlopen", text ? text : "FFmpeg's libraries cannot be loaded");
    return result;
  }
  std::string missing;
#define ONDREL_FFMPEG_BIND(library, name)                                                   \
  result.table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));         \
  if (!result.table.name && missing.empty()) missing = #name;
  ONDREL_FFMPEG_FUNCTIONS(ONDREL_FFMPEG_BIND)
#undef ONDREL_FFMPEG_BIND
  if (!missing.empty()) {
    result.failure.emplace("dlsym", missing + " not found in FFmpeg's libraries");
    return result;
  }
  // FFmpeg's own messages (probe scores, damaged frames) would only reach standard error; the
  // callers learn of failures through FFmpegError and its text instead.
  result.table.av_log_set_level(AV_LOG_FATAL);
  loaded.store(true);
  return result;
}

}  // namespace

const FFmpegLibrary& FFmpegLibrary::get() {
  static const Loaded once = load();
  if (once.failure) throw *once.failure;
  return once.table;
}

bool FFmpegLibrary::isLoaded() noexcept { return loaded.load(); }

}  // namespace ondrel::audio
