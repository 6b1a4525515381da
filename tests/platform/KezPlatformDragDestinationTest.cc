// The drag destination's reading of a text/uri-list: which entries name local files, and how they
// are decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KezPlatformDragDestination.h"

namespace {

// Runs text/uri-list strings through the drag destination's static parser and compares the
// returned paths exactly, order included. An entry that can't be used is dropped alone, without an
// error and without losing its neighbours. Parsing needs no window; making a destination does, as
// the last test shows.
TEST(KezPlatformDragDestinationUriList, KeepsOnlyLocalFilesDecodedInOrder) {
  struct Row {
    const char *name;
    std::string text;
    std::vector<std::string> paths;
  };
  // Rows with bad entries also hold a good one, so giving up at the first bad line would fail.
  // Order matters in `a%23b`: the fragment is cut off before decoding, or the path would end at
  // `/tmp/a`.
  const Row rows[] = {
      {"three files, CRLF", "file:///tmp/a\r\nfile:///tmp/b\r\nfile:///tmp/c\r\n", {"/tmp/a", "/tmp/b", "/tmp/c"}},
      {"LF only, no final line end", "file:///tmp/a\nfile:///tmp/b", {"/tmp/a", "/tmp/b"}},
      {"percent escapes, UTF-8", "file:///tmp/dropped%20one\r\nfile:///tmp/%C3%A9t%c3%a9\r\n",
       {"/tmp/dropped one", "/tmp/\xC3\xA9t\xC3\xA9"}},
      {"this host and localhost", "file://localhost/tmp/a\r\nfile://kezhost/tmp/b\r\nfile://KEZHOST/tmp/c\r\n",
       {"/tmp/a", "/tmp/b", "/tmp/c"}},
      {"the one-slash form and the scheme's case", "file:/tmp/a\r\nFILE:///tmp/b\r\n", {"/tmp/a", "/tmp/b"}},
      {"comments and blank lines", "# a comment\r\n\r\n  \r\nfile:///tmp/a\r\n#file:///tmp/no\r\n", {"/tmp/a"}},
      {"other schemes and hosts are left out",
       "http://example.invalid/page\r\nfile://otherhost/tmp/x\r\nsmb://share/file\r\nfile:///tmp/kept\r\n",
       {"/tmp/kept"}},
      {"malformed entries are left out",
       "file:relative/path\r\nfile://\r\nfile://host-only\r\nfile:///bad%zz\r\nfile:///cut%2\r\nfile:///cut%\r\n"
       "file:///nul%00byte\r\nfile:///tab\there\r\nfile:///tmp/ok\r\n",
       {"/tmp/ok"}},
      {"query and fragment are not part of the path", "file:///tmp/a?x=1\r\nfile:///tmp/b#frag\r\n",
       {"/tmp/a", "/tmp/b"}},
      {"an escaped hash is", "file:///tmp/a%23b\r\n", {"/tmp/a#b"}},
      {"nothing", "", {}},
      {"only line ends", "\r\n\r\n\n", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The host given here is lower case, so the KEZHOST entry passes only if case is ignored.
    EXPECT_EQ(KezPlatformDragDestination::filePathsFromUriList(row.text, "kezhost"), row.paths);
  }
}

// Without a known host name, `x` must not pass as this machine; an entry with no host still does.
TEST(KezPlatformDragDestinationUriList, AnEmptyHostNameMatchesOnlyLocalhostAndNoHost) {
  EXPECT_EQ(KezPlatformDragDestination::filePathsFromUriList("file:///a\r\nfile://x/b\r\nfile://localhost/c", ""),
            (std::vector<std::string>{"/a", "/c"}));
}

TEST(KezPlatformDragDestinationUriList, NoWindowMakesNoDestination) {
  EXPECT_EQ(KezPlatformDragDestination::create(0, {}), nullptr);
}

}  // namespace
