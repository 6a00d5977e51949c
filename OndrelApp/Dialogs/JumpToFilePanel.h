// The jump-to-file panel: a small search window over the playlist. Typing narrows the list (best
// matches first), Down and Up move the selection, Return (or keypad Enter) plays the chosen row,
// Shift-Return puts it on the play queue, Escape closes the panel. The search field keeps the
// keyboard focus while the list is steered: its keys come through an event filter.
//
// One panel per process, made on first use over the player controller's Playback and kept for the
// life of the process. The list answers from `matches` on demand (no object per row). Playback
// changes are followed only while the panel is open; the next show() rebuilds everything.
//
// Main thread only. Nothing here reports an error: an action without a valid selected row does
// nothing and the panel stays open. Qt Widgets stay out of this header.
#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/JumpFilter.h"
#include "Platform/Foundation/UUID.h"

class QDialog;
class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

namespace ondrel {

class Playback;

class JumpToFilePanel : public QObject {
 public:
  // Builds the panel (hidden) and registers its observers of `playback` and of the panel's
  // closing; both hold the panel weakly and stay registered for the life of the process.
  explicit JumpToFilePanel(std::shared_ptr<Playback> playback);
  ~JumpToFilePanel() override;
  JumpToFilePanel(const JumpToFilePanel&) = delete;
  JumpToFilePanel& operator=(const JumpToFilePanel&) = delete;

  // Opens (or re-opens) the panel: start(); with a window given, the panel is centred
  // horizontally over it with the two top edges aligned (without one it keeps its place); it
  // takes the player's placement and desktop, becomes the active window and the search field
  // takes the focus.
  void show(QWidget* over);
  // Clears the query, rebuilds the index from the playlist, refreshes (row 0 selected) and opens.
  void start();
  // Recomputes the matches; keeps the selected entry (by id) when asked and still listed, else
  // selects row 0; nothing is selected without matches.
  void refresh(bool keepingSelection);
  // Moves the selection by `by` rows, clamped to the list; with no selection, selects row 0.
  void moveSelection(int by);
  // Closes the panel and plays the selected row (by playlist index) in a new main-queue task.
  void playSelected();
  // Closes the panel and queues the selected entry (by id); an entry already queued stays where
  // it is.
  void queueSelected();

  bool isOpen() const noexcept { return isOpen_; }
  const std::vector<JumpFilter::Match>& matches() const noexcept { return matches_; }
  const std::vector<UUID>& matchedIDs() const noexcept { return matchedIDs_; }
  // The selected row, -1 for none.
  int selectedRow() const;
  // The texts of row `row`'s two cells: "42. Title" and "3:05" (empty without a duration).
  std::string titleText(int row) const;
  std::string timeText(int row) const;

  QDialog& panel() const noexcept { return *panel_; }
  QLineEdit& field() const noexcept { return *field_; }
  QTableView& table() const noexcept { return *table_; }
  QLabel& hint() const noexcept { return *hint_; }

  static constexpr int width = 440;
  static constexpr int height = 360;

 protected:
  // The search field's keys (Down, Up, Return, Enter, Escape) and the panel's hiding.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Model;
  void playlistChanged();
  void close();
  void select(int row);

  std::shared_ptr<Playback> playback_;
  QDialog* panel_ = nullptr;
  QLineEdit* field_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* hint_ = nullptr;
  Model* model_ = nullptr;
  std::vector<JumpFilter::Match> matches_;
  std::vector<UUID> matchedIDs_;
  JumpFilter::Index index_;
  bool isOpen_ = false;
};

}  // namespace ondrel
