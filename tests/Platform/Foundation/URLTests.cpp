/*
 * Pins down how file paths and web addresses are taken apart, rebuilt, parsed, encoded and
 * compared, mostly through tables of inputs and expected results. File paths are raw bytes: they
 * enter through URL::fileURL and are neither percent-decoded nor required to be UTF-8. Addresses
 * enter through URL::parse, which can refuse, and keep their original spelling in absoluteString.
 * The text form joins the two, since fromTextForm must tell a plain path from an address and give
 * back an equal URL. Several tests compare with URLs built by the file helper, so they rest on the
 * equality checked in the last test.
 */
#include "Platform/Foundation/URL.h"

#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace ondrel {
namespace {

URL file(const char* path) { return URL::fileURL(path); }

TEST(URLTest, PathComponentsAndExtensions) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* stem;
  };
  // The extension follows the last dot, but a dot that opens or ends the name does not count:
  // ".hidden" and "name." have none, while ".hidden.txt" splits into ".hidden" and "txt".
  const Case cases[] = {
      {"/Music/Song 01.flac", "Song 01.flac", "flac", "Song 01"},
      {"/a/b.tar.gz", "b.tar.gz", "gz", "b.tar"},
      {"/a/.hidden", ".hidden", "", ".hidden"},
      {"/a/.hidden.txt", ".hidden.txt", "txt", ".hidden"},
      {"/a/name.", "name.", "", "name."},
      {"/a/..", "..", "", ".."},
      {"/a/b.c/", "b.c", "c", "b"},          // a trailing slash is ignored
      {"/a/b//", "b", "", "b"},
      {"/", "/", "", "/"},
      {"", "", "", ""},
      {"Mix.M3U8", "Mix.M3U8", "M3U8", "Mix"},
      {"/a/x.m3u.bak", "x.m3u.bak", "bak", "x.m3u"},
      {"/a/caf\xE9.mp3", "caf\xE9.mp3", "mp3", "caf\xE9"},  // invalid UTF-8 stays as bytes
  };
  for (const Case& c : cases) {
    URL url = file(c.path);
    EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
    EXPECT_EQ(url.pathExtension(), c.extension) << c.path;
    EXPECT_EQ(url.deletingPathExtensionName(), c.stem) << c.path;
  }
  // The leading slash is a component of its own; doubled and trailing slashes add none.
  EXPECT_EQ(file("/a//b/").pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_EQ(file("a/b").pathComponents(), (std::vector<std::string>{"a", "b"}));
}

TEST(URLTest, DerivedLocations) {
  struct Case {
    URL result;
    const char* expected;
  };
  // A trailing slash marks a directory and survives edits: adding "d" to "/a/b/" gives "/a/b.d/".
  // The root, and an extension that contains a slash, leave the URL unchanged.
  const Case cases[] = {
      {file("/a/b").deletingLastPathComponent(), "/a/"},
      {file("/a/b/").deletingLastPathComponent(), "/a/"},
      {file("/a").deletingLastPathComponent(), "/"},
      {file("/").deletingLastPathComponent(), "/"},
      {file("b.mp3").deletingLastPathComponent(), "./"},
      {file("/a/b.tar.gz").deletingPathExtension(), "/a/b.tar"},
      {file("/a/b.txt/").deletingPathExtension(), "/a/b/"},
      {file("/a/.hidden").deletingPathExtension(), "/a/.hidden"},
      {file("/a/b").appendingPathExtension("mp3"), "/a/b.mp3"},
      {file("/a/b/").appendingPathExtension("d"), "/a/b.d/"},
      {file("/").appendingPathExtension("x"), "/"},
      {file("/a/b").appendingPathExtension("x/y"), "/a/b"},
      {file("/a").appendingPathComponent("b c"), "/a/b c"},
      {file("/a/").appendingPathComponent("/b/"), "/a/b/"},
      {file("").appendingPathComponent("b"), "b"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.result.isFileURL()) << c.expected;
    // Whole URLs are compared because path() drops the trailing slash, which would let "/a" pass
    // for "/a/".
    EXPECT_EQ(c.result, file(c.expected)) << c.result.displayText() << " vs " << c.expected;
  }
  EXPECT_TRUE(file("/a/").hasDirectoryPath());
  EXPECT_FALSE(file("/a").hasDirectoryPath());
  EXPECT_EQ(file("/a/").path(), "/a");
  EXPECT_EQ(file("/").path(), "/");
}

