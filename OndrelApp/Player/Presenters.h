// How the player controller asks the user: file panels and alerts. The application shows them as
// Qt dialogs (QtPresenters.h); tests answer them directly. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

struct OpenPanelRequest {
  bool files = true;
  bool folders = false;
  std::vector<std::string> extensions;  // lower case, without the dot; the filter
  bool multiple = true;                  // several files may be chosen
  std::string filterTitle;               // the filter's name; empty: the player's own
  std::optional<std::string> startFolder;  // where the panel opens; none: the dialog's own choice
  std::string acceptLabel;                 // the accept button's text; empty: the dialog's own
  std::string message;                     // a line above the file list; empty: none
};

struct SavePanelRequest {
  std::string proposedName;
  std::vector<std::string> extensions;
  std::string filterTitle;  // empty: the player's own
};

class PanelChooser {
 public:
  virtual ~PanelChooser() = default;
  // Shows an open panel (several items may be chosen) without blocking; `then` runs on the main
  // thread with the chosen URLs only when the user confirms. Cancelling runs nothing.
  virtual void chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) = 0;
  // Shows a save panel without blocking; `then` runs with the chosen URL only when confirmed.
  virtual void chooseToSave(const SavePanelRequest& request, std::function<void(URL)> then) = 0;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows a modal alert with a title and an informative text, both plain text.
  virtual void alert(const std::string& title, const std::string& informativeText) = 0;
};

}  // namespace ondrel
