// The settings form's "Plugins" section: one row per plugin, in the source's order. A row is a
// toggle with the plugin's name (and its description as a second line, when the manifest has
// one), on while the plugin is not switched off, and, while the plugin has reported an account,
// "Logged in as <name>" with a "Log Out" button. Every change goes through the active source,
// which stores "disabledPlugins" and "pluginAccounts"; its onObservedChange moves the rows.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "OndrelApp/SettingsWindow/SettingsSections.h"
#include "OndrelApp/Sources/ActiveSource.h"

namespace ondrel::settings {

namespace {

class PluginsSection final : public QWidget {
 public:
  explicit PluginsSection(std::shared_ptr<ActiveSource> source) : source_(std::move(source)) {
    QVBoxLayout* rows = frame(*this, QStringLiteral("Plugins"),
                              QStringLiteral("Plugins play music from elsewhere. Pick one in Controls \u2192 Source, "
                                             "or in the Library window, from the word left of its search field. A "
                                             "plugin runs only once picked."));
    for (const std::shared_ptr<PluginSource>& plugin : source_->plugins()) rows->addWidget(makeRow(plugin));
    refresh();
    source_->onObservedChange = [self = QPointer<PluginsSection>(this)] {
      if (self) self->refresh();
    };
  }

 private:
  struct Row {
    std::shared_ptr<PluginSource> plugin;
    QCheckBox* toggle = nullptr;
    QWidget* accountRow = nullptr;
    QLabel* account = nullptr;
  };

  QWidget* makeRow(const std::shared_ptr<PluginSource>& plugin) {
    const Plugin::Manifest& manifest = plugin->plugin().manifest;
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    Row row{plugin};
    // A check box takes "&" as a mnemonic mark: doubled, it reads as itself.
    row.toggle = new QCheckBox(QString::fromStdString(manifest.name).replace('&', QStringLiteral("&&")));
    layout->addWidget(row.toggle);
    if (manifest.description) {
      QLabel* description = plainLabel(QString::fromStdString(*manifest.description));
      description->setObjectName(QStringLiteral("pluginDescription"));
      description->setWordWrap(true);
      // Under the toggle's text, past its indicator.
      const int indent = row.toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                         row.toggle->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
      description->setContentsMargins(indent, 0, 0, 0);
      layout->addWidget(description);
    }
    std::weak_ptr<PluginSource> weak = plugin;
    connect(row.toggle, &QCheckBox::toggled, this, [this, weak](bool on) {
      if (auto source = weak.lock()) source_->setEnabled(*source, on);
    });

    row.accountRow = new QWidget;
    auto* accountLayout = new QHBoxLayout(row.accountRow);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    row.account = plainLabel(QString());
    accountLayout->addWidget(row.account, 1);
    auto* logOut = new QPushButton(QStringLiteral("Log Out"));
    accountLayout->addWidget(logOut);
    connect(logOut, &QPushButton::clicked, this, [this, weak] {
      if (auto source = weak.lock()) source_->logOut(*source);
    });
    layout->addWidget(row.accountRow);

    rows_.push_back(row);
    return widget;
  }

  // The rows follow the source's switched-off plugins and accounts; nothing is called back.
  void refresh() {
    for (const Row& row : rows_) {
      {
        const QSignalBlocker quiet(row.toggle);
        row.toggle->setChecked(!source_->disabled().count(row.plugin->id()));
      }
      const auto account = source_->accounts().find(row.plugin->id());
      const bool hasAccount = account != source_->accounts().end();
      if (hasAccount) row.account->setText(QStringLiteral("Logged in as ") + QString::fromStdString(account->second));
      row.accountRow->setVisible(hasAccount);
    }
  }

  std::shared_ptr<ActiveSource> source_;
  std::vector<Row> rows_;
};

}  // namespace

QWidget* makePluginsSection(const std::shared_ptr<ActiveSource>& source) {
  if (!source || source->plugins().empty()) return nullptr;
  return new PluginsSection(source);
}

}  // namespace ondrel::settings
