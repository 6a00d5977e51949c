// The small utility window "Left Out of the Library": the audio files the library keeps out of its
// catalogue (no tags, no artist, unreadable), each with its reason, a sentence on what to do about
// them, and a button that shows the chosen files in the file manager so that the user can tag
// them. An ordinary (not skinned) tool window, made once and hidden when closed.
//
// Texts shown are decoded for display (invalid UTF-8 becomes U+FFFD); the URLs keep the path's
// bytes, so revealing a file whose name is not UTF-8 reaches that very file.
//
// Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryCatalog.h"
#include "Platform/Foundation/URL.h"

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace ondrel {

class LeftOutPanel final : public QDialog {
 public:
  struct File {
    URL path;
    std::string reason;
  };

  // Builds the panel without showing it.
  explicit LeftOutPanel(QWidget* parent = nullptr);
  ~LeftOutPanel() override;

  // Fills the panel with the records (paths relative to `folder`) and shows it, centred and in
  // front; a second call replaces the list.
  void show(const std::vector<LibraryCatalog::LeftOut>& files, const URL& folder);
  // Shows the chosen files (or the clicked one) in the file manager, in row order.
  void reveal();

  // The text of a reason.
  static std::string reasonText(LibraryRules::LeftOut reason);
  // "1 file has no artist tag, …" / "1,234 files have …".
  static std::string summaryText(std::size_t count);

  // Where revealing goes: the files' URLs in row order. Default: the file manager over the
  // session bus, else the first file's folder opened.
  std::function<void(const std::vector<URL>&)> revealFiles;

  const std::vector<File>& files() const noexcept { return files_; }
  QTableView& table() const noexcept { return *table_; }
  QLabel& summary() const noexcept { return *summary_; }
  QPushButton& button() const noexcept { return *button_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::vector<File> files_;
  QTableView* table_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* button_ = nullptr;
  int clickedRow_ = -1;
};

}  // namespace ondrel
