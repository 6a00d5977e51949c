// One session of the real Ondrel driven over its control socket: Xvfb + openbox, a private
// PulseAudio server whose null sink's monitor is recorded, a private session bus, its own HOME and
// XDG folders and a short control socket path. One subscription stays open throughout, a second
// one joins for part of it. The steps share one launch (launches are what makes these tests slow).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <future>
#include <optional>
#include <set>

#include "OndrelTestPaths.h"
#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlCoding.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/OndrelControl/ControlTestSupport.h"
#include "tests/support/PrivateBus.h"

namespace ondrel {
namespace {

using nlohmann::json;
using testing::slurp;

constexpr std::array<const char*, 7> kWordOrder = {"track",  "artwork",  "state",  "seek",
                                                   "volume", "playlist", "library"};

// Runs a shell command; its standard output.
std::string shell(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// The words of every event in the fixed order, each at most once.
bool inFixedOrder(const std::vector<std::string>& words) {
  std::size_t at = 0;
  for (const std::string& word : words) {
    while (at < kWordOrder.size() && word != kWordOrder[at]) ++at;
    if (at == kWordOrder.size()) return false;
    ++at;
  }
  return true;
}

// The files of a folder, by name.
std::set<std::string> listing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

class ControlSessionTest : public testing::OndrelRunTest {
 protected:
  ControlSessionTest() {
    extraEnvironment = {"ONDREL_CONTROL_SOCKET=" + socket};
  }

  // One request written as JSON, through the client.
  ControlResponse ask(const std::string& request, double timeout = 10) const {
    return client.request(decodeJSON<ControlRequest>(request), timeout);
  }
  // One request sent as a raw line; the reply's raw line.
  std::string raw(const std::string& line) const {
    const int fd = testing::rawConnect(socket);
    if (fd < 0) return {};
    testing::rawSend(fd, line + "\n");
    std::string reply = testing::rawReadLine(fd, 10).value_or("");
    ::close(fd);
    return reply;
  }
  // Events until none came for `quiet` seconds (or `seconds` passed).
  static std::vector<ControlEvent> drain(ControlSubscription& subscription, double quiet = 0.6, double seconds = 8) {
    std::vector<ControlEvent> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      std::optional<ControlEvent> event;
      try {
        event = subscription.next(quiet);
      } catch (const ControlError&) {
        break;  // quiet for that long
      }
      if (!event) break;
      events.push_back(std::move(*event));
    }
    return events;
  }
  // Every change word of the events; each event's words checked for their order.
  static std::set<std::string> words(const std::vector<ControlEvent>& events) {
    std::set<std::string> all;
    for (const ControlEvent& event : events) {
      EXPECT_TRUE(inFixedOrder(event.changes)) << json(event.changes).dump();
      all.insert(event.changes.begin(), event.changes.end());
    }
    return all;
  }
  // The loudest level (dB) of `frames` recorded from now on, after a moment for the change to reach
  // the sink.
  double level(std::size_t frames = 22050) {
    server.startRecording();
    server.recordFor(11025);  // what was under way when the request returned
    const std::size_t from = server.recordedFrames();
    server.recordFor(frames);
    std::vector<float> samples = server.stopRecording();
    return testing::loudestDb(std::vector<float>(samples.begin() + std::min(samples.size(), from * 2), samples.end()),
                              2, 0);
  }
  // What a rejected request must leave as it was.
  std::string snapshot() const {
    json all;
    ControlResponse page = ask(R"({"action":"playlist","limit":100})");
    all["page"] = json::parse(encodeJSON(*page.playlist));
    all["revision"] = page.state->playlistRevision.value_or(-1);
    all["queue"] = json::parse(encodeJSON(*ask(R"({"action":"queue"})").playlist));
    all["eq"] = json::parse(encodeJSON(*ask(R"({"action":"eq"})").equalizer));
    all["skins"] = json::parse(encodeJSON(*ask(R"({"action":"skins"})").skins));
    all["skinFiles"] = listing(support() / "Skins");
    all["saved"] = listing(saves);
    return all.dump();
  }
  // The window's picture as import takes it.
  QImage picture(unsigned long id) const {
    const std::string file = (root / "window.png").string();
    std::filesystem::remove(file);
    if (x.run("import -window " + std::to_string(id) + " '" + file + "'") != 0) return {};
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
  }
  // The pixels that differ between two pictures in the columns [from, to).
  static int differing(const QImage& a, const QImage& b, int from, int to) {
    if (a.size() != b.size()) return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int column = from; column < std::min(to, a.width()); ++column)
        count += a.pixel(column, y) != b.pixel(column, y);
    return count;
  }
  std::string rowID(std::size_t row) const {
    ControlResponse page = ask(R"({"action":"playlist","limit":100})");
    return row < page.playlist->items.size() ? page.playlist->items[row].id : std::string();
  }

