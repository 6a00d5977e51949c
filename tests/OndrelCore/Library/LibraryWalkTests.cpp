// The walk over real folders: what is listed, what is left out, partial walks, unreadable places
// and cancellation. Every walk is checked for empty and doubled paths.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <stop_token>

#include "LibraryScanTestSupport.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "OndrelCore/Library/LibraryWalk.h"
#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/RuntimeTestSupport.h"

namespace ondrel {
namespace {

using testing::folderURL;
using testing::pathsOf;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(LibraryWalkTest, ListsWhatTheLibraryHolds) {
  // One folder tree and the paths a full walk should find in it. The paths are a set, so the order
  // of the walk does not matter.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> make;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"audio names only, no hidden names, folders of every name entered",
       [](const fs::path& root, const fs::path&) {
         // The file x.mp3 has a visible name but sits in a hidden folder, so it must not be
         // listed. A folder whose name looks like a bundle is entered like any other, and the
         // extension matches in upper case too.
         for (const char* name : {"a.MP3", "b.flac", "c.txt", ".hidden.mp3", ".hidden/x.mp3", "Live.bundle/d.mp3"})
           writeFile(root / name, "x");
       },
       {"a.MP3", "b.flac", "Live.bundle/d.mp3"}},
      {"a dangling link, a link to itself and a FIFO give nothing",
       [](const fs::path& root, const fs::path&) {
         // Both links have audio names but lead to no file: the first target does not exist and
         // the second link resolves to itself without end. Neither may count as a failure, since
         // every case expects an empty failed list.
         fs::create_symlink(root / "nowhere.mp3", root / "dangling.mp3");
         fs::create_symlink(root / "self.mp3", root / "self.mp3");
         ASSERT_EQ(::mkfifo((root / "f.mp3").c_str(), 0644), 0);
       },
       {}},
      {"a link back to a parent folder is not followed",
       [](const fs::path& root, const fs::path&) {
         writeFile(root / "Artist/song.mp3", "x");
         writeFile(root / "top.mp3", "x");
         // The target ".." is resolved from the folder holding the link, so Artist/back is the
         // root itself. Following it would list top.mp3 again as Artist/back/top.mp3 and then go
         // round in circles.
         fs::create_directory_symlink("..", root / "Artist/back");
       },
       {"Artist/song.mp3", "top.mp3"}},
      {"a name that is not UTF-8 comes back byte for byte",
       [](const fs::path& root, const fs::path&) { writeFile(root / "Caf\xFF/\xFF\xFE.mp3", "x"); },
       {"Caf\xFF/\xFF\xFE.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder root, outside;
    c.make(root.path(), outside.path());
    // Passing std::nullopt walks the whole tree, and the result's folders field then stays unset.
    // A partial walk fills it in.
    const LibraryWalk walk = LibraryWalk::walk(folderURL(root.path()), std::nullopt);
    EXPECT_EQ(pathsOf(walk), c.expected);
    EXPECT_TRUE(walk.failed.empty());
    EXPECT_FALSE(walk.folders.has_value());
  }
}

TEST(LibraryWalkTest, ALinkToAFileElsewhereGivesTheTargetsSizeAndDate) {
  testing::TemporaryFolder root, outside;
  // The target holds ten bytes, so a size of 10 below shows that the link was followed for the
  // size, while the reported path keeps the link's own name.
  writeFile(outside.path() / "target.mp3", "0123456789", 1700000000.25);
  fs::create_symlink(outside.path() / "target.mp3", root.path() / "link.mp3");
  const LibraryWalk walk = LibraryWalk::walk(folderURL(root.path()), std::nullopt);
  ASSERT_EQ(walk.entries.size(), 1u);
  EXPECT_EQ(walk.entries[0].path, "link.mp3");
  EXPECT_EQ(walk.entries[0].size, 10);
  EXPECT_EQ(walk.entries[0].modified, LibraryWalk::modifiedSeconds(testing::statOf(outside.path() / "target.mp3")));
  // At this size neighbouring doubles lie about 2.4e-7 apart, and setting the file time may round
  // as well, so the comparison with the literal needs a tolerance. The line above can be exact
  // because both sides use the same conversion.
  EXPECT_NEAR(walk.entries[0].modified, 1700000000.25, 1e-6);
}

TEST(LibraryWalkTest, PartialWalksAndMissingFolders) {
  testing::TemporaryFolder root;
  for (const char* name : {"A/1.mp3", "A/B/2.mp3", "C/3.mp3", "D/4.mp3"}) writeFile(root.path() / name, "x");
  // "A/B" lies inside "A", so the walk reduces the request to A and C; otherwise A/B/2.mp3 would
  // be found twice. D was not asked for and stays out.
  const LibraryWalk walk = LibraryWalk::walk(folderURL(root.path()), std::vector<std::string>{"A", "A/B", "C"});
  EXPECT_EQ(pathsOf(walk), (std::set<std::string>{"A/1.mp3", "A/B/2.mp3", "C/3.mp3"}));
  EXPECT_EQ(walk.folders, (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(walk.failed.empty());

  // A missing folder is reported in failed but does not stop the others from being walked.
  const LibraryWalk missing = LibraryWalk::walk(folderURL(root.path()), std::vector<std::string>{"Nope", "C"});
  EXPECT_EQ(pathsOf(missing), (std::set<std::string>{"C/3.mp3"}));
  EXPECT_EQ(missing.failed, (std::vector<std::string>{"Nope"}));

  // A missing root is reported as the empty string, which is its path relative to itself, and the
  // call does not throw.
  const LibraryWalk gone = LibraryWalk::walk(folderURL(root.path() / "nothing"), std::nullopt);
  EXPECT_TRUE(gone.entries.empty());
  EXPECT_EQ(gone.failed, (std::vector<std::string>{""}));
}

// Relative paths come from the walked folders, so a root named through a link or with "." and ".."
// gives the same paths as the plain one.
TEST(LibraryWalkTest, TheRootsSpellingDoesNotChangeThePaths) {
  testing::TemporaryFolder top;
  const fs::path root = top.path() / "Music";
  for (const char* name : {"a.mp3", "X/b.mp3", "X/Y/c.flac"}) writeFile(root / name, "x");
  // The link sits beside Music, not in it, so it adds nothing to the tree being walked.
  fs::create_directory_symlink(root, top.path() / "link");
  const std::set<std::string> plain = pathsOf(LibraryWalk::walk(folderURL(root), std::nullopt));
  EXPECT_EQ(plain, (std::set<std::string>{"a.mp3", "X/b.mp3", "X/Y/c.flac"}));
  for (const std::string& spelling : {(top.path() / "link").string(), (top.path() / "link").string() + "/",
                                      root.string() + "/./X/../", (root / "X" / "..").string()}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(pathsOf(LibraryWalk::walk(URL::fileURL(spelling), std::nullopt)), plain);
    // In a partial walk the paths still start at the root, not at the requested folder: X/b.mp3,
    // not b.mp3.
    EXPECT_EQ(pathsOf(LibraryWalk::walk(URL::fileURL(spelling), std::vector<std::string>{"X"})),
              (std::set<std::string>{"X/b.mp3", "X/Y/c.flac"}));
  }
}

TEST(LibraryWalkTest, AStopRequestedBeforehandEndsTheWalkAtTheFirstItem) {
  testing::TemporaryFolder root;
  writeFile(root.path() / "a.mp3", "x");
  std::stop_source stop;
  // Stopping before the call makes the outcome independent of timing. The walk throws instead of
  // returning what it has, so a cut-short list cannot be mistaken for a full one.
  stop.request_stop();
  EXPECT_THROW(LibraryWalk::walk(folderURL(root.path()), std::nullopt, stop.get_token()), CancellationError);
}

// Root passes every file mode, so the refusals are checked in a child that has become "nobody".
TEST(LibraryWalkTest, RefusedFoldersAsAnotherUser) {
  // Only a privileged process can switch to another user, so the test is skipped for everyone
  // else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to walk as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user \"nobody\" on this machine";
  // The ids are copied out because getpwnam returns a pointer to storage that later lookups may
  // overwrite.
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  testing::TemporaryFolder top;
  // The other user needs search permission on every folder along the path. Without this, a private
  // temporary folder would make the whole tree unreachable, not just the one refused place.
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const fs::path root = top.path() / "Music";
  for (const char* name : {"a.mp3", "Open/b.mp3", "Refused/c.mp3", "Z/d.mp3"}) writeFile(root / name, "x");
  // Set explicitly so that the umask has no say. The empty name stands for the root folder itself.
  for (const char* folder : {"", "Open", "Refused", "Z"}) ASSERT_EQ(::chmod((root / folder).c_str(), 0755), 0);
  // Only the owner may enter now. The owner is root, so the child is turned away after it changes
  // user.
  ASSERT_EQ(::chmod((root / "Refused").c_str(), 0700), 0);

  // The child sends its findings back as text, because a failed expectation in a forked process
  // would not be recorded in the parent.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs the destructors that clean up the temporary
  // folder nor goes on to the remaining tests.
  if (child == 0) {
    ::close(out[0]);
    std::string report;
    // The order matters: the groups have to be changed while the process is still root, since
    // setuid gives up the right to do so. Clearing the supplementary groups keeps root's
    // memberships from granting access.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      report = "cannot become nobody";
    } else {
      const LibraryWalk walk = LibraryWalk::walk(folderURL(root), std::nullopt);
      for (const std::string& path : pathsOf(walk)) report += "entry " + path + "\n";
      for (const std::string& place : walk.failed) report += "failed " + place + "\n";
      const LibraryWalk refused = LibraryWalk::walk(folderURL(root / "Refused"), std::nullopt);
      // The brackets make an empty place visible: a refused root is reported as "", so the line
      // ends in [].
      for (const std::string& place : refused.failed) report += "refused root failed [" + place + "]\n";
      report += "refused root entries " + std::to_string(refused.entries.size()) + "\n";
      const LibraryRoot access = LibraryRoot::access(folderURL(root / "Refused"));
      report += std::string("access ") + (access == LibraryRoot::needsAccess() ? "needsAccess" : "other") + "\n";
      const LibraryRoot open = LibraryRoot::access(folderURL(root / "Open"));
      report += std::string("open ") + (open.kind() == LibraryRoot::Kind::online ? "online" : "other") + "\n";
    }
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent has closed its own write end by now. If it were still open, read would never report
  // the end of the data and the loop would hang.
  std::string report;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // One comparison covers everything, including a child that could not change user. The set sorts
  // by byte value, so the capitals in Open and Z come before the small a of a.mp3.
  EXPECT_EQ(report,
            "entry Open/b.mp3\nentry Z/d.mp3\nentry a.mp3\nfailed Refused\n"
            "refused root failed []\nrefused root entries 0\naccess needsAccess\nopen online\n");
}

}  // namespace
}  // namespace ondrel
