/*
 * Builds throwaway plugin folders on disk and checks which of them `Plugin::find` lists, in what
 * order, and which copy wins when two share an id. Each test gets its own root directory; `add`
 * writes a manifest and a program below it, `folder` turns a short name into a search path, and
 * `find` runs on the result. The fixture shares only that root, so folders must be written before
 * the call to `find`.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OndrelCore/Plugins/Plugin.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

class PluginDiscovery : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs side by side apart. Removing the root first
  // clears what an aborted run with the same id may have left, since a stray plugin would change
  // the counts.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondrel-discovery-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A plugin folder `dir` inside search folder `folder` with this manifest text and a program at
  // `program` (relative; none when empty).
  std::string add(const std::string& folder, const std::string& dir, const std::string& manifest,
                  const std::string& program = "run", mode_t mode = 0755) {
    fs::path path = root_ / folder / dir;
    fs::create_directories(path);
    std::ofstream(path / "plugin.json") << manifest;
    // The program goes where `program` says, even outside the plugin folder: `../other/run` lands
    // in `folder`/other. So the row using it is refused for its path and not for a missing file.
    // The mode is set afterwards because a stream creates files without execute bits.
    if (!program.empty()) {
      fs::create_directories((path / program).parent_path());
      std::ofstream(path / program) << "#!/bin/sh\n";
      ::chmod((path / program).c_str(), mode);
    }
    return path.string();
  }
  static std::string manifest(const std::string& id, const std::string& name = "Radio",
                              const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","version":"1.0","executable":"run","protocol":1)" +
           extra + "}";
  }
  std::string folder(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(PluginDiscovery, UserFolderWinsUnlessItsCopyIsRejected) {
  std::string user = add("user", "radio", manifest("radio", "Mine"));
  add("bundle", "radio", manifest("radio", "Bundled"));
  // Both copies carry the id `radio`, so only one may be listed, and the order of the search
  // folders decides which.
  auto found = Plugin::find({folder("user"), folder("bundle")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "Mine");
  EXPECT_EQ(found[0].folder, user);
  EXPECT_EQ(found[0].executable(), user + "/run");

  // The user's program without any execute bit: the bundle's plugin is listed (root included,
  // since access() still needs one x bit).
  ::chmod((fs::path(user) / "run").c_str(), 0644);
  found = Plugin::find({folder("user"), folder("bundle")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "Bundled");
}

// Both folders claim the id `radio`. `B` (0x42) sorts before `a` (0x61), so B-radio is taken first
// and keeps the id; an order that ignores case would list "Lower" instead.
TEST_F(PluginDiscovery, EntriesAreTakenInCodePointOrder) {
  add("user", "a-radio", manifest("radio", "Lower"));
  add("user", "B-radio", manifest("radio", "Upper"));
  auto found = Plugin::find({folder("user")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "Upper");
}

TEST_F(PluginDiscovery, ManifestAndProgramRules) {
  struct Case {
    std::string manifest;
    std::string program;
    bool accepted;
  };
  auto withExe = [](const std::string& id, const std::string& exe) {
    return R"({"id":")" + id + R"(","name":"N","version":"1","executable":")" + exe + R"(","protocol":1})";
  };
  // A protocol of 1.0 counts as the integer 1, while 1.5 and the string "1" don't. Ids pass with
  // lower-case letters, digits and hyphens; capitals, underscores, dots, slashes and non-ASCII
  // letters are refused. In row p3 no `bin` folder exists, so it is accepted only if `bin/..` is
  // collapsed as text before the file is looked up.
  const std::vector<Case> cases = {
      {withExe("p1", "../other/run"), "../other/run", false},
      {withExe("p2", ""), "", false},
      {withExe("p3", "bin/../run"), "run", true},
      {withExe("p3b", "/bin/sh"), "", false},
      {R"({"id":"p4","name":"N","version":"1","executable":"run","protocol":2})", "run", false},
      {R"({"id":"p5","name":"N","version":"1","executable":"run","protocol":"1"})", "run", false},
      {R"({"id":"p6","name":"N","version":"1","executable":"run","protocol":1.5})", "run", false},
      {R"({"id":"p7","name":"N","version":"1","executable":"run","protocol":1.0})", "run", true},
      {R"({"id":"p8","name":"N","executable":"run","protocol":1})", "run", false},
      {R"({"id":"p9","name":7,"version":"1","executable":"run","protocol":1})", "run", false},
      {manifest("Radio"), "run", false},
      {manifest("radio_1"), "run", false},
      {manifest(""), "run", false},
      {manifest(".."), "run", false},
      {manifest("a/b"), "run", false},
      {manifest("\xC3\xA9"), "run", false},
      {manifest("radio-2"), "run", true},
      {manifest("-"), "run", true},
      {"not json", "run", false},
      {"[1]", "run", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].manifest);
    // Every row starts from an empty search folder, so a plugin accepted earlier can't add to this
    // row's count.
    fs::remove_all(root_ / "f");
    std::string dir = add("f", "plugin", cases[i].manifest, cases[i].program);
    auto found = Plugin::find({folder("f")});
    EXPECT_EQ(found.size(), cases[i].accepted ? 1u : 0u);
    if (!found.empty()) {
      EXPECT_EQ(found[0].folder, dir);
    }
  }
  // The executable keeps its text unnormalised.
  fs::remove_all(root_ / "f");
  std::string dir = add("f", "plugin", withExe("p", "bin/../run"));
  auto found = Plugin::find({folder("f")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].executable(), dir + "/bin/../run");
  EXPECT_EQ(found[0].manifest.executable, "bin/../run");
}

TEST_F(PluginDiscovery, DescriptionAndUnknownKeys) {
  add("f", "a", manifest("a", "A", R"(,"description":null,"extra":[1,2])"));
  add("f", "b", manifest("b", "B"));
  add("f", "c", manifest("c", "C", R"(,"description":"Streams")"));
  // A description of the wrong type rejects the whole plugin, whereas null reads the same as a
  // missing key. That leaves three of the four.
  add("f", "d", manifest("d", "D", R"(,"description":5)"));
  auto found = Plugin::find({folder("f")});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].manifest.description, std::nullopt);
  EXPECT_EQ(found[1].manifest.description, std::nullopt);
  EXPECT_EQ(found[2].manifest.description, "Streams");
  EXPECT_EQ(found[0].manifest, found[0].manifest);
  EXPECT_NE(found[0].manifest, found[1].manifest);
}

// Digits compare as numbers, so "Radio 9" precedes "Radio 10". The three plugins called "same"
// keep the order of discovery: x0 before x3 by folder name, although x3 was written first, then x4
// from the second search folder.
TEST_F(PluginDiscovery, SortedByNameStably) {
  add("f", "x1", manifest("x1", "Radio 10"));
  add("f", "x2", manifest("x2", "Radio 9"));
  add("f", "x3", manifest("x3", "same"));
  add("f", "x0", manifest("x0", "same"));
  add("g", "x4", manifest("x4", "same"));
  auto found = Plugin::find({folder("f"), folder("g")});
  std::vector<std::string> ids;
  for (const auto& p : found) ids.push_back(p.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"x2", "x1", "x0", "x3", "x4"}));
}

// A manifest lying directly in the search folder isn't a plugin, since plugins are its subfolders.
// A search path that is missing or is a plain file is passed over without an error.
TEST_F(PluginDiscovery, MissingFoldersAndPlainFilesGiveNothing) {
  fs::create_directories(root_ / "f");
  std::ofstream(root_ / "f" / "plugin.json") << manifest("a");
  std::ofstream(root_ / "file") << "x";
  EXPECT_TRUE(Plugin::find({}).empty());
  EXPECT_TRUE(Plugin::find({folder("missing"), folder("f"), folder("file")}).empty());
}

// Folder `a` comes first but its program has mode 0644. An id is taken only by an accepted plugin,
// so `b` can still use it.
TEST_F(PluginDiscovery, RejectedPluginDoesNotBlockItsId) {
  add("f", "a", manifest("radio", "First"), "run", 0644);
  add("f", "b", manifest("radio", "Second"));
  auto found = Plugin::find({folder("f")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "Second");
}

}  // namespace
}  // namespace ondrel
