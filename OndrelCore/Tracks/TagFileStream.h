// A read-only TagLib stream over a local file for the tag reader. TagLib's own file stream goes
// through stdio, which asks the kernel for the position on every tell and seek: a tag read of a
// small file took 25-70 system calls, most of them lseek. This stream keeps the position itself,
// learns the length once when it opens the file, and reads through a window of a few pages, so a
// typical read is an open, an fstat, one or two preads and a close. Reads return what TagLib's
// stream returns for the same position and length (short at the end of the file). The file is
// opened read-only, so closing it reports no write to a folder watcher, and only a regular file is
// read: a FIFO or a device is refused unopened (isOpen() false), never waited on.
//
// One thread at a time; the reader makes one per file.
#pragma once

#include <taglib/tiostream.h>

#include <string>
#include <vector>

namespace ondrel {

class TagFileStream final : public TagLib::IOStream {
 public:
  explicit TagFileStream(std::string path);
  ~TagFileStream() override;
  TagFileStream(const TagFileStream&) = delete;
  TagFileStream& operator=(const TagFileStream&) = delete;

  TagLib::FileName name() const override { return path_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  // Read-only: writes change nothing, as with TagLib's stream opened read-only.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  // A position before the start is refused and the position stays, as fseek does; a position past
  // the end is kept, and reads there give nothing.
  void seek(long offset, Position from = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return length_; }

  // The size of the window that small reads go through.
  static constexpr long windowSize = 16 * 1024;

 private:
  // Reads up to `count` bytes at `offset` into `into`; the number read (short only at the end of
  // the file or on an error).
  long readAt(char* into, long count, long offset) const;

  std::string path_;
  int fd_ = -1;
  long length_ = 0;
  long position_ = 0;
  std::vector<char> window_;  // the bytes from windowStart_, windowBytes_ of them valid
  long windowStart_ = 0;
  long windowBytes_ = 0;
};

}  // namespace ondrel
