// The skin library over a temporary install tree (share/ondrel/Skins holding copies of the built
// default skin) and a temporary skins folder, on the deterministic main queue.
#include "OndrelTestPaths.h"
#include "OndrelApp/Shell/SkinLibrary.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Foundation/Cancellation.h"
#include "tests/Platform/Foundation/RuntimeTestSupport.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Checks SkinLibrary by comparing what it reports with the files on disk. Each library comes from
// the fixture's make(), or from SkinLibrary::make with the same skins folder, and needs the
// default skin in place first, since a missing one throws LaunchStop. Requests are coroutines:
// start() detaches one and returns a shared Outcome, and running or advancing the queue fills it
// in. The skins are copies of one archive, so a name such as "y" comes from the file name and not
// from the contents.
const fs::path kBuiltDefault = ONDREL_BINARY_DIR "/share/ondrel/Skins/Devezivu.wsz";

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// Every entry counts, whatever its extension, so a leftover partial file would show up.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Tells an untouched file from one replaced by moving a new file over it, which bytes() cannot do
// when both hold the same data. A failed stat gives 0.
ino_t inode(const fs::path& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// A file that cannot be opened gives an empty string, so two missing files would compare equal.
std::string bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loads after `delay` seconds of (virtual) time.
Task<Skin> slowLoad(URL url, std::optional<Skin> fallback, double delay) {
  // The coroutine is suspended here while its caller goes on, so it takes its arguments by value;
  // references could dangle by the time the load begins.
  co_await sleepFor(delay);
  Task<Skin> load = Skin::loadInBackground(std::move(url), std::move(fallback));
  Skin skin = co_await std::move(load);
  co_return skin;
}

// The order of the members matters: root comes before data and the paths, which are built from it,
// and queue comes first so that it is destroyed last.
class SkinLibraryTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  testing::TemporaryFolder root;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", (root.path() / "data").string()};
  fs::path shipped = root.path() / "tree" / "share" / "ondrel" / "Skins";
  fs::path folder = root.path() / "data" / "Ondrel" / "Skins";
  fs::path outside = root.path() / "outside";

  void SetUp() override {
    fs::create_directories(shipped);
    fs::create_directories(outside);
    fs::copy_file(kBuiltDefault, shipped / "Devezivu.wsz");
    // "b.wsz" and "B.wsz" differ only in case, so this needs a file system that tells them apart.
    for (const char* name : {"b.wsz", "B.wsz", "a.wsz"}) fs::copy_file(kBuiltDefault, shipped / name);
    std::ofstream(shipped / "notes.txt") << "not a skin";
    for (const char* name : {"x.wsz", "y.wsz", "other.wsz"}) fs::copy_file(kBuiltDefault, outside / name);
  }
  // Neither tree/bin nor the executable in it is created; the path alone leads to the shipped
  // folder.
  std::shared_ptr<SkinLibrary> make() {
    return SkinLibrary::make(folder, SkinLibrary::builtInFolder(root.path() / "tree" / "bin" / "Ondrel"));
  }
  static URL url(const fs::path& path) { return URL::fileURL(path.string()); }

  // Starts a request; its outcome lands in the slot once the queue has run it.
  struct Outcome {
    bool done = false;
    std::optional<Skin> skin;
    std::exception_ptr error;
  };
  // The lambda captures nothing and gets the task and the slot as parameters: the lambda object
  // dies at the end of the statement, while parameters live on in the coroutine's frame. The
  // caller and the coroutine share the Outcome. Exceptions are stored, so done is set on failure
  // too.
  std::shared_ptr<Outcome> start(Task<std::optional<Skin>> task) {
    auto outcome = std::make_shared<Outcome>();
    startDetached(
        [](Task<std::optional<Skin>> t, std::shared_ptr<Outcome> o) -> Task<void> {
          try {
            o->skin = co_await std::move(t);
          } catch (...) {
            o->error = std::current_exception();
          }
          o->done = true;
        }(std::move(task), outcome));
    return outcome;
  }
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Callers still have
  // to check skin or error.
  std::shared_ptr<Outcome> finish(Task<std::optional<Skin>> task) {
    auto outcome = start(std::move(task));
    queue.runUntilIdle();
    EXPECT_TRUE(outcome->done);
    return outcome;
  }
};

