/*
 * Searches the playlist as the user types and plays or queues the chosen entry. start() builds
 * index_ from the playlist, and refresh() runs the query against it to fill matches_ and
 * matchedIDs_, two lists that run row for row in parallel. The table model holds no rows of its
 * own; it asks the panel for each cell's text. Keys reach the panel through eventFilter(), which
 * moves the table's selection, and the play and queue actions read that selection back. index_
 * must be rebuilt whenever the playlist has changed, before refresh() uses it.
 */
#include "OndrelApp/Dialogs/JumpToFilePanel.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/Task.h"

namespace ondrel {

// The table's rows: the panel's matches, answered cell by cell when the view asks.
class JumpToFilePanel::Model final : public QAbstractTableModel {
 public:
  // The panel is the model's QObject parent and so deletes it.
  explicit Model(JumpToFilePanel& panel) : QAbstractTableModel(&panel), panel_(panel) {
    titleFont_.setPixelSize(12);
    timeFont_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    timeFont_.setPixelSize(12);
    timeFont_.setWeight(QFont::Normal);
  }

  // The base class keeps its reset calls protected; these let refresh() bracket its change of the
  // lists.
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }

  int rowCount(const QModelIndex& parent) const override {
    // A flat table: only the invisible root has rows, so a valid parent answers 0.
    return parent.isValid() ? 0 : static_cast<int>(panel_.matches_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const bool time = index.column() == 1;
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromStdString(time ? panel_.timeText(index.row()) : panel_.titleText(index.row()));
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (time ? Qt::AlignRight : Qt::AlignLeft));
      case Qt::FontRole:
        return time ? timeFont_ : titleFont_;
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

 private:
  JumpToFilePanel& panel_;
  QFont titleFont_;
  QFont timeFont_;
};

JumpToFilePanel::JumpToFilePanel(std::shared_ptr<Playback> playback) : playback_(std::move(playback)) {
  // The dialog has no parent widget; the destructor deletes it, and the child widgets go with it.
  panel_ = new QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  panel_->setWindowTitle(QStringLiteral("Jump to File"));
  panel_->setModal(false);
  panel_->setSizeGripEnabled(false);
  panel_->resize(width, height);
  panel_->setMinimumSize(300, 200);

  field_ = new QLineEdit(panel_);
  field_->setPlaceholderText(QStringLiteral("Search the playlist"));

  model_ = new Model(*this);
  table_ = new QTableView(panel_);
  table_->setModel(model_);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setMinimumSectionSize(0);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  table_->horizontalHeader()->resizeSection(1, 48);
  // Rows of one height: the view then places 100,000 of them without measuring any.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QFont rowFont = table_->font();
  rowFont.setPixelSize(12);
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(rowFont).height() + 6);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // selectedRow() takes the first selected row as the only one, which holds because of this mode.
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The search field keeps the keyboard focus; the list is steered from it.
  table_->setFocusPolicy(Qt::NoFocus);

  hint_ = new QLabel(QStringLiteral("↑↓ choose · Return plays · ⇧Return plays next · Esc closes"), panel_);
  QFont hintFont = hint_->font();
  hintFont.setPixelSize(11);
  hint_->setFont(hintFont);
  QPalette hintPalette = hint_->palette();
  hintPalette.setColor(QPalette::WindowText, hintPalette.color(QPalette::PlaceholderText));
  hint_->setPalette(hintPalette);

  // Field 10 from the top and sides; the list 8 below it, edge to edge; the hint 6 below the list,
  // 10 from the leading side and 6 from the bottom.
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 10, 0, 6);
  layout->setSpacing(0);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(10, 0, 10, 0);
  fieldRow->addWidget(field_);
  layout->addLayout(fieldRow);
  layout->addSpacing(8);
  layout->addWidget(table_, 1);
  layout->addSpacing(6);
  auto* hintRow = new QHBoxLayout;
  hintRow->setContentsMargins(10, 0, 0, 0);
  hintRow->addWidget(hint_);
  layout->addLayout(hintRow);

  // Each edit of the query goes back to row 0, since the rows listed before may no longer match.
  QObject::connect(field_, &QLineEdit::textChanged, this, [this] { refresh(false); });
  QObject::connect(table_, &QTableView::doubleClicked, this, [this] { playSelected(); });
  field_->installEventFilter(this);
  // Watching the dialog itself catches its hiding however it comes about, and so keeps isOpen_
  // right.
  panel_->installEventFilter(this);

  // The observer can outlive this object; the QPointer then reads as null and the event is
  // dropped.
  QPointer<JumpToFilePanel> weak(this);
  playback_->addObserver([weak](PlaybackEvent event) {
    if (weak && event == PlaybackEvent::playlistChanged) weak->playlistChanged();
  });
}

JumpToFilePanel::~JumpToFilePanel() {
  // Deleting a visible dialog hides it first, and without this the event would still reach
  // eventFilter() during destruction.
  panel_->removeEventFilter(this);
  field_->removeEventFilter(this);
  delete panel_;
}

void JumpToFilePanel::show(QWidget* over) {
  start();
  if (over) {
    const QRect frame = over->frameGeometry();
    // Kept as a double so that half pixels are rounded once, at the end: a window at x 100 and 275
    // wide has its middle at 237.5, and a panel 440 wide then goes to 17.5, rounded to 18.
    const double midX = frame.x() + frame.width() / 2.0;
    // Before the panel's first showing its frame is its own size: the window manager's border is
    // not known yet.
    panel_->move(static_cast<int>(std::lround(midX - 0.5 * panel_->frameGeometry().width())), frame.y());
  }
  followOndrelsPlacement(*panel_);
  moveToOndrelsDesktop(*panel_);
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
  field_->setFocus(Qt::OtherFocusReason);
}

