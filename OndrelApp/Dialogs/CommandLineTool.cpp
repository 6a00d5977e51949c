/*
 * Asks in one alert whether to link the command-line tool into the user's home folder, and shows
 * the outcome in that same alert. The constructor builds the alert and takes over its button
 * clicks. run() shows it, and the first click on the install button calls install(), which hands
 * the work to link(). An exception from link() becomes the alert's text. done_ then turns that
 * button from starting the work into ending the alert, after a failure as well as a success.
 */
#include "OndrelApp/Dialogs/CommandLineTool.h"

#include <unistd.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// The result of run() once the finished alert is closed with its button; the other button ends it
// with QMessageBox::Cancel.
constexpr int doneCode = 1000;

std::string systemText(int error) { return std::generic_category().message(error); }

// The path with every occurrence of the home folder written "~".
std::string abbreviatingHome(std::string path) {
  const std::string home = Folders::home().string();
  // An empty home would match at every position and "/" would match every separator, so both leave
  // the path alone.
  if (home.empty() || home == "/") return path;
  for (std::size_t at = path.find(home); at != std::string::npos; at = path.find(home, at + 1))
    path.replace(at, home.size(), "~");
  return path;
}

}  // namespace

fs::path CommandLineToolInstaller::defaultSource() {
  return InstallTree::root(InstallTree::runningExecutable()) / "lib" / "ondrel" / "ondrel";
}

fs::path CommandLineToolInstaller::defaultDestination() { return Folders::home() / ".local" / "bin" / "ondrel"; }

CommandLineToolInstaller::CommandLineToolInstaller(fs::path source, fs::path destination)
    : source_(std::move(source)), destination_(std::move(destination)) {
  // Made without a parent, so the destructor has to delete it.
  alert_ = new QMessageBox;
  alert_->setTextFormat(Qt::PlainText);
  alert_->setText(QStringLiteral("Install the ondrel command line tool?"));
  // The tree is the tool's path less lib/ondrel/ondrel.
  const fs::path tree = source_.parent_path().parent_path().parent_path();
  alert_->setInformativeText(QString::fromStdString(
      destination_.string() + " will run the tool inside " + tree.string() +
      ", replacing any older copy. No administrator password needed."));
  install_ = alert_->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
  cancel_ = alert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  alert_->setDefaultButton(static_cast<QPushButton*>(install_));
  alert_->setEscapeButton(cancel_);
  // The buttons act here rather than closing the alert at once: Install keeps it open to show
  // the result.
  if (auto* box = alert_->findChild<QDialogButtonBox*>()) {
    // The message box's own handler would close the alert on any click. With it gone, the lambda
    // below must end the alert itself through done().
    QObject::disconnect(box, &QDialogButtonBox::clicked, alert_, nullptr);
    QObject::connect(box, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
      if (button == install_ && !done_)
        install();
      else if (button == install_)
        alert_->done(doneCode);
      else
        alert_->done(QMessageBox::Cancel);
    });
  }
}

CommandLineToolInstaller::~CommandLineToolInstaller() { delete alert_; }

void CommandLineToolInstaller::install() {
  if (done_) return;
  try {
    link(source_, destination_);
    alert_->setText(QStringLiteral("Command Line Tool Installed"));
    alert_->setInformativeText(QString::fromStdString(
        "Try: " + abbreviatingHome(destination_.string()) +
        " status\n\nTo type just ondrel, add ~/.local/bin to your PATH, for example in ~/.bashrc:\n"
        "export PATH=\"$HOME/.local/bin:$PATH\"\n\nIt updates with Ondrel. If you move Ondrel, install it again."));
  } catch (const std::exception& e) {
    alert_->setText(QStringLiteral("Couldn't Install the Command Line Tool"));
    alert_->setInformativeText(QString::fromStdString(e.what()));
  }
  // Set on failure too, so one alert makes one attempt; trying again takes a new installer.
  done_ = true;
  install_->setText(QStringLiteral("Done"));
  cancel_->hide();
  alert_->adjustSize();
}

int CommandLineToolInstaller::run() { return alert_->exec(); }

void CommandLineToolInstaller::link(const fs::path& sourcePath, const fs::path& destination) {
  std::error_code ec;
  // A relative link target would be looked up from the link's own folder, not from the current
  // one, so the link must hold an absolute path.
  const fs::path source = fs::absolute(sourcePath, ec).lexically_normal();
  if (ec) throw Error(fmt::format("{}: {}", sourcePath.string(), ec.message()));
  // An executable file: a regular file (links followed) that the user may run; root too needs an
  // execute bit.
  const fs::file_status status = fs::status(source, ec);
  // A status that could not be read counts as not existing here, so it too is reported as ENOENT.
  if (!fs::exists(status)) throw Error(fmt::format("{}: {}", source.string(), systemText(ENOENT)));
  if (!fs::is_regular_file(status) || ::access(source.c_str(), X_OK) != 0)
    throw Error(fmt::format("{}: {}", source.string(), systemText(EACCES)));

  const fs::path folder = destination.parent_path();
  fs::create_directories(folder, ec);
  if (ec) throw Error(fmt::format("Couldn't create the folder {}: {}", folder.string(), ec.message()));

  // It has to lie in the destination's folder because rename() cannot cross file systems; the
  // random part keeps two installations apart.
  const fs::path temporary = folder / ("." + destination.filename().string() + "-" + UUID::random().uuidString());
  // Stands before symlink() so that each later throw passes through it. After a successful rename
  // the name is gone and the removal finds nothing.
  struct Cleanup {
    const fs::path& path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{temporary};
  if (::symlink(source.c_str(), temporary.c_str()) != 0)
    throw Error(fmt::format("Couldn't make the link {}: {}", temporary.string(), systemText(errno)));
  // Replaces an existing file or link in one step; a folder at the destination makes it fail.
  if (::rename(temporary.c_str(), destination.c_str()) != 0)
    throw Error(fmt::format("Couldn't put the link at {}: {}", destination.string(), systemText(errno ? errno : EIO)));
}

void installCommandLineTool() {
  CommandLineToolInstaller installer;
  followOndrelsPlacement(installer.alert());
  installer.run();
}

}  // namespace ondrel
