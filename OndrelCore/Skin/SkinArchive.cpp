// Reading skin archives with libzip: the central directory lists the entries, each wanted entry is
// read raw (ZIP_FL_COMPRESSED) and inflated with zlib chunk by chunk, so that a size limit is
// checked before any chunk is kept and no checksum is verified (skins with wrong checksums load).
// The work of one archive is metered chunk by chunk as well (bytes inflated, time, cancellation):
// an archive of many small entries that each inflate to the entry limit costs no more than that.
#include "OndrelCore/Skin/SkinArchive.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "OndrelCore/Skin/SkinError.h"
#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// Appends chunks to a buffer while they fit under the limit.
class LimitedBuffer {
 public:
  // `expected` (the size the entry declares) only sizes the first allocation, never beyond the
  // limit, so that a truthful entry is read without growing the buffer.
  LimitedBuffer(std::size_t limit, std::size_t expected) : limit_(limit) {
    data_.reserve(std::min(expected, limit));
  }
  // False (nothing appended) when the chunk would take the buffer past the limit.
  bool append(const unsigned char* bytes, std::size_t count) {
    if (count > limit_ - data_.size()) return false;
    data_.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  std::string take() { return std::move(data_); }

 private:
  std::size_t limit_;
  std::string data_;
};

// The work an archive has cost so far, against its budget. Throws when the budget is spent.
class Meter {
 public:
  explicit Meter(const SkinArchive::Budget& budget)
      : budget_(budget),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(budget.seconds))) {}
  // Before each chunk: `inflated` more bytes came out of the archive.
  void charge(std::size_t inflated) {
    inflated_ += inflated;
    if (inflated_ > SkinArchive::inflateLimit) throw SkinError(SkinError::tooCostly);
    if (std::chrono::steady_clock::now() > deadline_) throw SkinError(SkinError::tooSlow);
    if (budget_.cancelled && budget_.cancelled()) throw CancellationError();
  }

 private:
  const SkinArchive::Budget& budget_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t inflated_ = 0;
};

bool isFileEntry(zip_t* archive, zip_uint64_t index, std::string_view name) {
  if (name.empty() || name.back() == '/' || name.back() == '\\') return false;  // a folder
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX) {
    mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (S_ISLNK(mode) || S_ISDIR(mode)) return false;
  }
  return true;
}

// The entry's bytes, or none when it fails to read or exceeds the limit.
std::optional<std::string> extract(zip_t* archive, zip_uint64_t index, zip_uint16_t method,
                                   std::size_t declared, std::size_t limit, Meter& meter) {
  if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE) return std::nullopt;
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!file) return std::nullopt;

  LimitedBuffer buffer(limit, declared);
  std::array<unsigned char, SkinArchive::chunkSize> input{};
  if (method == ZIP_CM_STORE) {
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), input.data(), input.size());
      // libzip checks the checksum of stored entries even when they are read raw; it reports a
      // mismatch at the end, after every byte was delivered, so that verdict is ignored.
      if (n < 0 && zip_error_code_zip(zip_file_get_error(file.get())) == ZIP_ER_CRC) {
        return buffer.take();
      }
      if (n < 0) return std::nullopt;
      if (n == 0) return buffer.take();
      meter.charge(static_cast<std::size_t>(n));
      if (!buffer.append(input.data(), static_cast<std::size_t>(n))) return std::nullopt;
    }
  }

  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::array<unsigned char, SkinArchive::chunkSize> output{};
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), input.data(), input.size());
    if (n <= 0) return std::nullopt;  // read error, or the data ended inside the stream
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(n);
    while (stream.avail_in > 0) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
      std::size_t produced = output.size() - stream.avail_out;
      meter.charge(produced);
      if (!buffer.append(output.data(), produced)) return std::nullopt;
      if (status == Z_STREAM_END) return buffer.take();
      if (status == Z_BUF_ERROR && produced == 0) break;  // needs more input
    }
  }
}

}  // namespace

SkinArchive::SkinArchive(const URL& url, const std::set<std::string, std::less<>>& wanted, const Budget& budget) {
  read(
      url, wanted, [this](std::string name, std::string bytes) { files[std::move(name)] = std::move(bytes); },
      budget);
}

void SkinArchive::read(const URL& url, const std::set<std::string, std::less<>>& wanted,
                       const Keeper& keep, const Budget& budget) {
  Meter meter(budget);
  struct stat info {};
  if (::stat(url.path().c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > fileLimit)
    throw SkinError(SkinError::tooLarge);
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(url.path().c_str(), ZIP_RDONLY, &error));
  if (!archive) throw SkinError(SkinError::unreadableArchive);

  std::size_t kept = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count > static_cast<zip_int64_t>(entryCountLimit)) throw SkinError(SkinError::tooCostly);
  for (zip_int64_t i = 0; i < count; ++i) {
    meter.charge(0);
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
    std::string_view path(stat.name);
    if (!isFileEntry(archive.get(), index, path)) continue;
    // Old archivers wrote backslashes between folders.
    std::string key = lowercased(path.substr(path.find_last_of("/\\") + 1));
    if (!wanted.contains(key)) continue;
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > entryLimit) continue;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) continue;
    if (!(stat.valid & ZIP_STAT_COMP_METHOD)) continue;

    auto bytes = extract(archive.get(), index, stat.comp_method, static_cast<std::size_t>(stat.size),
                         std::min(entryLimit, totalLimit - kept), meter);
    if (!bytes) continue;
    kept += bytes->size();
    keep(std::move(key), std::move(*bytes));
  }
}

std::optional<std::string> SkinArchive::text(std::string_view name) const {
  auto it = files.find(lowercased(name));
  if (it == files.end()) return std::nullopt;
  return decodeUserText(it->second);
}

}  // namespace ondrel