TEST(URLTest, StandardizesAndResolvesLexically) {
  // ".." removes the component before it and stops at the root, but a relative path with nothing
  // left to remove keeps it: "a/../../b" becomes "../b". A final "." or ".." names a directory, so
  // the result ends in a slash. "%2E" is ordinary text here, not a dot.
  const std::pair<const char*, const char*> standardized[] = {
      {"/a/./b/../c", "/a/c"}, {"/a//b", "/a/b"},   {"/../a", "/a"},     {"/a/b/..", "/a/"},
      {"/a/.", "/a/"},         {"/a/b/", "/a/b/"},  {"/..", "/"},        {"../a/./b", "../a/b"},
      {"a/../../b", "../b"},   {"a/..", "./"},      {"/a/b%2E./..", "/a/"}};
  for (auto [path, expected] : standardized) EXPECT_EQ(file(path).standardized(), file(expected)) << path;

  // This base ends without a slash, while the loop below also tries "/Music/Lists/". Both must
  // give the same result: the base counts as a folder either way, and its last component is not
  // dropped as in web address resolution.
  const URL base = file("/Music/Lists").deletingLastPathComponent().appendingPathComponent("Lists");
  const std::pair<const char*, const char*> resolved[] = {
      {"../Other/a.mp3", "/Music/Other/a.mp3"},
      {"Disc 1/a.mp3", "/Music/Lists/Disc 1/a.mp3"},
      {"./a.mp3", "/Music/Lists/a.mp3"},
      {"../../../../x.mp3", "/x.mp3"},
      {"Disc 1/", "/Music/Lists/Disc 1/"},
      {"a%20b.mp3", "/Music/Lists/a%20b.mp3"},     // nothing is percent-decoded
      {"/abs/./x.mp3", "/abs/x.mp3"}};
  for (auto [relative, expected] : resolved) {
    EXPECT_EQ(file(relative).resolvingAgainst(base), file(expected)) << relative;
    EXPECT_EQ(file(relative).resolvingAgainst(file("/Music/Lists/")), file(expected)) << relative;
  }
}

TEST(URLTest, ParsesFileAndWebAddresses) {
  struct Case {
    const char* text;
    bool ok;
    bool isFile;
    const char* path;
  };
  // A file address needs an absolute path and either no host or localhost. Its query and fragment
  // are dropped, "%2F" decodes to a real separator, a stray "%" stays, and an encoded NUL is
  // refused.
  const Case cases[] = {
      {"file:///Music/a.mp3", true, true, "/Music/a.mp3"},
      {"FILE://localhost/Music/a%20b.mp3", true, true, "/Music/a b.mp3"},
      {"file:/Music/a.mp3", true, true, "/Music/a.mp3"},
      {"file:///caf%E9.mp3", true, true, "/caf\xE9.mp3"},
      {"file:///a%2Fb?x=1#frag", true, true, "/a/b"},
      {"file:///50%.mp3", true, true, "/50%.mp3"},
      {"file://server/share/a.mp3", false, false, ""},  // another machine
      {"file://", false, false, ""},
      {"file:a.mp3", false, false, ""},
      {"file:///a%00b", false, false, ""},
      {"http://example.com/radio/a%20b.mp3?x=1", true, false, "/radio/a b.mp3"},
      {"spotify:track:abc", true, false, "track:abc"},
      {"/Music/a.mp3", false, false, ""},
      {"1http://x", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    // An expected refusal has no URL to inspect; the assertion above has already ended the test if
    // the outcome was the wrong one.
    if (!url) continue;
    EXPECT_EQ(url->isFileURL(), c.isFile) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
  }
  auto web = URL::parse("HTTPS://Example.com/a/b.mp3?q#f");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->scheme(), "https");
  EXPECT_EQ(web->absoluteString(), "HTTPS://Example.com/a/b.mp3?q#f");
  EXPECT_EQ(web->lastPathComponent(), "b.mp3");
  EXPECT_EQ(web->pathExtension(), "mp3");
  // Edits touch only the path: query and fragment stay attached, and an added component is
  // percent-encoded.
  EXPECT_EQ(web->deletingLastPathComponent().absoluteString(), "HTTPS://Example.com/a/?q#f");
  EXPECT_EQ(web->appendingPathComponent("x y").absoluteString(), "HTTPS://Example.com/a/b.mp3/x%20y?q#f");
  EXPECT_EQ(URL::parse("http://h/a/../b")->standardized().absoluteString(), "http://h/b");
  EXPECT_EQ(file("/a").scheme(), "file");
}

