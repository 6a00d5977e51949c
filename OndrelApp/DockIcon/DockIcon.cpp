/*
 * Runs the icon animation as a small state machine around one timer. Player events, desktop
 * notices, the sink's visibility signal and the user's switch all end in update(), which alone
 * starts the timer and stops it at once when a condition forbids animating. Each tick() passes
 * samples through the analyser, reduces the columns to bars and shows them if they changed. When
 * playback ends, tick() feeds silence until the bars are at rest and then calls stop() itself.
 */
#include "OndrelApp/DockIcon/DockIcon.h"

#include <algorithm>

#include "OndrelApp/Player/PlayerController.h"

namespace ondrel {

namespace {

// The bars at rest, all heights and peaks zero; tick() compares against them to know when the fall
// has ended.
const AppIconArt::Bars& settled() {
  static const AppIconArt::Bars bars{std::vector<std::int64_t>(AppIconArt::Bars::count, 0),
                                     std::vector<std::int64_t>(AppIconArt::Bars::count, 0)};
  return bars;
}

}  // namespace

std::shared_ptr<DockIcon> DockIcon::make(std::shared_ptr<PlayerController> controller, Settings settings,
                                         bool showsIcon, std::shared_ptr<IconSink> sink,
                                         std::shared_ptr<DesktopNotices> notices, Samples samples) {
  std::shared_ptr<DockIcon> icon(new DockIcon(std::move(controller), settings, showsIcon, std::move(sink),
                                              std::move(notices), std::move(samples)));
  // Registration waits until the shared_ptr exists, since weak_from_this() is still empty inside
  // the constructor.
  icon->wire();
  return icon;
}

DockIcon::DockIcon(std::shared_ptr<PlayerController> controller, Settings settings, bool showsIcon,
                   std::shared_ptr<IconSink> sink, std::shared_ptr<DesktopNotices> notices, Samples samples)
    : controller_(std::move(controller)),
      settings_(settings),
      showsIcon_(showsIcon),
      sink_(std::move(sink)),
      notices_(std::move(notices)),
      samples_(std::move(samples)),
      isEnabled_(settings_.dockIconAnimates()) {
  analyzer_.wideBands = false;
  analyzer_.barFalloff = SpectrumAnalyzer::Falloff::faster;
  analyzer_.peakFalloff = SpectrumAnalyzer::Falloff::faster;
  if (!samples_) {
    std::weak_ptr<PlayerController> weak = controller_;
    samples_ = [weak](std::int64_t count) {
      auto live = weak.lock();
      return live ? live->playback().player().visualizerSamples(count) : std::vector<float>{};
    };
  }
}

void DockIcon::wire() {
  std::weak_ptr<DockIcon> weak = weak_from_this();
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::stateChanged) return;
    if (auto self = weak.lock()) self->update();
  });
  // Without a shown icon, visibility plays no part in update(), so the signal is not needed.
  if (sink_ && showsIcon_) {
    sink_->observeSeen([weak] {
      if (auto self = weak.lock()) self->update();
    });
  }
  if (notices_) {
    notices_->addObserver([weak](DesktopNotices::Notice notice) {
      if (auto self = weak.lock()) self->workspaceChanged(notice);
    });
  }
}

void DockIcon::setIsEnabled(bool on) {
  if (on == isEnabled_) return;
  isEnabled_ = on;
  for (const auto& observer : enabledObservers_) observer(on);
}

void DockIcon::setEnabled(bool on) {
  setIsEnabled(on);
  // Stored even when the flag was already at this value; update() comes last because it reads the
  // flag.
  settings_.defaults().set("dockIconAnimates", on);
  update();
}

