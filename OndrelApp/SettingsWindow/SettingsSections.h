// The pieces the settings form is made of (OndrelApp/SettingsWindow/SettingsView.h): the frame
// that every section shares, and the sections that have sources of their own.
//
// Main thread only. Nothing throws but std::bad_alloc.
#pragma once

#include <memory>
#include <string>

class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace ondrel {

class ActiveSource;
class Updates;

namespace settings {

// A label that shows its text as it stands (no markup, no mnemonic).
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// Gives `section` a bold header, a framed box and a footer, top to bottom; returns the box's layout
// for the section's rows.
QVBoxLayout* frame(QWidget& section, const QString& header, const QString& footer);

// "Plugins": one row per plugin, in order. Null without plugins. Takes the source's
// onObservedChange.
QWidget* makePluginsSection(const std::shared_ptr<ActiveSource>& source);

// "Updates": the updater's two automatic settings and "Check Now"; the footer names the host of
// `feed`. Null without updates.
QWidget* makeUpdatesSection(const std::shared_ptr<Updates>& updates, const std::string& feed);

}  // namespace settings
}  // namespace ondrel