TEST_F(SkinLibraryTest, ListsShippedAndInstalledSkinsAndTurnsReferencesBothWays) {
  auto library = make();
  // SetUp leaves this folder out, so make() must have created it.
  EXPECT_TRUE(fs::is_directory(folder));
  // Plain byte order: "B" sorts before "a". The default skin and notes.txt are not listed.
  EXPECT_EQ(library->builtIn(), (std::vector<URL>{url(shipped / "B.wsz"), url(shipped / "a.wsz"), url(shipped / "b.wsz")}));
  EXPECT_FALSE(library->currentURL());
  EXPECT_EQ(library->current().name(), "Devezivu");

  for (const char* name : {"x.WSZ", "skin 10.wsz", "Skin 2.wsz", "3F2504E0-4F89-41D3-9A0C-0305E82C3301.partial",
                           "readme.txt"})
    std::ofstream(folder / name) << "x";
  // Installed skins sort differently from the shipped ones: case is ignored and numbers count by
  // value, so "Skin 2" precedes "skin 10". The extension matches in either case, and the contents,
  // here just "x", are not checked.
  EXPECT_EQ(library->installed(),
            (std::vector<URL>{url(folder / "Skin 2.wsz"), url(folder / "skin 10.wsz"), url(folder / "x.WSZ")}));

  const auto choices = library->choices();
  // One default, three shipped and three installed skins: index 0, then 1 to 3, then 4 to 6.
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices[0].name, "Devezivu");
  EXPECT_FALSE(choices[0].url);
  EXPECT_EQ(choices[1].name, "B");
  EXPECT_EQ(choices[4].name, "Skin 2");
  EXPECT_EQ(choices[6].url, url(folder / "x.WSZ"));

  // The default skin is represented by no URL, so its reference and an unknown built-in name both
  // resolve to nothing.
  EXPECT_FALSE(library->resolve("builtin:Devezivu"));
  EXPECT_FALSE(library->resolve("builtin:c"));
  EXPECT_EQ(library->resolve("builtin:a"), url(shipped / "a.wsz"));
  EXPECT_EQ(library->resolve((folder / "x.WSZ").string()), url(folder / "x.WSZ"));
  EXPECT_EQ(library->reference(url(shipped / "b.wsz")), "builtin:b");
  EXPECT_EQ(library->reference(url(folder / "x.WSZ")), (folder / "x.WSZ").string());
  EXPECT_FALSE(library->reference(std::nullopt));

  // A file in the folder's place: nothing can be listed.
  fs::remove_all(folder);
  std::ofstream(folder) << "a file";
  EXPECT_TRUE(library->installed().empty());
}

TEST_F(SkinLibraryTest, TheLastRequestWinsWhateverOrderTheLoadsFinishIn) {
  auto library = make();
  int loads = 0;
  // The counter makes the first load take 2 virtual seconds and later ones none, so the older
  // request finishes last.
  library->loader = [&loads](URL u, std::optional<Skin> fallback) {
    return slowLoad(std::move(u), std::move(fallback), loads++ == 0 ? 2.0 : 0.0);
  };
  auto first = start(library->select(url(outside / "x.wsz")));
  auto second = start(library->select(url(outside / "y.wsz")));
  queue.advance(3);
  ASSERT_TRUE(first->done && second->done);
  // An overtaken request still completes, but with an empty skin, and its late result must not
  // displace "y".
  EXPECT_FALSE(first->skin);
  ASSERT_TRUE(second->skin);
  EXPECT_EQ(second->skin->name(), "y");
  EXPECT_EQ(library->current().name(), "y");
  EXPECT_EQ(library->currentURL(), url(outside / "y.wsz"));

  // An install overtaken by a select copies nothing.
  loads = 0;
  // With the counter reset, this load is the slow one, so the select below overtakes it before the
  // copy would be made.
  auto install = start(library->install(url(outside / "other.wsz")));
  auto select = start(library->select(std::nullopt));
  queue.advance(3);
  ASSERT_TRUE(install->done && select->done);
  EXPECT_FALSE(install->skin);
  EXPECT_TRUE(names(folder).empty());
  EXPECT_FALSE(library->currentURL());
  EXPECT_EQ(library->current().name(), "Devezivu");
}

