#include "OndrelApp/DockIcon/WindowIcon.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Icon/AppIconArt.h"
#include "Platform/Desktop/X11Desktop.h"

namespace ondrel {

namespace {

// In the X window icon's own format (straight ARGB, see setFrame), so that each window takes the
// pictures as they are instead of converting them all again.
std::vector<QImage> drawStandard() {
  std::vector<QImage> pictures;
  for (int pixels : WindowIcon::standardSizes)
    pictures.push_back(AppIconArt::image(pixels).convertToFormat(QImage::Format_ARGB32));
  return pictures;
}

// The pictures the build rendered for this tree, else drawn here.
std::vector<QImage> loadStandard() {
  std::vector<QImage> pictures =
      WindowIcon::readStandard(InstallTree::resources(InstallTree::root(InstallTree::runningExecutable())));
  return pictures.empty() ? drawStandard() : pictures;
}

// The pictures being read or drawn by prepare(), until standardPictures() takes them.
std::future<std::vector<QImage>>& prepared() {
  static std::future<std::vector<QImage>> pictures;
  return pictures;
}

const std::vector<QImage>& standardPictures() {
  static const std::vector<QImage> pictures = prepared().valid() ? prepared().get() : loadStandard();
  return pictures;
}

// Appends a straight-ARGB picture to _NET_WM_ICON words: width, height, then the pixels by rows.
void appendIconWords(std::vector<std::uint32_t>& words, const QImage& picture) {
  const int w = picture.width(), h = picture.height();
  words.push_back(static_cast<std::uint32_t>(w));
  words.push_back(static_cast<std::uint32_t>(h));
  const std::size_t at = words.size();
  words.resize(at + static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(words.data() + at + static_cast<std::size_t>(y) * w, picture.constScanLine(y),
                static_cast<std::size_t>(w) * 4);
}

// The standard icon's _NET_WM_ICON words, made once.
const std::vector<std::uint32_t>& standardWords() {
  static const std::vector<std::uint32_t> words = [] {
    std::vector<std::uint32_t> made;
    for (const QImage& picture : standardPictures()) appendIconWords(made, picture);
    return made;
  }();
  return words;
}

}  // namespace

void WindowIcon::prepare() {
  if (!prepared().valid()) prepared() = std::async(std::launch::async, loadStandard);
}

std::vector<QImage> WindowIcon::readStandard(const std::filesystem::path& folder) {
  std::vector<QImage> pictures;
  for (int pixels : standardSizes) {
    const std::filesystem::path file = folder / ("WindowIcon-" + std::to_string(pixels) + ".png");
    // Read as PNG and nothing else: asked to tell the format, or to check it against the others,
    // Qt first loads every image-format plugin.
    QImageReader reader(QString::fromStdString(file.string()), "png");
    reader.setAutoDetectImageFormat(false);
    QImage picture = reader.read();
    if (picture.width() != pixels || picture.height() != pixels) return {};
    if (picture.format() != QImage::Format_ARGB32) picture = picture.convertToFormat(QImage::Format_ARGB32);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

const QIcon& WindowIcon::standard() {
  static const QIcon icon = [] {
    QIcon made;
    for (const QImage& picture : standardPictures())
      made.addPixmap(QPixmap::fromImage(picture, Qt::NoFormatConversion));
    return made;
  }();
  return icon;
}

namespace {

// Writes the standard icon's words into each top-level widget's native window when the widget is
// shown (Qt sends the show event before it maps the window), once per native window: a window that
// is made but never shown gets nothing, and the words are made once for all windows.
class StandardIconWriter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    QWindow* handle = widget->windowHandle();
    if (!handle || !handle->handle()) return false;
    const auto id = static_cast<qulonglong>(handle->winId());
    if (handle->property(written).toULongLong() == id) return false;
    handle->setProperty(written, id);
    desktop::setIconProperty(*handle, standardWords());
    return false;
  }

 private:
  // The native window that last got the words, on the QWindow (a remade native window gets them again).
  static constexpr const char* written = "ondrelStandardIcon";
};

}  // namespace

void WindowIcon::install() {
  // Takes the pictures that prepare() reads or draws, so that their thread has ended before the
  // application object can go (a launch that stops shows no window).
  (void)standardWords();
  static QPointer<StandardIconWriter> writer;
  if (writer || !QCoreApplication::instance()) return;
  writer = new StandardIconWriter(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(writer);
}

WindowIcon::WindowIcon() {
  // Windows that show, hide, minimise or come back: whether frames are seen may have changed.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  clients_ = desktop::observeClientList([this] {
    taskBar_.reset();
    checkSeen();
  });
}

WindowIcon::~WindowIcon() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

QWindow* WindowIcon::target() {
  for (SkinWindow* window : SkinWindow::all()) {
    if (!window->isWindow() || !window->isVisible() || window->isMinimized()) continue;
    QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed()) return handle;
  }
  return nullptr;
}

int WindowIcon::framePixels() const {
  static const int pixels = std::clamp(desktop::askedIconSize().value_or(defaultFramePixels), 16, 256);
  return pixels;
}

bool WindowIcon::isSeen() {
  if (!desktop::hasX11()) return false;
  if (!taskBar_) taskBar_ = desktop::hasTaskBar();
  lastSeen_ = *taskBar_ && target() != nullptr;
  return lastSeen_;
}

void WindowIcon::observeSeen(std::function<void()> changed) { seenChanged_ = std::move(changed); }

bool WindowIcon::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      if (watched->isWindowType() || (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()))
        checkSeen();
      break;
    default: break;
  }
  return false;
}

// After the events at hand: one look for a burst of them (a window shown maps, exposes, ...).
void WindowIcon::checkSeen() {
  if (checkPosted_ || !seenChanged_) return;
  checkPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    checkPosted_ = false;
    const bool was = lastSeen_;
    if (isSeen() != was && seenChanged_) seenChanged_();
  });
}

// The frame goes to one window, as straight ARGB words written over the property: no icon of the
// toolkit's is made (which would convert the frame and write it to every window).
void WindowIcon::setFrame(const QImage& frame) {
  QWindow* window = target();
  if (!window) return;
  if (framed_ && framed_ != window) desktop::setIconProperty(*framed_, standardWords());
  frameData_.clear();
  appendIconWords(frameData_, frame.format() == QImage::Format_ARGB32 ? frame
                                                                        : frame.convertToFormat(QImage::Format_ARGB32));
  desktop::setIconProperty(*window, frameData_);
  framed_ = window;
}

void WindowIcon::restoreStandard() {
  if (framed_) desktop::setIconProperty(*framed_, standardWords());
  framed_ = nullptr;
}

}  // namespace ondrel
