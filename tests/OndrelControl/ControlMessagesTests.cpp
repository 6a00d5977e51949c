/*
 * Pins the JSON text of control replies, events and the structures inside them, and the errors
 * raised when one cannot be written or read. Small builders supply a stopped and a playing state
 * and a scanning library status, and the tests combine these into whole messages. Encoding is
 * compared byte by byte, so member order and the omission of absent members are part of what is
 * checked. Failures are compared by kind and by the dotted path of the member at fault.
 */
#include "OndrelControl/ControlMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Platform/Foundation/UUID.h"

namespace ondrel {
namespace {

using Kind = ControlCodingError::Kind;

// Sets only three members and leaves the rest at their defaults. The optional ones stay empty, so
// stoppedJSON shows the shortest form a state takes: title, time, duration and shuffle appear with
// default values, while artist or artwork do not appear at all.
ControlState stoppedState() {
  ControlState s;
  s.state = "stopped";
  s.repeatMode = "off";
  s.volume = 0.8;
  return s;
}

// Fills the optional members too, so playingJSON fixes the place of each in the written order.
ControlState playingState() {
  ControlState s;
  // Item ids travel as the UUID's upper-case text.
  s.currentItemID = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e")->uuidString();
  s.state = "playing";
  s.title = "Artist - Song";
  s.artist = "Artist";
  s.album = "Album";
  s.time = 12.5;
  s.duration = 200;
  s.volume = 1;
  s.shuffle = true;
  s.repeatMode = "all";
  // Present and false is not the same as absent: this is written as "stopAfterCurrent":false,
  // while the stopped state has no such member.
  s.stopAfterCurrent = false;
  s.sleepRemaining = 600;
  s.artwork = "/home/u/.cache/Ondrel/Artwork/A.png";
  s.playlistRevision = 17;
  return s;
}

constexpr const char* stoppedJSON =
    R"({"state":"stopped","title":"","time":0,"duration":0,"volume":0.8,"shuffle":false,"repeatMode":"off"})";
// Compared as bytes, so there is no white space, and integral doubles carry no fraction: duration
// 200 is written as 200, not 200.0.
constexpr const char* playingJSON =
    R"({"currentItemID":"0F8FAD5B-D9CB-469F-A165-70867728950E","state":"playing","title":"Artist - Song",)"
    R"("artist":"Artist","album":"Album","time":12.5,"duration":200,"volume":1,"shuffle":true,)"
    R"("repeatMode":"all","stopAfterCurrent":false,"sleepRemaining":600,)"
    R"("artwork":"/home/u/.cache/Ondrel/Artwork/A.png","playlistRevision":17})";

// A status in the middle of a scan, with progress set and error left empty. The time ends in .25,
// which a double holds exactly, so it is written and read back without rounding.
ControlLibraryStatus scanningStatus() {
  ControlLibraryStatus s;
  s.state = "scanning";
  s.folder = "/music";
  s.tracks = 10;
  s.albums = 2;
  s.artists = 1;
  s.leftOut = 3;
  s.progress = ControlLibraryProgress{"reading", 4, 9};
  s.scannedAt = 1700000000.25;
  return s;
}

TEST(ControlMessagesTest, GoldenBytes) {
  // The encoder is wrapped in a function because the messages have different types; the lambda
  // hides the type so that one table can hold them all.
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    std::string json;
  };

  ControlResponse success;
  success.ok = true;

  ControlResponse pageReply;
  pageReply.ok = true;
  // The playlist is set before the state, yet the state comes first in the JSON: the order is the
  // encoder's, not that of assignment. The first item has its optional members and the second
  // lacks them. A total of 7 with two items is a page of a longer list, and the trailing 0 is a
  // present current index, which is written although it is zero.
  pageReply.playlist = ControlPlaylist{{ControlPlaylistItem{"0F8FAD5B-D9CB-469F-A165-70867728950E",
                                                            "One", 61.5, true, 1},
                                        ControlPlaylistItem{"B0E7A5D2-0000-4000-8000-000000000001",
                                                            "Two", std::nullopt, false, std::nullopt}},
                                       7, 0, 0};
  pageReply.state = stoppedState();

