// The acknowledgements window, the About dialog and the website command.
//
// The acknowledgements window shows the notices file that the build places in share/ondrel
// ("THIRD_PARTY_NOTICES.md"), rendered from a small Markdown subset: "# " titles, "## " headings,
// body lines joined into paragraphs, fenced code blocks kept as they stand, backticks dropped from
// body text; web addresses become links. It is made on first use, read once, and each later
// showing brings back the same window with the same text.
//
// The About dialog shows the program's icon, name, version and build number (from the info file)
// and the credits: the product page's host as a link, then the copyright notice, where the
// maker page's host (its first occurrence) is a link too. Links open in the user's browser.
//
// The two web addresses are settings of the build (ONDREL_WEBSITE, ONDREL_AUTHOR_WEBSITE).
//
// Main thread only (the rendering functions may run on any thread with a QGuiApplication).
// Nothing here throws but std::bad_alloc. Qt Widgets stay out of this header.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OndrelApp/Dialogs/InstallTree.h"

class QDialog;
class QTextBrowser;
class QTextDocument;
class QWidget;

namespace ondrel {

// The product's web page and its maker's, both https addresses.
const std::string& website();
const std::string& authorWebsite();

class AcknowledgementsWindow {
 public:
  // Shows the notices file at `noticesFile` (by default the running tree's).
  explicit AcknowledgementsWindow(std::filesystem::path noticesFile = defaultNoticesFile());
  ~AcknowledgementsWindow();
  AcknowledgementsWindow(const AcknowledgementsWindow&) = delete;
  AcknowledgementsWindow& operator=(const AcknowledgementsWindow&) = delete;

  // The window, built (and the notices read and rendered) on first use; hidden until shown.
  QWidget& window();
  // Its text view; built with the window.
  QTextBrowser& textView();

  // <running tree>/share/ondrel/THIRD_PARTY_NOTICES.md
  static std::filesystem::path defaultNoticesFile();
  // The file's text when it exists and reads as UTF-8, else the fixed text
  // "The third-party notices are missing from this build.".
  static std::string notices(const std::filesystem::path& file = defaultNoticesFile());
  // Appends the rendered notices to an empty document (styles in the palette's colours).
  static void render(std::string_view text, QTextDocument& document);

  static constexpr std::string_view missingText = "The third-party notices are missing from this build.";

 private:
  std::filesystem::path noticesFile_;
  std::unique_ptr<QWidget> window_;
  QTextBrowser* textView_ = nullptr;
};

// Links every web address (http://, https:// and www. addresses) in the document.
void linkWebAddresses(QTextDocument& document);

// Fills an empty document with the About credits, centred: the host of `website` linked to it,
// a line break, then `notice` in the secondary colour; the first occurrence of the host of
// `authorWebsite` in that text is linked to it.
void aboutCredits(QTextDocument& document, const std::string& website, const std::string& authorWebsite,
                  const std::string& notice);

// Shows the acknowledgements window beside the player: it takes the player's placement and
// desktop and comes to the front, active.
void showAcknowledgements(AcknowledgementsWindow& acknowledgements);

// Builds (again) and shows the one About dialog; `info` defaults to the running tree's info file
// (no file: name only, empty notice). Returns the dialog.
QDialog& showAbout(const std::optional<AppInfo>& info = AppInfo::running());

// Opens the product's web page in the user's browser (xdg-open through QDesktopServices).
void openWebsite();

}  // namespace ondrel
