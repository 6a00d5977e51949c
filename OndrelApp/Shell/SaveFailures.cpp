/*
 * Remembers the failing files in a set: a new insertion marks the first failure, a repeat stays
 * silent, and a success erases the entry.
 */
#include "OndrelApp/Shell/SaveFailures.h"

#include "OndrelApp/Player/Presenters.h"

namespace ondrel {

void SaveFailures::saved(const std::filesystem::path& file, const std::optional<std::string>& error) {
  if (!error) {
    failing_.erase(file);
    return;
  }
  // The insertion comes first, so a failure is recorded even without a presenter.
  if (!failing_.insert(file).second || !alerts_) return;
  alerts_->alert("Can't save " + file.filename().string(),
                 file.string() + ": " + *error + ". The last saved copy is kept.");
}

}  // namespace ondrel
