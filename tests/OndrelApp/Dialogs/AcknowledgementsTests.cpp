// The notices' rendering rules, the acknowledgements window and the About credits, on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include <fstream>
#include <sstream>
#include <regex>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// One run of linked text with its target. The defaulted equality compares both strings, so two
// lists of links match only if the texts, targets and order all agree.
struct Link {
  std::string text;
  std::string href;
  friend bool operator==(const Link&, const Link&) = default;
};

// Walks the blocks and, in each, the fragments, which Qt splits wherever the character format
// changes. The links come out in reading order, and one whose text changes format midway would
// give two entries.
std::vector<Link> links(const QTextDocument& document) {
  std::vector<Link> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor()) continue;
      out.push_back({f.text().toStdString(), f.charFormat().anchorHref().toStdString()});
    }
  }
  return out;
}

// The two text colours a rendered line may have; the check below maps label to the palette's
// WindowText and secondary to PlaceholderText.
enum class Role { label, secondary };

TEST(AcknowledgementsTest, RendersTheNoticesRules) {
  // Declared first so that it is destroyed last: fonts, the palette and widgets need a running
  // application.
  testing::OffscreenApp app;
  // Fourteen source lines give eleven blocks. Neighbouring body lines join with a space, the fence
  // lines vanish and a blank line keeps an empty block, but the "###" line joins neither the line
  // before it nor the one after.
  const std::string text =
      "# Title\n"
      "Body one\n"
      "body `two`\n"
      "## Heading\n"
      "after heading\n"
      "```\n"
      "  indented `kept` https://code.example.net/x\n"
      "```\n"
      "after code\n"
      "still one paragraph\n"
      "\n"
      "next paragraph\n"
      "### Not a heading\n"
      "see https://example.org/a, and (www.example.com).";
  QTextDocument document;
  AcknowledgementsWindow::render(text, document);

  const struct {
    const char* text;
    int pixelSize;
    bool bold;
    Role colour;
    int spaceBefore;
  } expected[] = {
      {"Title", 20, true, Role::label, 0},
      {"Body one body two", 13, false, Role::label, 0},
      {"Heading", 15, true, Role::label, 16},
      {"after heading", 13, false, Role::label, 0},
      {"  indented `kept` https://code.example.net/x", 11, false, Role::secondary, 0},
      {"after code still one paragraph", 13, false, Role::label, 0},
      {"", 13, false, Role::label, 0},
      {"next paragraph", 13, false, Role::label, 0},
      {"### Not a heading", 13, false, Role::label, 0},
      {"see https://example.org/a, and (www.example.com).", 13, false, Role::label, 0},
      {"", 13, false, Role::label, 0},  // the line break at the end
  };
  const QPalette palette = QGuiApplication::palette();
  // Fatal, because the loop steps one block per expected row and would run past the document's end
  // if there were fewer.
  ASSERT_EQ(document.blockCount(), static_cast<int>(std::size(expected))) << document.toPlainText().toStdString();
  QTextBlock block = document.begin();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.text);
    EXPECT_EQ(block.text().toStdString(), e.text);
    EXPECT_EQ(block.blockFormat().topMargin(), e.spaceBefore);
    // The first character's format, or the block's own for an empty line.
    const QTextCharFormat format = block.text().isEmpty() ? block.charFormat() : block.begin().fragment().charFormat();
    // Qt reports -1 here for a font sized in points, so this also requires the size to be set in
    // pixels.
    EXPECT_EQ(format.font().pixelSize(), e.pixelSize);
    EXPECT_EQ(format.font().bold(), e.bold);
    EXPECT_EQ(format.foreground().color(),
              palette.color(e.colour == Role::label ? QPalette::WindowText : QPalette::PlaceholderText));
    block = block.next();
  }
  // The code line is monospaced; body text is not.
  EXPECT_TRUE(QFontInfo(document.findBlockByNumber(4).begin().fragment().charFormat().font()).fixedPitch());
  // toPlainText puts a newline between blocks, so the empty last block shows as a trailing newline
  // although the source text has none.
  EXPECT_TRUE(document.toPlainText().endsWith(u'\n'));
  EXPECT_EQ(links(document), (std::vector<Link>{{"https://code.example.net/x", "https://code.example.net/x"},
                                                {"https://example.org/a", "https://example.org/a"},
                                                {"www.example.com", "http://www.example.com"}}));
}

