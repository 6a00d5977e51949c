// The cache on a real temporary folder: the credentials file (written, read, guarded), the volume,
// the audio file paths and the least-recently-used limiter.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvex/core/src/cache/Cache.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using namespace orvex::test;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder, removed with its content afterwards, and a capture of
// what the cache logs.
class CacheTest : public ::testing::Test {
protected:
    CacheTest() {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orvex-cache-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~CacheTest() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p) {
        std::stringstream s;
        s << std::ifstream(p).rdbuf();
        return s.str();
    }
    // The stream is a temporary that closes at the end of its statement. The mode is set
    // afterwards with chmod, because the umask could take bits away from a mode given at creation.
    static void write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
    }
    // Keeps the permission bits and drops the file type. For a path that does not exist the result
    // is 0, since `info` starts zeroed.
    static mode_t mode_of(const fs::path& p) {
        struct stat info {};
        stat(p.c_str(), &info);
        return info.st_mode & 07777;
    }

    fs::path dir;
    LogCapture capture{{"orvex_core::cache"}};
};

TEST_F(CacheTest, CredentialsAndVolumeFiles) {
    auto cache = Cache::create_in(dir / "c", dir / "v", std::nullopt, std::nullopt);
    // A missing credentials file is a normal state: no value and no log line.
    EXPECT_FALSE(cache->credentials());
    EXPECT_TRUE(capture.sink->lines().empty());

    // The absent username must be written as null, and the bytes 0, 1, 2 become "AAEC".
    const Credentials saved{std::nullopt, AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {0, 1, 2}};
    cache->save_credentials(saved);
    EXPECT_EQ(read(dir / "c/credentials.json"), R"({"username":null,"auth_type":1,"auth_data":"AAEC"})");
    EXPECT_EQ(mode_of(dir / "c/credentials.json"), 0600u);
    EXPECT_EQ(cache->credentials(), saved);
    cache->save_volume(65535);
    EXPECT_EQ(read(dir / "v/volume"), "65535");

    const fs::path file = dir / "c/credentials.json";
    struct Row {
        std::string text;
        mode_t mode;
        std::optional<Credentials> expected;
        std::string log;  // a text the log must show, or "" for no log at all
    };
    const Credentials alice{"alice", AuthType::AUTHENTICATION_SPOTIFY_TOKEN, {0, 1, 2}};
    // Alice may be stored as an object in any field order, under the second name for the data,
    // with an unknown field, or as a plain array. Mode 0644 still loads but warns, while 0640 is
    // silent because others cannot read it. In "AAF=" the F has value 5, whose low bits would be
    // lost in decoding, so byte 70 at offset 2 is refused.
    const Row rows[] = {
        {"null", 0600, std::nullopt, "Error reading credentials from cache: Invalid state { invalid type: null, expected struct Credentials }"},
        {"", 0600, std::nullopt, "Error reading credentials from cache: "},
        {R"({"username":"alice","auth_type":3,"auth_data":"AAEC"})", 0644, alice,
         "credential file \"" + file.string() + "\" is currently world readable, consider using  chmod 600 \"" +
             file.string() + "\" to fix this"},
        {R"({"username":"alice","auth_type":3,"auth_data":"AAEC"})", 0640, alice, ""},
        {R"( {"auth_type":3,"x":[1],"encoded_auth_blob":"AAEC","username":"alice"} )", 0600, alice, ""},
        {R"({"auth_type":3,"auth_data":"AAEC","encoded_auth_blob":"AAEC"})", 0600, std::nullopt, "duplicate field `auth_data`"},
        {R"({"auth_type":5,"auth_data":"AAEC"})", 0600, std::nullopt, "Invalid enum value"},
        {R"({"username":"alice","auth_data":"AAEC"})", 0600, std::nullopt, "missing field `auth_type`"},
        {R"(["alice",3,"AAEC"])", 0600, alice, ""},
        {R"(["alice",3])", 0600, std::nullopt, "invalid length 2, expected struct Credentials with 3 elements"},
        {R"({"auth_type":3,"auth_data":"AAF="})", 0600, std::nullopt, "Invalid last symbol 70, offset 2."},
        {R"({"auth_type":3,"auth_data":"AAE"})", 0600, std::nullopt, "Invalid input length."},
        {R"({"auth_type":3,"auth_data":"AAEC"}x)", 0600, std::nullopt, "Error reading credentials from cache: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Clears the lines of the previous row, so that a row without an expected text can demand
        // an empty log.
        capture.sink->clear();
        write(file, row.text, row.mode);
        EXPECT_EQ(cache->credentials(), row.expected);
        if (row.log.empty()) {
            EXPECT_TRUE(capture.sink->lines().empty());
        } else {
            EXPECT_TRUE(capture.sink->contains(row.log)) << (capture.sink->lines().empty() ? "" : capture.sink->lines()[0]);
        }
        // Even a parse error must not quote the stored data, so no line may contain it.
        for (const auto& line : capture.sink->lines()) EXPECT_EQ(line.find("AAEC"), std::string::npos) << line;
    }
    EXPECT_EQ(alice.debug().find("alice"), std::string::npos);
}

// Watches the folder while credentials are saved over an old file. A single IN_MOVED_TO for the
// name means that the content was written under another name and renamed into place; writing in
// place would add open and modify events.
TEST_F(CacheTest, SavingReplacesTheFileWhole) {
    auto cache = Cache::create_in(dir, dir, std::nullopt, std::nullopt);
    const fs::path file = dir / "credentials.json";
    // The old file is readable by all, so the mode check below shows that the new file does not
    // take over its mode. It is written before the watch starts and adds no events.
    write(file, "old", 0644);
    // The events are already queued when save_credentials() returns. Non-blocking mode makes the
    // read loop end once the queue is empty instead of waiting for more.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_ALL_EVENTS), 0);
    cache->save_credentials({"u", AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {1}});
    std::vector<std::uint32_t> on_file;
    // The records are read in place through a cast, so the buffer needs the alignment of the event
    // type.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Events on the folder itself carry no name and have len 0. For the others the name
            // follows the header, which is why the next step adds len to the header size.
            if (event->len && std::string(event->name) == "credentials.json") on_file.push_back(event->mask);
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(on_file, std::vector<std::uint32_t>{IN_MOVED_TO});
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read(file), R"({"username":"u","auth_type":1,"auth_data":"AQ=="})");
}

