// The command-line tool installer in a temporary home folder with a stand-in tool: the link, its
// failures (each leaving the destination as it was and no temporary behind) and the alert that
// turns into its result, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "OndrelApp/Dialogs/CommandLineTool.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with an install tree holding a stand-in tool; HOME is restored at the end.
class InstallerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and each path below is derived from ones above it, so
  // root has to stay ahead of home and tree, and those ahead of tool and destination.
  testing::OffscreenApp app;
  fs::path root = testing::makeTempFolder("cli-tool");
  fs::path home = root / "home";
  fs::path tree = root / "Ondrel";
  fs::path tool = tree / "lib" / "ondrel" / "ondrel";
  fs::path destination = home / ".local" / "bin" / "ondrel";
  // Read while the fixture is constructed, so it still sees the HOME from before SetUp replaces
  // it. The null check is needed because a std::string can't be built from a null pointer.
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(tool.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before its mode is set.
    std::ofstream(tool) << "#!/bin/sh\necho stand-in\n";
    fs::permissions(tool, fs::perms(0755));
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", savedHome.c_str(), 1);
    fs::remove_all(root);
  }
  // Names in the folder that start with a dot (a temporary left behind).
  static std::vector<std::string> hidden(const fs::path& folder) {
    std::vector<std::string> out;
    // With the error code, a folder that doesn't exist gives an empty list instead of an
    // exception. An empty result therefore proves something only where the folder is known to
    // exist.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".")) out.push_back(it->path().filename().string());
    return out;
  }
};

TEST_F(InstallerTest, LinksTheToolAndShowsTheResultInPlace) {
  CommandLineToolInstaller installer(tool, destination);
  QMessageBox& alert = installer.alert();
  EXPECT_EQ(alert.text(), QStringLiteral("Install the ondrel command line tool?"));
  // The text names the install tree, not the tool: tool is tree/lib/ondrel/ondrel, so the folder
  // shown lies three levels above it.
  EXPECT_EQ(alert.informativeText().toStdString(),
            destination.string() + " will run the tool inside " + tree.string() +
                ", replacing any older copy. No administrator password needed.");
  EXPECT_EQ(installer.installButton().text(), QStringLiteral("Install"));
  EXPECT_EQ(installer.cancelButton().text(), QStringLiteral("Cancel"));

  // Neither .local nor its bin exists yet.
  alert.show();
  installer.installButton().click();
  EXPECT_TRUE(alert.isVisible()) << "Install keeps the alert open";
  // Fatal on failure, because read_symlink in the next checks throws when the path isn't a link.
  ASSERT_TRUE(fs::is_symlink(destination));
  EXPECT_EQ(fs::read_symlink(destination), tool);
  EXPECT_TRUE(fs::read_symlink(destination).is_absolute());
  EXPECT_EQ(alert.text(), QStringLiteral("Command Line Tool Installed"));
  // The destination is shown relative to the temporary HOME, so home/.local/bin/ondrel reads as
  // ~/.local/bin/ondrel. Only the start is compared; what follows the blank line is left open.
  EXPECT_TRUE(alert.informativeText().startsWith(QStringLiteral("Try: ~/.local/bin/ondrel status\n\n")))
      << alert.informativeText().toStdString();
  EXPECT_EQ(installer.installButton().text(), QStringLiteral("Done"));
  EXPECT_TRUE(installer.cancelButton().isHidden());
  EXPECT_TRUE(hidden(destination.parent_path()).empty());
  // Installed once per alert: Done ends it with the first button's code.
  int result = -1;
  QObject::connect(&alert, &QDialog::finished, [&](int r) { result = r; });
  installer.installButton().click();
  EXPECT_FALSE(alert.isVisible());
  EXPECT_EQ(result, 1000);
}

