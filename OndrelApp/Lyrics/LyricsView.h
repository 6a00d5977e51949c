// The content of the lyrics window: the lyrics of the track that plays now, as a centred text page
// in the skin's playlist colours and font that follows the current line (with a 14-unit control
// bar when the lyrics are synced), or, in full screen, as a karaoke display over a blurred copy of
// the cover: the current line large at 42 % of the height, the previous one fading out above, the
// next ones smaller below, the track's title, artist and album at the top left and a progress bar
// at the bottom.
//
// The view is split by aspect: model and layout (LyricsViewLayout.cpp), timing and full screen
// (LyricsViewTiming.cpp), drawing (LyricsViewDrawing.cpp), interaction (LyricsViewInput.cpp).
//
// Units: the page, the bar and notices are in skin units (view pixels / skinScale()); the karaoke
// display, header and progress bar in view pixels. Times ("now") read the foundation's monotonic
// clock, so a test's virtual clock drives every animation and hold.
//
// Main thread only. The cover's blur runs in the main queue's background work and touches no view
// state. Nothing here throws but std::bad_alloc.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OndrelApp/FullScreen/DisplayAwake.h"
#include "OndrelApp/FullScreen/FullScreenHost.h"
#include "OndrelApp/FullScreen/IdleCursor.h"
#include "OndrelApp/Lyrics/TrackLyrics.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelCore/Playback/PlayerEvent.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Desktop/ScreenSaver.h"

class QMenu;
class QPainter;

namespace ondrel {

class ActiveSourceInterface;
class WindowVisibility;

class LyricsView final : public QWidget, public ContextMenuSource {
 public:
  enum class Button { previousLine, nextLine, fullScreen, earlier, later };

  // The text page, in skin units. Long lyrics are measured a slice at a time (layout()): `frames`
  // holds the lines measured so far, in order, and `height` the page they make; `complete` once
  // every line is measured.
  struct TextLayout {
    double width = 0;
    QFont font;
    std::vector<std::pair<double, double>> frames;  // (y, height) per line measured so far
    double height = 0;
    bool complete = false;
    double emptyHeight = 0;                                  // of an empty line
    std::unordered_map<std::string, double> measuredHeights;  // by text, so repeated lines measure once
    // The first frame whose bottom edge, with `margin` added, lies below `y`; frames.size() if none.
    std::size_t firstBelow(double y, double margin = 0) const;
  };
  // One karaoke line sized for the current view size, in view pixels.
  struct KaraokeLine {
    QString text;
    QFont font;
    double size = 0;  // the font's size in pixels
    double width = 0;
    double height = 0;
    QImage picture;  // the line drawn in white with its shadow, made in background work
    bool rendering = false;
  };
  struct KaraokeSlot {
    double midY = 0;
    double scale = 1;
    double alpha = 1;
    friend bool operator==(const KaraokeSlot&, const KaraokeSlot&) = default;
  };
  // Line index -> slot; -1 is the title.
  using Slots = std::map<int, KaraokeSlot>;
  struct Transition {
    Slots from;
    double start = 0;
  };
  struct Notice {
    std::string text;
    double until = 0;
  };

  struct Seams {
    // The window's visibility for the view timer; none: the system's.
    WindowVisibility* visibility = nullptr;
    // The pointer's position on screen; none: QCursor::pos().
    std::function<QPoint()> pointer;
    // The bus of the display-awake hold.
    QDBusConnection bus = QDBusConnection::sessionBus();
  };

  // The source must outlive the view; what plays is read through it.
  LyricsView(ActiveSourceInterface& source, Skin skin, Seams seams);
  LyricsView(ActiveSourceInterface& source, Skin skin) : LyricsView(source, std::move(skin), Seams()) {}
  ~LyricsView() override;

  // --- model (set by the shell)
  const TrackLyrics::State& state() const noexcept { return state_; }
  void setState(TrackLyrics::State state);
  const QImage& artwork() const noexcept { return artwork_; }
  void setArtwork(QImage image);
  const Skin& skin() const noexcept { return skin_; }
  void setSkin(Skin skin);
  const std::optional<Notice>& notice() const noexcept { return notice_; }
  // Shows `text` at the bottom for `seconds`.
  void setNotice(std::string text, double seconds);

  // A key the view does not take; answers whether it was handled.
  std::function<bool(const QKeyEvent&)> onKey;
  // The base of the context menu (the caller owns it); none: an empty one.
  std::function<QMenu*()> menuProvider;
  // Asks for a timing shift of the shown lyrics, in seconds.
  std::function<void(double)> onShift;

  // --- full screen and timing
  void setFullScreen(bool on);
  bool isInFullScreenMode() const noexcept { return host_.isActive(); }
  FullScreenHost& fullScreenHost() noexcept { return host_; }
  void tick();
  // (elapsed seconds, fraction 0...1) of the active source's track.
  std::pair<double, double> progress() const;
  // The full-screen progress bar, in view pixels.
  QRectF progressBar() const;
  void updateProgress();
  void updateDisplayAwake();
  void makeBlurredCoverIfNeeded();
  // The cover scaled so that its long side is 256 px, blurred (sigma 3, edges clamped). Null for
  // a null image. Any thread.
  static QImage blurred(const QImage& image);
  // A karaoke line drawn in white with its shadow, with pictureMargin() of room around the line's
  // box. Any thread.
  static QImage linePicture(const QString& text, const QFont& font, QSizeF box, double margin, double ratio);
  static double pictureMargin(const KaraokeLine& line);

