// The engine's worker thread and its requests. See LibraryEngine.h for the threading contract.
#include "OndrelCore/Library/LibraryEngine.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "Platform/Foundation/Log.h"

namespace ondrel {

// MARK: move keys

LibraryEngine::MoveKey LibraryEngine::MoveKey::of(const std::string& path, std::int64_t size, double modified) {
  MoveKey key;
  // The last non-empty component: trailing and doubled "/" make no component.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  key.name = path.substr(start, end - start);
  key.size = size;
  key.modified = modified;
  return key;
}

std::size_t LibraryEngine::MoveKey::Hash::operator()(const MoveKey& key) const noexcept {
  const double modified = key.modified == 0 ? 0.0 : key.modified;  // -0.0 equals 0.0
  std::size_t hash = std::hash<std::string>{}(key.name);
  hash ^= std::hash<std::int64_t>{}(key.size) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  hash ^= std::hash<double>{}(modified) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  return hash;
}

// MARK: requests

void LibraryEngine::State::setSource(const LibraryStore::Source& source) {
  const std::optional<LibraryStore::Source> stored = store_->source();
  store_->setSource(source);
  if (!stored || stored->path != source.path) files_.clear();
}

LibraryScanPlan LibraryEngine::State::plan(const LibraryWalk& walk, bool force) const {
  // Files to read: everything not indexed unchanged with tags read (force also re-reads the
  // unchanged files whose tags could not be read).
  // `seen` holds the walked paths that have a record (views into the walk): the other records are
  // the candidates for gone. A first scan into an empty index keeps nothing here.
  std::unordered_set<std::string_view> seen;
  seen.reserve(std::min(walk.entries.size(), files_.size()));
  std::vector<const LibraryWalk::Entry*> read;
  read.reserve(walk.entries.size());
  std::vector<bool> arrival;  // per position in `read`: no record at its path
  arrival.reserve(walk.entries.size());
  for (const LibraryWalk::Entry& entry : walk.entries) {
    const auto found = files_.find(entry.path);
    if (found != files_.end()) {
      seen.insert(entry.path);
      const LibraryFile& record = found->second;
      if (record.size == entry.size && record.modified == entry.modified && record.reader >= 1 &&
          (!force || record.tags))
        continue;
    }
    read.push_back(&entry);
    arrival.push_back(found == files_.end());
  }

  // Gone candidates: indexed files the walk did not see, inside what was walked and outside what
  // could not be read. A root that could not be read loses nothing.
  std::vector<const LibraryFile*> candidates;
  const bool rootFailed = std::find(walk.failed.begin(), walk.failed.end(), std::string()) != walk.failed.end();
  if (!rootFailed) {
    const auto under = [](const std::string& path, const std::string& folder) {
      return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    };
    for (const auto& [path, record] : files_) {
      if (seen.count(path)) continue;
      if (walk.folders) {
        bool inside = false;
        for (const std::string& folder : *walk.folders) inside = inside || under(path, folder);
        if (!inside) continue;
      }
      bool unreadable = false;
      for (const std::string& place : walk.failed) unreadable = unreadable || under(path, place);
      if (unreadable) continue;
      candidates.push_back(&record);
    }
  }

  // Moves: a key held by exactly one candidate and exactly one new arrival.
  std::unordered_map<MoveKey, std::vector<std::size_t>, MoveKey::Hash> goneByKey, newByKey;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    goneByKey[MoveKey::of(candidates[i]->path, candidates[i]->size, candidates[i]->modified)].push_back(i);
  // Only arrivals whose key some candidate holds can be moves; without candidates there are none.
  if (!goneByKey.empty()) {
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (!arrival[i]) continue;
      MoveKey key = MoveKey::of(read[i]->path, read[i]->size, read[i]->modified);
      if (goneByKey.count(key)) newByKey[std::move(key)].push_back(i);
    }
  }
  LibraryScanPlan plan;
  plan.read.reserve(read.size());
  std::vector<bool> goneMarked(candidates.size()), readMarked(read.size());
  for (const auto& [key, positions] : goneByKey) {
    if (positions.size() != 1) continue;
    const auto arrivals = newByKey.find(key);
    if (arrivals == newByKey.end() || arrivals->second.size() != 1) continue;
    goneMarked[positions.front()] = true;
    readMarked[arrivals->second.front()] = true;
  }
  // Moves in walk order of their new paths, so that the plan does not depend on hash order.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (readMarked[i]) {
      const MoveKey key = MoveKey::of(read[i]->path, read[i]->size, read[i]->modified);
      plan.moved.emplace_back(*candidates[goneByKey.at(key).front()], read[i]->path);
    } else {
      plan.read.push_back(*read[i]);
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!goneMarked[i]) plan.gone.push_back(*candidates[i]);
  }
  return plan;
}