  ControlResponse everything;
  everything.ok = true;
  everything.state = playingState();
  // An empty page past the start: items is still written as [], offset as 5, and the absent
  // current index is left out.
  everything.playlist = ControlPlaylist{{}, 0, 5, std::nullopt};
  // The third value is absent, so its member is skipped and autoChange follows fullScreen
  // directly.
  everything.lumora = ControlLumora{true, false, std::nullopt, true, false, {"Nebula", "Tide"}};
  everything.added = 2;
  everything.equalizer =
      ControlEqualizer{true, -1.5, {0, 1, 2, 3, 4, 5, 6, 7, 8, -12}, {"Flat", "Rock"}, "Flat"};
  everything.skins = ControlSkins{"Base", {"Base", "Other"}};
  everything.library = ControlLibrary{scanningStatus(), std::nullopt, std::nullopt};

  ControlEvent emptyEvent;
  emptyEvent.state = stoppedState();
  ControlEvent libraryEvent;
  libraryEvent.changes = {"state", "library"};
  libraryEvent.state = stoppedState();
  // An event carries the bare status under "library", whereas a reply wraps it as
  // "library":{"status":...}. The zero counts are written; the empty optionals are not.
  libraryEvent.library = ControlLibraryStatus{"no-folder", std::nullopt, 0, 0, 0, 0, std::nullopt,
                                              std::nullopt, std::nullopt};

