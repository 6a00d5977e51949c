/*
 * Keeps preferences in memory as a JSON object and rewrites the whole file on each change outside
 * a batch. Loading checks the nesting depth, parses, and turns tagged objects back into bytes;
 * writing does the reverse. Lookups try stored values first, then registered defaults, which are
 * not written. A change updates the values and writes the file under mutex_, then reports the
 * write result and notifies observers with that lock released. batch() postpones the write and the
 * calls until its outermost call ends. If an existing file cannot be read or set aside, changes
 * stay in memory.
 */
#include "Platform/Foundation/Preferences.h"

#include <limits>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/SavedFiles.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// JSON has no byte type, so bytes are stored as an object with this one key: 01 02 03 becomes
// {"$data": "AQID"}.
constexpr const char* dataTag = "$data";

// True when no value in the JSON text is nested deeper than `limit` arrays and objects. Counts
// brackets outside strings, so that a file can be refused before any recursive walk sees it.
bool nestingWithin(std::string_view text, int limit) noexcept {
  // The text [[1]] reaches depth 2, so it passes a limit of 2 and fails a limit of 1. Malformed
  // text is not detected here; the parser does that.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

PreferencesStore::PreferencesStore(fs::path file) : file_(std::move(file)) { load(); }

PreferencesStore& PreferencesStore::standard() {
  // Made once and kept for the life of the process (other statics may still write at exit).
  static PreferencesStore* store = new PreferencesStore(Folders::preferencesFile());
  return *store;
}

void PreferencesStore::load() {
  std::string text;
  try {
    text = readRegularFile(file_);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return;  // missing: an empty store
    if (!isNotRegularFile(error)) {
      // The file is there but unreadable: never replace what we could not read.
      writable_ = false;
      logError("Preferences file {} could not be read ({}); changes stay in memory", file_.string(), error.what());
      return;
    }
    moveAside("not a regular file");
    return;
  }
  if (!nestingWithin(text, maxDepth)) {
    moveAside(fmt::format("nested deeper than {} levels", maxDepth));
    return;
  }
  // With exceptions off, malformed text gives a discarded value, which is then moved aside like
  // other damage.
  Value parsed = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    stored_ = decodeFromFile(parsed);
    return;
  }
  moveAside(parsed.is_discarded() ? "not JSON" : "not a JSON object");
}

void PreferencesStore::moveAside(std::string_view damage) {
  // Damaged: keep it for the user under a new name, start empty.
  fs::path aside;
  try {
    aside = moveDamagedFileAside(file_);
  } catch (const std::system_error& error) {
    // From here on writeLocked() refuses, so the damaged file is left as it is.
    writable_ = false;
    logError("Preferences file {} is damaged and could not be moved aside ({}); changes stay in memory",
             file_.string(), error.what());
    return;
  }
  logError("Preferences file {} was damaged ({}); moved it to {} and started with empty preferences",
           file_.string(), damage, aside.string());
}

// The caller holds mutex_. Returns none on success or the error text; on failure stored_ keeps the
// change, so a later successful write includes it.
std::optional<std::string> PreferencesStore::writeLocked() {
  if (!writable_) {
    logError("Preferences not written to {}: the existing file could not be read or moved aside",
             file_.string());
    return "the existing file could not be read or moved aside";
  }
  std::string text;
  try {
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw, and one bad string would block the write of every preference.
    text = encodeForFile(stored_).dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    logError("Preferences not written: {}", e.what());
    return std::string(e.what());
  }
  fs::path folder = file_.parent_path();
  try {
    if (!folder.empty()) Folders::ensureDirectory(folder);
  } catch (const std::exception& e) {
    logError("Preferences not written: {}", e.what());
    return std::string(e.what());
  }
  try {
    writeFileAtomically(file_, text, {.newFileMode = 0600});
  } catch (const std::system_error& e) {
    logError("Preferences not written to {}: {}", file_.string(), e.what());
    return std::string(e.what());
  }
  ++writeCount_;
  return std::nullopt;
}

void PreferencesStore::setWriteObserver(WriteObserver observer) {
  std::lock_guard lock(observersMutex_);
  writeObserver_ = std::move(observer);
}

void PreferencesStore::reportWrite(const std::optional<std::string>& error) {
  WriteObserver observer;
  {
    std::lock_guard lock(observersMutex_);
    observer = writeObserver_;
  }
  if (observer) observer(error);
}

void PreferencesStore::registerDefaults(const Value& defaults) {
  if (!defaults.is_object()) return;
  std::lock_guard lock(mutex_);
  // Merged key by key: a repeated key takes the new value and other defaults stay.
  for (const auto& [key, value] : defaults.items()) defaults_[key] = value;
}

std::optional<PreferencesStore::Value> PreferencesStore::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::string k(key);
  if (auto it = stored_.find(k); it != stored_.end()) return *it;
  if (auto it = defaults_.find(k); it != defaults_.end()) return *it;
  return std::nullopt;
}

bool PreferencesStore::isStored(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return stored_.contains(std::string(key));
}

PreferencesStore::Value PreferencesStore::storedValues() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

