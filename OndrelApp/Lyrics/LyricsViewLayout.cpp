// The lyrics view's model and its two layouts: the text page with its scroll target, and the
// karaoke lines with their resting slots and the animated slide between them.
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelApp/Windows/ShownText.h"
#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Foundation/Clock.h"

namespace ondrel {

namespace {

// Lines are compared by their words only: a timing shift keeps the place and the caches.
bool sameTexts(const Lyrics& a, const Lyrics& b) {
  // The four-iterator form also returns false when the line counts differ, so neither list is read
  // past its end.
  return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                    [](const Lyrics::Line& x, const Lyrics::Line& y) { return x.text == y.text; });
}

}  // namespace

// lastTick_ starts at the present so that the first tick's dt is not the whole clock reading.
// fullScreenChange_ starts at minus infinity, which makes the time since the last change endless
// until setFullScreen sets it.
LyricsView::LyricsView(ActiveSourceInterface& source, Skin skin, Seams seams)
    : source_(source),
      skin_(std::move(skin)),
      visibility_(seams.visibility),
      pointer_(seams.pointer ? seams.pointer : std::function<QPoint()>([] { return QCursor::pos(); })),
      lastTick_(Clock::monotonicSeconds()),
      fullScreenChange_(-INFINITY),
      displayAwake_("Lyrics are full screen while music plays", 10, seams.bus),
      idleCursor_(pointer_),
      self_(std::make_shared<LyricsView*>(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The callbacks hold self_ weakly and also test the pointer inside it, so one that outlives the
  // view finds an expired cell or a null and does nothing.
  std::weak_ptr<LyricsView*> weak = self_;
  source_.addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::stateChanged) return;
    if (auto self = weak.lock(); self && *self) (*self)->updateDisplayAwake();
  });
  host_.onCloseRequest = [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->setFullScreen(false);
  };
}

// The cell is nulled before host_.leave(), so a callback that fires while full screen is being
// left no longer reaches the view.
LyricsView::~LyricsView() {
  *self_ = nullptr;
  host_.leave();
}

double LyricsView::now() const { return Clock::monotonicSeconds(); }

// Pixels become points through the widget's own vertical DPI: 12 pixels at 96 DPI are 9 points.
QFont LyricsView::pageFont(double pixels) const {
  QFont font = skinFontFamily(skin_.playlistStyle().font);
  font.setPointSizeF(pixels * 72.0 / logicalDpiY());
  return font;
}

// Qt rejects a point size of zero or less, and karaokeLine passes zero while the widget has no
// width or height; hence the lower bound.
QFont LyricsView::systemFont(double pixels, int weight) const {
  QFont font = QApplication::font();
  font.setPointSizeF(std::max(0.01, pixels) * 72.0 / logicalDpiY());
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// The rectangle is a million units tall so that only the width makes the text wrap; the height is
// rounded up to a whole unit.
double LyricsView::textHeight(const QFont& font, const QString& text, double width) {
  ++measurements_;
  QFontMetricsF metrics(font, this);
  return std::ceil(metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height());
}

void LyricsView::resetLayouts() {
  textLayout_.reset();
  karaokeLines_.clear();
  karaokeSize_ = QSize();
  currentLine_.reset();
  transition_.reset();
  scrollOffset_ = 0;
  lastUserScroll_.reset();
}

void LyricsView::setState(TrackLyrics::State state) {
  if (state == state_) return;
  // This has to be worked out before state_ is overwritten. With equal words the scroll offset,
  // current line and measured heights stay valid, so moving the timing by half a second only
  // repaints.
  const bool sameWords = state_.isLoaded() && state.isLoaded() && sameTexts(state_.lyrics(), state.lyrics());
  state_ = std::move(state);
  update();
  if (!sameWords) resetLayouts();
}

// Only the text page uses the skin's playlist font. Karaoke lines are set in the system font, so
// their cache is kept.
void LyricsView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  textLayout_.reset();
  update();
}

void LyricsView::setNotice(std::string text, double seconds) {
  notice_ = Notice{std::move(text), now() + seconds};
  update();
}

// In full screen the page is drawn as if 360 units high: 1080 pixels give a scale of 3, and
// anything lower than 360 stays at 1.
double LyricsView::skinScale() const {
  if (isInFullScreenMode()) return std::max(1.0, height() / 360.0);
  auto* frame = dynamic_cast<const SkinWindow*>(window());
  return frame && frame->isDoubleSize() ? 2 : 1;
}

QSizeF LyricsView::skinSize() const {
  const double scale = skinScale();
  return {width() / scale, height() / scale};
}

