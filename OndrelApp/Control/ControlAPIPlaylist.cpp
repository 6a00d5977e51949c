// The playlist actions: the page every playlist reply is built with, the page and queue actions,
// the five undoable edits and the save. Everything runs on the main thread except the save's
// write, which runs on a worker over a copy of the items.
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_map>
#include <sys/stat.h>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Control/FirstValue.h"
#include "OndrelApp/Control/ReplyFitting.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

// From this many rows on, a query's names are folded on a worker.
constexpr std::size_t kFoldOnWorker = 2000;
constexpr std::size_t kNamesPerStep = 20000;

ControlPlaylistItem wireItem(const PlaylistItem& item, const Playlist& playlist, const std::optional<UUID>& current) {
  ControlPlaylistItem out;
  out.id = item.id().uuidString();
  out.title = controlfit::clipped(item.displayTitle());
  if (item.duration && std::isfinite(*item.duration)) out.duration = *item.duration;
  out.isCurrent = current && *current == item.id();
  if (auto position = playlist.queuePosition(item.id())) out.queuePosition = static_cast<std::int64_t>(*position);
  return out;
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t fileCreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The ids of a request's `itemIDs` (or its one `itemID`); none when any is no UUID.
std::optional<std::vector<UUID>> requestIDs(const ControlRequest& request) {
  std::vector<std::string> texts;
  if (request.itemIDs) {
    texts = *request.itemIDs;
  } else if (request.itemID) {
    texts.push_back(*request.itemID);
  }
  std::vector<UUID> ids;
  for (const std::string& text : texts) {
    auto id = UUID::parse(text);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

bool validPage(std::int64_t offset, std::int64_t limit) { return offset >= 0 && limit >= 1 && limit <= 100; }

}  // namespace

ControlResponse ControlAPI::page(const std::vector<PlaylistItem>& items, std::int64_t offset, std::int64_t limit,
                                 bool locatesCurrent) {
  const Playlist& playlist = controller().playback().playlist();
  std::optional<UUID> current;
  if (auto index = playlist.currentIndex()) current = playlist.items()[*index].id();

  const std::size_t start = std::min(static_cast<std::size_t>(offset), items.size());
  const std::size_t count = std::min(static_cast<std::size_t>(limit), items.size() - start);
  ControlResponse reply;
  reply.ok = true;
  ControlPlaylist& list = reply.playlist.emplace();
  list.total = static_cast<std::int64_t>(items.size());
  list.offset = offset;
  if (locatesCurrent && current) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].id() == *current) {
        list.current = static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  list.items.reserve(count);
  for (std::size_t i = start; i < start + count; ++i) list.items.push_back(wireItem(items[i], playlist, current));

  std::optional<std::size_t> whole = controlfit::encodedSize(reply, &probes.fittingEncodings);
  if (whole && *whole < controlfit::messageLimit) return reply;

  // Too large: the reply with k items measures the empty page, each item's own text and the k-1
  // commas between them, which is exactly what shrinking one item at a time would encode.
  std::vector<ControlPlaylistItem> all = std::move(list.items);
  list.items.clear();
  std::optional<std::size_t> empty = controlfit::encodedSize(reply, &probes.fittingEncodings);
  if (!empty || *empty >= controlfit::messageLimit) return ControlResponse::failure("Playlist response too large");
  std::size_t size = *empty;
  std::size_t keep = 0;
  for (; keep < all.size(); ++keep) {
    std::size_t item;
    try {
      item = encodeJSON(all[keep]).size();
    } catch (const ControlCodingError&) {
      break;
    }
    std::size_t next = size + item + (keep > 0 ? 1 : 0);
    if (next >= controlfit::messageLimit) break;
    size = next;
  }
  all.resize(keep);
  list.items = std::move(all);
  // The measure is exact for the wire's compact writer; should it ever differ, shrink one by one.
  while (!controlfit::fits(reply, &probes.fittingEncodings) && !list.items.empty()) list.items.pop_back();
  return reply;
}

Task<ControlResponse> ControlAPI::playlistPage(ControlAction, ControlRequest request) {
  std::int64_t offset = request.offset.value_or(0);
  std::int64_t limit = request.limit.value_or(50);
  if (!validPage(offset, limit)) co_return ControlResponse::failure(kOffsetLimitText);
  const Playback& playback = controller().playback();
  if (!request.query || request.query->empty()) co_return page(playback.playlist().items(), offset, limit, true);
  const std::string query = searchFold(*request.query);
  // The names' search forms, made again only after the playlist changed (every change of rows,
  // order or titles counts in the revision). Folding a long list is left to a worker, so that the
  // main thread only copies the names; forms made while the playlist changed again are dropped.
  for (int attempt = 0;
       foldedRevision_ != playlistRevision_ || folded_.size() != playback.playlist().items().size(); ++attempt) {
    const std::int64_t revision = playlistRevision_;
    const std::vector<PlaylistItem>& rows = playback.playlist().items();
    const std::size_t count = rows.size();
    const bool onWorker = attempt < 2 && count >= kFoldOnWorker;
    // A long list's names are copied a slice per main-queue step.
    std::vector<std::string> names;
    names.reserve(count);
    bool changed = false;
    for (std::size_t i = 0; i < count && !changed; ++i) {
      if (onWorker && i > 0 && i % kNamesPerStep == 0) {
        co_await resumeOnMain();
        changed = revision != playlistRevision_ || rows.size() != count;
        if (changed) break;
      }
      names.push_back(rows[i].displayTitle());
    }
    if (changed) continue;
    auto work = [names = std::move(names)]() mutable {
      for (std::string& name : names) name = searchFold(name);
      return std::move(names);
    };
    std::vector<std::string> folded;
    if (onWorker) {
      folded = co_await inBackground(std::move(work));
      if (revision != playlistRevision_) continue;
    } else {
      folded = work();
    }
    folded_ = std::move(folded);
    foldedRevision_ = revision;
  }
  const std::vector<PlaylistItem>& items = playback.playlist().items();
  std::vector<PlaylistItem> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (folded_[i].find(query) != std::string::npos) kept.push_back(items[i]);
  }
  co_return page(kept, offset, limit, true);
}

