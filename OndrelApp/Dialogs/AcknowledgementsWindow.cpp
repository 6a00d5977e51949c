/*
 * Shows the third-party notices in a window and the application's details in an About dialog, both
 * with links that can be clicked. The notices go from the file through a line-by-line reading of a
 * little Markdown into a QTextDocument, and web addresses are linked once the text is complete.
 * That happens when the window is first asked for; later calls return the same widget, so a
 * changed file or palette does not show in it. The About dialog keeps its frame but gets new
 * contents at each showing. All of this needs the running Qt application and its GUI thread.
 */
#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelCore/Icon/AppIconArt.h"
#include "Platform/Foundation/Text.h"

#ifndef ONDREL_WEBSITE
// A build can define its own address; this one applies only when it does not.
#define ONDREL_WEBSITE "https://ondrel.app/"
#endif
#ifndef ONDREL_AUTHOR_WEBSITE
#define ONDREL_AUTHOR_WEBSITE "https://ondrel.dev/"
#endif

namespace ondrel {

namespace fs = std::filesystem;

const std::string& website() {
  static const std::string address = ONDREL_WEBSITE;
  return address;
}

const std::string& authorWebsite() {
  static const std::string address = ONDREL_AUTHOR_WEBSITE;
  return address;
}

namespace {

// The formats for one kind of line. Qt sets a block's spacing and its characters' look separately,
// so the two travel together.
struct Style {
  QTextCharFormat chars;
  QTextBlockFormat block;
};

// Starts from the system's fixed-width font for code and from the application's font otherwise,
// then replaces size and weight. `spaceBefore` becomes the block's top margin, in addition to
// whatever lines came before.
Style makeStyle(int pixelSize, bool bold, bool code, const QColor& colour, int spaceBefore) {
  Style style;
  QFont font = code ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  font.setPixelSize(pixelSize);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  style.chars.setFont(font);
  style.chars.setForeground(colour);
  style.block.setTopMargin(spaceBefore);
  return style;
}

// Passes the length along, because a string_view need not end in a zero byte.
QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Inline code is not styled, so its marks are dropped. Working on bytes is enough: in UTF-8 a
// backtick's byte does not occur inside a longer character.
QString removingBackticks(std::string_view line) {
  std::string text(line);
  std::erase(text, '`');
  return QString::fromStdString(text);
}

// Turns the characters from `from` up to but not including `to` into a link. The format is merged,
// not set, so the text keeps its font and size and gains just the anchor, colour and underline.
void link(QTextDocument& document, int from, int to, const QString& href) {
  QTextCursor cursor(&document);
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setAnchor(true);
  format.setAnchorHref(href);
  format.setForeground(QGuiApplication::palette().color(QPalette::Link));
  format.setFontUnderline(true);
  cursor.mergeCharFormat(format);
}

}  // namespace

AcknowledgementsWindow::AcknowledgementsWindow(fs::path noticesFile) : noticesFile_(std::move(noticesFile)) {}

AcknowledgementsWindow::~AcknowledgementsWindow() = default;

fs::path AcknowledgementsWindow::defaultNoticesFile() {
  return InstallTree::resources(InstallTree::root(InstallTree::runningExecutable())) / "THIRD_PARTY_NOTICES.md";
}

// A file that cannot be opened, fails while being read or is not valid UTF-8 gives the
// missing-text notice, so the window has something to show. An empty file is not a failure and
// gives an empty text.
std::string AcknowledgementsWindow::notices(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && isValidUTF8(text)) return text;
  }
  return std::string(missingText);
}