// Checks the cache without an audio folder first, then the limiter when it is created over
// existing files, at its exact limit, and when a removal fails.
TEST_F(CacheTest, AudioFilesAndTheLimiter) {
    auto plain = Cache::create_in(dir, dir, std::nullopt, std::nullopt);
    const auto id = FileId::from_raw(std::vector<std::uint8_t>{0xab, 0x01, 0x02});
    EXPECT_FALSE(plain->file_path(id));
    EXPECT_FALSE(plain->file(id));
    // Without an audio folder the two lookups above return nothing, but removing is an error.
    try {
        plain->remove_file(id);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
        EXPECT_EQ(e.error()->display(), "audio cache location is not configured");
    }

    // 600 (oldest), 300 and 200 bytes over a limit of 1000: only the 600 goes.
    const fs::path audio = dir / "audio";
    fs::create_directories(audio / "ab");
    // Sets the access and modification time to the same fixed second, so the age order does not
    // depend on how fast the files are written.
    auto make = [&](const std::string& name, std::size_t size, time_t atime) {
        write(audio / name, std::string(size, 'x'));
        timespec times[2] = {{atime, 0}, {atime, 0}};
        utimensat(AT_FDCWD, (audio / name).c_str(), times, 0);
    };
    make("ab/old", 600, 1000);
    make("ab/mid", 300, 2000);
    make("new", 200, 3000);
    // A link loop is not followed for ever.
    fs::create_directory_symlink(audio, audio / "ab/loop");
    // Creating the cache already scans the folder and prunes. The total is 600 + 300 + 200 = 1100,
    // and dropping the oldest leaves 500.
    auto cache = Cache::create_in(dir, dir, audio, 1000);
    EXPECT_FALSE(fs::exists(audio / "ab/old"));
    EXPECT_TRUE(fs::exists(audio / "ab/mid"));
    EXPECT_TRUE(fs::exists(audio / "new"));
    EXPECT_TRUE(capture.sink->contains("info|Removed 1 cache files."));
    EXPECT_TRUE(capture.sink->contains("Could not read directory"));
    auto& limiter = *cache->limiter();
    EXPECT_EQ(limiter.in_use(), 500u);

    // At the limit nothing goes; one path added twice counts its last size.
    limiter.add(audio / "other", 500);
    capture.sink->clear();
    limiter.prune();
    EXPECT_EQ(limiter.in_use(), 1000u);
    EXPECT_FALSE(capture.sink->contains("Removed"));
    limiter.add(audio / "same", 100);
    // Replaces the 100 of the same path instead of adding to it: 1000 + 40 = 1040.
    limiter.add(audio / "same", 40);
    EXPECT_EQ(limiter.in_use(), 1040u);

    // A file replaced by a non-empty folder cannot be deleted: logged, not retried, pruning goes on.
    fs::remove(audio / "ab/mid");
    fs::create_directories(audio / "ab/mid/inside");
    limiter.add(audio / "big", 600);
    write(audio / "big", std::string(600, 'x'));
    // The total is now 1040 + 600 = 1640. The folder at ab/mid is the oldest entry and cannot be
    // removed, yet `new` is gone afterwards, so the error is thrown only after pruning has gone
    // on. The latest entry, `big`, stays.
    EXPECT_THROW(limiter.prune(), Error);
    EXPECT_TRUE(capture.sink->contains("Could not remove file \"" + (audio / "ab/mid").string() + "\" from cache dir: "));
    EXPECT_FALSE(fs::exists(audio / "new"));
    EXPECT_TRUE(fs::exists(audio / "big"));

    const auto path = cache->file_path(id);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), audio / "ab");
    EXPECT_EQ(path->filename().string(), id.to_base16().substr(2));
    // The id has 40 hex digits; the first two name the folder and the other 38 the file.
    EXPECT_EQ(path->filename().string().size(), 38u);
}

