// The settings form's "Updates" section: the updater's automatic checks and automatic downloads,
// and "Check Now". The toggles set the updater's own settings; the wrapper's flags follow and
// its observers hear before a flag changes, so the section reads the flags again in a post.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdint>
#include <memory>

#include "OndrelApp/SettingsWindow/SettingsSections.h"
#include "OndrelApp/Updates/Updates.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel::settings {

namespace {

class UpdatesSection final : public QWidget {
 public:
  UpdatesSection(std::shared_ptr<Updates> updates, const std::string& feed) : updates_(std::move(updates)) {
    // Only the host goes into the footer, without the address's scheme, path or query.
    const QString host = QUrl(QString::fromStdString(feed)).host();
    QVBoxLayout* rows = frame(*this, QStringLiteral("Updates"),
                              QStringLiteral("With automatic checks on, Ondrel asks ") + host +
                                  QStringLiteral(" for the latest version about once a day. It sends nothing about "
                                                 "your music. Automatic updates install when you quit."));
    checks_ = new QCheckBox(QStringLiteral("Check for updates automatically"));
    downloads_ = new QCheckBox(QStringLiteral("Download and install them automatically"));
    checkNow_ = new QPushButton(QStringLiteral("Check Now"));
    rows->addWidget(checks_);
    rows->addWidget(downloads_);
    rows->addWidget(checkNow_, 0, Qt::AlignLeft);
    // The controls take the updater's present state before the user can touch them.
    refresh();

    // The slots hold a plain pointer: updates_ keeps the wrapper alive for the section's life, and
    // the connections end with the section, their context object.
    Updates* wrapper = updates_.get();
    connect(checks_, &QCheckBox::toggled, this, [wrapper](bool on) { wrapper->updater().setChecksAutomatically(on); });
    connect(downloads_, &QCheckBox::toggled, this,
            [wrapper](bool on) { wrapper->updater().setDownloadsAutomatically(on); });
    connect(checkNow_, &QPushButton::clicked, this, [wrapper] { wrapper->updater().checkForUpdates(); });
    // The section may be deleted while a post is still queued, and removing the observer does not
    // take that post back. The QPointer is then null and the post does nothing.
    observer_ = updates_->addObserver([self = QPointer<UpdatesSection>(this)] {
      MainQueue::shared().post([self] {
        if (self) self->refresh();
      });
    });
  }
  // The wrapper is shared and may outlive the section, so the section takes its observer back.
  ~UpdatesSection() override { updates_->removeObserver(observer_); }

 private:
  // Copies the wrapper's flags into the controls. setChecked emits toggled when the state changes,
  // so without the blockers a flag that went from true to false elsewhere would come back to the
  // updater as setChecksAutomatically(false), like a click by the user.
  void refresh() {
    const QSignalBlocker quietChecks(checks_);
    const QSignalBlocker quietDownloads(downloads_);
    checks_->setChecked(updates_->checksAutomatically());
    downloads_->setChecked(updates_->downloadsAutomatically());
    // Disabling the box leaves its tick alone, so it still shows the stored choice while downloads
    // are not allowed.
    downloads_->setEnabled(updates_->allowsAutomaticDownloads());
    checkNow_->setEnabled(updates_->canCheck());
  }

  std::shared_ptr<Updates> updates_;
  QCheckBox* checks_ = nullptr;
  QCheckBox* downloads_ = nullptr;
  QPushButton* checkNow_ = nullptr;
  std::uint64_t observer_ = 0;
};

}  // namespace

// Null without an updater. Otherwise the new section has no parent yet, and the caller must give
// it one or delete it.
QWidget* makeUpdatesSection(const std::shared_ptr<Updates>& updates, const std::string& feed) {
  if (!updates) return nullptr;
  return new UpdatesSection(updates, feed);
}

}  // namespace ondrel::settings
