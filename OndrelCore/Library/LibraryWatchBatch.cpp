/*
 * Gathers the parent folders of relevant item events until a deadline set by the first event kept.
 * add() filters items through folderOf(), or collapses the batch to everything; takeDue() hands
 * the result over and clears the state, so the next kept event starts a new deadline.
 */
#include "OndrelCore/Library/LibraryWatchBatch.h"

#include "OndrelCore/Playlist/MediaScanner.h"

namespace ondrel {

namespace {

bool hasHiddenPiece(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // The length test comes first: in "a/" the last piece starts at 2, the path's end, and must
    // not be indexed.
    if (end > start && path[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

bool isAudioName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return MediaScanner::audioExtensions.contains(extension);
}

}  // namespace

std::optional<std::string> LibraryWatchBatch::folderOf(std::string_view path, bool isFolder) {
  if (path.empty() || hasHiddenPiece(path)) return std::nullopt;
  if (!isFolder && !isAudioName(path)) return std::nullopt;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void LibraryWatchBatch::add(const Event& event, double now) {
  if (event.kind == Kind::item) {
    // Folders no longer matter here, and the deadline already stands.
    if (everything_) return;
    std::optional<std::string> folder = folderOf(event.path, event.isFolder);
    if (!folder) return;
    folders_.insert(std::move(*folder));
  } else {
    everything_ = true;
    folders_.clear();
  }
  // Later events don't postpone the batch: with latency 2, events at 10 and 11.5 both leave at 12.
  if (!due_) due_ = now + latency_;
}

std::optional<LibraryWatchChange> LibraryWatchBatch::takeDue(double now) {
  if (!due_ || now < *due_) return std::nullopt;
  LibraryWatchChange change = everything_ ? LibraryWatchChange::everything()
                                          : LibraryWatchChange::folders(std::move(folders_));
  due_.reset();
  everything_ = false;
  // A moved-from set has no guaranteed contents, so it is emptied explicitly.
  folders_.clear();
  return change;
}

}  // namespace ondrel
