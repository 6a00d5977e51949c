/*
 * Checks a key-value store that keeps its values in one JSON file. A store reads its file when it
 * is opened, answers reads from memory with registered defaults behind the stored values, and
 * writes the whole file after each change, or once at the end of a batch. Observers are told after
 * the write. Damaged files are moved aside, unreadable ones are left alone, and a failed write
 * keeps the value in memory. Most tests compare the store's answers with the file as read back
 * from disk, often through a second store on the same path.
 */
#include "Platform/Foundation/Preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "RuntimeTestSupport.h"
#include "support/GuardedFifo.h"
#include "support/Unprivileged.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Value = PreferencesStore::Value;
using testing::TemporaryFolder;

// A file that cannot be opened also reads as an empty string, so tests that care about the
// difference check for existence as well.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier contents. The temporary stream is flushed and closed when the statement ends,
// so a store opened afterwards sees the full text.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory iterator gives no fixed order, so the names are sorted before they are compared.
std::vector<std::string> folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PreferencesTest, EveryKindOfValueSurvivesTheFile) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "Ondrel" / "preferences.json";  // folder made on first write
  // Includes a NUL and bytes that are not valid UTF-8, which a JSON string could not carry as they
  // stand.
  const PreferencesStore::Data bytes{0x00, 0xFF, 0x10, 'a', 0x80};
  {
    PreferencesStore store(file);
    EXPECT_FALSE(fs::exists(file));  // a missing file is an empty store, not written until a change
    store.set("flag", true);
    store.set("count", 42);
    store.set("big", std::int64_t{1} << 60);
    store.set("ratio", 0.25);
    store.set("name", "Ondrel ♪");
    store.setData("blob", bytes);
    store.set("list", Value::array({1, "two", Value::binary({1, 2, 3})}));
    store.set("dict", Value{{"a", 1}, {"nested", {{"b", false}}}});
  }
  // The first store is gone by now, so each answer below has to come from the file.
  PreferencesStore store(file);
  EXPECT_TRUE(store.boolValue("flag"));
  EXPECT_EQ(store.integer("count"), 42);
  EXPECT_EQ(store.integer("big"), std::int64_t{1} << 60);
  EXPECT_EQ(store.doubleValue("ratio"), 0.25);
  EXPECT_EQ(store.string("name"), "Ondrel ♪");
  EXPECT_EQ(store.data("blob"), bytes);
  ASSERT_TRUE(store.array("list"));
  EXPECT_EQ((*store.array("list"))[2], Value::binary({1, 2, 3}));
  EXPECT_EQ(store.dictionary("dict"), (Value{{"a", 1}, {"nested", {{"b", false}}}}));

  // The file is plain JSON; data is {"$data": base64}.
  Value onDisk = Value::parse(readFile(file));
  // Three bytes make four characters: 00 FF 10 gives AP8Q, and the remaining 61 80 gives YYA with
  // one = as padding.
  EXPECT_EQ(onDisk["blob"], (Value{{"$data", "AP8QYYA="}}));
  EXPECT_EQ(onDisk["list"][2], (Value{{"$data", "AQID"}}));
}

TEST(PreferencesTest, DefaultsAnswerButAreNeverWritten) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "preferences.json";
  PreferencesStore store(file);
  store.registerDefaults(Value{{"volume", 0.75}, {"repeat", "off"}, {"shuffle", false}});
  store.registerDefaults(Value{{"repeat", "all"}});  // a later registration replaces
  store.registerDefaults(Value::array({1}));         // ignored
  EXPECT_EQ(store.doubleValue("volume"), 0.75);
  EXPECT_EQ(store.string("repeat"), "all");
  EXPECT_FALSE(store.isStored("volume"));
  EXPECT_FALSE(store.object("missing"));

  store.set("volume", 0.5);
  EXPECT_EQ(store.doubleValue("volume"), 0.5);
  store.set("other", 1);
  // Only the two keys that were set are in the file. The defaults for repeat and shuffle stay out,
  // even though this write happened after they were registered.
  EXPECT_EQ(Value::parse(readFile(file)), (Value{{"volume", 0.5}, {"other", 1}}));

  const auto writes = store.writeCount();
  store.remove("volume");
  EXPECT_EQ(store.doubleValue("volume"), 0.75);  // the default shows again
  EXPECT_EQ(store.writeCount(), writes + 1);
  store.remove("volume");  // not stored: nothing to write
  // shuffle has only a default and no stored value, so this removal changes nothing and the write
  // count stays where it was.
  store.set("shuffle", Value());  // null removes too
  EXPECT_EQ(store.writeCount(), writes + 1);
  EXPECT_EQ(Value::parse(readFile(file)), (Value{{"other", 1}}));
}