// Sleep and session are kept as separate flags, so waking the screens does not resume the
// animation while the session is still inactive. Reduced motion has no flag, as update() asks for
// it afresh.
void DockIcon::workspaceChanged(DesktopNotices::Notice notice) {
  switch (notice) {
    case DesktopNotices::Notice::screensDidSleep: displaysAsleep_ = true; break;
    case DesktopNotices::Notice::screensDidWake: displaysAsleep_ = false; break;
    case DesktopNotices::Notice::sessionDidResignActive: sessionInactive_ = true; break;
    case DesktopNotices::Notice::sessionDidBecomeActive: sessionInactive_ = false; break;
    case DesktopNotices::Notice::reduceMotionChanged: break;
  }
  update();
}

void DockIcon::update() {
  const bool reduceMotion = notices_ && notices_->reducesMotion();
  // Frames that nobody could see are not worked out at all.
  const bool unseen = showsIcon_ && sink_ && !sink_->isSeen();
  if (!isEnabled_ || displaysAsleep_ || sessionInactive_ || reduceMotion || unseen) return stop();
  // A running animation handles a pause or a stop itself: the bars fall on silence.
  if (timer_.isActive()) return;
  if (controller_->source().state() != PlaybackState::playing) return;
  std::weak_ptr<DockIcon> weak = weak_from_this();
  timer_ = MainQueue::shared().repeat(interval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  // Draws the first frame now instead of one interval later.
  tick();
}

void DockIcon::tick() {
  const bool playing = controller_->source().state() == PlaybackState::playing;
  static const std::vector<float> silence(1024, 0.0f);
  const std::vector<float> samples = playing ? samples_(1024) : silence;
  const AppIconArt::Bars next = bars(analyzer_.update(samples), analyzer_.maxBar());
  // Silence while playing keeps the timer running; only a player that is not playing lets the
  // animation end here.
  if (!playing && next == settled()) return stop();
  if (!bars_ || *bars_ != next) show(next);
}

void DockIcon::show(const AppIconArt::Bars& bars) {
  // Recorded even when no frame is sent, because tick() compares with it and shownBars() reports
  // it.
  bars_ = bars;
  if (!showsIcon_ || !sink_) return;
  const int pixels = sink_->framePixels();
  // The frames are made for one pixel size, so a new size from the sink replaces them.
  if (!frames_ || frames_->pixels() != pixels) frames_.emplace(pixels);
  sink_->setFrame(frames_->image(bars));
}

void DockIcon::stop() {
  timer_.cancel();
  timer_ = ScopedTimer();
  // With no bars shown the standard icon is already in place, so repeated calls do not write it
  // again.
  if (!bars_) return;
  bars_.reset();
  if (showsIcon_ && sink_) sink_->restoreStandard();
}

// Each bar takes the highest value among its eight columns: bar 2 reads columns 16 to 23. Missing
// columns count as zero. maxBar must not be zero, as it is the divisor.
AppIconArt::Bars DockIcon::bars(const std::vector<SpectrumAnalyzer::Column>& columns, std::int64_t maxBar) {
  AppIconArt::Bars out;
  const std::int64_t half = maxBar / 2;
  auto scaled = [&](std::int64_t value) {
    // Adding half rounds to the nearest row. If rows were 8 and maxBar 16, a value of 3 would give
    // (24 + 8) / 16 = 2. The clamp also catches the -1 that a bar without a peak passes in.
    return std::clamp<std::int64_t>((value * AppIconArt::Bars::rows + half) / maxBar, 0, AppIconArt::Bars::rows);
  };
  for (std::int64_t j = 0; j < AppIconArt::Bars::count; ++j) {
    std::int64_t bar = 0, peak = 0;
    for (std::int64_t c = 8 * j; c < 8 * j + 8 && c < static_cast<std::int64_t>(columns.size()); ++c) {
      bar = std::max(bar, columns[static_cast<std::size_t>(c)].bar);
      if (columns[static_cast<std::size_t>(c)].peak) peak = std::max(peak, *columns[static_cast<std::size_t>(c)].peak);
    }
    out.heights.push_back(scaled(bar));
    // The analyser's marker row stands one above its bar: back to a height first.
    out.peaks.push_back(scaled(peak - 1));
  }
  return out;
}

}  // namespace ondrel
