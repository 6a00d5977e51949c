// Decoding of a skin's sheet files while the archive is still being read (internal to Skin::load).
// The thread that adds files is the one that finishes. Until a mebibyte of pictures has come in,
// each file is decoded as it is added; from then on up to three helper threads decode them while
// the adding thread reads on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "OndrelCore/Skin/SkinSheet.h"

namespace ondrel {

class SheetDecoder {
 public:
  SheetDecoder() = default;
  // Drops waiting files and joins the helpers.
  ~SheetDecoder();
  SheetDecoder(const SheetDecoder&) = delete;
  SheetDecoder& operator=(const SheetDecoder&) = delete;

  // Queues one file (lower-case name) of the sheet; a later file of the same name replaces the
  // earlier one's result. Decodes it at once while there are no helpers; may start a helper.
  void add(std::string name, SkinSheet sheet, std::string bytes);
  // Decodes what is left, joins the helpers and gives each name's picture (null when it did not
  // decode). Rethrows the first error of any thread.
  std::map<std::string, QImage> finish();

 private:
  struct Job {
    std::size_t order;
    std::string name;
    SkinSheet sheet;
    std::string bytes;
  };
  struct Result {
    std::size_t order;
    QImage image;
  };

  void helperLoop();
  // Takes one job and runs it with the lock released; false when none is waiting.
  bool runOne(std::unique_lock<std::mutex>& held);

  std::mutex lock_;
  std::condition_variable ready_;                // signalled on a new job and on closing
  std::deque<Job> jobs_;                         // guarded by lock_
  std::map<std::string, Result> results_;        // guarded by lock_
  std::vector<std::string> spent_;               // guarded by lock_: bytes already decoded
  std::exception_ptr failure_;                   // guarded by lock_
  bool closed_ = false;                          // guarded by lock_
  std::size_t added_ = 0;                        // adding thread only
  std::size_t addedBytes_ = 0;                   // adding thread only
  std::vector<std::thread> helpers_;             // adding thread only
};

}  // namespace ondrel
