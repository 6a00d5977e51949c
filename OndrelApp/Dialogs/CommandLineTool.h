// The installer of the command-line tool: one alert that asks, links ~/.local/bin/ondrel to the
// tool in the install tree (lib/ondrel/ondrel), and then shows the result in place ("Install"
// becomes "Done", "Cancel" goes). The link points into the tree, so the tool follows every update
// of the player in place; moving the tree breaks it, and the user is told so. It writes only in
// the user's home folder and needs no administrator rights. The tool itself is a separate program
// that the player does not build.
//
// The link is made under a hidden temporary name beside the destination and renamed over it in
// one step, so the destination always names either the old or the new target; whatever is left at
// the temporary name is removed on every way out.
//
// Main thread only. Qt Widgets stay out of this header.
#pragma once

#include <QObject>

#include <filesystem>
#include <stdexcept>

class QAbstractButton;
class QMessageBox;

namespace ondrel {

class CommandLineToolInstaller : public QObject {
 public:
  // A step of the installation failed; what() is the text the alert shows.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // <running tree>/lib/ondrel/ondrel
  static std::filesystem::path defaultSource();
  // <home>/.local/bin/ondrel
  static std::filesystem::path defaultDestination();

  // Builds the asking alert (not shown).
  explicit CommandLineToolInstaller(std::filesystem::path source = defaultSource(),
                                    std::filesystem::path destination = defaultDestination());
  ~CommandLineToolInstaller() override;
  CommandLineToolInstaller(const CommandLineToolInstaller&) = delete;
  CommandLineToolInstaller& operator=(const CommandLineToolInstaller&) = delete;

  QMessageBox& alert() const noexcept { return *alert_; }
  QAbstractButton& installButton() const noexcept { return *install_; }
  QAbstractButton& cancelButton() const noexcept { return *cancel_; }

  // The Install button's action: links once and turns the alert into its result.
  void install();
  // Runs the alert modally; its result (1000 after "Done").
  int run();

  // Creates or replaces the link at `destination`, pointing to `source` (made absolute). Throws
  // Error naming the path and the system's text when the source is missing or not executable, the
  // folder cannot be made, the link cannot be made or the rename fails; the destination is then as
  // it was.
  static void link(const std::filesystem::path& source, const std::filesystem::path& destination);

 private:
  std::filesystem::path source_;
  std::filesystem::path destination_;
  QMessageBox* alert_ = nullptr;
  QAbstractButton* install_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  bool done_ = false;
};

// The menu command: asks, installs with the default source and destination, following the
// player's placement; returns when the alert ends.
void installCommandLineTool();

}  // namespace ondrel
