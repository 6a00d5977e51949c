/*
 * Builds the settings form as one column of framed sections, and supplies the label and frame
 * helpers that the sections share. The constructor adds the switch sections first, then plugins,
 * phone remote and updates, leaving out those whose part is missing; the phone remote's section is
 * added regardless. A switch section stays in step with its owner both ways: a click calls the
 * owner, and the owner's observer moves the box with its signals blocked.
 */
#include "OndrelApp/SettingsWindow/SettingsView.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

#include "OndrelApp/SettingsWindow/PhoneRemoteSection.h"
#include "OndrelApp/SettingsWindow/SettingsSections.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Updates/Updates.h"

namespace ondrel {

namespace settings {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Set before the text, so that a text such as "<b>x</b>" shows its brackets and is never taken
  // for markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QVBoxLayout* frame(QWidget& section, const QString& header, const QString& footer) {
  // Installs itself on the section, which must not have a layout yet. Widgets made below without a
  // parent are adopted when they are added to it.
  auto* layout = new QVBoxLayout(&section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  QLabel* title = plainLabel(header);
  title->setObjectName(QStringLiteral("sectionHeader"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);

  auto* box = new QFrame;
  box->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(10, 8, 10, 8);
  rows->setSpacing(8);
  layout->addWidget(box);

  // The footnote: one point smaller, in the secondary colour.
  QLabel* note = plainLabel(footer);
  note->setObjectName(QStringLiteral("sectionFooter"));
  note->setWordWrap(true);
  QFont small = note->font();
  // A font is sized in points or in pixels, and the unused measure reads -1. So 10 pt becomes 9
  // pt, or 13 px becomes 12 px; the tests against 1 keep the size above zero.
  if (small.pointSizeF() > 1) {
    small.setPointSizeF(small.pointSizeF() - 1);
  } else if (small.pixelSize() > 1) {
    small.setPixelSize(small.pixelSize() - 1);
  }
  note->setFont(small);
  QPalette secondary = note->palette();
  // A label draws its text in the WindowText colour, so the placeholder colour is copied into that
  // role for this label alone.
  secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
  note->setPalette(secondary);
  layout->addWidget(note);
  return rows;
}

}  // namespace settings

namespace {

// A section of one toggle bound to its owner's switch.
QWidget* switchSection(const std::shared_ptr<SwitchOwner>& owner, const QString& header, const QString& toggle,
                       const QString& footer) {
  auto* section = new QWidget;
  QVBoxLayout* rows = settings::frame(*section, header, footer);
  auto* box = new QCheckBox(toggle);
  // Set before connecting, so that the starting state is not sent back to the owner. The
  // connection holds the owner, which therefore lives at least as long as the box.
  box->setChecked(owner->isEnabled());
  rows->addWidget(box);
  QObject::connect(box, &QCheckBox::toggled, box, [owner](bool on) { owner->setEnabled(on); });
  // A change made elsewhere moves the box without calling the owner back.
  owner->addEnabledObserver([box = QPointer<QCheckBox>(box)](bool on) {
    // The owner may still call this after the form is gone; the guarded pointer is then null.
    if (!box) return;
    // Without the block, setChecked() would emit toggled and call setEnabled() again.
    const QSignalBlocker quiet(box.data());
    box->setChecked(on);
  });
  return section;
}

}  // namespace

SettingsView::SettingsView(SettingsParts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  // With the width fixed, long footers wrap and the form grows downwards.
  setFixedWidth(formWidth);
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(20, 20, 20, 20);
  form->setSpacing(18);

  // The rows refer to parts_, since the parameter has already been moved from. The table is used
  // only within this constructor.
  const struct {
    const std::shared_ptr<SwitchOwner>& owner;
    const char* header;
    const char* toggle;
    const char* footer;
  } switches[] = {
      {parts_.trackCard, "Track Changes", "Show each new track on the desktop",
       "As each track starts, its cover, title and artist show for a few seconds in the bottom left corner of the "
       "screen. Not over full-screen apps."},
      {parts_.dockIcon, "Taskbar Icon", "Animate the taskbar icon",
       "While music plays, the bars on Ondrel's icon follow it, in the taskbar and the app switcher. The icon stays "
       "still while the desktop's animations are turned off."},
      {parts_.idleLumo, "Screen Saver", "Show Lumora instead of the screen saver",
       "While music plays, Lumora goes full screen when the screen saver would start. Any key, click or mouse move "
       "ends it. It also ends when the display would turn off: your computer locks then, if it's set to, and stays "
       "unlocked until then. Lumora never stands in if the display never turns off, or turns off before the screen "
       "saver starts."},
  };
  for (const auto& s : switches) {
    // An owner that is null gets no section, and the rest move up in the same order.
    if (s.owner) form->addWidget(switchSection(s.owner, s.header, s.toggle, s.footer));
  }
  if (QWidget* plugins = settings::makePluginsSection(parts_.source)) form->addWidget(plugins);
  // Added even without a remote: the section then says that it is unavailable.
  form->addWidget(new PhoneRemoteSection(parts_.remote));
  if (QWidget* updates = settings::makeUpdatesSection(parts_.updates, parts_.feed)) form->addWidget(updates);
}

SettingsView::~SettingsView() = default;

}  // namespace ondrel