TEST(PreferencesTest, TypedReadsConvertOnlyWhatTheySay) {
  TemporaryFolder folder;
  PreferencesStore store(folder.path() / "preferences.json");
  // The typed reads treat defaults like stored values, so the table can be filled without going
  // through the file.
  store.registerDefaults(Value{{"true", true},
                               {"zero", 0},
                               {"negative", -3},
                               {"fraction", 2.9},
                               {"huge", 1e300},
                               {"unsignedHuge", std::uint64_t{18446744073709551615ull}},
                               {"text", "5"},
                               {"list", Value::array({1})},
                               {"dict", Value::object()}});
  // Any number other than zero reads as true. Integers are cut toward zero, 2.9 to 2, and clamped
  // when too large, 1e300 to INT64_MAX. Texts, lists and dictionaries are never converted to
  // numbers or flags; they read as false and zero, just like an absent key.
  struct Case {
    const char* key;
    bool b;
    std::int64_t i;
    double d;
    bool isText, isArray, isDictionary;
  } cases[] = {
      {"true", true, 1, 1.0, false, false, false},
      {"zero", false, 0, 0.0, false, false, false},
      {"negative", true, -3, -3.0, false, false, false},
      {"fraction", true, 2, 2.9, false, false, false},
      {"huge", true, INT64_MAX, 1e300, false, false, false},
      {"unsignedHuge", true, INT64_MAX, 18446744073709551615.0, false, false, false},
      {"text", false, 0, 0.0, true, false, false},  // no parsing of text
      {"list", false, 0, 0.0, false, true, false},
      {"dict", false, 0, 0.0, false, false, true},
      {"absent", false, 0, 0.0, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.boolValue(c.key), c.b) << c.key;
    EXPECT_EQ(store.integer(c.key), c.i) << c.key;
    EXPECT_EQ(store.doubleValue(c.key), c.d) << c.key;
    EXPECT_EQ(store.string(c.key).has_value(), c.isText) << c.key;
    EXPECT_EQ(store.array(c.key).has_value(), c.isArray) << c.key;
    EXPECT_EQ(store.dictionary(c.key).has_value(), c.isDictionary) << c.key;
    EXPECT_FALSE(store.data(c.key)) << c.key;
  }
}

TEST(PreferencesTest, DamagedFilesAreMovedAsideAndKept) {
  // Covers broken syntax, valid JSON whose top level is not an object, an empty file, one cut
  // short, and a string with an invalid UTF-8 byte.
  const char* damaged[] = {"not json {", "[1, 2]", "\"text\"", "", "{\"a\": 1", "{\"bad utf8\": \"\xff\"}"};
  VirtualClock clock;  // wall time 2001-01-01T00:00:00Z names the damaged copy
  ScopedClock useClock(clock);
  for (const char* text : damaged) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "preferences.json";
    writeFile(file, text);
    // The capture has to exist before the store, because opening the damaged file is what writes
    // the log line.
    LogCapture log;
    PreferencesStore store(file);
    EXPECT_EQ(store.storedValues(), Value::object()) << text;
    const fs::path aside = folder.path() / "preferences.json.damaged-20010101T000000Z";
    EXPECT_EQ(readFile(aside), text);
    // The file was moved, not copied, which leaves the path free for the next write.
    EXPECT_FALSE(fs::exists(file)) << text;
    EXPECT_TRUE(log.contains("preferences.json.damaged-20010101T000000Z", LogLevel::error)) << text;

    store.set("fresh", 1);
    EXPECT_EQ(Value::parse(readFile(file)), (Value{{"fresh", 1}}));
    EXPECT_EQ(readFile(aside), text);

    // A second damaged file at the same second gets its own name.
    writeFile(file, text);
    // The virtual clock has not moved, so the time stamp is the same; the suffix -2 keeps the
    // first copy from being overwritten.
    PreferencesStore again(file);
    EXPECT_EQ(readFile(folder.path() / "preferences.json.damaged-20010101T000000Z-2"), text);
  }
}

