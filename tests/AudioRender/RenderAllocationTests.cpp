// The render thread neither allocates nor locks: this binary interposes the allocator and mutex
// locking, counts the calls made while a thread-local marker says "inside the render callback", and
// runs the graph under load. Its own binary, so that the interposed functions touch nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/GraphStress.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
thread_local bool insideRender = false;
std::atomic<long> allocatorCalls{0};
std::atomic<long> lockCalls{0};

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock(const char* name) {
  return reinterpret_cast<LockFunction>(::dlsym(RTLD_NEXT, name));
}

void countAllocation() {
  if (insideRender) allocatorCalls.fetch_add(1, std::memory_order_relaxed);
}

// Looked up before main(), while one thread runs: a lookup made on first use would hold its
// initialisation guard while dlsym waits for the loader's lock, and a library being loaded
// meanwhile on another thread (FFmpeg comes with the first file) could wait for that guard in
// its constructors' first lock: a deadlock of this interposer alone.
// (A lock taken by another initialiser before these run looks the function up itself.)
const LockFunction realMutexLock = realLock("pthread_mutex_lock");
const LockFunction realMutexTryLock = realLock("pthread_mutex_trylock");
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  countAllocation();
  return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  countAllocation();
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
void free(void* pointer) {
  if (pointer) countAllocation();
  __libc_free(pointer);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (insideRender) lockCalls.fetch_add(1, std::memory_order_relaxed);
  return (realMutexLock ? realMutexLock : realLock("pthread_mutex_lock"))(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  if (insideRender) lockCalls.fetch_add(1, std::memory_order_relaxed);
  return (realMutexTryLock ? realMutexTryLock : realLock("pthread_mutex_trylock"))(mutex);
}
}

namespace ondrel::audio {
namespace {

TEST(RenderAllocationTest, TheCounterSeesAllocationsAndLocksOnTheMarkedThread) {
  allocatorCalls = 0;
  lockCalls = 0;
  std::thread([] {
    insideRender = true;
    std::mutex mutex;
    { std::lock_guard lock(mutex); }
    auto* p = new std::vector<int>(100);
    delete p;
    insideRender = false;
  }).join();
  EXPECT_GE(allocatorCalls.load(), 2);
  EXPECT_GE(lockCalls.load(), 1);
}

TEST(RenderAllocationTest, TheRenderCallbackNeitherAllocatesNorLocksUnderLoad) {
  const auto dir = testing::makeTempFolder("render-count");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const auto path = dir / ("tone" + std::to_string(i) + ".wav");
    testing::writeWav(path, testing::sine(220.0 * (i + 1), 0.3, 6000 + 3000 * i, 44100, 2), 44100, 2);
    files.push_back(path.string());
  }
  auto output = std::make_shared<testing::ThreadedOutput>();
  output->mark = [](bool inside) { insideRender = inside; };
  AudioEngine engine(output);
  allocatorCalls = 0;
  lockCalls = 0;
  const auto result = testing::runGraphStress(engine, files, 200);
  EXPECT_GT(result.renderCalls, 500);
  EXPECT_GT(result.completions, 0);
  EXPECT_GT(result.tapBlocks, 0);
  EXPECT_EQ(allocatorCalls.load(), 0);
  EXPECT_EQ(lockCalls.load(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ondrel::audio