void AcknowledgementsWindow::render(std::string_view text, QTextDocument& document) {
  const QPalette palette = QGuiApplication::palette();
  const QColor label = palette.color(QPalette::WindowText);
  const Style title = makeStyle(20, true, false, label, 0);
  const Style section = makeStyle(15, true, false, label, 16);
  const Style body = makeStyle(13, false, false, label, 0);
  const Style code = makeStyle(11, false, true, palette.color(QPalette::PlaceholderText), 0);

  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  bool firstBlock = true;  // the document's own first block takes the first line
  // The style of the latest output line, for the closing block. It stays on body when the text
  // gives no output line, as with a lone fence.
  const Style* last = &body;
  // Each output line opens a block; the block separator before the next one is the line's break.
  auto line = [&](const Style& style, const QString& content) {
    if (firstBlock) {
      cursor.setBlockFormat(style.block);
      cursor.setBlockCharFormat(style.chars);
      firstBlock = false;
    } else {
      cursor.insertBlock(style.block, style.chars);
    }
    cursor.insertText(content, style.chars);
    last = &style;
  };

  bool fenced = false;
  bool join = false;  // the previous output line was a non-empty body line
  std::size_t start = 0;
  // Takes one line per pass, including the empty one after a final line feed: "a\n" is read as "a"
  // and then "".
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view current = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (current.starts_with("```")) {
      // The fence itself gives no output, and a language word after it is ignored. A fence left
      // open runs to the end of the text. Lines inside keep their hash signs and backticks.
      fenced = !fenced;
    } else if (fenced) {
      line(code, utf8(current));
      join = false;
    } else if (!current.starts_with("#")) {
      // Wrapped lines flow together and an empty line ends the paragraph: "one", "two", "",
      // "three" become the blocks "one two", "" and "three".
      if (join && !current.empty()) {
        // The previous line's break becomes a blank: one paragraph.
        cursor.insertText(QStringLiteral(" ") + removingBackticks(current), body.chars);
      } else {
        line(body, removingBackticks(current));
      }
      join = !current.empty();
    } else {
      // Text after a heading must start its own block and not be appended to the heading.
      join = false;
      // The blank after the hash signs counts: "## Name" is a section, while "### Name" and
      // "#Name" fall through to body text with their signs kept.
      if (current.starts_with("## "))
        line(section, utf8(current.substr(3)));
      else if (current.starts_with("# "))
        line(title, utf8(current.substr(2)));
      else
        line(body, removingBackticks(current));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The line break after the last line.
  cursor.insertBlock(last->block, last->chars);
  // Comes last because it searches the finished text, so it also finds addresses in code lines and
  // headings.
  linkWebAddresses(document);
}

void linkWebAddresses(QTextDocument& document) {
  // An address runs until white space, an angle bracket, a quotation mark or a backtick, so it can
  // take in punctuation that belongs to the sentence; the loop below trims that.
  static const QRegularExpression address(QStringLiteral(R"((?:https?://|www\.)[^\s<>"'`]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  // A block break counts as one character here, as it does in the document, so offsets in this
  // string serve as cursor positions. Linking changes formats and no text, which keeps the later
  // offsets right.
  const QString text = document.toPlainText();
  for (auto it = address.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString found = match.captured();
    // Punctuation that ends a sentence or closes brackets around the address is not part of it;
    // a closing parenthesis is, when the address opened one.
    while (!found.isEmpty()) {
      const QChar c = found.back();
      // Compares the parentheses inside the match. An address ending in "x_(y)" has one of each
      // and keeps its last one; in "(see x)." the match is "x).", which loses the full stop and
      // then the unpaired parenthesis.
      if (c == u')' && found.count(u'(') >= found.count(u')')) break;
      if (!QStringLiteral(".,;:!?)]}'\"*").contains(c)) break;
      found.chop(1);
    }
    // Without a scheme QUrl would read the text as a relative path with no host, and the next test
    // would drop it.
    const QUrl url(found.startsWith(QStringLiteral("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + found : found);
    if (!url.isValid() || url.host().isEmpty()) continue;
    // The end is measured on the trimmed text, not on the URL, which may have a scheme added that
    // the document does not show.
    link(document, static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedStart() + found.size()),
         url.toString());
  }
}

// Builds the window on the first call and returns the same one afterwards; the object keeps
// ownership of it.
QWidget& AcknowledgementsWindow::window() {
  if (window_) return *window_;
  window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  window_->setWindowTitle(QStringLiteral("Acknowledgements"));
  // Owned by the window as its child; textView_ is a plain pointer that must not be deleted
  // separately.
  textView_ = new QTextBrowser(window_.get());
  textView_->setReadOnly(true);
  // Hands a clicked link to the desktop's browser instead of loading it into this view.
  textView_->setOpenExternalLinks(true);
  textView_->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
  textView_->document()->setDocumentMargin(14);
  render(notices(noticesFile_), *textView_->document());
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textView_);
  window_->resize(600, 640);
  // Centres on the part of the screen that panels leave free. With no screen the position is left
  // to the window system.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  return *window_;
}

QTextBrowser& AcknowledgementsWindow::textView() {
  // Makes sure the view exists before it is dereferenced.
  window();
  return *textView_;
}

void showAcknowledgements(AcknowledgementsWindow& acknowledgements) {
  QWidget& window = acknowledgements.window();
  followOndrelsPlacement(window);
  moveToOndrelsDesktop(window);
  window.show();
  // A window that is already open behind others comes to the front as well.
  window.raise();
  window.activateWindow();
}

// Writes two centred lines, the site's host as a link and then the notice. The author's host
// becomes a link where it first occurs in the text, and nothing is added when it does not. The
// document must be empty at the start, since the site's link is placed from position 0.
void aboutCredits(QTextDocument& document, const std::string& site, const std::string& author,
                  const std::string& notice) {
  const QPalette palette = QGuiApplication::palette();
  QFont font = QGuiApplication::font();
  font.setPixelSize(11);
  QTextCharFormat plain;
  plain.setFont(font);
  plain.setForeground(palette.color(QPalette::WindowText));
  QTextCharFormat secondary = plain;
  secondary.setForeground(palette.color(QPalette::PlaceholderText));
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);

  QTextCursor cursor(&document);
  cursor.setBlockFormat(centred);
  cursor.setBlockCharFormat(plain);
  const QUrl siteURL(QString::fromStdString(site));
  cursor.insertText(siteURL.host(), plain);
  link(document, 0, static_cast<int>(siteURL.host().size()), siteURL.toString());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock(centred, secondary);
  cursor.insertText(QString::fromStdString(notice), secondary);

  const QString authorHost = QUrl(QString::fromStdString(author)).host();
  // An empty host would be found at position 0 and give a link of no length.
  if (authorHost.isEmpty()) return;
  const qsizetype at = document.toPlainText().indexOf(authorHost);
  if (at >= 0) link(document, static_cast<int>(at), static_cast<int>(at + authorHost.size()), QString::fromStdString(author));
}

QDialog& showAbout(const std::optional<AppInfo>& info) {
  // Becomes null by itself if the dialog is destroyed elsewhere, and the next call then makes a
  // new one.
  static QPointer<QDialog> dialog;
  if (!dialog) {
    dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Closing just hides the dialog, so it can be filled and shown again.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // Rebuilt on every showing.
  delete dialog->layout();
  // Deleting a layout leaves its widgets alive, so they are removed here. Direct children are
  // enough, as each takes its own children along, and the loop runs over a separate list that the
  // deletions do not disturb.
  for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  dialog->setWindowTitle(QStringLiteral("About Ondrel"));

  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(8);
  auto* icon = new QLabel(dialog);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(QPixmap::fromImage(AppIconArt::image(64)));
  icon->setAlignment(Qt::AlignHCenter);
  layout->addWidget(icon);
  auto* name = new QLabel(QStringLiteral("Ondrel"), dialog);
  name->setObjectName(QStringLiteral("name"));
  QFont nameFont = name->font();
  nameFont.setPixelSize(14);
  nameFont.setBold(true);
  name->setFont(nameFont);
  name->setAlignment(Qt::AlignHCenter);
  layout->addWidget(name);
  auto* version = new QLabel(dialog);
  version->setObjectName(QStringLiteral("version"));
  // Without info the version label stays empty and the credits below get an empty notice.
  if (info) {
    version->setText(QStringLiteral("Version %1 (%2)")
                         .arg(QString::fromStdString(info->version), QString::fromStdString(info->buildNumber)));
  }
  QFont versionFont = version->font();
  versionFont.setPixelSize(11);
  version->setFont(versionFont);
  version->setAlignment(Qt::AlignHCenter);
  layout->addWidget(version);

  // Needed just long enough to produce the HTML; the label holds its own text, so the document may
  // end with this call.
  QTextDocument credits;
  aboutCredits(credits, website(), authorWebsite(), info ? info->copyright : std::string());
  auto* text = new QLabel(dialog);
  text->setObjectName(QStringLiteral("credits"));
  text->setTextFormat(Qt::RichText);
  text->setText(credits.toHtml());
  text->setOpenExternalLinks(true);
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  text->setAlignment(Qt::AlignHCenter);
  layout->addWidget(text);
  // Done after the contents are in, since the size depends on the texts.
  dialog->adjustSize();

  followOndrelsPlacement(*dialog);
  moveToOndrelsDesktop(*dialog);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return *dialog;
}

void openWebsite() { QDesktopServices::openUrl(QUrl(QString::fromStdString(website()))); }

}  // namespace ondrel
