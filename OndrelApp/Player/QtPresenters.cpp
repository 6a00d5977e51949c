/*
 * Turns the controller's panel and alert requests into Qt dialogs that live on their own: each is
 * created without a parent, shown without waiting, and deleted by Qt once it closes. A panel is
 * set up from its request, handed to the placement hook, connected to the caller's continuation
 * and then opened, in that order. The continuation is stored in the connection to accepted, so it
 * goes away with the dialog when the user cancels. Chosen paths return as file URLs.
 */
#include "OndrelApp/Player/QtPresenters.h"

#include "OndrelApp/Windows/Dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <tuple>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

namespace ondrel {

namespace {

// Builds Qt's filter syntax: the title Playlists with the extensions m3u and pls gives "Playlists
// (*.m3u *.pls)". A non-empty given title replaces the built-in one.
QString filter(const std::string& given, const char* title, const std::vector<std::string>& extensions) {
  if (!given.empty()) title = given.c_str();
  QStringList patterns;
  for (const std::string& ext : extensions) patterns << QStringLiteral("*.") + QString::fromStdString(ext);
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(title), patterns.join(QLatin1Char(' ')));
}

// The option for Qt's own dialog matters to chooseToOpen(), which inserts its message into the
// dialog's grid layout; a platform dialog would offer no such layout.
QFileDialog* makeDialog() {
  auto* dialog = new QFileDialog();
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  return dialog;
}

}  // namespace

void QtPanelChooser::chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) {
  QFileDialog* dialog = makeDialog();
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (request.files) {
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.extensions.empty())
      dialog->setNameFilter(filter(request.filterTitle, "Audio files and playlists", request.extensions));
  } else {
    // Reached when files is false; request.folders is not consulted here.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  }
  if (request.startFolder) dialog->setDirectory(QString::fromStdString(*request.startFolder));
  if (!request.acceptLabel.empty())
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.acceptLabel));
  if (!request.message.empty()) {
    // The dialog has no message area of its own: a label above its file list.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
      auto* label = new QLabel(QString::fromStdString(request.message), dialog);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setObjectName(QStringLiteral("panelMessage"));
      // Goes into a new row below the last one, so it shares no cell with the dialog's own items.
      grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
      // Moves the label to the top: every other item one row down.
      QList<std::tuple<QLayoutItem*, int, int, int, int>> items;
      // Taking item 0 shifts the others down, so index 0 is the next item until the grid is empty.
      // The position must be read before takeAt(), which forgets it.
      while (grid->count() > 0) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(0, &row, &column, &rows, &columns);
        items.append({grid->takeAt(0), row, column, rows, columns});
      }
      // An item from row 2 returns at row 3, which leaves row 0 to the label. Nested layouts have
      // no widget and take the second branch.
      for (auto& [item, row, column, rows, columns] : items) {
        if (item->widget() == label)
          grid->addItem(item, 0, 0, 1, columns);
        else
          grid->addItem(item, row + 1, column, rows, columns);
      }
    }
  }
  // Comes before open() because a hook that changes window flags would hide a dialog already on
  // screen.
  placement_ ? placement_(*dialog) : followOndrelsPlacement(*dialog);
  // Deletion on close is deferred to the event loop, so the dialog can still be asked for its
  // files while this handler runs.
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, then = std::move(then)] {
    std::vector<URL> urls;
    for (const QString& path : dialog->selectedFiles()) urls.push_back(URL::fileURL(path.toStdString()));
    then(std::move(urls));
  });
  dialog->open();
}

void QtPanelChooser::chooseToSave(const SavePanelRequest& request, std::function<void(URL)> then) {
  QFileDialog* dialog = makeDialog();
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!request.extensions.empty()) {
    dialog->setNameFilter(filter(request.filterTitle, "Playlists", request.extensions));
    // The first extension is added to a name typed without one, so the order of the request's list
    // matters: with m3u8 first, "mix" becomes "mix.m3u8".
    dialog->setDefaultSuffix(QString::fromStdString(request.extensions.front()));
  }
  dialog->selectFile(QString::fromStdString(request.proposedName));
  placement_ ? placement_(*dialog) : followOndrelsPlacement(*dialog);
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, then = std::move(then)] {
    const QStringList chosen = dialog->selectedFiles();
    if (!chosen.isEmpty()) then(URL::fileURL(chosen.front().toStdString()));
  });
  dialog->open();
}

void QtAlertPresenter::alert(const std::string& title, const std::string& informativeText) {
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowModality(Qt::ApplicationModal);
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(title));
  // Must precede the loop below: this call creates the informative label, which the box's own text
  // format does not cover.
  box->setInformativeText(QString::fromStdString(informativeText));
  // File names and error texts are never markup, whatever they look like.
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box->setStandardButtons(QMessageBox::Ok);
  placement_ ? placement_(*box) : followOndrelsPlacement(*box);
  box->show();
}

}  // namespace ondrel
