#include "OndrelApp/Windows/SkinWindow.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "Platform/Desktop/WindowVisibility.h"

namespace ondrel {

namespace {

std::vector<SkinWindow*>& registry() {
  static std::vector<SkinWindow*> windows;
  return windows;
}

// No title bar and no frame; the window manager may still minimise it. (Adding the customize or
// button hints makes Qt ask the window manager for a title bar again.)
constexpr Qt::WindowFlags skinWindowFlags = Qt::Window | Qt::FramelessWindowHint;

QSize pixels(Size size, double scale) {
  return {int(std::lround(size.width * scale)), int(std::lround(size.height * scale))};
}

}  // namespace

SkinWindow::SkinWindow(QWidget* contentView, Size size)
    : QWidget(nullptr, skinWindowFlags), contentView_(contentView), ownUndo_(new QUndoStack(this)) {
  registry().push_back(this);
  setWindowTitle(QStringLiteral("Ondrel"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  contentView_->setParent(this);
  setFixedSize(pixels(size, 1));
  contentView_->setGeometry(rect());
  WindowVisibility::prepare(*this);
}

SkinWindow::~SkinWindow() {
  auto& windows = registry();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

const std::vector<SkinWindow*>& SkinWindow::all() { return registry(); }

void SkinWindow::setShapes(Shapes shapes) {
  if (shapes == shapes_) return;
  shapes_ = std::move(shapes);
  reshape();
}

void SkinWindow::setSharedUndoManager(QUndoStack* stack) { sharedUndo_ = stack; }

QUndoStack* SkinWindow::sharedUndoManager() const { return sharedUndo_.data(); }

QUndoStack* SkinWindow::undoStack() { return sharedUndo_ ? sharedUndo_.data() : ownUndo_; }

Size SkinWindow::baseSize() const {
  Size size = fullSize();
  if (shaded_) size.height = 14;
  return size;
}

void SkinWindow::applySize() {
  // Qt's coordinates grow downwards: keeping the top-left corner is keeping the position. The
  // bounds widen first, so that the one request the window manager sees carries the position too.
  const QPoint topLeft = pos();
  const QSize size = pixels(baseSize(), scale());
  setMinimumSize(size.boundedTo(minimumSize()));
  setMaximumSize(size.expandedTo(maximumSize()));
  setGeometry(QRect(topLeft, size));
  setFixedSize(size);
  contentView_->setGeometry(QRect(QPoint(0, 0), size));  // a hidden window gets its resize event late
  contentView_->update();
  reshape();
}

void SkinWindow::reshape() {
  const std::optional<WindowShape>& wanted = shaded_ ? shapes_.shaded : shapes_.full;
  if (!wanted && !shape_) return;
  shape_ = wanted;
  if (shape_) {
    setMask(outlineRegion(*this));
  } else {
    clearMask();
  }
  contentView_->update();
  for (QObject* child : contentView_->children()) {
    if (auto* view = qobject_cast<QWidget*>(child)) view->update();
  }
  // A hidden window is not painted now; its mask holds when it is next shown.
  if (isVisible()) repaint();
}

void SkinWindow::apply(const StackPlacement& placement) {
  WindowStacking record = stacking(*this);
  record.level = placement.alwaysOnTop ? windowlevel::floating : windowlevel::normal;
  record.joinsAllDesktops = placement.allDesktops;
  record.joinsAllStages = placement.everyStage;
  setStacking(*this, record);
  contentView_->update();
}

void SkinWindow::beginUserDrag(const QMouseEvent& event) {
  if (auto docking = docking_.lock()) docking->beginDrag(*this, screenspace::fromQt(event.globalPosition()));
}

void SkinWindow::continueUserDrag(const QMouseEvent& event) {
  if (auto docking = docking_.lock()) docking->drag(screenspace::fromQt(event.globalPosition()));
}

void SkinWindow::endUserDrag() {
  if (auto docking = docking_.lock()) docking->endDrag();
}

void SkinWindow::changeEvent(QEvent* event) {
  // The title bars switch between their active and inactive sprites.
  if (event->type() == QEvent::ActivationChange) contentView_->update();
  QWidget::changeEvent(event);
}

void SkinWindow::resizeEvent(QResizeEvent* event) {
  contentView_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

MainWindow::MainWindow(QWidget* contentView) : SkinWindow(contentView, {275, 116}) {}

EqualizerWindow::EqualizerWindow(QWidget* contentView) : SkinWindow(contentView, {275, 116}) {
  setWindowTitle(QStringLiteral("Ondrel Equalizer"));
}

PlaylistWindow::PlaylistWindow(QWidget* contentView) : SkinWindow(contentView, PlaylistLayout(0, 4).size()) {
  setWindowTitle(QStringLiteral("Ondrel Playlist"));
}

void PlaylistWindow::setSteps(Steps steps) {
  layout_ = PlaylistLayout(steps.width, steps.height);
  applySize();
}

QRegion outlineRegion(const SkinWindow& window) {
  QRegion region;
  if (!window.shape()) return region;
  const double scale = window.scale();
  std::vector<QRect> rects;
  for (const Rect& r : window.shape()->path()) {
    rects.emplace_back(int(std::lround(r.x * scale)), int(std::lround(r.y * scale)),
                       int(std::lround(r.width * scale)), int(std::lround(r.height * scale)));
  }
  region.setRects(rects.data(), int(rects.size()));
  return region;
}

void clipToWindowShape(QPainter& painter, const QWidget& view) {
  auto* window = dynamic_cast<const SkinWindow*>(view.window());
  if (!window || !window->shape()) return;
  // Where the content view's origin lies in this view (minus the view's offset in it).
  const QPoint origin = -view.mapTo(window->contentView(), QPoint(0, 0));
  painter.setClipRegion(outlineRegion(*window).translated(origin), Qt::IntersectClip);
}

}  // namespace ondrel