TEST_F(InstallerTest, ReplacesAFileOrALinkInOneRename) {
  fs::create_directories(destination.parent_path());
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link" : "a file");
    // Removes the link left by the first pass, not the tool it points to. With that link still
    // there, create_symlink would fail because the name is taken.
    fs::remove(destination);
    if (asLink)
      fs::create_symlink("/old/tool", destination);
    else
      std::ofstream(destination) << "old copy";
    CommandLineToolInstaller::link(tool, destination);
    EXPECT_TRUE(fs::is_symlink(destination));
    EXPECT_EQ(fs::read_symlink(destination), tool);
    EXPECT_TRUE(hidden(destination.parent_path()).empty());
  }
  // A relative source is linked by its absolute path.
  const fs::path saved = fs::current_path();
  fs::current_path(tree);
  CommandLineToolInstaller::link("lib/ondrel/ondrel", destination);
  fs::current_path(saved);
  EXPECT_EQ(fs::read_symlink(destination), tool);
}

TEST_F(InstallerTest, FailuresNameThePathAndLeaveTheDestinationAsItWas) {
  const fs::path missingTool = tree / "lib" / "ondrel" / "gone";
  const fs::path plainTool = tree / "lib" / "ondrel" / "plain";
  std::ofstream(plainTool) << "#!/bin/sh\n";
  fs::permissions(plainTool, fs::perms(0644));
  // Messages and paths are computed once, up front, while arrange runs later, inside the loop, on
  // a freshly emptied home.
  const struct {
    const char* name;
    fs::path source;
    std::function<void()> arrange;  // sets up the home folder
    std::string message;
    fs::path untouched;  // what must stay as it was
  } cases[] = {
      {"missing tool", missingTool, [&] { fs::create_directories(destination.parent_path()); std::ofstream(destination) << "keep"; },
       missingTool.string() + ": No such file or directory", destination},
      // Root runs any file with an execute bit, and none of 0644.
      {"tool not executable", plainTool, [&] { fs::create_directories(destination.parent_path()); std::ofstream(destination) << "keep"; },
       plainTool.string() + ": Permission denied", destination},
      {".local is a file", tool, [&] { std::ofstream(home / ".local") << "keep"; },
       "Couldn't create the folder " + (home / ".local" / "bin").string() + ": Not a directory", home / ".local"},
      {"a folder at the destination", tool, [&] { fs::create_directories(destination / "inside"); },
       "Couldn't put the link at " + destination.string() + ": Is a directory", destination / "inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty home. The tools live under tree, outside home, so they
    // survive this.
    fs::remove_all(home);
    fs::create_directories(home);
    c.arrange();
    // Taken after arrange, so it records what the installer finds: a regular file in the first
    // three cases, a folder in the last.
    const auto before = fs::status(c.untouched).type();
    const std::string content = fs::is_regular_file(c.untouched) ? "keep" : "";

    CommandLineToolInstaller installer(c.source, destination);
    installer.install();
    EXPECT_EQ(installer.alert().text(), QStringLiteral("Couldn't Install the Command Line Tool"));
    EXPECT_EQ(installer.alert().informativeText().toStdString(), c.message);
    EXPECT_EQ(installer.installButton().text(), QStringLiteral("Done"));
    EXPECT_TRUE(installer.cancelButton().isHidden());
    // status follows links, so a link to the 0644 tool would still count as a regular file here.
    // The content comparison and the is_symlink check below catch that case.
    EXPECT_EQ(fs::status(c.untouched).type(), before);
    if (!content.empty()) {
      std::ifstream in(c.untouched);
      std::string text;
      in >> text;
      EXPECT_EQ(text, content);
    }
    EXPECT_FALSE(fs::is_symlink(destination));
    // When .local is a file, the destination has no parent folder to search.
    if (fs::is_directory(destination.parent_path())) {
      EXPECT_TRUE(hidden(destination.parent_path()).empty());
    }
  }
}

TEST_F(InstallerTest, EscapeInTheFirstStateInstallsNothing) {
  CommandLineToolInstaller installer(tool, destination);
  // Queued before run(), which doesn't return until the alert ends; the key press is delivered
  // from inside its event loop.
  QTimer::singleShot(0, [&] {
    QTest::keyClick(&installer.alert(), Qt::Key_Escape);
  });
  const int result = installer.run();
  EXPECT_NE(result, 1000);
  // symlink_status looks at the link itself, so even a link with a missing target would count as
  // installed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
  EXPECT_FALSE(fs::exists(home / ".local"));
}

}  // namespace
}  // namespace ondrel