  testing::TempFolder short_;
  std::string socket = short_.path() + "/c.sock";
  ControlClient client{socket};
  std::filesystem::path media = testing::makeTempFolder("session-media");
  std::filesystem::path saves = testing::makeTempFolder("session-saves");
};

TEST_F(ControlSessionTest, AClientWalksOneSessionOfTheRunningPlayer) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";

  // Three 10 s tones of 1 kHz at -20 dBFS, tagged; one more untagged.
  const std::filesystem::path tones = media / "tones";
  std::filesystem::create_directories(tones);
  ASSERT_EQ(
      std::system(("sox -n -r 44100 -c 2 '" + (media / "tone.wav").string() + "' synth 10 sine 1000 vol 0.1").c_str()),
      0);
  const std::array<std::pair<const char*, const char*>, 3> tags = {{{"Ann", "One"}, {"Ann", "Two"}, {"Bob", "Three"}}};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string out = (tones / (std::to_string(i + 1) + ".flac")).string();
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + (media / "tone.wav").string() + "' -metadata artist='" +
                           tags[i].first + "' -metadata title='" + tags[i].second + "' '" + out + "'")
                              .c_str()),
              0);
  }

  // 1. The socket appears; "status" gives the stopped state, and socat gets the same line.
  pid_t pid = start({});
  ASSERT_NE(window("Ondrel"), 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  ControlResponse status = ask(R"({"action":"status"})");
  ASSERT_TRUE(status.ok) << status.error.value_or("");
  EXPECT_EQ(status.state->state, "stopped");
  const std::string bySocat = shell("printf '%s\\n' '{\"action\":\"status\"}' | socat -t 5 - UNIX-CONNECT:" + socket);
  EXPECT_EQ(json::parse(bySocat, nullptr, false), json::parse(encodeJSON(status))) << bySocat;

  ControlSubscription first = client.subscribe(5);
  ASSERT_TRUE(first.response().ok);
  std::optional<ControlSubscription> second = client.subscribe(5);
  ASSERT_TRUE(second->response().ok);

  // 2. "open" of the folder: three rows, the first plays; both subscribers hear of it.
  ControlResponse opened = ask(R"({"action":"open","paths":[)" + json(tones.string()).dump() + "]}");
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  EXPECT_EQ(opened.added, 3);
  EXPECT_EQ(opened.state->state, "playing");
  EXPECT_EQ(opened.state->title, "Ann - One");
  EXPECT_EQ(opened.state->artist, "Ann");
  std::vector<std::string> ids = {rowID(0), rowID(1), rowID(2)};
  EXPECT_EQ(opened.state->currentItemID, ids[0]);
  EXPECT_GT(level(), -30) << "the tone plays";
  for (ControlSubscription* s : {&first, &*second}) {
    const std::set<std::string> seen = words(drain(*s));
    for (const char* word : {"track", "state", "playlist"}) EXPECT_TRUE(seen.count(word)) << word;
  }

  // 3. Transport.
  EXPECT_EQ(ask(R"({"action":"pause"})").state->state, "paused");
  EXPECT_LT(level(), -60) << "paused is silent";
  EXPECT_EQ(ask(R"({"action":"toggle"})").state->state, "playing");
  EXPECT_EQ(ask(R"({"action":"next"})").state->currentItemID, ids[1]);
  EXPECT_EQ(ask(R"({"action":"previous"})").state->currentItemID, ids[0]);
  ControlResponse seeked = ask(R"({"action":"seek","value":5})");
  EXPECT_GE(seeked.state->time, 4.9);
  EXPECT_LT(seeked.state->time, 9);
  EXPECT_LT(ask(R"({"action":"seek","value":-1000})").state->time, 1);
  EXPECT_LT(ask(R"({"action":"restart"})").state->time, 1);
  drain(first, 0.3);
  drain(*second, 0.3);
  ControlResponse muted = ask(R"({"action":"volume","value":0})");
  EXPECT_EQ(muted.state->volume, 0);
  EXPECT_EQ(muted.state->state, "playing");
  EXPECT_LT(level(), -60) << "volume 0 is silent while playing";
  for (ControlSubscription* s : {&first, &*second}) EXPECT_TRUE(words(drain(*s)).count("volume"));
  second.reset();  // the second subscriber leaves
  EXPECT_EQ(ask(R"({"action":"volume","value":1})").state->volume, 1);
  EXPECT_EQ(ask(R"({"action":"repeat","mode":"one"})").state->repeatMode, "one");
  EXPECT_EQ(ask(R"({"action":"stop-after-current"})").state->stopAfterCurrent, true);
  EXPECT_EQ(ask(R"({"action":"stop-after-current"})").state->stopAfterCurrent.value_or(false), false);
  EXPECT_EQ(ask(R"({"action":"play-item","itemID":")" + ids[2] + "\"}").state->currentItemID, ids[2]);
  EXPECT_EQ(ask(R"({"action":"stop"})").state->state, "stopped");

  // 4. "open" of a FIFO is refused at once, as any unreadable playlist, without waiting for a
  // writer (none can open it: no reader has it open), while the player answers on the session
  // bus; then a list of two files opens and plays.
  const std::filesystem::path fifo = media / "slow.m3u8";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto asked = std::chrono::steady_clock::now();
  const ControlResponse refused = ask(R"({"action":"open","paths":[)" + json(fifo.string()).dump() + "]}");
  EXPECT_LT(testing::secondsSince(asked), 2);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.value_or(""), "No playable files found");
  EXPECT_LT(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), 0) << "no reader holds the FIFO open";
  const auto busAsked = std::chrono::steady_clock::now();
  const std::string busStatus =
      shell("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' timeout 5 playerctl -p ondrel status 2>&1");
  EXPECT_LT(testing::secondsSince(busAsked), 1.5) << "the bus answers at once";
  EXPECT_EQ(busStatus, "Stopped\n");
  {
    std::ofstream list(media / "two.m3u8");
    list << "#EXTM3U\n" << (tones / "2.flac").string() << "\n" << (tones / "3.flac").string() << "\n";
  }
  EXPECT_TRUE(ask(R"({"action":"open","paths":[)" + json((media / "two.m3u8").string()).dump() + "]}").ok);
  ASSERT_TRUE(x.waitFor([&] { return ask(R"({"action":"playlist"})").playlist->total == 2; }, 10));
  EXPECT_TRUE(x.waitFor([&] { return ask(R"({"action":"status"})").state->title == "Ann - Two"; }, 10));
  EXPECT_GT(level(), -30) << "the list plays";

  // 5. 150 rows titled with 512 three-byte characters and one "Café Song": a page of 100 shrinks
  // to fit a message, and a query finds the one.
  std::string wide;
  for (int i = 0; i < 512; ++i) wide += "\xe2\x82\xac";  // €
  {
    std::ofstream list(media / "long.m3u8");
    list << "#EXTM3U\n";
    for (int i = 0; i < 150; ++i) list << "#EXTINF:10," << wide << "\n" << (media / "tone.wav").string() << "\n";
    list << "#EXTINF:10,Café Song\n" << (media / "tone.wav").string() << "\n";
  }
  ControlResponse added = ask(R"({"action":"add","paths":[)" + json((media / "long.m3u8").string()).dump() + "]}");
  EXPECT_EQ(added.added, 151);
  const std::string line = raw(R"({"action":"playlist","limit":100,"offset":1})");
  EXPECT_LT(line.size() + 1, 65536u);
  const json page = json::parse(line, nullptr, false);
  ASSERT_TRUE(page.contains("playlist")) << line.substr(0, 200);
  EXPECT_LT(page["playlist"]["items"].size(), 100u);
  EXPECT_GT(page["playlist"]["items"].size(), 10u);
  EXPECT_EQ(page["playlist"]["total"], 153);
  EXPECT_EQ(page["playlist"]["offset"], 1);
  ControlResponse found = ask(R"({"action":"playlist","query":"CAFE"})");
  ASSERT_EQ(found.playlist->items.size(), 1u);
  EXPECT_EQ(found.playlist->items[0].title, "Café Song");
  EXPECT_EQ(found.playlist->total, 1);
  const std::string cafe = found.playlist->items[0].id;

  // 6. The queue: two rows at positions 1 and 2, unchanged when queued again; remove; clear.
  const std::string fifth = rowID(4);
  ask(R"({"action":"queue","itemID":")" + cafe + "\"}");
  ControlResponse queued = ask(R"({"action":"queue","itemID":")" + fifth + "\"}");
  ASSERT_EQ(queued.playlist->items.size(), 2u);
  EXPECT_EQ(queued.playlist->items[0].queuePosition, 1);
  EXPECT_EQ(queued.playlist->items[1].queuePosition, 2);
  EXPECT_EQ(encodeJSON(*ask(R"({"action":"queue","itemID":")" + cafe + "\"}").playlist), encodeJSON(*queued.playlist));
  ControlResponse dequeued = ask(R"({"action":"queue-remove","itemID":")" + cafe + "\"}");
  ASSERT_EQ(dequeued.playlist->items.size(), 1u);
  EXPECT_EQ(dequeued.playlist->items[0].id, fifth);
  EXPECT_TRUE(ask(R"({"action":"queue-clear"})").playlist->items.empty());

  // 7. Move, sort, dedupe, remove; Ctrl+Z in the main window brings the removed row back.
  ControlResponse moved = ask(R"({"action":"playlist-move","itemIDs":[")" + cafe + R"("],"index":0})");
  ASSERT_TRUE(moved.ok) << moved.error.value_or("");
  EXPECT_EQ(moved.playlist->items.at(0).id, cafe);
  EXPECT_TRUE(ask(R"({"action":"playlist-sort","mode":"file"})").ok);
  ControlResponse deduped = ask(R"({"action":"playlist-dedupe"})");
  EXPECT_EQ(deduped.playlist->total, 3) << "2.flac, 3.flac and tone.wav";
  const std::string gone = deduped.playlist->items.at(2).id;  // not the playing row
  EXPECT_EQ(ask(R"({"action":"playlist-remove","itemID":")" + gone + "\"}").playlist->total, 2);
  const std::string mainID = std::to_string(window("Ondrel"));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + mainID + " key ctrl+z"), 0);
  EXPECT_TRUE(x.waitFor([&] { return ask(R"({"action":"playlist"})").playlist->total == 3; }));
  EXPECT_EQ(rowID(2), gone);
  EXPECT_TRUE(words(drain(first)).count("playlist")) << "the first subscription still listens";

  // 8. Saved as M3U8: it reads back to the rows, and saving again replaces the file in one rename.
  const std::filesystem::path saved = saves / "Saved.M3U8";
  ControlResponse save = ask(R"({"action":"playlist-save","paths":[)" + json(saved.string()).dump() + "]}");
  ASSERT_TRUE(save.ok) << save.error.value_or("");
  const std::vector<PlaylistEntry> entries = PlaylistFile::read(URL::fileURL(saved.string()));
  const std::vector<ControlPlaylistItem> rows = ask(R"({"action":"playlist"})").playlist->items;
  ASSERT_EQ(entries.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(entries[i].title.value_or(""), rows[i].title) << i;
  const std::string titles = shell(
      "python3 -c \"import sys\nfor l in open(sys.argv[1], encoding='utf-8'):\n"
      "  l = l.rstrip('\\n')\n  if l.startswith('#EXTINF:'): print(l.split(',', 1)[1])\" '" +
      saved.string() + "'");
  std::string expected;
  for (const auto& row : rows) expected += row.title + "\n";
  EXPECT_EQ(titles, expected);
  struct stat before {};
  ASSERT_EQ(::stat(saved.c_str(), &before), 0);
  ASSERT_TRUE(ask(R"({"action":"playlist-save","paths":[)" + json(saved.string()).dump() + "]}").ok);
  struct stat after {};
  ASSERT_EQ(::stat(saved.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "replaced by a rename";
  EXPECT_EQ(listing(saves), std::set<std::string>{"Saved.M3U8"}) << "no temporary file left";

  // 9. The equalizer on the monitor: band 4 (1 kHz) at +12 dB raises the tone by 12 dB; switching
  // the equalizer off takes the boost away; the window's band slider moves.
  const unsigned long eqWindow = window("Ondrel Equalizer");
  ASSERT_TRUE(ask(R"({"action":"eq-reset"})").ok);
  ASSERT_TRUE(ask(R"({"action":"eq-enable","enabled":true})").ok);
  ASSERT_TRUE(ask(R"({"action":"repeat","mode":"one"})").ok);
  const std::string tone = rowID(2);
  ASSERT_EQ(ask(R"({"action":"play-item","itemID":")" + tone + "\"}").state->state, "playing");
  const double flat = level();
  const QImage eqBefore = picture(eqWindow);
  ControlResponse band = ask(R"({"action":"eq-band","band":4,"value":12})");
  ASSERT_TRUE(band.ok) << band.error.value_or("");
  EXPECT_EQ(band.equalizer->bands.at(4), 12);
  EXPECT_FALSE(band.equalizer->preset);
  const double boosted = level();
  EXPECT_NEAR(boosted - flat, 12, 0.5) << flat << " → " << boosted;
  // The band sliders stand 18 pixels apart from x 78; band 4's moved, band 8's did not.
  const QImage eqAfter = picture(eqWindow);
  EXPECT_GT(differing(eqBefore, eqAfter, 150, 164), 0) << "band 4's slider moved";
  EXPECT_EQ(differing(eqBefore, eqAfter, 222, 236), 0) << "band 8's stayed";
  ASSERT_TRUE(ask(R"({"action":"eq-enable","enabled":false})").ok);
  EXPECT_NEAR(level(), flat, 0.5) << "off: no boost";
  EXPECT_EQ(ask(R"({"action":"eq-reset"})").equalizer->preset, "Flat");
  EXPECT_EQ(ask(R"({"action":"eq-preset","query":"rock"})").equalizer->preset, "Rock");

  // 10. Skins: the default first and current; an installed archive becomes current, is copied
  // into the Skins folder, repaints the main window and is remembered; the default comes back.
  ControlResponse skins = ask(R"({"action":"skins"})");
  ASSERT_FALSE(skins.skins->available.empty());
  EXPECT_EQ(skins.skins->available.front(), "Devezivu");
  EXPECT_EQ(skins.skins->current, "Devezivu");
  const unsigned long mainWindow = window("Ondrel");
  const QImage mainBefore = picture(mainWindow);
  const std::string archive = ONDREL_BINARY_DIR "/test-skins/mixed-case.wsz";
  ControlResponse installed = ask(R"({"action":"skin-install","paths":[)" + json(archive).dump() + "]}");
  ASSERT_TRUE(installed.ok) << installed.error.value_or("");
  EXPECT_EQ(installed.skins->current, "mixed-case");
  EXPECT_TRUE(std::filesystem::exists(support() / "Skins" / "mixed-case.wsz"));
  EXPECT_TRUE(x.waitFor([&] { return differing(mainBefore, picture(mainWindow), 0, 275) > 275 * 116 / 2; }))
      << "the main window is painted from the new skin";
  EXPECT_TRUE(x.waitFor([&] { return preferences().contains("skinPath"); })) << "and it is remembered";
  EXPECT_EQ(ask(R"({"action":"skin","query":"DEVEZIVU"})").skins->current, "Devezivu");

  // 11. Lumora: no preset before its view; the window makes it. The library has no folder yet.
  ControlResponse lumora = ask(R"({"action":"lumora"})");
  ASSERT_TRUE(lumora.ok);
  EXPECT_EQ(lumora.lumora->presets.size(), 15u);
  EXPECT_FALSE(lumora.lumora->preset);
  EXPECT_TRUE(ask(R"({"action":"lumora-window"})").lumora->visible);
  const ControlResponse next = ask(R"({"action":"lumora-next"})");
  EXPECT_TRUE(next.ok && next.lumora && next.lumora->preset);
  const ControlResponse library = ask(R"({"action":"library"})");
  ASSERT_TRUE(library.ok && library.library) << library.error.value_or("");
  EXPECT_EQ(library.library->status.state, "no-folder");

  // 12. Bad input: exactly `ok` false and the text, and nothing changed.
  const std::filesystem::path empty = media / "empty";
  std::filesystem::create_directories(empty);
  std::ofstream(media / "notes.txt") << "not sound";
  ASSERT_EQ(
      std::system(("cd '" + media.string() +
                   "' && python3 -c \"import zipfile; "
                   "zipfile.ZipFile('noskin.wsz', 'w').writestr('notes.txt', 'not a skin')\" && cp noskin.wsz a.zip")
                      .c_str()),
      0);
  const std::string good = rowID(0);
  const std::string m = media.string();
  struct Row {
    std::string request;
    std::string error;
  };
  const std::vector<Row> badRows = {
      {R"({"action":"STATUS"})", "Unknown action: STATUS"},
      {R"({"action":"volume","value":1.01})", "Volume must be between 0 and 1"},
      {R"({"action":"seek"})", "Seek requires a finite offset in seconds"},
      {R"({"action":"sleep","value":1440.5})", "Sleep requires minutes from 0 (off) to 1440"},
      {R"({"action":"repeat","mode":"ALL"})", "Repeat mode must be off, all, or one"},
      {R"({"action":"play-item","itemID":"xyz"})", "play-item requires a UUID itemID"},
      {R"({"action":"play-item","itemID":"00000000-0000-0000-0000-000000000001"})", "Playlist item not found"},
      {R"({"action":"open","paths":["a.wav"]})", "Path must be absolute: a.wav"},
      {R"({"action":"open","paths":[")" + m + R"(/missing.wav"]})", "No such file or folder: " + m + "/missing.wav"},
      {R"({"action":"open","paths":[")" + m + R"(/notes.txt"]})",
       "Not audio, a playlist or a folder: " + m + "/notes.txt"},
      {R"({"action":"open","paths":["http://x/a.mp3"]})", "Path must be absolute: http://x/a.mp3"},
      {R"({"action":"open","paths":[")" + m + R"(/empty"]})", "No playable files found"},
      {R"({"action":"add","mode":"Next","paths":[")" + m + R"(/tone.wav"]})", "add mode must be end or next"},
      {R"({"action":"playlist","limit":0})", ControlAPI::kOffsetLimitText},
      {R"({"action":"playlist","limit":101})", ControlAPI::kOffsetLimitText},
      {R"({"action":"playlist","offset":-1})", ControlAPI::kOffsetLimitText},
      {R"({"action":"playlist-remove","itemIDs":[")" + good + R"(","nope"]})", "playlist-remove requires item UUIDs"},
      {R"({"action":"playlist-remove","itemIDs":[],"itemID":")" + good + R"("})",
       "playlist-remove requires item UUIDs"},
      {R"({"action":"playlist-move","itemIDs":[")" + good + R"("],"index":-1})",
       "playlist-move requires index: where the items go, 0 for the top"},
      {R"({"action":"playlist-sort","mode":"fileName"})", "Sort mode must be title, file or path"},
      {R"({"action":"playlist-save","paths":["Saved.m3u8"]})", "playlist-save requires one absolute path"},
      {R"({"action":"playlist-save","paths":[")" + saves.string() + R"(/a.m3u8",")" + saves.string() + R"(/b.m3u8"]})",
       "playlist-save requires one absolute path"},
      {R"({"action":"playlist-save","paths":[")" + saves.string() + R"(/a.m3u"]})",
       "Playlists save as .m3u8: " + saves.string() + "/a.m3u"},
      {R"({"action":"playlist-save","paths":[")" + m + R"(/no/a.m3u8"]})", "No such folder: " + m + "/no"},
      {R"({"action":"queue-remove"})", "queue-remove requires a UUID itemID"},
      {R"({"action":"eq-band","band":10,"value":99})", "eq-band requires band 0–9"},
      {R"({"action":"eq-preset","query":"Flat"})", "Unknown preset: Flat"},
      {R"({"action":"eq-preset"})", "Unknown preset: "},
      {R"({"action":"eq-preamp","value":12.5})", "Preamp must be between -12 and 12 dB"},
      {R"({"action":"skin","query":"nope"})", "Unknown skin: nope"},
      {R"({"action":"skin-install","paths":[")" + m + R"(/a.zip"]})", "Not a .wsz skin: " + m + "/a.zip"},
      {R"({"action":"skin-install","paths":[")" + m + R"(/gone.wsz"]})", "No such file: " + m + "/gone.wsz"},
      {R"({"action":"skin-install","paths":[")" + m + R"(/noskin.wsz"]})",
       "Can't load skin: it isn't a classic Winamp skin (.wsz)"},
      {R"({"action":"lumora-preset","query":"Nope"})", "Unknown preset: Nope"},
      {R"({"action":"library-play"})", "library-play requires library IDs (t:…, al:… or ar:…)"},
      {R"({"action":"volume","value":"0\n.5"})", "Expected a finite number at \"value\" but found a string."},
  };
  const std::string unchanged = snapshot();
  for (const Row& row : badRows) {
    SCOPED_TRACE(row.request);
    const json reply = json::parse(raw(row.request), nullptr, false);
    EXPECT_EQ(reply, json({{"version", 1}, {"ok", false}, {"error", row.error}}));
    EXPECT_EQ(snapshot(), unchanged);
  }
  ControlResponse far = ask(R"({"action":"playlist","offset":9223372036854775807})");
  ASSERT_TRUE(far.ok) << far.error.value_or("");
  EXPECT_TRUE(far.playlist->items.empty());
  EXPECT_EQ(far.playlist->total, 3);

  // 13. SIGTERM: exit 0, the socket gone, the subscription ended.
  EXPECT_EQ(end(pid, SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  std::optional<ControlEvent> last;
  for (int i = 0; i < 1000 && (last = first.next(5)); ++i) {
  }
  EXPECT_FALSE(last) << "the subscription ends with the player";

  // 14. A socket path of 104 bytes: the control API is unavailable, the player is not.
  std::string tooLong = short_.path() + "/";
  tooLong += std::string(104 - tooLong.size(), 's');
  ASSERT_EQ(tooLong.size(), 104u);
  extraEnvironment.front() = "ONDREL_CONTROL_SOCKET=" + tooLong;
  pid = start({});
  ASSERT_NE(window("Ondrel"), 0u) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] {
    return slurp(errors).find("Control API unavailable: Invalid or overly long control socket path.") !=
           std::string::npos;
  })) << slurp(errors);
  EXPECT_EQ(shell("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' timeout 5 playerctl -p ondrel status 2>&1"),
            "Stopped\n");
  EXPECT_EQ(end(pid, SIGTERM), 0);
}

// What damaged files, a huge skin and a failing disk do to the running player: a preferences file
// nested too deep and a saved playlist that is no text are moved aside and the windows show; a
// 1.5 GB skin is refused by its size before any copy while "status" keeps answering; saves that
// fail (a file where each folder was stands in for a full disk) are told in an alert and keep the
// old files, at quit too.
TEST_F(ControlSessionTest, DamagedFilesAHugeSkinAndAFailingDiskLoseNothing) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  const std::filesystem::path config = root / "config" / "Ondrel";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(support());
  std::ofstream(config / "preferences.json") << std::string(50000, '[') << std::string(50000, ']');
  const std::string garbage("#EXTM3U\n\0\0\0\0/music/a.mp3\n", 23);
  std::ofstream(support() / "playlist.m3u8", std::ios::binary) << garbage;
  const auto setAside = [](const std::filesystem::path& folder, const std::string& name) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(name + ".damaged-")) found.push_back(entry.path());
    return found;
  };
  pid_t pid = start({});
  const Stack first = stack();
  ASSERT_TRUE(first.main.viewable && first.equalizer.viewable && first.playlist.viewable) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  EXPECT_EQ(setAside(config, "preferences.json").size(), 1u);
  ASSERT_EQ(setAside(support(), "playlist.m3u8").size(), 1u);
  EXPECT_EQ(slurp(setAside(support(), "playlist.m3u8")[0]), garbage);
  EXPECT_EQ(ask(R"({"action":"playlist"})").playlist->total, 0);

  // The huge archive (sparse) is asked to install while another client keeps asking "status".
  const std::filesystem::path big = media / "big.wsz";
  std::ofstream(big) << "PK";
  std::filesystem::resize_file(big, std::uintmax_t{1536} << 20);
  std::atomic<bool> installed{false};
  std::atomic<int> answered{0};
  std::future<double> slowest = std::async(std::launch::async, [&] {
    double worst = 0;
    while (!installed || answered < 20) {
      const auto asked = std::chrono::steady_clock::now();
      if (!ask(R"({"action":"status"})", 5).ok) return 1e9;
      worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
      ++answered;
    }
    return worst;
  });
  ASSERT_TRUE(x.waitFor([&] { return answered >= 5; }));
  const ControlResponse install = ask(R"({"action":"skin-install","paths":[)" + json(big.string()).dump() + "]}");
  installed = true;
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.error.value_or(""), "Can't load skin: the archive is too large");
  // The freeze this guards against lasted 24 s; the bound leaves room for a busy machine.
  EXPECT_LT(slowest.get(), 1.0);
  EXPECT_EQ(listing(support() / "Skins").count("big.wsz"), 0u);

  // A playlist and preferences saved by a quit; in the next run both folders are blocked.
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + (media / "a.wav").string() + "' synth 1 sine 1000 vol 0.1").c_str()), 0);
  std::filesystem::copy_file(media / "a.wav", media / "b.wav");
  ASSERT_TRUE(ask(R"({"action":"add","paths":[)" + json((media / "a.wav").string()).dump() + "]}").ok);
  EXPECT_EQ(end(pid, SIGTERM), 0);
  ASSERT_NE(slurp(support() / "playlist.m3u8").find("a.wav"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(config / "preferences.json"));
  pid = start({});
  ASSERT_NE(window("Ondrel"), 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  const std::string savedPlaylist = slurp(support() / "playlist.m3u8");
  const std::string savedPreferences = slurp(config / "preferences.json");
  const std::filesystem::path kept = root / "kept";
  std::filesystem::create_directories(kept / "data");
  std::filesystem::create_directories(kept / "config");
  std::filesystem::rename(support(), kept / "data" / "Ondrel");
  std::filesystem::rename(config, kept / "config" / "Ondrel");
  std::ofstream(support()) << "a file where the folder was";
  std::ofstream(config) << "a file where the folder was";
  // The program's visible windows: the alert adds one.
  const auto windowsShown = [&] {
    const std::string ids = x.output("xdotool search --onlyvisible --class '^Ondrel$'");
    return std::count(ids.begin(), ids.end(), '\n');
  };
  // The side windows left open follow the main window's first paint: all are counted first.
  ASSERT_NE(window("Ondrel Playlist"), 0u) << slurp(errors);
  ASSERT_NE(window("Ondrel Equalizer"), 0u) << slurp(errors);
  const auto before = windowsShown();
  ASSERT_TRUE(ask(R"({"action":"add","paths":[)" + json((media / "b.wav").string()).dump() + "]}").ok);
  EXPECT_TRUE(x.waitFor([&] { return windowsShown() > before; })) << slurp(errors);
  EXPECT_NE(slurp(errors).find("Playlist not saved"), std::string::npos) << slurp(errors);
  EXPECT_EQ(end(pid, SIGTERM), 0);
  EXPECT_EQ(slurp(kept / "data" / "Ondrel" / "playlist.m3u8"), savedPlaylist);
  EXPECT_EQ(slurp(kept / "config" / "Ondrel" / "preferences.json"), savedPreferences);
}

}  // namespace
}  // namespace ondrel