void LibraryEngine::State::commit(std::vector<LibraryFile> saved, const Moves& moved,
                                  const std::vector<LibraryFile>& gone) {
  // Without a source the store would write nothing and hand the files back with id 0; rows that
  // exist nowhere must not enter the table.
  if (!store_->sourceID() && !(saved.empty() && moved.empty() && gone.empty()))
    throw SQLiteDatabase::Failure(-1, "no source");
  LibraryStore::Changes changes;
  for (LibraryFile& file : saved) {
    const auto found = files_.find(file.path);
    file.id = found == files_.end() ? 0 : found->second.id;
  }
  changes.saved = std::move(saved);
  changes.moved.reserve(moved.size());
  for (const auto& [record, path] : moved) changes.moved.emplace_back(record.id, path);
  changes.gone.reserve(gone.size());
  for (const LibraryFile& record : gone) changes.gone.push_back(record.id);

  std::vector<LibraryFile> written = store_->commit(std::move(changes));

  for (const LibraryFile& record : gone) files_.erase(record.path);
  for (const auto& [record, path] : moved) {
    files_.erase(record.path);
    LibraryFile movedRecord = record;
    movedRecord.path = path;
    files_.insert_or_assign(path, std::move(movedRecord));
  }
  for (LibraryFile& file : written) {
    std::string path = file.path;
    files_.insert_or_assign(std::move(path), std::move(file));
  }
}

// MARK: the worker

LibraryEngine::LibraryEngine(const URL& url, int busyTimeout) {
  worker_ = std::thread([this] { work(); });
  try {
    call([&](State&) { openStore(url, busyTimeout); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    throw;
  }
}

LibraryEngine::~LibraryEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void LibraryEngine::openStore(const URL& url, int busyTimeout) {
  state_.files_.clear();
  std::vector<LibraryFile> rows;
  try {
    state_.store_ = std::make_unique<LibraryStore>(url, busyTimeout);
    rows = state_.store_->files();
  } catch (const SQLiteDatabase::Failure& failure) {
    if (!failure.isDamaged()) throw;
    logWarning("Library: the index is damaged ({}); starting a new one", failure.description());
    state_.store_.reset();  // close the connection before deleting its files
    LibraryStore::remove(url);
    state_.store_ = std::make_unique<LibraryStore>(url, busyTimeout);
    return;
  }
  state_.files_.reserve(rows.size());
  for (LibraryFile& row : rows) {
    std::string path = row.path;
    state_.files_.insert_or_assign(std::move(path), std::move(row));
  }
}

Task<std::shared_ptr<LibraryEngine>> LibraryEngine::open(URL url, int busyTimeout) {
  // The work is a named local: GCC 12 destroys a temporary lambda inside a co_await twice.
  auto work = [url = std::move(url), busyTimeout] { return std::make_shared<LibraryEngine>(url, busyTimeout); };
  std::shared_ptr<LibraryEngine> engine = co_await inBackground(std::move(work));
  co_return engine;
}

void LibraryEngine::submit(std::function<void(const Token&)> job) {
  auto counted = [job = std::move(job),
                  token = std::make_shared<MainQueue::BackgroundToken>(MainQueue::beginSharedBackground())] {
    job(token);
  };
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(counted));
  }
  wake_.notify_one();
}

void LibraryEngine::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and everything submitted has run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    runJobLogged(job, "Library engine");
    job = nullptr;
    lock.lock();
  }
}

// MARK: named requests

void LibraryEngine::setSource(const LibraryStore::Source& source) {
  call([&](State& state) { state.setSource(source); });
}

LibraryScanPlan LibraryEngine::plan(const LibraryWalk& walk, bool force) {
  return call([&](State& state) { return state.plan(walk, force); });
}

void LibraryEngine::commit(std::vector<LibraryFile> saved, Moves moved, std::vector<LibraryFile> gone) {
  call([&](State& state) { state.commit(std::move(saved), moved, gone); });
}

std::size_t LibraryEngine::fileCount() {
  return call([](State& state) { return state.files().size(); });
}

std::optional<LibraryStore::Source> LibraryEngine::source() {
  return call([](State& state) { return state.store().source(); });
}

void LibraryEngine::updateSource(const LibraryStore::Source& source) {
  call([&](State& state) { state.store().updateSource(source); });
}

std::vector<LibraryFile> LibraryEngine::snapshot() {
  return call([](State& state) {
    std::vector<LibraryFile> out;
    out.reserve(state.files().size());
    for (const auto& [path, file] : state.files()) out.push_back(file);
    return out;
  });
}

}  // namespace ondrel