TEST(URLTest, PercentEncodingKeepsUnreservedAndSlash) {
  EXPECT_EQ(percentEncodePath("/Music/AC-DC_1.0~x/Song #1 [live]?%.mp3"),
            "/Music/AC-DC_1.0~x/Song%20%231%20%5Blive%5D%3F%25.mp3");
  EXPECT_EQ(percentEncodePath("/caf\xC3\xA9\xE9"), "/caf%C3%A9%E9");
  // Hex digits count in either case, while "%zz" and the cut-off "%4" are copied through
  // unchanged.
  EXPECT_EQ(percentDecode("%41%2f%zz%4"), "A/%zz%4");
  EXPECT_EQ(file("/a b/\xFF").absoluteString(), "file:///a%20b/%FF");
}

TEST(URLTest, TextFormCarriesEveryPathAndReadsBack) {
  const std::string invalid = "/Music/caf\xE9/\xFF\xFE.mp3";
  const char* paths[] = {"/Music/a.mp3", "/Music/caf\xC3\xA9 #1 100%.mp3", "/Music/a%20b.mp3",
                         "/Music/http://x.mp3", "/Music/dir/"};
  for (const char* p : paths) {
    EXPECT_EQ(file(p).textForm(), p);  // valid UTF-8 travels as the plain path
    EXPECT_EQ(URL::fromTextForm(file(p).textForm()), file(p)) << p;
  }
  const std::string text = file(invalid.c_str()).textForm();
  // A path that is not valid UTF-8 cannot travel as plain text, so it becomes a file address with
  // the odd bytes escaped, and reading it back restores them exactly.
  EXPECT_EQ(text, "file:///Music/caf%E9/%FF%FE.mp3");
  EXPECT_TRUE(isValidUTF8(text));
  EXPECT_EQ(URL::fromTextForm(text), URL::fileURL(invalid));
  auto web = URL::parse("http://example.com/a?b");
  EXPECT_EQ(URL::fromTextForm(web->textForm()), web);
  EXPECT_EQ(URL::fromTextForm("relative/a.mp3"), file("relative/a.mp3"));
  EXPECT_FALSE(URL::fromTextForm(""));
  // A file address with a foreign host is refused, not taken for a relative path.
  EXPECT_FALSE(URL::fromTextForm("file://server/a"));
}

TEST(URLTest, DisplayTextAndIdentity) {
  EXPECT_EQ(file("/Music/caf\xE9.mp3").displayText(), "/Music/caf\xEF\xBF\xBD.mp3");
  EXPECT_EQ(URL::parse("http://x/a%20b")->displayText(), "http://x/a%20b");
  // Paths are compared as bytes; a file and an address with the same text differ.
  EXPECT_EQ(file("/a/b"), file("/a/b"));
  EXPECT_NE(file("/a/b"), file("/a/b/"));
  EXPECT_NE(file("/a/B"), file("/a/b"));
  EXPECT_NE(file("/a/caf\xE9"), file("/a/caf\xEF\xBF\xBD"));  // distinct files with equal display text
  EXPECT_NE(URL::fileURL("http://x"), *URL::parse("http://x"));
  // Hashing has to agree with equality: the repeated "/a" collapses, leaving two entries.
  std::unordered_set<URL> set = {file("/a"), file("/a"), file("/b")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(URL().empty());
}

}  // namespace
}  // namespace ondrel