ControlResponse ControlAPI::queueAction(ControlAction action, const ControlRequest& request) {
  Playback& playback = controller().playback();
  const std::string word(rawValue(action));
  if (action == ControlAction::queueRemove || (action == ControlAction::queue && request.itemID)) {
    std::optional<UUID> id = request.itemID ? UUID::parse(*request.itemID) : std::nullopt;
    if (!id) return ControlResponse::failure(word + " requires a UUID itemID");
    if (!playback.playlist().index(*id)) return ControlResponse::failure("Playlist item not found");
    if (action == ControlAction::queue) {
      playback.enqueue({*id});
    } else {
      playback.dequeue({*id});
    }
  } else if (action == ControlAction::queueClear) {
    playback.clearQueue();
  }
  // The queued rows in queue order, found in one walk over the playlist; ids of rows that are
  // gone are skipped.
  const Playlist& playlist = playback.playlist();
  std::unordered_map<UUID, std::size_t> place;
  for (std::size_t i = 0; i < playlist.queue().size(); ++i) place.emplace(playlist.queue()[i], i);
  std::vector<std::optional<PlaylistItem>> found(playlist.queue().size());
  for (const PlaylistItem& item : playlist.items()) {
    if (auto at = place.find(item.id()); at != place.end()) found[at->second] = item;
  }
  std::vector<PlaylistItem> queued;
  for (auto& item : found) {
    if (item) queued.push_back(std::move(*item));
  }
  return page(queued, 0, 100, false);
}