  // --- layout
  // Skin units per view pixel: max(1, H / 360) in full screen, 2 at double size, else 1.
  double skinScale() const;
  QSizeF skinSize() const;
  // The text page; null unless the state is loaded. Each call measures lines for at most about
  // layoutStepSeconds (always at least layoutStepLines lines or layoutStepUnits characters), so
  // that no step of the main thread waits for lyrics of any length; an incomplete page asks for
  // another paint, which goes on. Each line's shownText() is measured and drawn.
  const TextLayout* layout();
  static constexpr double layoutStepSeconds = 0.003;
  static constexpr std::size_t layoutStepLines = 64;
  static constexpr qsizetype layoutStepUnits = 4000;
  double followTarget();
  // Of the title or the line, at most the first karaokeClusters grapheme clusters (and four
  // times as many UTF-16 units): a karaoke line is measured some twenty times, and a full-screen
  // frame may size five new lines.
  QString karaokeText(const Lyrics& lyrics, int index) const;
  static constexpr int karaokeClusters = 400;
  const KaraokeLine& karaokeLine(const Lyrics& lyrics, int index);
  Slots restingSlots(const Lyrics& lyrics, std::optional<int> current);
  Slots karaokeSlots(const Lyrics& lyrics, double now);

  // --- interaction
  // The control-bar button at a point in view pixels.
  std::optional<Button> button(QPointF point) const;
  // The page line at a point in view pixels.
  std::optional<int> line(QPointF point);
  void perform(Button button);
  void play(int line);
  // A button's rectangle in skin units.
  static QRectF buttonRect(Button button, double skinWidth, double skinHeight);
  static QPainterPath icon(Button button, const QRectF& rect);

  std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent& event) override;

  // --- read by tests
  std::optional<int> currentLine() const noexcept { return currentLine_; }
  double scrollOffset() const noexcept { return scrollOffset_; }
  const std::optional<Transition>& transition() const noexcept { return transition_; }
  const QImage& blurredCover() const noexcept { return blurredCover_; }
  std::optional<Button> pressedButton() const noexcept { return pressedButton_; }
  const DisplayAwake& displayAwake() const noexcept { return displayAwake_; }
  IdleCursor& idleCursor() noexcept { return idleCursor_; }
  // Text measurements made so far (the layouts' caches save them).
  std::int64_t measurements() const noexcept { return measurements_; }
  // Blurs started so far.
  std::int64_t blursStarted() const noexcept { return blursStarted_; }
  // The time labels' and sync label's texts.
  static QString syncText(double shift);
  static QString noticeText(double shift);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Press {
    QPointF start;        // in the window
    QPointF startGlobal;  // on screen
    std::optional<Button> button;
    bool dragging = false;
  };

  double now() const;
  QFont pageFont(double pixels) const;
  QFont systemFont(double pixels, int weight) const;
  double textHeight(const QFont& font, const QString& text, double width);
  void resetLayouts();

  // Drawing steps.
  void drawBlurredCover(QPainter& painter);
  void drawProgressShade(QPainter& painter);
  void drawKaraoke(QPainter& painter, const Lyrics& lyrics);
  void drawTrackHeader(QPainter& painter);
  void drawProgress(QPainter& painter);
  void drawPage(QPainter& painter, const Lyrics& lyrics, const QColor& normal, const QColor& current);
  void drawNotice(QPainter& painter, const QColor& color);
  void drawBar(QPainter& painter, const Lyrics& lyrics, const QColor& normal, const QColor& current);
  // Starts drawing the line's picture in background work, unless it exists or is on its way.
  void requestPicture(KaraokeLine& line);
  void drawShadowedText(QPainter& painter, const QRectF& rect, int flags, const QString& text, const QFont& font,
                        const QColor& color, double blur);

  void toggleFullScreen() { setFullScreen(!isInFullScreenMode()); }
  void scrollBy(double dy);
  std::optional<int> hoveredLineNow();

  ActiveSourceInterface& source_;
  Skin skin_;
  TrackLyrics::State state_;
  QImage artwork_;
  std::unique_ptr<ViewTimer> timer_;
  WindowVisibility* visibility_;
  std::function<QPoint()> pointer_;
  std::optional<int> currentLine_;
  std::optional<Transition> transition_;
  double scrollOffset_ = 0;
  std::optional<double> lastUserScroll_;
  double lastTick_;
  std::optional<TextLayout> textLayout_;
  QImage blurredCover_;
  QImage coverFrame_;  // the blurred cover fitted to the view and shaded, made once per cover and size
  std::optional<std::int64_t> blurring_;  // cacheKey of the cover being blurred
  std::optional<Press> press_;
  std::pair<std::int64_t, std::int64_t> drawnProgress_{-1, -1};
  QSize karaokeSize_;
  std::map<QString, KaraokeLine> karaokeLines_;
  std::optional<Button> pressedButton_;
  std::optional<int> hoveredLine_;
  std::optional<Notice> notice_;
  double fullScreenChange_;
  DisplayAwake displayAwake_;
  std::optional<desktop::ScreenSaverSuspension> saverSuspension_;
  IdleCursor idleCursor_;
  FullScreenHost host_;
  std::int64_t measurements_ = 0;
  std::int64_t blursStarted_ = 0;
  std::shared_ptr<LyricsView*> self_;
};

}  // namespace ondrel
