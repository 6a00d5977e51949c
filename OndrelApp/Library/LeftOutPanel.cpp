/*
 * Lists the left-out files in a two-column table and hands the chosen ones to revealFiles. show()
 * turns the catalogue's records into files_ and then builds one table row per entry, so a row
 * number is also an index into files_. reveal() relies on that to get from selected rows back to
 * URLs, and sorting the model would break it. The button and a double click both end in reveal(),
 * the latter with clickedRow_ set as a fallback.
 */
#include "OndrelApp/Library/LeftOutPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

#include "OndrelApp/Library/RevealFiles.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

// A column whose long texts are cut where the column says: "Why" at the right, "File" at the
// left, so that the file name stays visible.
class ElidingDelegate final : public QStyledItemDelegate {
 public:
  ElidingDelegate(Qt::TextElideMode mode, QObject* parent) : QStyledItemDelegate(parent), mode_(mode) {}

 protected:
  // The view's own elide mode covers the whole table, so the column's is put in here, after the
  // base class has filled the option.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = mode_;
  }

 private:
  Qt::TextElideMode mode_;
};

QString shown(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// A value outside the enumerators falls through the switch and reads as unreadable. With no
// default label, a compiler that checks enum switches can point at a reason added later.
std::string LeftOutPanel::reasonText(LibraryRules::LeftOut reason) {
  switch (reason) {
    case LibraryRules::LeftOut::noTags:
      return "No tags";
    case LibraryRules::LeftOut::noArtist:
      return "No artist";
    case LibraryRules::LeftOut::unreadable:
      return "Unreadable";
  }
  return "Unreadable";
}

// Only 1 takes the singular; 0 takes the plural just as 1,234 does.
std::string LeftOutPanel::summaryText(std::size_t count) {
  const std::string head = count == 1 ? "1 file has" : groupedCount(std::int64_t(count)) + " files have";
  return head + " no artist tag, or no tags at all, or can't be read. Tag them, then choose File \u2192 Rescan Library.";
}

LeftOutPanel::LeftOutPanel(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setWindowTitle(QStringLiteral("Left Out of the Library"));
  setModal(false);
  resize(640, 400);
  setMinimumSize(400, 200);

  summary_ = new QLabel(this);
  summary_->setTextFormat(Qt::PlainText);
  summary_->setWordWrap(true);
  // At most two lines.
  summary_->setMaximumHeight(summary_->fontMetrics().lineSpacing() * 2 + 2);

  model_ = new QStandardItemModel(0, 2, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("Why"), QStringLiteral("File")});
  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  // Tab leaves the list for the button.
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setItemDelegateForColumn(0, new ElidingDelegate(Qt::ElideRight, table_));
  table_->setItemDelegateForColumn(1, new ElidingDelegate(Qt::ElideLeft, table_));
  table_->setColumnWidth(0, 90);
  table_->setColumnWidth(1, 520);
  table_->horizontalHeader()->setStretchLastSection(false);
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // reveal() looks at clickedRow_ only when no row is selected. Resetting it afterwards keeps a
    // later press of the button with an empty selection from showing this row again.
    clickedRow_ = index.row();
    reveal();
    clickedRow_ = -1;
  });

  button_ = new QPushButton(QStringLiteral("Show in File Manager"), this);
  // A push button in a QDialog is an auto-default button, so Return in the list could press it.
  button_->setAutoDefault(false);
  connect(button_, &QPushButton::clicked, this, [this] { reveal(); });

  auto* layout = new QVBoxLayout(this);
  // No side margins here, so the table reaches both window edges; the summary and the button bring
  // their own 12 pixels.
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(8);
  auto* summaryRow = new QHBoxLayout;
  summaryRow->setContentsMargins(12, 0, 12, 0);
  summaryRow->addWidget(summary_);
  layout->addLayout(summaryRow);
  layout->addWidget(table_, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(0, 0, 12, 0);
  buttonRow->addStretch(1);
  buttonRow->addWidget(button_);
  layout->addLayout(buttonRow);

  revealFiles = revealInFileManager;
}

LeftOutPanel::~LeftOutPanel() = default;

void LeftOutPanel::show(const std::vector<LibraryCatalog::LeftOut>& files, const URL& folder) {
  files_.clear();
  files_.reserve(files.size());
  for (const LibraryCatalog::LeftOut& record : files)
    files_.push_back({folder.appendingPathComponent(record.path), reasonText(record.reason)});
  summary_->setText(shown(summaryText(files_.size())));
  // Removing the rows instead of calling clear() keeps the column headers, which are set only in
  // the constructor.
  model_->removeRows(0, model_->rowCount());
  model_->setRowCount(int(files_.size()));
  for (std::size_t i = 0; i < files_.size(); ++i) {
    auto* why = new QStandardItem(shown(files_[i].reason));
    auto* path = new QStandardItem(shown(files_[i].path.displayText()));
    why->setEditable(false);
    path->setEditable(false);
    model_->setItem(int(i), 0, why);
    model_->setItem(int(i), 1, path);
  }
  table_->clearSelection();

  // Centred on the screen, following the player's placement and desktop, in front.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area leaves out desktop panels and docks. With an area of 1920 x 1040 at 0,0
    // and a size of 640 x 400, the top left corner lands at 640,320.
    const QRect area = screen->availableGeometry();
    QRect frame = geometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
  }
  followOndrelsPlacement(*this);
  moveToOndrelsDesktop(*this);
  // The two-argument show() hides the inherited one, so the base class has to be named.
  QDialog::show();
  raise();
  activateWindow();
}

// The set puts rows in ascending order whatever the order of selection: choosing 5 and then 2
// gives 2, 5. Rows outside files_ are dropped, and with nothing left revealFiles isn't called.
void LeftOutPanel::reveal() {
  std::set<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
  if (rows.empty() && clickedRow_ >= 0) rows.insert(clickedRow_);
  std::vector<URL> urls;
  for (int row : rows)
    if (row >= 0 && std::size_t(row) < files_.size()) urls.push_back(files_[std::size_t(row)].path);
  if (urls.empty() || !revealFiles) return;
  revealFiles(urls);
}

// Closing only hides the panel (it is kept for the next showing). The close is accepted: the
// application's quit closes every window first, and one close refused would cancel the quit.
void LeftOutPanel::closeEvent(QCloseEvent* event) {
  hide();
  event->accept();
}

}  // namespace ondrel
