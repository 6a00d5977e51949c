// The library window in plugin mode over a plain read-only view of a plugin's lists, rendered
// offscreen at 1x and 2x: a list of 10,000 tracks (500 artists, 1,000 albums) and a folder of 200
// lists of 50 tracks. A word is typed into the search field and deleted again one key at a time;
// for each key the layout, the fill of the three panes and the repaint are timed together, with
// the prepared search texts cached as the window keeps them. Beside it, in the same run, the
// filter alone: the query's terms tested against the same prepared texts. Goal: every key within
// a 16 ms frame. Each key's time is printed as wall time and as the thread's CPU time, which a
// loaded machine does not inflate.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "OndrelTestPaths.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/Collation.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time in milliseconds.
double cpuMs() {
  // Both fields start at zero, so a failed clock call would leave them at 0.
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2000 + 500 =
  // 2500.
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QApplication& application() { return bench::application(); }

// Keeps the data in plain maps and returns them by reference, so callers read the stored lists
// without a copy. After building, it is only handed out as const.
class Lists final : public PluginListsView {
 public:
  std::map<std::string, std::vector<PluginItem>> lists;
  std::map<std::string, std::int64_t> numbers;

  // Gives every list a version number beside its items. The right side is evaluated before the new
  // key is inserted, so the first list gets 1, the second 2, and so on; each id is stored once
  // here, which keeps the numbers distinct.
  void store(const std::string& id, std::vector<PluginItem> items) {
    lists[id] = std::move(items);
    numbers[id] = std::int64_t(numbers.size() + 1);
  }
  std::string pluginName() const override { return "Bench"; }
  const PluginFieldNames& fieldNames() const override { return names_; }
  const std::optional<PluginSearch>& searched() const override { return search_; }
  const std::map<std::string, std::vector<PluginItem>>& children() const override { return lists; }
  const std::map<std::string, std::int64_t>& versions() const override { return numbers; }
  const std::map<std::string, bool>& likes() const override { return likes_; }
  bool isRunning() const override { return true; }
  const std::set<std::string>& features() const override { return features_; }

 private:
  PluginFieldNames names_;
  std::optional<PluginSearch> search_;
  std::map<std::string, bool> likes_;
  std::set<std::string> features_{"browse", "search", "like", "queue"};
};

PluginItem item(std::string id, std::string title, PluginItem::Kind kind) {
  PluginItem out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.kind = kind;
  return out;
}

// Built on the first call and shared by all four cases, so making the 20,000 tracks is paid for
// once, outside the timed loop.
std::shared_ptr<const Lists> lists() {
  static const std::shared_ptr<const Lists> built = [] {
    auto made = std::make_shared<Lists>();
    // The order matters: the benchmark picks its list by position, 0 for the big list and 1 for
    // the folder.
    std::vector<PluginItem> top{item("big", "Big list", PluginItem::Kind::list),
                                item("folder", "Playlists", PluginItem::Kind::folder)};
    made->store("", top);
    std::vector<PluginItem> big;
    for (int i = 0; i < 10000; ++i) {
      PluginItem track = item("t" + std::to_string(i), "Song number " + std::to_string(i), PluginItem::Kind::track);
      // 500 divides 1,000, so each album belongs to one artist and each artist has two: track 1234
      // is Artist 234, Album 234, and track 1734 is Artist 234, Album 734.
      track.artist = "Artist " + std::to_string(i % 500);
      track.album = "Album " + std::to_string(i % 1000);
      track.number = i % 12 + 1;
      // i stays below 10,000, so the durations run from 180,000 to 189,999 ms without wrapping.
      track.durationMs = 180000 + i % 60000;
      big.push_back(std::move(track));
    }
    made->store("big", std::move(big));
    std::vector<PluginItem> playlists;
    for (int l = 0; l < 200; ++l) {
      PluginItem list = item("p" + std::to_string(l), "Playlist " + std::to_string(l), PluginItem::Kind::list);
      list.count = 50;
      // Copied, not moved: list.id is still needed for the track ids and for storing the tracks
      // below.
      playlists.push_back(list);
      std::vector<PluginItem> tracks;
      for (int i = 0; i < 50; ++i) {
        // l * 50 + i counts through all the lists, so titles don't repeat: list 3, track 7 is
        // "Tune 157" with id "p3-7".
        PluginItem track = item(list.id + "-" + std::to_string(i), "Tune " + std::to_string(l * 50 + i), PluginItem::Kind::track);
        track.artist = "Band " + std::to_string((l * 50 + i) % 300);
        track.album = "Record " + std::to_string((l * 50 + i) % 700);
        track.durationMs = 200000;
        tracks.push_back(std::move(track));
      }
      made->store(list.id, std::move(tracks));
    }
    made->store("folder", std::move(playlists));
    return made;
  }();
  return built;
}

Skin benchSkin() { return Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz")); }

void BM_LibraryPluginKeystrokes(benchmark::State& state) {
  application();
  setCollationLocale("en_US");
  const bool doubled = state.range(0) == 2;
  const bool folder = state.range(1) == 1;
  // Declared before the window, so it is destroyed after it.
  TestMainQueue queue(false);
  // The catalogue is empty; the rows on show come from fillPanes below.
  auto* view = new LibraryView(benchSkin(), std::make_shared<LibraryBrowser>(LibraryCatalog::empty()));
  auto* frame = new GenWindowView(benchSkin(), "Library");
  frame->setContent(view);
  GenWindow window(frame, "Library");
  window.setSteps({8, 10});
  window.setDoubleSize(doubled);
  window.applySize();
  // Sized only after applySize, so the image matches the view at the chosen scale.
  QImage image(view->size(), QImage::Format_RGB32);
  // The painter lives only for the call, so painting has ended when this returns and the image can
  // be used again.
  const auto paint = [&] {
    QPainter painter(&image);
    view->render(&painter);
  };
  const std::shared_ptr<const Lists> source = lists();
  const PluginItem viewItem = source->children().at("").at(folder ? 1 : 0);
  // One cache serves every key and the filter measurement, so both work on the same prepared
  // texts.
  PreparedTracksCache cache;
  const auto show = [&](const std::string& text) {
    const auto layout =
        std::make_shared<const PluginLayout>(pluginLayout(*source, PluginViewState{viewItem, {}, {}, text}, cache));
    LibraryView::fillPanes(view->artists(), view->albums(), view->tracks(), layout, source);
    paint();
  };
  // A first fill and paint off the clock keeps one-time costs met here out of the keys' times.
  show("");
  double worstKey = 0, worstFilter = 0, total = 0, totalFilter = 0, worstKeyCpu = 0;
  const std::string word = "song 12";
  std::vector<std::string> queries;
  // Seven prefixes, "s" to "song 12"; the next loop adds "song 1" down to the empty text, 14
  // queries in all. Its i-- > 0 tests before decrementing, so the unsigned index ends after 0.
  for (std::size_t i = 1; i <= word.size(); ++i) queries.push_back(word.substr(0, i));
  for (std::size_t i = word.size(); i-- > 0;) queries.push_back(word.substr(0, i));
  for (auto _ : state) {
    for (const std::string& query : queries) {
      // Set before the clock starts: the field's own handling of the change is not part of the
      // key's time.
      view->search().setText(QString::fromStdString(query));
      const auto start = Clock::now();
      const double startCpu = cpuMs();
      show(query);
      const double key = msSince(start);
      // Read after the wall time is taken, so this clock call does not add to it.
      worstKeyCpu = std::max(worstKeyCpu, cpuMs() - startCpu);
      worstKey = std::max(worstKey, key);
      total += key;

      // The filter alone over the same prepared texts.
      const auto filterStart = Clock::now();
      const std::vector<SearchText> terms = SearchText::terms(query);
      std::size_t hits = 0;
      for (const auto& [id, items] : source->children()) {
        // Keeps the filter to the case's own lists: "big" alone, or the 200 playlists and the
        // folder that names them.
        if (id.empty() || (!folder && id != "big") || (folder && id == "big")) continue;
        const auto prepared = cache.prepared(*source, id, items);
        if (!prepared) continue;
        // A text counts when it contains every term; with no terms all_of is true, so every text
        // counts.
        for (const SearchText& text : prepared->text)
          hits += std::all_of(terms.begin(), terms.end(), [&](const SearchText& t) { return text.contains(t); });
      }
      // Uses the count, so the compiler cannot drop the filter loop.
      benchmark::DoNotOptimize(hits);
      const double filter = msSince(filterStart);
      worstFilter = std::max(worstFilter, filter);
      totalFilter += filter;
    }
  }
  state.counters["key_ms"] = worstKey;
  state.counters["key_cpu_ms"] = worstKeyCpu;
  state.counters["filter_ms"] = worstFilter;
  // The ratio compares the sums over all keys, not the two worst values: 84 ms against 42 ms
  // prints 2.0. A filter total of zero prints 0.0 instead of dividing.
  fmt::print("Plugin panes ({}) at {}x: longest key (layout, fill, repaint) {:.2f} ms, {:.2f} ms of CPU (goal within "
             "16 ms), filter alone {:.2f} ms; total {:.1f} ms against {:.1f} ms, ratio {:.1f}\n",
             folder ? "folder of 200 lists of 50" : "list of 10,000", doubled ? 2 : 1, worstKey, worstKeyCpu, worstFilter,
             total, totalFilter, totalFilter > 0 ? total / totalFilter : 0.0);
}
// The first argument is the scale, the second picks the folder (1) or the big list (0). Three
// iterations of 14 queries give 42 timed keys per case; the library's own time also includes
// setText and the filter, so the counters are the figures to read.
BENCHMARK(BM_LibraryPluginKeystrokes)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
