// The player controller's panels and alerts as Qt dialogs: non-native QFileDialogs opened without
// blocking, and QMessageBoxes showing plain text. Each dialog is handed to `placement` before it
// shows, so that it follows the player windows' placement (always on top, all desktops). Main thread.
#pragma once

#include <functional>

#include "OndrelApp/Player/Presenters.h"

class QWidget;

namespace ondrel {

// Makes a dialog follow the player's placement; without one, followOndrelsPlacement does.
using PlacementHook = std::function<void(QWidget&)>;

class QtPanelChooser final : public PanelChooser {
 public:
  explicit QtPanelChooser(PlacementHook placement = {}) : placement_(std::move(placement)) {}
  // Files (with or without folders) choose existing files; folders alone choose one folder.
  void chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) override;
  void chooseToSave(const SavePanelRequest& request, std::function<void(URL)> then) override;

 private:
  PlacementHook placement_;
};

class QtAlertPresenter final : public AlertPresenter {
 public:
  explicit QtAlertPresenter(PlacementHook placement = {}) : placement_(std::move(placement)) {}
  // An application-modal message box that does not block the caller.
  void alert(const std::string& title, const std::string& informativeText) override;

 private:
  PlacementHook placement_;
};

}  // namespace ondrel