// A binary search for the first line whose bottom plus margin lies past y, or frames.size() if
// there is none. It relies on layout() appending frames from top to bottom. With frames (8, 15)
// and (28, 15), no margin and y = 23, the first ends exactly at 23 and is passed over, giving 1.
std::size_t LyricsView::TextLayout::firstBelow(double y, double margin) const {
  return static_cast<std::size_t>(
      std::partition_point(frames.begin(), frames.end(),
                           [&](const std::pair<double, double>& f) { return f.first + f.second + margin <= y; }) -
      frames.begin());
}

// Returns null unless lyrics are loaded. The page may be partial: each call measures one more
// slice, so callers must check an index against frames.size(), and height covers only the lines
// measured so far.
const LyricsView::TextLayout* LyricsView::layout() {
  if (!state_.isLoaded()) return nullptr;
  const QSizeF size = skinSize();
  const double wrap = isInFullScreenMode() ? std::min(432.0, size.width() - 16) : size.width() - 16;
  // Every height depends on the wrap width, so a new width starts the page again from its first
  // line.
  if (!textLayout_ || textLayout_->width != wrap) {
    TextLayout page;
    page.width = wrap;
    page.font = pageFont(12);
    QFontMetricsF metrics(page.font, this);
    page.emptyHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    page.height = 11;
    textLayout_ = std::move(page);
  }
  TextLayout& page = *textLayout_;
  if (page.complete) return &page;
  // Goes on from the last line measured, for one slice of time.
  const std::vector<Lyrics::Line>& lines = state_.lyrics().lines;
  // Real time, whatever clock the view runs on: the slice bounds the work of one step.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(layoutStepSeconds);
  // The first line starts 8 units down and later ones 5 below the previous bottom: a line at 8
  // with height 15 puts the next at 28.
  double y = page.frames.empty() ? 8 : page.frames.back().first + page.frames.back().second + 5;
  const std::size_t first = page.frames.size();
  std::size_t i = first;
  page.frames.reserve(lines.size());
  // Past the slice a step stops once it has measured layoutStepLines lines or layoutStepUnits
  // characters: a line of a thousand characters takes about a millisecond to measure.
  qsizetype units = 0;
  for (; i < lines.size(); ++i) {
    if ((i - first >= layoutStepLines || units >= layoutStepUnits) && std::chrono::steady_clock::now() > deadline)
      break;
    const std::string& text = lines[i].text;
    double h = page.emptyHeight;
    if (!text.empty()) {
      // A repeated line, such as a chorus, is measured once. The 0.0 is only a placeholder, filled
      // in just below, and a height found here adds nothing to units.
      auto [known, added] = page.measuredHeights.try_emplace(text, 0.0);
      if (added) {
        const QString shown = shownText(text);
        units += shown.size();
        known->second = std::max(1.0, textHeight(page.font, shown, std::max(1.0, wrap)));
      }
      h = known->second;
    }
    page.frames.emplace_back(y, h);
    y += h + 5;
  }
  // Takes back the gap after the last line and adds the bottom margin: one line of 15 leaves y at
  // 28 and gives 31, which is 8 + 15 + 8. Empty lyrics give 11, the page's starting height.
  page.height = y - 5 + 8;
  page.complete = i == lines.size();
  if (page.complete) {
    // The map only serves measuring, so its memory is released once every line has a frame.
    page.measuredHeights = {};
  } else {
    update();  // the next paint measures the next slice
  }
  return &page;
}

double LyricsView::followTarget() {
  const TextLayout* page = layout();
  if (!page) return 0;
  const int index = currentLine_.value_or(0);
  // A line not measured yet: the page holds still until it is.
  if (!page->complete && index >= static_cast<int>(page->frames.size())) return scrollOffset_;
  if (index < 0 || index >= static_cast<int>(page->frames.size())) return 0;
  const double visible = skinSize().height() - (!isInFullScreenMode() && state_.isSynced() ? 14 : 0);
  const auto [y, h] = page->frames[static_cast<std::size_t>(index)];
  const double wanted = currentLine_ ? y + h / 2 - 0.4 * visible : 0;
  return std::clamp(wanted, 0.0, std::max(0.0, page->height - visible));
}

// A negative index stands for the track title, shown before the first line. An empty line becomes
// a note sign, and an index past the end gives an empty text.
QString LyricsView::karaokeText(const Lyrics& lyrics, int index) const {
  if (index < 0) {
    const std::optional<TrackInfo>& track = source_.track();
    return track ? shownText(track->displayTitle(), karaokeClusters, 4 * karaokeClusters) : QString();
  }
  if (index >= static_cast<int>(lyrics.lines.size())) return {};
  const std::string& text = lyrics.lines[static_cast<std::size_t>(index)].text;
  return text.empty() ? QStringLiteral("\u266A") : shownText(text, karaokeClusters, 4 * karaokeClusters);
}