Task<ControlResponse> ControlAPI::editPlaylist(ControlAction action, ControlRequest request) {
  Playback& playback = controller().playback();
  const std::string word(rawValue(action));
  switch (action) {
    case ControlAction::playlistClear:
      playback.removeAll();
      break;
    case ControlAction::playlistRemove:
    case ControlAction::playlistMove: {
      std::optional<std::vector<UUID>> ids = requestIDs(request);
      if (!ids) co_return ControlResponse::failure(word + " requires item UUIDs");
      const Playlist& playlist = playback.playlist();
      Playlist::IDSet distinct(ids->begin(), ids->end());
      Playlist::IndexSet indexes;
      for (const UUID& id : distinct) {
        if (auto index = playlist.index(id)) indexes.insert(*index);
      }
      if (indexes.size() < distinct.size()) co_return ControlResponse::failure("Playlist item not found");
      if (action == ControlAction::playlistRemove) {
        playback.remove(indexes);
        break;
      }
      if (!request.index || *request.index < 0)
        co_return ControlResponse::failure("playlist-move requires index: where the items go, 0 for the top");
      // The destination is the index-th row that stays, or the end.
      std::int64_t staying = 0;
      std::ptrdiff_t destination = static_cast<std::ptrdiff_t>(playlist.items().size());
      for (std::size_t i = 0; i < playlist.items().size(); ++i) {
        if (indexes.count(i)) continue;
        if (staying++ == *request.index) {
          destination = static_cast<std::ptrdiff_t>(i);
          break;
        }
      }
      playback.move(indexes, destination);
      break;
    }
    case ControlAction::playlistSort: {
      std::optional<Playlist::SortKey> key;
      if (request.mode == "title") key = Playlist::SortKey::title;
      if (request.mode == "file") key = Playlist::SortKey::fileName;
      if (request.mode == "path") key = Playlist::SortKey::path;
      if (!key) co_return ControlResponse::failure("Sort mode must be title, file or path");
      co_await playback.sorting(*key);  // a long list sorts on a worker; the page shows the result
      break;
    }
    case ControlAction::playlistDedupe:
      co_await playback.removingDuplicates();  // a long list is searched on a worker
      break;
    case ControlAction::playlistSave:
      co_return co_await savePlaylist(std::move(request));
    default:
      co_return ControlResponse::failure("Unknown action: " + word);
  }
  co_return page(playback.playlist().items(), 0, 50, true);
}

namespace {

// The save's work on a worker: the folder check, the file text and the atomic write.
Task<std::optional<std::string>> writePlaylist(std::vector<PlaylistItem> items, std::string path, std::string asSent,
                                               std::function<Task<void>()> hold) {
  if (hold) co_await hold();
  auto work = [&]() -> std::optional<std::string> {
    const std::string folder = URL::fileURL(path).deletingLastPathComponent().path();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "No such folder: " + folder;
    try {
      AtomicWriteOptions options;
      options.newFileMode = 0666 & ~fileCreationMask();
      writeFileAtomically(path, PlaylistFile::m3u(items), options);
    } catch (const std::exception& error) {
      return "Can't save " + asSent + ": " + error.what();
    }
    return std::nullopt;
  };
  std::optional<std::string> failure = co_await inBackground(std::move(work));
  if (failure) logWarning("Control: {}", *failure);
  co_return failure;
}

}  // namespace

Task<ControlResponse> ControlAPI::savePlaylist(ControlRequest request) {
  std::optional<URL> url;
  if (request.paths && request.paths->size() == 1) url = URL::fromTextForm(request.paths->front());
  if (!url || !url->isFileURL() || url->path().empty() || url->path().front() != '/')
    co_return ControlResponse::failure("playlist-save requires one absolute path");
  const std::string& asSent = request.paths->front();
  std::string extension = url->pathExtension();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "m3u8") co_return ControlResponse::failure("Playlists save as .m3u8: " + asSent);
  Playback& playback = controller().playback();
  std::optional<std::optional<std::string>> outcome = co_await result(
      writePlaylist(playback.playlist().items(), url->path(), asSent, probes.beforeSave), kControlWaitSeconds);
  if (!outcome) {
    ControlResponse bare;
    bare.ok = true;
    co_return bare;
  }
  if (*outcome) co_return ControlResponse::failure(**outcome);
  co_return page(playback.playlist().items(), 0, 50, true);
}

}  // namespace ondrel
