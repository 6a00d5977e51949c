// The user's preferences: typed values under text keys, kept in one JSON file (a JSON object whose
// members are the stored keys). Registered defaults are answered when a key is not stored and are
// never written to the file.
//
// Values are nlohmann::json: Bool, integer (int64), double, text (UTF-8), data, arrays and
// dictionaries (objects). Data (bytes) is a json binary value in memory; in the file it is the
// object {"$data": "<standard base64 with padding>"}. So a dictionary whose only member is "$data"
// with a text value reads back as data: that one shape is reserved.
//
// Every change (set, remove) rewrites the whole file atomically: a temporary file in the same
// folder, fsync, rename over the old file, fsync of the folder. A file that is not JSON or not a
// JSON object, one nested deeper than maxDepth arrays and objects, and anything that is not a
// regular file (a FIFO or a device is never waited on) is moved aside to
// "<name>.damaged-<UTC time>" (e.g. "preferences.json.damaged-20261216T034512Z") and logged in one
// line, and the store starts empty; it is never overwritten in place. A missing file is an empty
// store. A failed write is logged and told to the write observer; the value stays in memory and
// the next change tries again (the file keeps its last good contents). A file that
// exists but cannot be read (or a damaged one that cannot be moved aside) is never replaced: the
// store then keeps changes in memory only and logs each refused write.
//
// A batch groups changes: inside it, set and remove change the values at once but write nothing;
// at its end the file is written once (when anything changed) and the observers are told of each
// change, in order. A saving of many keys is so one file write, not one per key.
//
// Thread-safety: every member is safe to call from any thread (one mutex inside). Writes block on
// file I/O (a few milliseconds); observers are called after the write, on the thread that made
// the change, outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Base64.h"

namespace ondrel {

class PreferencesStore {
 public:
  using Value = nlohmann::json;
  using Data = std::vector<std::uint8_t>;
  // Called with the key that changed (set or remove). Must not block for long.
  using Observer = std::function<void(const std::string& key)>;
  // The deepest nesting of arrays and objects a file may hold; a deeper one counts as damaged
  // (the values are walked recursively, and a hostile file must not exhaust the stack).
  static constexpr int maxDepth = 100;

  // Reads `file` (see above for missing and damaged files). Does not create the file or its folder
  // until the first change. Blocks on file I/O; does not throw for a bad file.
  explicit PreferencesStore(std::filesystem::path file);
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // The store at Folders::preferencesFile(), made on first use. Any thread.
  static PreferencesStore& standard();

  const std::filesystem::path& file() const noexcept { return file_; }

  // Adds defaults (members of a JSON object; later registrations replace earlier ones of the same
  // key). Never written to the file. A non-object argument is ignored.
  void registerDefaults(const Value& defaults);

  // The stored value, else the registered default, else none.
  std::optional<Value> object(std::string_view key) const;
  // True when the key is stored in the file (defaults do not count).
  bool isStored(std::string_view key) const;
  // Stored values (not defaults), as one object (data as binary values).
  Value storedValues() const;

  // Typed reads of object(key). Each gives its fallback when the key has neither a stored value
  // nor a default, or when the value is of another kind, except as listed:
  bool boolValue(std::string_view key) const;           // Bool; numbers: non-zero. Else false.
  std::int64_t integer(std::string_view key) const;     // integers; doubles truncated and
                                                        // saturated; Bool 0/1. Else 0.
  double doubleValue(std::string_view key) const;       // numbers; Bool 0/1. Else 0.
  std::optional<std::string> string(std::string_view key) const;  // text only
  std::optional<Data> data(std::string_view key) const;           // data only
  std::optional<Value> array(std::string_view key) const;         // arrays only
  std::optional<Value> dictionary(std::string_view key) const;    // objects only

  // Stores a value and writes the file. A null value removes the key. Blocks on file I/O; does not
  // throw for I/O failures (logged).
  void set(std::string_view key, Value value);
  void set(std::string_view key, bool value) { set(key, Value(value)); }
  void set(std::string_view key, int value) { set(key, Value(static_cast<std::int64_t>(value))); }
  void set(std::string_view key, std::int64_t value) { set(key, Value(value)); }
  void set(std::string_view key, double value) { set(key, Value(value)); }
  void set(std::string_view key, const char* value) { set(key, Value(std::string(value))); }
  void set(std::string_view key, std::string value) { set(key, Value(std::move(value))); }
  void setData(std::string_view key, const Data& bytes);
  // Removes a stored key (its default shows again) and writes the file; nothing when not stored.
  void remove(std::string_view key);

  // Runs `changes` (which set and remove values on this store) as one batch: one file write at its
  // end, then the observers of every change. Nested batches join the outermost one. A batch on
  // another thread waits for this one to end; changes from other threads outside a batch are
  // written at once (the file then also holds the batch's values so far). When `changes` throws,
  // what it changed is still written and the exception goes on to the caller.
  void batch(const std::function<void()>& changes);

  // Called after every file write (on the thread that made the change, outside the lock) with
  // none, or the failed write's error text. One observer; an empty one removes it.
  using WriteObserver = std::function<void(const std::optional<std::string>& error)>;
  void setWriteObserver(WriteObserver observer);

  // Observers of changes. Returns an id for removeObserver.
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t id);

  // Number of successful file writes since construction (for tests).
  std::uint64_t writeCount() const noexcept;

  // The file encoding of values (data as {"$data": base64}) and back. Exposed for tests and for
  // components that keep preference-shaped JSON of their own.
  static Value encodeForFile(const Value& value);
  static Value decodeFromFile(const Value& value);

 private:
  void load();
  // Moves the damaged file aside and logs why; when it cannot be moved, the store stops writing.
  void moveAside(std::string_view damage);
  // Writes the file; none, or the error's text (logged). Caller holds mutex_.
  std::optional<std::string> writeLocked();
  void reportWrite(const std::optional<std::string>& error);
  void notify(const std::string& key);
  bool inBatchLocked() const;  // caller holds mutex_

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Value stored_ = Value::object();    // guarded by mutex_
  Value defaults_ = Value::object();  // guarded by mutex_
  std::uint64_t writeCount_ = 0;      // guarded by mutex_
  bool writable_ = true;              // guarded by mutex_; false when an existing file could not
                                      // be read or moved aside (it is never replaced then)
  int batchDepth_ = 0;                 // guarded by mutex_
  std::thread::id batchThread_;        // guarded by mutex_; the thread whose batch is open
  std::vector<std::string> batchKeys_;  // guarded by mutex_; changed keys of the open batch, in order
  std::condition_variable batchEnded_;  // signalled with mutex_ when a batch ends
  std::mutex observersMutex_;
  std::map<std::uint64_t, Observer> observers_;  // guarded by observersMutex_
  std::uint64_t nextObserver_ = 1;               // guarded by observersMutex_
  WriteObserver writeObserver_;                  // guarded by observersMutex_
};

}  // namespace ondrel
