/*
 * Feeds single lines of plugin output to a `PluginClient` without starting a process and compares
 * the events it hands to `onEvent`. `PluginClientTestAccess` stands in for the running plugin: it
 * passes lines in, gives the client an audio pipe and marks the exit as reported. Most tests go
 * through `eventsOf`, which uses a new client per call so no state carries over. The hello tests
 * build their own clients, because a hello is accepted only after the audio pipe has been given.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "OndrelCore/Plugins/PluginEventLine.h"
#include "PluginTestSupport.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

using Event = PluginClient::Event;
using Kind = Event::Kind;
using testing::testPlugin;

// Fields not set by the caller keep their defaults, so comparing whole events also proves that a
// line filled in nothing else.
Event make(Kind kind) {
  Event e;
  e.kind = kind;
  return e;
}

PluginItem item(std::string id, std::string title, PluginItem::Kind kind = PluginItem::Kind::track) {
  PluginItem i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.kind = kind;
  return i;
}

// What the client hands its owner for each line (no process; the client holds no audio pipe).
std::vector<Event> eventsOf(const std::vector<std::string>& lines) {
  auto client = PluginClient::make(testPlugin());
  std::vector<Event> events;
  client->onEvent = [&](const Event& e) { events.push_back(e); };
  for (const auto& line : lines) PluginClientTestAccess::handle(*client, line);
  return events;
}

// Underscores at either end stay, and those between words go, doubled ones included. The first
// word becomes lower case and later ones get a capital: `time_MS` splits into `time` and `MS` and
// gives `timeMs`. A key with no underscore inside is left as it is, which is why `Event` doesn't
// turn into `event`.
TEST(PluginEvents, KeyConversion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sample_rate", "sampleRate"}, {"sampleRate", "sampleRate"}, {"SAMPLE_RATE", "sampleRate"},
      {"Event", "Event"},            {"_a_b_", "_aB_"},            {"position__ms", "positionMs"},
      {"___", "___"},                {"time_MS", "timeMs"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plugin::convertKey(in), out) << in;
}

TEST(PluginEvents, LinesBecomeEvents) {
  Event statusX = make(Kind::status);
  statusX.text = "x";
  Event errorDefault = make(Kind::error);
  // An error without a message, or with null for it, still gets a text for the user.
  errorDefault.text = "Error";
  Event playing = make(Kind::state);
  playing.text = "playing";
  playing.positionMs = 1500.5;
  Event position = make(Kind::position);
  position.positionMs = 10;
  Event items = make(Kind::items);
  items.id = "top";
  // What remains of nine list elements. The others lack a title, have an unknown, wrongly cased or
  // non-string kind, carry a string as number, or aren't objects; each is skipped alone and the
  // rest of the list survives.
  items.items = {item("a", "A"), item("b", "B", PluginItem::Kind::folder)};
  items.items[0].durationMs = 999.5;
  Event results = make(Kind::results);
  results.query = "q";
  Event account = make(Kind::account);
  Event liked = make(Kind::liked);
  liked.ids = {"t1", "t2"};
  liked.liked = false;
  liked.error = "no";
  Event changed = make(Kind::changed);
  // The track's `year` is an unknown key and is ignored, and the bitrate 320.0 is read as the
  // integer 320.
  PluginTrack track{"t", "Title", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 320, true};
  Event trackEvent = make(Kind::track);
  trackEvent.track = track;

  struct Case {
    std::string line;
    std::vector<Event> expected;
  };
  // A required field that is missing, null or of the wrong type drops the line, as does a wrong
  // type in an optional one such as `text`. Unlike list items, one bad entry in `ids` or in the
  // lyrics lines discards the whole event. The invalid byte 0xFF needs an ordinary string literal,
  // since a raw one wouldn't read the escape.
  const std::vector<Case> cases = {
      // Discarded whole.
      {"", {}},
      {"plain text", {}},
      {R"([1,2])", {}},
      {R"({"text":"x"})", {}},
      {R"({"Event":"status","text":"x"})", {}},
      {R"({"event":"STATUS"})", {}},
      {R"({"event":"unknown"})", {}},
      {R"({"event":"status","text":5})", {}},
      {"{\"event\":\"status\",\"text\":\"\xff\"}", {}},
      {R"({"event":"state"})", {}},
      {R"({"event":"position","position_ms":null})", {}},
      {R"({"event":"results","items":[]})", {}},
      {R"({"event":"lyrics"})", {}},
      {R"({"event":"items","items":{"id":"a"}})", {}},
      {R"({"event":"liked","ids":[1]})", {}},
      {R"({"event":"track","track":{"id":"t"}})", {}},
      {R"({"event":"lyrics","id":"t","lines":[{"time_ms":5}]})", {}},
      // Read.
      {R"({"event":"status","text":"x"})", {statusX}},
      {R"({"event":"status","text":null})", {make(Kind::status)}},
      {R"({"event":"error","message":null})", {errorDefault}},
      {R"({"event":"error"})", {errorDefault}},
      {R"({"event":"state","state":"playing","position_ms":1500.5})", {playing}},
      {R"({"event":"state","state":"playing","POSITION_MS":1500.5})", {playing}},
      {R"({"event":"position","position_ms":10})", {position}},
      {R"({"event":"items","id":"top","items":[{"id":"a","title":"A","kind":"track","duration_ms":999.5},)"
       R"({"id":"x","kind":"track"},{"id":"y","title":"Y","kind":"album"},{"id":"z","title":"Z","kind":"Folder"},)"
       R"({"id":"w","title":"W","kind":5},5,null,{"id":"n","title":"N","kind":"track","number":"1"},)"
       R"({"id":"b","title":"B","kind":"folder","artist":null}]})",
       {items}},
      {R"({"event":"results","query":"q"})", {results}},
      {R"({"event":"account","name":null})", {account}},
      {R"({"event":"liked","ids":["t1","t2"],"liked":false,"error":"no"})", {liked}},
      {R"({"event":"changed"})", {changed}},
      {R"({"event":"track","track":{"id":"t","title":"Title","year":1999,"bitrate":320.0,"liked":true}})",
       {trackEvent}},
      {R"({"event":"track","track":null})", {make(Kind::track)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The extra `changed` line shows that a discarded line doesn't disturb the one after it:
    // exactly one more event must arrive.
    EXPECT_EQ(eventsOf({c.line, R"({"event":"changed","ids":["next"]})"}).size(), c.expected.size() + 1);
    EXPECT_EQ(eventsOf({c.line}), c.expected);
  }
}

TEST(PluginEvents, LyricsLines) {
  // Checks that one event came before looking at its lyrics, so an empty result below means an
  // event without lyrics and not a dropped line.
  auto lyricsOf = [](const std::string& lines) {
    auto events = eventsOf({R"({"event":"lyrics","id":"t","lines":)" + lines + "}"});
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? std::nullopt : events[0].lyrics;
  };
  // Milliseconds become seconds and the lines are sorted by time. The sort is stable: both lines
  // at 1000 ms keep their order, `a` before `b`.
  auto timed = lyricsOf(R"([{"time_ms":2000,"text":"c"},{"time_ms":1000,"text":"a"},{"time_ms":1000,"text":"b"}])");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->lines, (std::vector<Lyrics::Line>{{1.0, "a"}, {1.0, "b"}, {2.0, "c"}}));
  EXPECT_EQ(timed->shift, 0);
  // A single line without a time makes the whole text untimed: the other times are dropped and the
  // lines stay in the order sent.
  auto untimed = lyricsOf(R"([{"time_ms":2000,"text":"c"},{"text":"a"},{"time_ms":1000,"text":"b"}])");
  ASSERT_TRUE(untimed);
  EXPECT_EQ(untimed->lines,
            (std::vector<Lyrics::Line>{{std::nullopt, "c"}, {std::nullopt, "a"}, {std::nullopt, "b"}}));
  EXPECT_EQ(lyricsOf("[]"), std::nullopt);
  EXPECT_EQ(lyricsOf("null"), std::nullopt);
}

TEST(PluginEvents, ItemRecords) {
  PluginItem bare = item("a", "A");
  PluginItem withNullArtist = bare;
  EXPECT_EQ(bare, withNullArtist);
  // A missing `liked` is different from false, so the record can tell "not said" from "not liked".
  PluginItem likedFalse = bare;
  likedFalse.liked = false;
  EXPECT_NE(bare, likedFalse);
  // Durations compare as plain floating-point numbers, and NaN equals nothing, so such an item
  // differs even from itself.
  PluginItem nan = bare;
  nan.durationMs = std::nan("");
  EXPECT_NE(nan, nan);
  EXPECT_EQ(PluginItem::kindFromRaw("list"), PluginItem::Kind::list);
  EXPECT_EQ(PluginItem::kindFromRaw("List"), std::nullopt);
  EXPECT_EQ(PluginError(PluginError::Code::pipe, 24).what(), std::string("pipe(24)"));
  EXPECT_EQ(PluginError(PluginError::Code::spawn, 2).what(), std::string("spawn(2)"));
}

TEST(PluginEvents, AfterTheExitReportLinesAreIgnored) {
  auto client = PluginClient::make(testPlugin());
  int seen = 0;
  client->onEvent = [&](const Event&) { ++seen; };
  PluginClientTestAccess::handle(*client, R"({"event":"status"})");
  PluginClientTestAccess::markExitReported(*client);
  PluginClientTestAccess::handle(*client, R"({"event":"status"})");
  EXPECT_EQ(seen, 1);
}

// `rate` and `channels` are checked only on accepted rows. Their defaults are what a hello gets
// when it names neither.
struct HelloCase {
  std::string line;
  std::optional<std::string> error;  // the error event's text; none: accepted or ignored
  bool accepted;
  double rate = 44100;
  int channels = 2;
};

// A hello ends in one of three ways: accepted, refused with an error event, or ignored because a
// field has the wrong type. The protocol is judged before the sound, so protocol 2 with 6 channels
// reports the version. Rates from 8000 to 192000 are allowed, both ends included. When both
// spellings of the rate are present, `sampleRate` wins: 96000, not 8000.
TEST(PluginEvents, HelloHandshake) {
  TestMainQueue queue;
  const std::string version = "Fake needs another version of Ondrel", format = "Fake sends sound Ondrel can't play";
  const std::vector<HelloCase> cases = {
      {R"({"event":"hello","protocol":1})", std::nullopt, true},
      {R"({"event":"hello","protocol":1.0,"channels":2.0})", std::nullopt, true},
      {R"({"event":"hello","protocol":2})", version, false},
      {R"({"event":"hello"})", version, false},
      {R"({"event":"hello","protocol":"1"})", std::nullopt, false},
      {R"({"event":"hello","protocol":1,"channels":2.5})", std::nullopt, false},
      {R"({"event":"hello","protocol":2,"channels":6})", version, false},
      {R"({"event":"hello","protocol":1,"channels":3})", format, false},
      {R"({"event":"hello","protocol":1,"channels":0})", format, false},
      {R"({"event":"hello","protocol":1,"sample_rate":7999})", format, false},
      {R"({"event":"hello","protocol":1,"sample_rate":192000.5})", format, false},
      {R"({"event":"hello","protocol":1,"sample_rate":8000,"channels":1})", std::nullopt, true, 8000, 1},
      {R"({"event":"hello","protocol":1,"sample_rate":192000})", std::nullopt, true, 192000},
      {R"({"event":"hello","protocol":1,"sampleRate":48000})", std::nullopt, true, 48000},
      {R"({"event":"hello","protocol":1,"SAMPLE_RATE":22050})", std::nullopt, true, 22050},
      {R"({"event":"hello","protocol":1,"sample_rate":8000,"sampleRate":96000})", std::nullopt, true, 96000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto client = PluginClient::make(testPlugin());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Holding the writing end open keeps the source from meeting the end of the stream while the
    // row is checked.
    FileHandle writeEnd(ends[1]);
    PluginClientTestAccess::giveAudio(*client, FileHandle(ends[0]));
    std::vector<Event> events;
    client->onEvent = [&](const Event& e) { events.push_back(e); };
    PluginClientTestAccess::handle(*client, c.line);
    if (c.error) {
      Event e = make(Kind::error);
      e.text = *c.error;
      EXPECT_EQ(events, std::vector<Event>{e});
    } else if (c.accepted) {
      EXPECT_EQ(events, std::vector<Event>{make(Kind::hello)});
    } else {
      EXPECT_TRUE(events.empty());
    }
    ASSERT_EQ(client->sound() != nullptr, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(client->sound()->sampleRate(), c.rate);
      EXPECT_EQ(client->sound()->channels(), c.channels);
      // The player is given two channels even when the plugin sends mono, as in the row with
      // `channels` 1.
      EXPECT_EQ(client->sound()->format(), (audio::AudioFormat{c.rate, 2}));
      client->sound()->stop();
    }
  }
}

TEST(PluginEvents, OnlyTheFirstAcceptedHelloCounts) {
  TestMainQueue queue;
  auto client = PluginClient::make(testPlugin());
  std::vector<Event> events;
  client->onEvent = [&](const Event& e) { events.push_back(e); };
  // Without an audio pipe a hello is ignored.
  PluginClientTestAccess::handle(*client, R"({"event":"hello","protocol":1})");
  EXPECT_TRUE(events.empty());
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FileHandle writeEnd(ends[1]);
  PluginClientTestAccess::giveAudio(*client, FileHandle(ends[0]));
  // The hello ignored earlier wasn't used up: the same line is sent again now that the pipe is
  // there. It names no features, so both collections stay empty.
  PluginClientTestAccess::handle(*client, R"({"event":"hello","protocol":1})");
  EXPECT_TRUE(client->features().empty());
  EXPECT_TRUE(client->names().empty());
  client = PluginClient::make(testPlugin());
  client->onEvent = [&](const Event& e) { events.push_back(e); };
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FileHandle writeEnd2(ends[1]);
  PluginClientTestAccess::giveAudio(*client, FileHandle(ends[0]));
  // Both clients write to the same vector, so what the first one reported has to go before the
  // second is checked.
  events.clear();
  PluginClientTestAccess::handle(
      *client, R"({"event":"hello","protocol":1,"features":["browse","browse","like"],"names":{"artist":"Country"}})");
  // Ignored in full: no second event comes, and "search" doesn't join the features. The repeated
  // "browse" of the first hello collapses in the set.
  PluginClientTestAccess::handle(*client, R"({"event":"hello","protocol":1,"features":["search"]})");
  EXPECT_EQ(events, std::vector<Event>{make(Kind::hello)});
  EXPECT_EQ(client->features(), (std::set<std::string>{"browse", "like"}));
  EXPECT_EQ(client->names(), (std::map<std::string, std::string>{{"artist", "Country"}}));
  client->sound()->stop();
}

}  // namespace
}  // namespace ondrel