  ControlLibrary results;
  results.status = ControlLibraryStatus{"failed", "/m", 1, 1, 1, 0, std::nullopt, std::nullopt,
                                        "The folder is gone."};
  // The two tracks are the extremes: t:7 has all its optional members, and t:8 has none, so its
  // JSON goes straight from artistID to path.
  results.results = ControlLibraryResults{
      {ControlLibraryArtist{"ar:00000000000000ff", "Band", 1, 2}}, 1,
      {ControlLibraryAlbum{"al:0123456789abcdef", "LP", "Band", "ar:00000000000000ff", std::nullopt, 2}},
      1,
      {ControlLibraryTrack{"t:7", "Song", "Band", "ar:00000000000000ff", "LP", "al:0123456789abcdef", 3,
                           1, 1999, 180.25, "/m/Band/LP/03 Song.mp3"},
       ControlLibraryTrack{"t:8", "Loose", "Band", "ar:00000000000000ff", std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/m/loose.ogg"}},
      2, 0};
  // The key leftOut has two shapes: a plain count inside the status, and here a page of files with
  // its own total and offset.
  results.leftOut = ControlLibraryLeftOut{{{"/m/x.mp3", "no-tags"}}, 1, 0};

  // Left at its defaults to show that a search without matches still writes its empty arrays and
  // zero totals, so a reader need not handle missing lists.
  ControlLibraryResults noMatches;

  // The lambdas capture by reference and run in the loop below, while the messages above are still
  // alive.
  const Case cases[] = {
      {"success", [&] { return encodeJSON(success); }, R"({"version":1,"ok":true})"},
      {"failure", [&] { return encodeJSON(ControlResponse::failure("Playlist item not found")); },
       R"({"version":1,"ok":false,"error":"Playlist item not found"})"},
      {"state before playlist", [&] { return encodeJSON(pageReply); },
       std::string(R"({"version":1,"ok":true,"state":)") + stoppedJSON +
           R"(,"playlist":{"items":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"One",)"
           R"("duration":61.5,"isCurrent":true,"queuePosition":1},)"
           R"({"id":"B0E7A5D2-0000-4000-8000-000000000001","title":"Two","isCurrent":false}],)"
           R"("total":7,"offset":0,"current":0}})"},
      {"every payload", [&] { return encodeJSON(everything); },
       std::string(R"({"version":1,"ok":true,"state":)") + playingJSON +
           R"(,"playlist":{"items":[],"total":0,"offset":5},)"
           R"("lumora":{"visible":true,"fullScreen":false,"autoChange":true,"keepsDisplayAwake":false,)"
           R"("presets":["Nebula","Tide"]},"added":2,)"
           R"("equalizer":{"enabled":true,"preamp":-1.5,"bands":[0,1,2,3,4,5,6,7,8,-12],)"
           R"("presets":["Flat","Rock"],"preset":"Flat"},)"
           R"("skins":{"current":"Base","available":["Base","Other"]},)"
           R"("library":{"status":{"state":"scanning","folder":"/music","tracks":10,"albums":2,)"
           R"("artists":1,"leftOut":3,"progress":{"phase":"reading","done":4,"total":9},)"
           R"("scannedAt":1700000000.25}}})"},
      {"event without library", [&] { return encodeJSON(emptyEvent); },
       std::string(R"({"version":1,"changes":[],"state":)") + stoppedJSON + "}"},
      {"event with library", [&] { return encodeJSON(libraryEvent); },
       std::string(R"({"version":1,"changes":["state","library"],"state":)") + stoppedJSON +
           R"(,"library":{"state":"no-folder","tracks":0,"albums":0,"artists":0,"leftOut":0}})"},
      {"library with results", [&] { return encodeJSON(results); },
       R"({"status":{"state":"failed","folder":"/m","tracks":1,"albums":1,"artists":1,"leftOut":0,)"
       R"("error":"The folder is gone."},"results":{"artists":[{"id":"ar:00000000000000ff",)"
       R"("name":"Band","albums":1,"tracks":2}],"artistsTotal":1,"albums":[{"id":"al:0123456789abcdef",)"
       R"("title":"LP","artist":"Band","artistID":"ar:00000000000000ff","tracks":2}],"albumsTotal":1,)"
       R"("tracks":[{"id":"t:7","title":"Song","artist":"Band","artistID":"ar:00000000000000ff",)"
       R"("album":"LP","albumID":"al:0123456789abcdef","number":3,"disc":1,"year":1999,)"
       R"("duration":180.25,"path":"/m/Band/LP/03 Song.mp3"},{"id":"t:8","title":"Loose",)"
       R"("artist":"Band","artistID":"ar:00000000000000ff","path":"/m/loose.ogg"}],"tracksTotal":2,)"
       R"("offset":0},"leftOut":{"files":[{"path":"/m/x.mp3","reason":"no-tags"}],"total":1,"offset":0}})"},
      {"library status only",
       [&] { return encodeJSON(ControlLibrary{libraryEvent.library.value(), {}, {}}); },
       R"({"status":{"state":"no-folder","tracks":0,"albums":0,"artists":0,"leftOut":0}})"},
      {"no matches", [&] { return encodeJSON(noMatches); },
       R"({"artists":[],"artistsTotal":0,"albums":[],"albumsTotal":0,"tracks":[],"tracksTotal":0,"offset":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encode(), c.json) << c.name;
  }
  // Every message reads back to the same bytes.
  EXPECT_EQ(encodeJSON(decodeJSON<ControlResponse>(encodeJSON(everything))), encodeJSON(everything));
  // Comparing the text before and after a read reveals a member that the reader dropped, since the
  // second text would lack it.
  EXPECT_EQ(encodeJSON(decodeJSON<ControlResponse>(encodeJSON(pageReply))), encodeJSON(pageReply));
  EXPECT_EQ(encodeJSON(decodeJSON<ControlEvent>(encodeJSON(libraryEvent))), encodeJSON(libraryEvent));
  EXPECT_EQ(encodeJSON(decodeJSON<ControlLibrary>(encodeJSON(results))), encodeJSON(results));
}

// JSON has no form for NaN or infinity. One such number, at whatever depth it is tried here, makes
// the encoder throw rather than write null or skip the member.
TEST(ControlMessagesTest, NonFiniteNumberAnywhereFailsTheWholeMessage) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<std::string()> encode;
    const char* key;
  };
  ControlResponse badTime;
  badTime.ok = true;
  badTime.state = stoppedState();
  badTime.state->time = nan;
  ControlEvent badSleep;
  badSleep.state = stoppedState();
  badSleep.state.sleepRemaining = -inf;
  ControlResponse badBand;
  // Only the second band is bad, but the expected key is "equalizer.bands" without an index.
  // Errors on reading do name the element, as in "equalizer.bands[1]".
  badBand.equalizer = ControlEqualizer{true, 0, {0, inf}, {}, std::nullopt};
  ControlResponse badScan;
  badScan.library = ControlLibrary{scanningStatus(), {}, {}};
  badScan.library->status.scannedAt = nan;
  ControlLibraryResults badDuration;
  badDuration.tracks.push_back(ControlLibraryTrack{"t:1", "", "", "", {}, {}, {}, {}, {}, inf, "/x"});
  ControlPlaylistItem badItem{"id", "t", nan, false, {}};

  // The key is the path from the message that was passed to encodeJSON. A time inside a reply is
  // "state.time", while the item encoded on its own gives just "duration".
  const Case cases[] = {
      {[&] { return encodeJSON(badTime); }, "state.time"},
      {[&] { return encodeJSON(badSleep); }, "state.sleepRemaining"},
      {[&] { return encodeJSON(badBand); }, "equalizer.bands"},
      {[&] { return encodeJSON(badScan); }, "library.status.scannedAt"},
      {[&] { return encodeJSON(badDuration); }, "tracks.duration"},
      {[&] { return encodeJSON(badItem); }, "duration"},
  };
  for (const auto& c : cases) {
    try {
      (void)c.encode();
      // Reached only if the encoder returned, which means that the bad number was let through.
      ADD_FAILURE() << c.key;
    } catch (const ControlCodingError& e) {
      EXPECT_EQ(e.kind(), Kind::invalidValue);
      EXPECT_EQ(e.key(), c.key);
    }
  }
}

TEST(ControlMessagesTest, ReadsMembersInAnyOrderAndChecksTheVersionFirst) {
  // The version comes after the playlist and ok, which shows that members are looked up by name.
  // The null current index reads as absent, the unknown member is skipped with its nested content,
  // and 3.0 is accepted for an integer because it has no fraction.
  const auto r = decodeJSON<ControlResponse>(
      R"({"playlist":{"items":[],"total":0,"offset":0,"current":null},"ok":false,"version":1,)"
      R"("error":"E","unknown":[1,2,{"a":null}],"added":3.0})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "E");
  ASSERT_TRUE(r.playlist);
  EXPECT_FALSE(r.playlist->current);
  EXPECT_EQ(r.added, 3);
  // A message without a version counts as version 1.
  EXPECT_EQ(decodeJSON<ControlResponse>(R"({"ok":true})").version, 1);

  struct Case {
    const char* json;
    Kind kind;
    const char* key;
  };
  // Several inputs have more than one possible fault, and the expected key shows which is found
  // first. {"version":2} also lacks ok, but the version is reported. In the row with "error":null
  // the null is accepted for an optional member, so reading goes on and stops at state.title. In
  // the same way "results":null passes and the missing status is the fault.
  const Case responses[] = {
      {R"({"version":2,"ok":true})", Kind::dataCorrupted, "version"},
      {R"({"version":2})", Kind::dataCorrupted, "version"},
      {R"({"version":"1","ok":true})", Kind::typeMismatch, "version"},
      {R"({"version":1})", Kind::keyNotFound, "ok"},
      {R"({"ok":1})", Kind::typeMismatch, "ok"},
      {R"({"ok":true,"error":null,"state":{"state":"playing"}})", Kind::keyNotFound, "state.title"},
      {R"({"ok":true,"added":0.5})", Kind::typeMismatch, "added"},
      {R"({"ok":true,"playlist":{"items":[{"id":"a","title":"t","isCurrent":"no"}],"total":1,"offset":0}})",
       Kind::typeMismatch, "playlist.items[0].isCurrent"},
      {R"({"ok":true,"playlist":{"items":[null],"total":1,"offset":0}})", Kind::typeMismatch,
       "playlist.items[0]"},
      {R"({"ok":true,"equalizer":{"enabled":true,"preamp":0,"bands":[1,"2"],"presets":[]}})",
       Kind::typeMismatch, "equalizer.bands[1]"},
      {R"({"ok":true,"skins":{"current":"a","available":[1]}})", Kind::typeMismatch, "skins.available[0]"},
      {R"({"ok":true,"lumora":[]})", Kind::typeMismatch, "lumora"},
      {R"({"ok":true,"library":{"results":null}})", Kind::keyNotFound, "library.status"},
      {R"({"ok":true,"library":{"status":{"state":"ready","tracks":1,"albums":1,"artists":1,"leftOut":1,)"
       R"("progress":{"phase":"walking","done":1}}}})",
       Kind::keyNotFound, "library.status.progress.total"},
  };
  for (const auto& c : responses) {
    try {
      (void)decodeJSON<ControlResponse>(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const ControlCodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
      EXPECT_EQ(e.key(), c.key) << c.json << ": " << e.what();
    }
  }

  // The same order holds for events: version, then changes, then state. The last row fails at
  // changes[1], although its empty state would fail too. A null in place of the required list is
  // valueNotFound, which differs from the keyNotFound of a missing member.
  const Case events[] = {
      {R"({"version":3,"changes":[]})", Kind::dataCorrupted, "version"},
      {R"({"changes":[]})", Kind::keyNotFound, "state"},
      {R"({"changes":null,"state":{}})", Kind::valueNotFound, "changes"},
      {R"({"changes":["a",2],"state":{}})", Kind::typeMismatch, "changes[1]"},
  };
  for (const auto& c : events) {
    try {
      (void)decodeJSON<ControlEvent>(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const ControlCodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
      EXPECT_EQ(e.key(), c.key) << c.json << ": " << e.what();
    }
  }
}

// Each check starts from a fresh copy of a, so that exactly one difference decides the result.
TEST(ControlMessagesTest, LibraryStatusEqualityComparesEveryField) {
  const ControlLibraryStatus a = scanningStatus();
  ControlLibraryStatus b = a;
  EXPECT_EQ(a, b);
  b.scannedAt = 1700000000.5;
  EXPECT_NE(a, b);
  b = a;
  // The change is inside the nested progress, so equality has to compare its content and not only
  // whether it is present.
  b.progress->done = 5;
  EXPECT_NE(a, b);
  b = a;
  // An absent folder differs from a set one.
  b.folder.reset();
  EXPECT_NE(a, b);
  EXPECT_EQ(decodeJSON<ControlLibraryStatus>(encodeJSON(a)), a);
}

TEST(ControlMessagesTest, EqualizerConstants) {
  // Ten frequencies, matching the ten gains that the equalizer in GoldenBytes carries.
  EXPECT_EQ(ControlEqualizer::frequencies.size(), 10u);
  EXPECT_EQ(ControlEqualizer::frequencies.front(), 60);
  EXPECT_EQ(ControlEqualizer::frequencies.back(), 16000);
  // Both ends belong to the range: -12 and 12 are inside, while 12.0001 is already outside.
  EXPECT_TRUE(ControlEqualizer::gainRange.contains(-12));
  EXPECT_TRUE(ControlEqualizer::gainRange.contains(12));
  EXPECT_FALSE(ControlEqualizer::gainRange.contains(12.0001));
  EXPECT_FALSE(ControlEqualizer::gainRange.contains(-12.0001));
}

}  // namespace
}  // namespace ondrel