TEST_F(SkinLibraryTest, InstallsCopyReplaceOrKeepTheFileAndLeaveNoPartialBehind) {
  auto library = make();
  // A new skin is copied in and becomes current under the copy's path.
  auto installed = finish(library->install(url(outside / "x.wsz")));
  ASSERT_TRUE(installed->skin);
  EXPECT_EQ(library->currentURL(), url(folder / "x.wsz"));
  EXPECT_EQ(library->reference(library->currentURL()), (folder / "x.wsz").string());
  EXPECT_EQ(bytes(folder / "x.wsz"), bytes(outside / "x.wsz"));

  // Installing the file that already lies in the folder copies nothing.
  const ino_t before = inode(folder / "x.wsz");
  ASSERT_TRUE(finish(library->install(url(folder / "x.wsz")))->skin);
  EXPECT_EQ(inode(folder / "x.wsz"), before);

  // A skin of the same name is replaced by the new archive.
  std::ofstream(folder / "y.wsz") << "an older skin of the same name";
  ASSERT_TRUE(finish(library->install(url(outside / "y.wsz")))->skin);
  EXPECT_EQ(bytes(folder / "y.wsz"), bytes(outside / "y.wsz"));
  // The exact listing also shows that no ".partial" file remains after the replacement.
  EXPECT_EQ(names(folder), (std::vector<std::string>{"x.wsz", "y.wsz"}));

  // A text file named ".wsz": the loader's error, nothing copied.
  std::ofstream(outside / "text.wsz") << "just text";
  auto bad = finish(library->install(url(outside / "text.wsz")));
  ASSERT_TRUE(bad->error);
  try {
    // Rethrown by hand because EXPECT_THROW checks the type but not the code. An exception of
    // another type escapes the handler and fails the test.
    std::rethrow_exception(bad->error);
  } catch (const SkinError& e) {
    EXPECT_EQ(e.code(), SkinError::unreadableArchive);
  }
  // A move that fails (a folder with contents stands at the destination) throws.
  fs::create_directories(folder / "other.wsz" / "inside");
  auto blocked = finish(library->install(url(outside / "other.wsz")));
  ASSERT_TRUE(blocked->error);
  EXPECT_THROW(std::rethrow_exception(blocked->error), std::system_error);
  // Failed installs leave the last good skin current. The "other.wsz" listed next is the blocking
  // folder, not a copy.
  EXPECT_EQ(library->currentURL(), url(folder / "y.wsz"));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"other.wsz", "x.wsz", "y.wsz"}));

  // An archive larger than any skin may be is refused before anything is read or copied (a sparse
  // file: its size costs nothing here).
  fs::copy_file(outside / "x.wsz", outside / "large.wsz");
  // One byte over the limit. The file still starts with a valid archive, so the size is what
  // distinguishes it from the installs that succeeded.
  fs::resize_file(outside / "large.wsz", SkinArchive::fileLimit + 1);
  auto large = finish(library->install(url(outside / "large.wsz")));
  ASSERT_TRUE(large->error);
  try {
    std::rethrow_exception(large->error);
  } catch (const SkinError& e) {
    EXPECT_EQ(e.code(), SkinError::tooLarge);
  }
  EXPECT_EQ(names(folder), (std::vector<std::string>{"other.wsz", "x.wsz", "y.wsz"}));

  // Once the player quits, readings stop: nothing loads or is copied any more.
  library->stopLoads();
  // The same source installed successfully above, so the error comes from stopLoads(). It arrives
  // as an exception, unlike an overtaken request's empty result.
  auto stopped = finish(library->install(url(outside / "x.wsz")));
  ASSERT_TRUE(stopped->error);
  EXPECT_THROW(std::rethrow_exception(stopped->error), CancellationError);
  EXPECT_EQ(library->currentURL(), url(folder / "y.wsz"));
}

TEST_F(SkinLibraryTest, AMissingOrBrokenDefaultSkinStopsTheLaunch) {
  fs::remove(shipped / "Devezivu.wsz");
  try {
    make();
    // Reached only if make() returns without throwing.
    ADD_FAILURE() << "no stop";
  } catch (const SkinLibrary::LaunchStop& stop) {
    const std::string text = stop.what();
    EXPECT_TRUE(text.starts_with("Default skin missing from the app bundle.")) << text;
    EXPECT_NE(text.find(shipped.string()), std::string::npos) << text;
    EXPECT_NE(text.find("scripts/run.sh"), std::string::npos) << text;
  }
  // The file was removed above, so this creates it anew: present but unreadable, which gives the
  // other message.
  std::ofstream(shipped / "Devezivu.wsz") << "broken";
  try {
    make();
    ADD_FAILURE() << "no stop";
  } catch (const SkinLibrary::LaunchStop& stop) {
    EXPECT_EQ(std::string(stop.what()), "Default skin failed to load: " + SkinLibrary::describe(SkinError(SkinError::unreadableArchive)));
  }
}

TEST_F(SkinLibraryTest, TheDefaultSkinIsFoundBesideTheBuildTreesAndTheInstallTreesExecutable) {
  // In both trees the executable lies one folder below the tree's root, so the same steps lead to
  // share/ondrel/Skins. Paths compare element by element, hence the normalized form on the
  // expected side.
  EXPECT_EQ(SkinLibrary::builtInFolder(ONDREL_BINARY_DIR "/OndrelApp/Ondrel"),
            fs::path(ONDREL_BINARY_DIR "/share/ondrel/Skins").lexically_normal());
  EXPECT_EQ(SkinLibrary::builtInFolder(ONDREL_BINARY_DIR "/OndrelApp/Ondrel") / "Devezivu.wsz", kBuiltDefault.lexically_normal());
  EXPECT_EQ(SkinLibrary::make(folder, SkinLibrary::builtInFolder(ONDREL_BINARY_DIR "/OndrelApp/Ondrel"))->current().name(),
            "Devezivu");
  EXPECT_EQ(SkinLibrary::builtInFolder(root.path() / "tree" / "bin" / "Ondrel"), shipped);
  EXPECT_EQ(make()->base().name(), "Devezivu");
}

}  // namespace
}  // namespace ondrel