bool PreferencesStore::boolValue(std::string_view key) const {
  auto v = object(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return false;
}

std::int64_t PreferencesStore::integer(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // Tested before the signed case because is_number_integer() is true for unsigned values too.
  // 9223372036854775808 would wrap to a negative number, so it is clamped to 9223372036854775807.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return saturatingInteger<std::int64_t>(v->get<double>());
  return 0;
}

double PreferencesStore::doubleValue(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  return 0;
}

std::optional<std::string> PreferencesStore::string(std::string_view key) const {
  auto v = object(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<PreferencesStore::Data> PreferencesStore::data(std::string_view key) const {
  auto v = object(key);
  if (!v || !v->is_binary()) return std::nullopt;
  const auto& bytes = v->get_binary();
  return Data(bytes.begin(), bytes.end());
}

std::optional<PreferencesStore::Value> PreferencesStore::array(std::string_view key) const {
  auto v = object(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

std::optional<PreferencesStore::Value> PreferencesStore::dictionary(std::string_view key) const {
  auto v = object(key);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

void PreferencesStore::set(std::string_view key, Value value) {
  if (value.is_null()) {
    remove(key);
    return;
  }
  std::string k(key);
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    stored_[k] = std::move(value);
    // Inside a batch only the key is noted; the write, its report and the notifications wait for
    // finish() in batch().
    if (inBatchLocked()) {
      batchKeys_.push_back(std::move(k));
      return;
    }
    error = writeLocked();
  }
  // Both calls come after mutex_ is released, so an observer can read or change the store.
  reportWrite(error);
  notify(k);
}

void PreferencesStore::setData(std::string_view key, const Data& bytes) {
  set(key, Value::binary(Value::binary_t::container_type(bytes.begin(), bytes.end())));
}

void PreferencesStore::remove(std::string_view key) {
  std::string k(key);
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    // Only stored values can be removed. Without one there is no write and no notification, and a
    // registered default stays visible through object().
    if (stored_.erase(k) == 0) return;
    if (inBatchLocked()) {
      batchKeys_.push_back(std::move(k));
      return;
    }
    error = writeLocked();
  }
  reportWrite(error);
  notify(k);
}

// The caller holds mutex_. A change made on another thread during the batch is not part of it and
// takes the ordinary path with its own write.
bool PreferencesStore::inBatchLocked() const {
  return batchDepth_ > 0 && batchThread_ == std::this_thread::get_id();
}

void PreferencesStore::batch(const std::function<void()>& changes) {
  {
    std::unique_lock lock(mutex_);
    // Another thread's batch: wait for its end, so that each batch stays one write of its own.
    batchEnded_.wait(lock, [&] { return batchDepth_ == 0 || batchThread_ == std::this_thread::get_id(); });
    batchThread_ = std::this_thread::get_id();
    // Nested calls on the same thread pass the wait and only raise the depth, so the outermost one
    // does the write.
    ++batchDepth_;
  }
  // Setting a, b and a again gives one write, one report and three notifications, in the order of
  // the changes. A batch without changes writes nothing.
  auto finish = [this] {
    std::vector<std::string> keys;
    std::optional<std::string> error;
    {
      std::lock_guard lock(mutex_);
      if (--batchDepth_ > 0) return;
      batchThread_ = {};
      keys = std::exchange(batchKeys_, {});
      if (!keys.empty()) error = writeLocked();
    }
    // Waiting threads are released before observers run, so a slow observer does not hold up their
    // batches.
    batchEnded_.notify_all();
    if (!keys.empty()) reportWrite(error);
    for (const std::string& key : keys) notify(key);
  };
  try {
    changes();
  } catch (...) {
    // Changes made before the exception are kept, written and reported like those of a completed
    // batch; then the exception goes on to the caller.
    finish();
    throw;
  }
  finish();
}

std::uint64_t PreferencesStore::addObserver(Observer observer) {
  std::lock_guard lock(observersMutex_);
  std::uint64_t id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void PreferencesStore::removeObserver(std::uint64_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

void PreferencesStore::notify(const std::string& key) {
  // The list is copied so that observers may add or remove observers. One removed during this
  // round may still receive the current key.
  std::vector<Observer> observers;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) observers.push_back(observer);
  }
  for (const Observer& observer : observers) observer(key);
}

std::uint64_t PreferencesStore::writeCount() const noexcept {
  std::lock_guard lock(mutex_);
  return writeCount_;
}

PreferencesStore::Value PreferencesStore::encodeForFile(const Value& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return Value{{dataTag, base64Encode(bytes.data(), bytes.size())}};
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const Value& element : value) out.push_back(encodeForFile(element));
    return out;
  }
  if (value.is_object()) {
    Value out = Value::object();
    for (const auto& [key, element] : value.items()) out[key] = encodeForFile(element);
    return out;
  }
  return value;
}

PreferencesStore::Value PreferencesStore::decodeFromFile(const Value& value) {
  if (value.is_object()) {
    // Only an object with exactly this key and a decodable string counts as bytes. If decoding
    // fails, it is kept as an ordinary object.
    if (value.size() == 1 && value.contains(dataTag) && value[dataTag].is_string()) {
      if (auto bytes = base64Decode(value[dataTag].get_ref<const std::string&>())) {
        return Value::binary(std::move(*bytes));
      }
    }
    Value out = Value::object();
    for (const auto& [key, element] : value.items()) out[key] = decodeFromFile(element);
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const Value& element : value) out.push_back(decodeFromFile(element));
    return out;
  }
  return value;
}

}  // namespace ondrel
