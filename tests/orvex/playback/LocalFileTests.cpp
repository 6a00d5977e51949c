// Local files: the scan that maps each file's local URI to its path (extensions, duplicates, URI
// form, sources that are no folder or cannot be read, link loops), the descriptive tags the packet
// decoder reads for them, and the loader's local branch through a real Session. Tagged files are
// made per test with the ffmpeg tool from the generated fixtures' tones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "OndrelTestPaths.h"
#include "tests/orvex/playback/AudioFixtures.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/local_file/FileSource.h"
#include "orvex/playback/src/local_file/LocalFileLookup.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/support/TargetLog.h"
#include "support/Unprivileged.h"

using namespace orvex::test;
using orvex::core::SpotifyUri;
using orvex::playback::create_local_file_lookup;
using orvex::playback::FileSource;
using orvex::playback::LocalFileLookup;
using orvex::playback::PacketDecoder;
namespace fs = std::filesystem;

namespace {

using orvex::playback::fixtures::audio_fixture;

// Puts the text in single quotes so the shell takes it literally, which tags such as "A B&C" need.
// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A 44.1 kHz stereo tone of `seconds` with the given tags ("key=value"), in the format of the
// file name's extension (FLAC or MP3; "-f" forces it for other names).
void make_tone(const fs::path& path, double seconds, const std::vector<std::string>& tags, const std::string& format = {}) {
    // Tests may name files in folders that do not exist yet, such as looped/sub, so the parents
    // are made here.
    fs::create_directories(path.parent_path());
    // -y lets a later call overwrite the same path, which the decoder test relies on when it
    // writes track.flac once per round.
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                          std::to_string(seconds) + " -ac 2";
    for (const auto& tag : tags) command += " -metadata " + shell_quote(tag);
    if (!format.empty()) command += " -f " + format;
    command += " " + shell_quote(path.string());
    // A failed ASSERT leaves only this function: the test is marked as failed, but the caller
    // carries on without a usable file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The text fields go in as they are, so a caller that wants to match a scanned key must pass the
// encoded form, "Artist+A" and not "Artist A". The length is in whole seconds.
SpotifyUri local(std::string artist, std::string album, std::string title, int seconds) {
    return SpotifyUri::Local{std::move(artist), std::move(album), std::move(title), std::chrono::seconds(seconds)};
}

// Gives each test its own temporary folder under /tmp and deletes it afterwards, even when a test
// has left folders closed inside it.
class LocalFiles : public ::testing::Test {
protected:
    LocalFiles() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/orvex-local-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root = pattern;
    }
    ~LocalFiles() override {
        std::error_code ignored;
        // Permissions come back before the deletion, because a folder that its owner cannot list
        // or enter cannot be emptied. The link loop test closes one with perms::none.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored)) {
            // The iterator yields a folder before it steps into it, so one opened here can still
            // be walked. Links are passed over because both is_directory and permissions follow
            // them to their target.
            if (e.is_directory(ignored) && !e.is_symlink(ignored)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    }
    fs::path dir(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
    fs::path root;
};

// The extension decides, in any letter case, and not the content: a.MP3 and b.Flac are taken,
// while c.m4a and the extensionless e are left out although both hold FLAC data.
TEST_F(LocalFiles, TheScanTakesFourExtensionsKeepsTheLastDuplicateAndSkipsBadSources) {
    const fs::path first = dir("first"), second = dir("second");
    make_tone(first / "a.MP3", 1.0, {"artist=Artist A", "album=Album", "title=Song"});
    // 3.9 seconds are cut, not rounded, so the key has 3. The title is form-encoded to "A+B%26C".
    make_tone(first / "b.Flac", 3.9, {"title=A B&C"});
    make_tone(first / "c.m4a", 1.0, {"title=Not taken"}, "flac");
    make_tone(first / "d.ogg", 1.0, {"title=Not taken either"});
    make_tone(first / "e", 1.0, {"title=No extension"}, "flac");
    make_tone(first / "untagged.flac", 1.0, {});
    // The same tags and whole seconds in the second source: the file met last is kept.
    make_tone(first / "dup.flac", 2.2, {"artist=Twice", "title=Same"});
    // 2.2 and 2.7 seconds are both cut to 2, so the two files share one key. The second folder
    // comes later in the source list and its path replaces the first.
    make_tone(second / "dup.flac", 2.7, {"artist=Twice", "title=Same"});
    // A real audio file given as a source itself: it is not a folder, so it is logged and ignored
    // instead of being added.
    const fs::path plain = root / "plain.flac";
    fs::copy_file(audio_fixture("plain-tags.flac"), plain);

    TargetLog log({"orvex_playback::local_file"});
    const auto table = create_local_file_lookup({plain, root / "missing", first, second});
    const LocalFileLookup expected{
        {local("Artist+A", "Album", "Song", 1), first / "a.MP3"},
        {local("", "", "A+B%26C", 3), first / "b.Flac"},
        {local("Twice", "", "Same", 2), second / "dup.flac"},
    };
    // Comparing the whole table also proves what is absent: the m4a, the ogg, the file without
    // extension and the untagged one.
    EXPECT_EQ(*table, expected);
    EXPECT_EQ(log.count("Ignoring local file source " + plain.string() + ": not a directory"), 1) << log.text();
    EXPECT_EQ(log.count("Ignoring local file source " + (root / "missing").string() + ": not a directory"), 1);
    // The untagged file passes the extension check but gets no URI. It costs one log line and does
    // not stop the scan of its folder.
    EXPECT_EQ(log.count("Failed to determine URI of local file " + (first / "untagged.flac").string() + ": Internal error { Failed to probe audio tags }"), 1)
        << log.text();
}

// Three sources in one scan: one with links back to its own folders, one with a folder that cannot
// be opened, and one after them that must still be read.
TEST_F(LocalFiles, ALinkLoopIsEnteredOnceAndAnUnreadableFolderEndsOnlyItsSource) {
    const fs::path looped = dir("looped");
    make_tone(looped / "sub" / "x.flac", 1.0, {"title=Looped"});
    fs::create_directory_symlink(looped, looped / "sub" / "to-parent");
    fs::create_directory_symlink(looped / "sub", looped / "sub" / "to-self");
    const fs::path locked = dir("locked"), after = dir("after");
    // Nothing is asserted about this file. Directory entries come in no set order, so the scan may
    // or may not meet it before the shut folder ends the source.
    make_tone(locked / "0-open.flac", 1.0, {"title=Open"});
    fs::create_directories(locked / "shut");
    make_tone(locked / "shut" / "hidden.flac", 1.0, {"title=Hidden"});
    make_tone(after / "y.flac", 1.0, {"title=After"});

    // Root ignores permission bits, so the closed folder only causes an error when the scan runs
    // as an ordinary user.
    const auto user = ondrel::testing::unprivilegedUser();
    if (!user) GTEST_SKIP() << "no unprivileged user";
    // mkdtemp makes its folder accessible to the owner alone, so the tree changes hands before the
    // scan. Only then is the inner folder closed, which leaves it as the one place the other user
    // cannot read.
    ondrel::testing::giveToUnprivilegedUser(root, *user);
    fs::permissions(locked / "shut", fs::perms::none);
    // The callback flattens the table and the log into one string, and all the checks are made on
    // that string outside it.
    const std::string account = ondrel::testing::runAsUnprivileged(*user, [&] {
        TargetLog log({"orvex_playback::local_file"});
        const auto table = create_local_file_lookup({looped, locked, after});
        std::string out;
        for (const auto& [uri, path] : *table) out += uri.to_uri() + " " + path.string() + "\n";
        return out + log.text();
    });
    fs::permissions(locked / "shut", fs::perms::owner_all);
    // Empty artist and album leave three colons in a row before the title. The path must be the
    // direct one through sub, not one through to-parent, and the newline pins its end.
    EXPECT_NE(account.find("spotify:local:::Looped:1 " + (looped / "sub" / "x.flac").string() + "\n"), std::string::npos) << account;
    EXPECT_NE(account.find("spotify:local:::After:1 " + (after / "y.flac").string()), std::string::npos) << account;
    EXPECT_EQ(account.find("Hidden"), std::string::npos) << account;
    EXPECT_NE(account.find("Failed to load entries from local file source " + locked.string() + ": Permission denied"), std::string::npos)
        << account;
}

TEST(LocalFileUri, FormEncodingAndNumberTags) {
    using orvex::playback::form_urlencode;
    EXPECT_EQ(form_urlencode("A B&C"), "A+B%26C");
    // Of the punctuation here only * - . _ stay as they are; the tilde, slash, plus and percent
    // sign are escaped. A plus must be, since a bare one stands for a space.
    EXPECT_EQ(form_urlencode("az09*-._~/+%"), "az09*-._%7E%2F%2B%25");
    // Escaping works byte by byte, so one accented letter of two UTF-8 bytes becomes two escapes.
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");

    // One leading plus and leading zeros are accepted, up to 4294967295, the largest 32-bit value.
    // "7/12" is refused as a whole, not read as 7. A lone plus counts as an invalid digit, while
    // empty text has its own message.
    const std::vector<std::pair<std::string, std::string>> numbers{
        {"7", "7"},
        {"+7", "7"},
        {"07", "7"},
        {"4294967295", "4294967295"},
        {"4294967296", "number too large to fit in target type"},
        {"7/12", "invalid digit found in string"},
        {"-7", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
    };
    for (const auto& [text, expected] : numbers) {
        std::string got;
        // The value and the error text land in the same string, so one table covers both outcomes.
        // An exception of another type is not caught and fails the test.
        try {
            got = std::to_string(orvex::playback::parse_tag_number(text));
        } catch (const std::invalid_argument& e) {
            got = e.what();
        }
        EXPECT_EQ(got, expected) << "'" << text << "'";
    }
}

TEST_F(LocalFiles, TheDecoderReadsDescriptiveTags) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> tracks{
        {"7", 7}, {"+7", 7}, {"07", 7}, {"7/12", std::nullopt}};
    // A track number that cannot be parsed leaves only that field empty and logs one line; the
    // other tags, the disc number included, must still arrive.
    for (const auto& [text, expected] : tracks) {
        const fs::path path = root / "track.flac";
        make_tone(path, 0.2, {"title=T", "language=eng", "album=Al", "artist=Ar", "album_artist=AA", "track=" + text, "disc=2"});
        TargetLog log({"orvex_playback::decoder::packet_decoder"});
        const auto tags = PacketDecoder::create(std::make_unique<FileSource>(path), "flac")->local_file_metadata();
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->track_number, expected) << text;
        // The condition asks whether a number is expected at all, not what it is: no line for
        // "07", one for "7/12".
        EXPECT_EQ(log.count("Failed to parse local file's track number tag '" + text + "': invalid digit found in string"), expected ? 0 : 1)
            << log.text();
        EXPECT_EQ(tags->title, "T");
        EXPECT_EQ(tags->language, "eng");
        EXPECT_EQ(tags->album, "Al");
        EXPECT_EQ(tags->artist, "Ar");
        EXPECT_EQ(tags->album_artist, "AA");
        EXPECT_EQ(tags->disc_number, 2u);
    }
    const auto id3 = PacketDecoder::create(std::make_unique<FileSource>(audio_fixture("id3v2-only.mp3")), "mp3")->local_file_metadata();
    ASSERT_TRUE(id3);
    EXPECT_EQ(id3->title, "Only Title");
    EXPECT_EQ(id3->artist, "Only Artist");
    EXPECT_EQ(id3->track_number, std::nullopt);
    // A file without tags yields no metadata object at all, rather than one with empty fields.
    EXPECT_FALSE(PacketDecoder::create(std::make_unique<FileSource>(audio_fixture("no-tags.flac")), "flac")->local_file_metadata());
}

// The loader's local branch through a real Session (which it does not need for local files).
class LocalLoads : public FetchFixture {
protected:
    // Builds a new loader for every call, so the folders passed in are the only ones its lookup
    // can know. An empty result means the load failed.
    std::optional<orvex::playback::PlayerLoadedTrackData> load(const std::vector<fs::path>& dirs, const SpotifyUri& uri, std::uint32_t position_ms) {
        orvex::playback::PlaybackSettings settings;
        settings.local_file_dirs = dirs;
        auto loader = std::make_shared<orvex::playback::PlayerTrackLoader>(session_with_cache(), settings);
        return loader->load_track_blocking(uri, position_ms);
    }
};

TEST_F(LocalLoads, FilesFoundByTheirUriLoadWithTagsLoudnessAndByteRate) {
    const fs::path music = root / "music";
    fs::create_directories(music);
    fs::copy_file(audio_fixture("replaygain.flac"), music / "gain.flac");  // 0.5 s, no title: "spotify:local:::::0"
    make_tone(music / "tagged.flac", 2.5, {"title=Tagged", "artist=Ar", "album=Al", "album_artist=AA", "track=3", "disc=1", "language=eng"});
    const std::vector<fs::path> dirs{music};
    TargetLog log({"orvex_playback::player"});

    // Half a second is cut to 0 and the names are empty, so the key consists of empty fields and a
    // zero.
    auto gain = load(dirs, local("", "", "", 0), 0);
    ASSERT_TRUE(gain) << log.text();
    EXPECT_DOUBLE_EQ(gain->normalisation_data.track_gain_db, -6.0);
    EXPECT_DOUBLE_EQ(gain->normalisation_data.track_peak, 0.9);
    EXPECT_EQ(gain->bytes_per_second, fs::file_size(music / "gain.flac"));  // under a second: read as one second
    EXPECT_EQ(gain->duration_ms, 0u);

    // Starts 600 seconds into a file of 2.5, to see where a position past the end is put.
    auto tagged = load(dirs, local("Ar", "Al", "Tagged", 2), 600000);
    ASSERT_TRUE(tagged) << log.text();
    EXPECT_EQ(tagged->stream_position_ms, 2500u);  // clamped to the end by the decoder
    // The duration counts whole seconds as the URI does, 2000 ms, although the sound runs to the
    // 2500 ms seen above. The byte rate likewise divides the file size by 2.
    EXPECT_EQ(tagged->duration_ms, 2000u);
    EXPECT_EQ(tagged->bytes_per_second, fs::file_size(music / "tagged.flac") / 2);
    // Without ReplayGain tags the defaults apply quietly; the log check further down makes sure
    // that no complaint is written.
    EXPECT_EQ(tagged->normalisation_data, orvex::playback::NormalisationData{});
    EXPECT_EQ(tagged->stream_loader_controller.len(), fs::file_size(music / "tagged.flac"));
    EXPECT_TRUE(tagged->stream_loader_controller.range_to_end_available());
    const auto& item = tagged->audio_item;
    EXPECT_EQ(item.uri, "spotify:local:Ar:Al:Tagged:2");
    EXPECT_EQ(item.name, "Tagged");
    EXPECT_EQ(item.languages, std::vector<std::string>{"eng"});
    EXPECT_TRUE(item.files.empty());
    EXPECT_FALSE(item.is_explicit);
    const auto& fields = std::get<orvex::metadata::LocalFields>(item.unique_fields.value);
    EXPECT_EQ(fields.artists, "Ar");
    EXPECT_EQ(fields.album_artists, "AA");
    EXPECT_EQ(fields.number, 3u);
    EXPECT_EQ(fields.disc_number, 1u);
    EXPECT_EQ(fields.path, music / "tagged.flac");
    EXPECT_EQ(log.count("Loaded <Tagged> from path <" + (music / "tagged.flac").string() + ">"), 1);
    EXPECT_EQ(log.count("Unable to get normalisation data"), 0);

    EXPECT_FALSE(load(dirs, local("Nobody", "", "Missing", 2), 0));
    EXPECT_EQ(log.count("Unable to find file path for local file <spotify:local:Nobody::Missing:2>"), 1);
    // The same URI loaded a moment ago, but this loader was given no folders, so the lookup has
    // nothing to find.
    EXPECT_FALSE(load({}, local("Ar", "Al", "Tagged", 2), 0));
    EXPECT_EQ(log.count("Unable to find file path for local file <spotify:local:Ar:Al:Tagged:2>"), 1);
    // This URI is refused for its kind, with a different log line from that of a local file that
    // is not found.
    const auto album = SpotifyUri::from_uri("spotify:album:4uLU6hMCjMI75M1A2tKUQC");
    EXPECT_FALSE(load(dirs, album, 0));
    EXPECT_EQ(log.count("Cannot handle load of track with URI: <spotify:album:4uLU6hMCjMI75M1A2tKUQC>"), 1);
}

}  // namespace
