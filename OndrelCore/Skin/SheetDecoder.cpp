#include "OndrelCore/Skin/SheetDecoder.h"

#include <algorithm>
#include <system_error>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinPictures.h"

namespace ondrel {
namespace {
constexpr std::size_t kBytesPerHelper = 1u << 20;
constexpr std::size_t kMaxHelpers = 3;
}  // namespace

SheetDecoder::~SheetDecoder() {
  {
    std::lock_guard guard(lock_);
    jobs_.clear();
    closed_ = true;
  }
  ready_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void SheetDecoder::add(std::string name, SkinSheet sheet, std::string bytes) {
  addedBytes_ += bytes.size();
  {
    std::lock_guard guard(lock_);
    jobs_.push_back({added_++, std::move(name), sheet, std::move(bytes)});
  }
  ready_.notify_one();
  const std::size_t wanted = std::min<std::size_t>(
      {kMaxHelpers, addedBytes_ / kBytesPerHelper, std::thread::hardware_concurrency()});
  try {
    while (helpers_.size() < wanted) helpers_.emplace_back([this] { helperLoop(); });
  } catch (const std::system_error&) {
    // No more threads: the adding thread decodes the rest in finish().
  }
  if (helpers_.empty()) {
    // A small skin: decode now, while the bytes are still in the cache.
    std::unique_lock held(lock_);
    while (runOne(held)) {
    }
  }
}

bool SheetDecoder::runOne(std::unique_lock<std::mutex>& held) {
  if (jobs_.empty()) return false;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  held.unlock();
  QImage image;
  std::exception_ptr error;
  try {
    const Skin::PixelSize minimum = Skin::minimumSize(job.sheet);
    image = skinpictures::decode(job.bytes, minimum.width, minimum.height, Skin::maxSheetSide);
  } catch (...) {
    error = std::current_exception();
  }
  held.lock();
  // The bytes are released with the decoder, all at once: freeing each buffer as soon as it is
  // decoded makes the allocator hand memory back and fault it in again for the next one.
  spent_.push_back(std::move(job.bytes));
  if (error) {
    if (!failure_) failure_ = error;
    return true;
  }
  auto [it, inserted] = results_.try_emplace(job.name, Result{job.order, image});
  if (!inserted && it->second.order < job.order) it->second = Result{job.order, std::move(image)};
  return true;
}

void SheetDecoder::helperLoop() {
  std::unique_lock held(lock_);
  for (;;) {
    ready_.wait(held, [this] { return closed_ || !jobs_.empty(); });
    if (!runOne(held) && closed_) return;
  }
}

std::map<std::string, QImage> SheetDecoder::finish() {
  std::unique_lock held(lock_);
  closed_ = true;
  held.unlock();
  ready_.notify_all();
  held.lock();
  while (runOne(held)) {
  }
  held.unlock();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  held.lock();
  if (failure_) std::rethrow_exception(failure_);
  std::map<std::string, QImage> images;
  for (auto& [name, result] : results_) images.emplace(name, std::move(result.image));
  return images;
}

}  // namespace ondrel