void JumpToFilePanel::start() {
  {
    // Clearing the field would otherwise emit textChanged and run refresh() on the old index,
    // whose positions may not fit the present playlist.
    const QSignalBlocker quiet(field_);
    field_->clear();
  }
  index_ = JumpFilter::Index(playback_->playlist().items());
  refresh(false);
  isOpen_ = true;
}

void JumpToFilePanel::refresh(bool keepingSelection) {
  // The id is taken before the reset, which clears the view's selection, and before matchedIDs_ is
  // refilled.
  std::optional<UUID> remembered;
  const int selected = selectedRow();
  if (keepingSelection && selected >= 0 && static_cast<std::size_t>(selected) < matchedIDs_.size())
    remembered = matchedIDs_[static_cast<std::size_t>(selected)];

  const auto& items = playback_->playlist().items();
  // Both lists change inside the reset, so the view drops its old rows and asks again for the new
  // ones.
  model_->beginReset();
  matches_ = index_.matches(field_->text().toStdString());
  matchedIDs_.clear();
  matchedIDs_.reserve(matches_.size());
  // match.index is a position in the playlist index_ was built from and is not checked here, so
  // index_ must fit the current items.
  for (const JumpFilter::Match& match : matches_) matchedIDs_.push_back(items[static_cast<std::size_t>(match.index)].id());
  model_->endReset();
  if (matches_.empty()) return;

  int row = 0;
  if (remembered) {
    // Looked up by id because the entry's row and playlist position may both have changed.
    const auto found = std::find(matchedIDs_.begin(), matchedIDs_.end(), *remembered);
    if (found != matchedIDs_.end()) row = static_cast<int>(found - matchedIDs_.begin());
  }
  select(row);
}

void JumpToFilePanel::moveSelection(int by) {
  if (matches_.empty()) return;
  const int last = static_cast<int>(matches_.size()) - 1;
  const int selected = selectedRow();
  // With five matches and row 4 selected, a step of 1 gives 5, clamped back to 4; the selection
  // does not wrap round.
  select(selected < 0 ? 0 : std::clamp(selected + by, 0, last));
}

void JumpToFilePanel::playSelected() {
  const int row = selectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= matches_.size()) return;
  // The playlist position is copied out first, so nothing after close() depends on the table or
  // the match lists.
  const std::ptrdiff_t index = matches_[static_cast<std::size_t>(row)].index;
  close();
  // The coroutine gets its values as parameters, which are copied into its frame. Captures would
  // live in the lambda object, which is gone once this statement ends.
  startDetached([](std::shared_ptr<Playback> playback, std::ptrdiff_t at) -> Task<void> {
    co_await playback->play(at);
  }(playback_, index));
}

void JumpToFilePanel::queueSelected() {
  const int row = selectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= matchedIDs_.size()) return;
  const UUID id = matchedIDs_[static_cast<std::size_t>(row)];
  close();
  playback_->enqueue({id});
}

int JumpToFilePanel::selectedRow() const {
  // selectedRows() looks for rows selected across all columns, which is how select() marks them.
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

std::string JumpToFilePanel::titleText(int row) const {
  const auto& items = playback_->playlist().items();
  if (row < 0 || static_cast<std::size_t>(row) >= matches_.size()) return {};
  // The row leads to a position in the playlist, and the number shown counts from 1: position 41
  // reads "42. " and the title.
  const auto at = static_cast<std::size_t>(matches_[static_cast<std::size_t>(row)].index);
  if (at >= items.size()) return {};  // a closed panel's list may be older than the playlist
  return std::to_string(at + 1) + ". " + items[at].displayTitle();
}

std::string JumpToFilePanel::timeText(int row) const {
  const auto& items = playback_->playlist().items();
  if (row < 0 || static_cast<std::size_t>(row) >= matches_.size()) return {};
  const auto at = static_cast<std::size_t>(matches_[static_cast<std::size_t>(row)].index);
  // An entry whose duration is not known shows an empty cell.
  if (at >= items.size() || !items[at].duration) return {};
  return Clock::text(Clock::length(*items[at].duration), false);
}

bool JumpToFilePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_) {
    // The close button, Escape handled by the dialog itself, or any other way the panel goes.
    if (event->type() == QEvent::Hide) isOpen_ = false;
    return false;
  }
  if (watched != field_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Returning true keeps the key from the line edit and from the dialog behind it; other keys pass
  // on and edit the query.
  switch (key->key()) {
    case Qt::Key_Down:
      moveSelection(1);
      return true;
    case Qt::Key_Up:
      moveSelection(-1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (key->modifiers() & Qt::ShiftModifier)
        queueSelected();
      else
        playSelected();
      return true;
    case Qt::Key_Escape:
      close();
      return true;
    default:
      return false;
  }
}

void JumpToFilePanel::playlistChanged() {
  if (!isOpen_) return;
  // Positions may have shifted, so the index is rebuilt before refresh() looks entries up by them.
  index_ = JumpFilter::Index(playback_->playlist().items());
  refresh(true);
}

void JumpToFilePanel::close() {
  isOpen_ = false;
  panel_->hide();
}

void JumpToFilePanel::select(int row) {
  const QModelIndex index = model_->index(row, 0);
  table_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The current index is set apart from the selection, and NoUpdate keeps this call from changing
  // what the line above selected.
  table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  table_->scrollTo(index);
}

}  // namespace ondrel