// A file nested past the depth limit (it would exhaust the stack of a recursive walk) and a FIFO
// (which a plain open waits on for ever) count as damaged: moved aside with one log line, and the
// store starts empty at once.
TEST(PreferencesTest, DeepFilesAndFIFOsAreDamagedAndNeverWaitedOn) {
  VirtualClock clock;
  ScopedClock useClock(clock);
  const fs::path aside = "preferences.json.damaged-20010101T000000Z";
  {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "preferences.json";
    // Built by hand, since the brackets must nest 50000 deep. Objects count as levels too.
    writeFile(file, "{\"a\": " + std::string(50000, '[') + std::string(50000, ']') + "}");
    LogCapture log;
    PreferencesStore store(file);
    EXPECT_EQ(store.storedValues(), Value::object());
    // The full text is kept: 6 characters before the brackets, 100000 brackets and the closing
    // brace make 100007.
    EXPECT_EQ(readFile(folder.path() / aside).size(), 100007u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("nested deeper than 100 levels", LogLevel::error));
    store.set("fresh", 1);
    EXPECT_EQ(Value::parse(readFile(file)), (Value{{"fresh", 1}}));
  }
  {
    // The deepest nesting allowed still reads, brackets inside texts do not count.
    TemporaryFolder folder;
    const fs::path file = folder.path() / "preferences.json";
    // The outer object takes one level, which leaves maxDepth - 1 for the arrays. The text in the
    // middle holds brackets and an escaped quote; a depth count that took that quote for the end
    // of the text, or counted the brackets, would go wrong.
    const int depth = PreferencesStore::maxDepth - 1;
    writeFile(file, "{\"a\": " + std::string(depth, '[') + "\"[[[{{\\\"\"" + std::string(depth, ']') + "}");
    PreferencesStore store(file);
    EXPECT_TRUE(store.isStored("a"));
    EXPECT_FALSE(fs::exists(folder.path() / aside));
  }
  {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "preferences.json";
    testing::GuardedFifo fifo(file);
    LogCapture log;
    PreferencesStore store(file);
    EXPECT_FALSE(fifo.released()) << "the store waited on the FIFO";
    EXPECT_EQ(store.storedValues(), Value::object());
    // The type is asked for without opening the file. Reading the moved FIFO with readFile could
    // wait for a writer.
    EXPECT_EQ(fs::status(folder.path() / aside).type(), fs::file_type::fifo);
    EXPECT_TRUE(log.contains("not a regular file", LogLevel::error));
    store.set("fresh", 1);
    EXPECT_EQ(Value::parse(readFile(file)), (Value{{"fresh", 1}}));
  }
}

TEST(PreferencesTest, WritesReplaceTheFileAtomicallyAndLeaveNoTemporaries) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "preferences.json";
  PreferencesStore store(file);
  std::vector<std::string> changed;
  auto id = store.addObserver([&](const std::string& key) { changed.push_back(key); });
  store.set("a", 1);
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  // Owner only; the mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  // A reader holding the old file keeps seeing the old contents: the new file is renamed over it.
  std::ifstream oldReader(file);
  store.set("b", 2);
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  // A renamed file brings its own inode, while rewriting in place would have kept the old number.
  EXPECT_NE(first.st_ino, second.st_ino);
  std::stringstream oldText;
  oldText << oldReader.rdbuf();
  EXPECT_EQ(Value::parse(oldText.str()), (Value{{"a", 1}}));

  store.remove("a");
  // From here on the observer hears nothing, so the key c is missing from the list below. The
  // second a in that list comes from the removal.
  store.removeObserver(id);
  store.set("c", 3);
  EXPECT_EQ(changed, (std::vector<std::string>{"a", "b", "a"}));
  // Three sets and one removal, each with its own write.
  EXPECT_EQ(store.writeCount(), 4u);
  EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"preferences.json"});
}

TEST(PreferencesTest, AFailedWriteIsLoggedAndTheValueKeptInMemory) {
  TemporaryFolder folder;
  // A regular file in the place of the parent folder makes the write fail for every user, root
  // included, which file permissions would not.
  writeFile(folder.path() / "blocker", "a file where the folder should be");
  PreferencesStore store(folder.path() / "blocker" / "preferences.json");
  LogCapture log;
  store.set("volume", 0.5);
  // Only writes that succeeded are counted.
  EXPECT_EQ(store.writeCount(), 0u);
  EXPECT_EQ(store.doubleValue("volume"), 0.5);
  EXPECT_TRUE(log.contains("Preferences not written", LogLevel::error));
}

// Root reads every file, so the store runs as an unprivileged user that owns the unreadable file.
TEST(PreferencesTest, AnUnreadableFileIsNeverReplaced) {
  const auto user = testing::unprivilegedUser();
  ASSERT_TRUE(user) << "no unprivileged user \"nobody\" to run as";
  TemporaryFolder folder;
  const fs::path file = folder.path() / "preferences.json";
  writeFile(file, "{\"keep\": true}");
  // The mode is cleared before the folder is handed over. Even the owner cannot open a file
  // without any permission bits, unless it is root.
  fs::permissions(file, fs::perms::none);
  testing::giveToUnprivilegedUser(folder.path(), *user);
  const std::string account = testing::runAsUnprivileged(*user, [&] {
    LogCapture log;
    PreferencesStore store(file);
    // Writing now would replace contents the store never saw, so the new value stays in memory and
    // the count remains 0.
    store.set("volume", 0.5);
    return "writes " + std::to_string(store.writeCount()) + ", volume " + std::to_string(store.doubleValue("volume")) +
           (log.contains("could not be read", LogLevel::error) ? ", logged" : ", not logged");
  });
  // std::to_string prints six decimals, hence 0.500000.
  EXPECT_EQ(account, "writes 0, volume 0.500000, logged");
  // Gives the owner access again so that the contents can be compared.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(file), "{\"keep\": true}");
}

