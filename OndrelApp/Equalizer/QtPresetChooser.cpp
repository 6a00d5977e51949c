/*
 * Asks in a modal dialog which of the given presets to load and answers with its position in the
 * caller's list, or with nothing when there are no presets to offer or the user backs out.
 */
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Windows/Dialogs.h"

namespace ondrel {

std::optional<std::size_t> QtPresetChooser::choose(const std::vector<EqualizerPreset>& presets) {
  if (presets.empty()) return std::nullopt;
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Ondrel"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* message = new QLabel(QStringLiteral("Load which preset?"), &dialog);
  message->setTextFormat(Qt::PlainText);
  layout->addWidget(message);
  auto* popUp = new QComboBox(&dialog);
  popUp->setFixedSize(240, 26);
  // Names come from the file: one entry each, in file order, duplicates kept.
  for (const EqualizerPreset& preset : presets) popUp->addItem(QString::fromStdString(preset.name));
  layout->addWidget(popUp);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* load = buttons->addButton(QStringLiteral("Load"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  load->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  followOndrelsPlacement(dialog);
  // exec() blocks here in its own event loop until Load or Cancel, or until the dialog is
  // dismissed, which counts as a rejection. Each preset got one entry in the same order, so the
  // combo box index is the preset index: picking the third entry returns 2.
  if (dialog.exec() != QDialog::Accepted || popUp->currentIndex() < 0) return std::nullopt;
  return std::size_t(popUp->currentIndex());
}

}  // namespace ondrel