// Saves through a source that can fail midway and checks that a reader finds either the complete
// file or none, whether or not an earlier copy exists.
TEST_F(CacheTest, SavedAudioFilesAreWholeOrAbsent) {
    const fs::path audio = dir / "audio";
    auto cache = Cache::create_in(std::nullopt, std::nullopt, audio, 1000);
    const auto id = FileId::from_raw(std::vector<std::uint8_t>{0xab, 0xcd});
    const fs::path path = audio / "ab" / ("cd" + std::string(36, '0'));
    ASSERT_EQ(cache->file_path(id), path);
    // A source of `total` bytes that fails with EIO after `good` of them (never, when good >= total).
    const auto source = [](std::string bytes, std::size_t good) {
        return [bytes = std::move(bytes), good, at = std::size_t{0}](std::uint8_t* out, std::size_t room) mutable -> long {
            if (at >= good && at < bytes.size()) {
                errno = EIO;
                return -1;
            }
            const std::size_t n = std::min({room, bytes.size() - at, good - at});
            std::memcpy(out, bytes.data() + at, n);
            at += n;
            return static_cast<long>(n);
        };
    };
    std::string first(700, '\0');
    // As 31 is odd, 256 steps run through all byte values, so 700 bytes include zeros and line
    // ends that text handling would damage.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 31);
    cache->save_file(id, source(first, first.size()));
    EXPECT_EQ(read(path), first);
    // The umask can only be read by setting it, so it is changed and put back at once. With a mask
    // of 022 the file must have mode 0644, unlike the credentials file with its 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
    EXPECT_EQ(cache->limiter()->in_use(), 700u);

    // A copy cut short leaves the whole earlier file and no stray temporary file.
    try {
        cache->save_file(id, source(std::string(500, 'y'), 200));
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.display().find("read"), std::string::npos) << e.display();
    }
    EXPECT_EQ(read(path), first);
    // Counts the entries in the folder; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(audio / "ab"), fs::directory_iterator()), 1);

    // A cut first copy leaves nothing at all; the next open finds no file.
    const auto other = FileId::from_raw(std::vector<std::uint8_t>{0x12, 0x34});
    EXPECT_THROW(cache->save_file(other, source(std::string(500, 'z'), 100)), Error);
    EXPECT_FALSE(cache->file(other));
    // The folder for the id has been created by then, but nothing may remain in it.
    EXPECT_TRUE(fs::is_empty(audio / "12"));

    // A plain file where the folder must go fails the save.
    write(audio / "56", "not a folder");
    EXPECT_THROW(cache->save_file(FileId::from_raw(std::vector<std::uint8_t>{0x56}), source("x", 1)), Error);

    auto plain = Cache::create_in(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    try {
        plain->save_file(id, source("x", 1));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.error()->display(), "audio cache location is not configured");
    }
}

// Plays a read that is interrupted, then gives five bytes, then ends. Three calls show that EINTR
// is retried and that copying stops only at a return of 0.
TEST(CacheCopy, RepeatsInterruptedReads) {
    char name[] = "/tmp/orvex-copy-XXXXXX";
    const int fd = mkstemp(name);
    int calls = 0;
    const std::string source = "hello";
    const auto copied = copy_stream(
        [&](std::uint8_t* out, std::size_t) -> long {
            ++calls;
            if (calls == 1) {
                errno = EINTR;
                return -1;
            }
            if (calls == 2) {
                std::copy(source.begin(), source.end(), out);
                return 5;
            }
            return 0;
        },
        fd);
    EXPECT_EQ(copied, 5u);
    EXPECT_EQ(calls, 3);
    close(fd);
    unlink(name);
}

}  // namespace