// The cache is keyed by text, so equal lines share one entry. A change of widget size empties it,
// which ends the life of references returned earlier.
const LyricsView::KaraokeLine& LyricsView::karaokeLine(const Lyrics& lyrics, int index) {
  if (karaokeSize_ != size()) {
    karaokeLines_.clear();
    karaokeSize_ = size();
  }
  const QString text = karaokeText(lyrics, index);
  if (auto found = karaokeLines_.find(text); found != karaokeLines_.end()) return found->second;
  const double W = width(), H = height();
  const double base = std::min(0.06 * W, 0.09 * H);
  const double widest = std::max(1.0, std::min(18 * base, 0.86 * W));
  KaraokeLine line{text, systemFont(base, QFont::Bold), base, 0, 0};
  // Shrinks the font by a tenth at a time until the wrapped text fills at most half the widget's
  // height, or the size is down to 14 or less. At 1920 by 1080 it starts from min(115.2, 97.2) =
  // 97.2.
  while (line.size > 14) {
    if (textHeight(line.font, text, widest) <= 0.5 * H) break;
    line.size *= 0.9;
    line.font = systemFont(line.size, QFont::Bold);
  }
  line.height = textHeight(line.font, text, widest);
  // Bisects for the narrowest width, to within one pixel, that does not make the text taller. hi
  // always keeps the height, so it is the one used; the rows of a wrapped line come out more even
  // in length.
  double lo = 0, hi = widest;
  while (hi - lo > 1) {
    const double mid = (lo + hi) / 2;
    if (textHeight(line.font, text, mid) > line.height)
      lo = mid;
    else
      hi = mid;
  }
  line.width = hi;
  return karaokeLines_.emplace(text, std::move(line)).first->second;
}

// Computes where lines rest when nothing moves, keyed by line index with -1 for the title. Each
// slot holds a middle y, a scale and an opacity.
LyricsView::Slots LyricsView::restingSlots(const Lyrics& lyrics, std::optional<int> current) {
  Slots placed;
  const double W = width(), H = height();
  const int cur = current.value_or(-1);
  const double h = karaokeLine(lyrics, cur).height;
  const double top = 0.42 * H - h / 2;
  placed[cur] = {0.42 * H, 1, 1};
  const double gap = std::min(0.06 * W, 0.09 * H);
  const double half = gap / 2;
  if (current) {
    const int p = cur >= 1 ? cur - 1 : -1;
    const KaraokeLine& previous = karaokeLine(lyrics, p);
    // Dividing by the line's own size gives neighbours the same drawn text size: with half at
    // 48.6, a 97.2 line is scaled by 0.5 and one shrunk to 81 by 0.6.
    const double s = std::min(1.0, half / previous.size);
    placed[p] = {top - half - previous.height * s / 2, s, 0};
  }
  double cursor = top + h + half;
  int last = cur;
  const int count = static_cast<int>(lyrics.lines.size());
  // Two coming lines are visible; the third has opacity 0 and marks where the next one fades in
  // from. Empty lines are skipped, and near the end fewer slots are filled.
  for (double alpha : {0.65, 0.45, 0.0}) {
    int next = last + 1;
    while (next < count && lyrics.lines[static_cast<std::size_t>(next)].text.empty()) ++next;
    if (next >= count) break;
    const KaraokeLine& line = karaokeLine(lyrics, next);
    const double s = std::min(1.0, half / line.size);
    const double hh = line.height * s;
    placed[next] = {cursor + hh / 2, s, alpha};
    cursor += hh + 0.3 * gap;
    last = next;
  }
  return placed;
}

LyricsView::Slots LyricsView::karaokeSlots(const Lyrics& lyrics, double at) {
  Slots resting = restingSlots(lyrics, currentLine_);
  if (!transition_) return resting;
  const double t = std::clamp((at - transition_->start) / 0.45, 0.0, 1.0);
  // A cubic ease-out: halfway through the 0.45 seconds t is 0.5 and p already 0.875, so lines
  // start fast and settle gently.
  const double p = 1 - std::pow(1 - t, 3);
  const double travel = 0.8 * std::min(0.06 * width(), 0.09 * height());
  Slots shown;
  auto between = [p](const KaraokeSlot& a, const KaraokeSlot& b) {
    return KaraokeSlot{a.midY + (b.midY - a.midY) * p, a.scale + (b.scale - a.scale) * p,
                       a.alpha + (b.alpha - a.alpha) * p};
  };
  // Lines with a resting slot move to it; those without one go up by travel while fading out.
  for (const auto& [index, from] : transition_->from) {
    auto target = resting.find(index);
    shown[index] = between(from, target != resting.end() ? target->second
                                                           : KaraokeSlot{from.midY - travel, from.scale, 0});
  }
  for (const auto& [index, target] : resting) {
    // Lines in both sets were placed by the loop above. The rest are new and rise into place from
    // travel below, starting invisible.
    if (transition_->from.count(index)) continue;
    shown[index] = between(KaraokeSlot{target.midY + travel, target.scale, 0}, target);
  }
  return shown;
}

}  // namespace ondrel