TEST(AcknowledgementsTest, LinksEveryAddressOfARealLicence) {
  testing::OffscreenApp app;
  std::ifstream in("/usr/share/common-licenses/GPL-3");
  ASSERT_TRUE(in) << "base-files' GPL-3 text";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // The licence writes its addresses in angle brackets: an oracle independent of the detector.
  std::vector<std::string> addresses;
  // Group 1 is the address without its angle brackets.
  const std::regex bracketed("<(https?://[^>]+)>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), bracketed); it != std::sregex_iterator(); ++it)
    addresses.push_back((*it)[1].str());
  // Guards the comparison below: if the pattern matched nothing, two empty lists would pass as
  // equal.
  ASSERT_EQ(addresses.size(), 4u);
  QTextDocument document;
  AcknowledgementsWindow::render(text, document);
  std::vector<Link> expected;
  for (const std::string& a : addresses) expected.push_back({a, a});
  EXPECT_EQ(links(document), expected);
}

TEST(AcknowledgementsTest, TheWindowShowsTheNoticesOnceOrTheMissingText) {
  testing::OffscreenApp app;
  const fs::path folder = testing::makeTempFolder("acknowledgements");
  EXPECT_EQ(AcknowledgementsWindow::notices(folder / "none.md"),
            "The third-party notices are missing from this build.");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. The bytes FF and FE cannot occur in UTF-8.
  std::ofstream(folder / "bad.md", std::ios::binary) << "\xff\xfe not UTF-8";
  EXPECT_EQ(AcknowledgementsWindow::notices(folder / "bad.md"), AcknowledgementsWindow::missingText);

  {
    AcknowledgementsWindow missing(folder / "none.md");
    const QTextDocument& document = *missing.textView().document();
    // The fallback text is rendered like any notice, as 13 pixel body text with the usual empty
    // block at the end.
    EXPECT_EQ(document.toPlainText().toStdString(), "The third-party notices are missing from this build.\n");
    EXPECT_EQ(document.begin().begin().fragment().charFormat().font().pixelSize(), 13);
    EXPECT_FALSE(document.begin().begin().fragment().charFormat().font().bold());
  }

  std::ofstream(folder / "notices.md") << "# Notices\nSee https://example.org/licence.\n";
  AcknowledgementsWindow acknowledgements(folder / "notices.md");
  showAcknowledgements(acknowledgements);
  QWidget& window = acknowledgements.window();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Acknowledgements"));
  EXPECT_EQ(window.size(), QSize(600, 640));
  QTextBrowser& view = acknowledgements.textView();
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(view.openExternalLinks());
  EXPECT_EQ(view.document()->documentMargin(), 14);
  // Two newlines at the end: one from the source's own final line break, one from the empty block
  // that rendering adds.
  EXPECT_EQ(view.toPlainText().toStdString(), "Notices\nSee https://example.org/licence.\n\n");
  // Read once: a changed file does not change the window; closing only hides it.
  std::ofstream(folder / "notices.md") << "# Other\n";
  window.close();
  EXPECT_FALSE(window.isVisible());
  showAcknowledgements(acknowledgements);
  // The same address shows that the window was reused; the reference taken before closing is still
  // in use here.
  EXPECT_EQ(&acknowledgements.window(), &window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(view.toPlainText().toStdString(), "Notices\nSee https://example.org/licence.\n\n");
  fs::remove_all(folder);
}

TEST(AboutTest, CreditsLinkTheProductHostAndTheFirstMakerHost) {
  testing::OffscreenApp app;
  const std::string site = "https://ondrel.example/start";
  const std::string maker = "https://maker.example.net/about";
  const QPalette palette = QGuiApplication::palette();
  // The link text is the bare host while the target is the full address. In the first case the
  // maker's host occurs twice in the notice and only one link is expected; a notice without that
  // host gets none.
  const struct {
    const char* notice;
    std::vector<Link> links;
  } cases[] = {
      {"Copyright 2026 maker.example.net, see maker.example.net",
       {{"ondrel.example", site}, {"maker.example.net", maker}}},
      {"Copyright 2026 The Ondrel developers.", {{"ondrel.example", site}}},
      {"", {{"ondrel.example", site}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    QTextDocument document;
    aboutCredits(document, site, maker, c.notice);
    // The product's host and the notice each take a block, even when the notice is empty.
    ASSERT_EQ(document.blockCount(), 2);
    EXPECT_EQ(document.begin().text().toStdString(), "ondrel.example");
    EXPECT_EQ(document.begin().next().text().toStdString(), c.notice);
    EXPECT_EQ(links(document), c.links);
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
      EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // An empty notice has no fragment to read a format from. In the first case the first fragment
    // is the plain text before the link.
    if (*c.notice) {
      EXPECT_EQ(document.begin().next().begin().fragment().charFormat().foreground().color(),
                palette.color(QPalette::PlaceholderText));
    }
  }

  QDialog& about = showAbout(AppInfo{"app.ondrel.Test", "1.2.3", "45", "Copyright 2026 ondrel.dev"});
  EXPECT_TRUE(about.isVisible());
  auto* name = about.findChild<QLabel*>(QStringLiteral("name"));
  auto* version = about.findChild<QLabel*>(QStringLiteral("version"));
  auto* credits = about.findChild<QLabel*>(QStringLiteral("credits"));
  // findChild gives null when no label has that object name, so the pointers are checked before
  // use.
  ASSERT_TRUE(name && version && credits);
  EXPECT_EQ(name->text(), QStringLiteral("Ondrel"));
  EXPECT_EQ(version->text(), QStringLiteral("Version 1.2.3 (45)"));
  EXPECT_TRUE(credits->openExternalLinks());
  // The label holds HTML; loading it into a document gives the plain text to compare.
  QTextDocument shown;
  shown.setHtml(credits->text());
  EXPECT_EQ(shown.toPlainText().toStdString(),
            QUrl(QString::fromStdString(website())).host().toStdString() + "\nCopyright 2026 ondrel.dev");
  // A second showing rebuilds the same dialog.
  EXPECT_EQ(&showAbout(AppInfo{"app.ondrel.Test", "1.2.4", "46", ""}), &about);
  // Looked up again, since the rebuild may have replaced the label found earlier.
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Version 1.2.4 (46)"));
  about.close();
  // The dialog must be gone before the application object is destroyed at the end of the test.
  delete &about;
}

}  // namespace
}  // namespace ondrel