TEST(PreferencesTest, DataTagIsReadOnlyInItsExactShape) {
  // An object is read as data only if $data is its sole key and holds valid base64 text. Anything
  // else stays an ordinary dictionary, so a user's own dictionary with such a key is not lost. The
  // last case shows that the rule applies at every depth, inside arrays and objects alike.
  struct Case {
    const char* json;
    Value expected;
  } cases[] = {
      {R"({"$data": "AQID"})", Value::binary({1, 2, 3})},
      {R"({"$data": ""})", Value::binary({})},
      {R"({"$data": "not base64!"})", Value{{"$data", "not base64!"}}},
      {R"({"$data": "AQID", "other": 1})", Value{{"$data", "AQID"}, {"other", 1}}},
      {R"({"$data": 5})", Value{{"$data", 5}}},
      {R"([{"$data": "AA=="}, {"x": {"$data": "AAE="}}])",
       Value::array({Value::binary({0}), Value{{"x", Value::binary({0, 1})}}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreferencesStore::decodeFromFile(Value::parse(c.json)), c.expected) << c.json;
  }
}

TEST(PreferencesTest, Base64FollowsTheStandardAlphabetWithPadding) {
  struct Case {
    // The lengths 0 to 4 cover each padding. Two bytes, 66 6F, split into the six-bit values 25,
    // 38 and 60, which are Z, m and 8, followed by one =. The bytes FB FF give 62, 63 and 60 and
    // so reach + and /, where the URL variant of the alphabet differs.
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xfb\xff", "+/8="}};
  for (const Case& c : cases) {
    auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(base64Encode(data, c.bytes.size()), c.text);
    auto decoded = base64Decode(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
  }
  // In turn: a length that is not a multiple of four, a single character that holds too few bits
  // for a byte, data after padding, a character outside the alphabet, and a letter behind the
  // first =.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zg=a"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(PreferencesTest, ConcurrentChangesAllReachTheFile) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "preferences.json";
  PreferencesStore store(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. Each
    // thread writes keys of its own, so 4 times 10 gives 40 distinct keys.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) store.set(fmt::format("k{}-{}", t, i), i);
    });
  }
  for (auto& t : threads) t.join();
  // A write from an outdated copy of the values could drop another thread's key, so the last file
  // must hold all 40.
  EXPECT_EQ(Value::parse(readFile(file)).size(), 40u);
  EXPECT_EQ(store.writeCount(), 40u);
}

TEST(PreferencesTest, ABatchWritesOnceAtItsEndAndThenTellsTheObservers) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "preferences.json";
  PreferencesStore store(file);
  // Stored before the observer is added, so this change is not among those it records.
  store.set("gone", 1);
  std::vector<std::string> changed;
  std::vector<std::string> fileWhenTold;
  // Reads the file at the moment of each call, which shows whether the write came before the
  // notification.
  store.addObserver([&](const std::string& key) {
    changed.push_back(key);
    fileWhenTold.push_back(readFile(file));
  });
  const auto before = store.writeCount();
  store.batch([&] {
    store.set("a", 1);
    store.batch([&] { store.set("b", "x"); });  // a nested batch joins the outer one
    store.remove("gone");
    // Nothing was stored under this key, so it causes neither a notification nor a write of its
    // own.
    store.remove("never stored");
    EXPECT_EQ(store.integer("a"), 1);  // reads see the changes at once
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(store.writeCount(), before);
  });
  EXPECT_EQ(store.writeCount(), before + 1);
  // One call for each changed key, in the order of the changes, with the nested batch's key in its
  // place.
  EXPECT_EQ(changed, (std::vector<std::string>{"a", "b", "gone"}));
  // Every observer ran after the one write.
  for (const std::string& text : fileWhenTold) EXPECT_EQ(Value::parse(text), (Value{{"a", 1}, {"b", "x"}}));

  // A batch that changes nothing writes nothing; one that throws still writes what it changed.
  store.batch([] {});
  EXPECT_EQ(store.writeCount(), before + 1);
  // The exception reaches the caller, but only after the batch has ended and its change has been
  // written.
  EXPECT_THROW(store.batch([&] {
    store.set("c", 3);
    throw std::runtime_error("stop");
  }), std::runtime_error);
  EXPECT_EQ(store.writeCount(), before + 2);
  EXPECT_EQ(Value::parse(readFile(file))["c"], 3);
  // If the exception had left the batch open, this change would wait for an end that never comes
  // and the count would stay at two.
  store.set("d", 4);  // the store is out of the batch again
  EXPECT_EQ(store.writeCount(), before + 3);
}

}  // namespace
}  // namespace ondrel
