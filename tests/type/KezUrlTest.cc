/*
 * Checks how URLs and paths are normalised, split, escaped and written as JSON, and how UUIDs are
 * read and written. Most tests walk a table of inputs with expected outputs and pass results
 * through take or takeText, which copy the text and let go of the original, so one expression both
 * compares and frees. The normalising test depends on process-wide state: HOME, TMPDIR and the
 * working directory supplied here. Tests that need real files create them in a TempDir, which has
 * to outlive the checks that use its paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KezHeap.h"
#include "KezLogCapture.h"
#include "KezUrl.h"
#include "KezUuid.h"

// The composition's working directory, which the URL module asks the application module for.
static const char *gWorkingDirectory = "/Users/me/work";
// Hands out a fresh malloc'd copy on each call. Relative inputs are expected below this folder, so
// "a b.png" becomes file:/Users/me/work/a%20b.png on whatever machine runs the test.
extern "C" char *kezGetWorkingDirectory(void *) { return strdup(gWorkingDirectory); }

namespace {

// The marker for NULL keeps a missing result distinguishable from an empty one, which the tables
// rely on.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  free(s);
  return r;
}

// For reference-counted texts, which must not go to free. The characters are copied first because
// the release may destroy the text; the retain before it gives a newly made text the one reference
// that the release then drops.
std::string takeText(KezText t) {
  std::string r = t ? t : "<NULL>";
  KezRetain(t);
  KezRelease(t);
  return r;
}

/// A temporary folder removed with its contents at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/kez-url-XXXXXX";
    path = mkdtemp(pattern);
  }
  // Removal is recursive because the tests leave subfolders, links and files behind, which a plain
  // rmdir would refuse.
  ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)system(cmd.c_str()); }
};

TEST(KezUrl, Normalize) {
  // Fixes what "~" expands to, so that "~/pic.png" has a predictable result.
  setenv("HOME", "/Users/me", 1);
  // The rows pin down the less obvious choices: a single letter before a colon is no scheme, so
  // "C:/x" is a relative path whose colon gets escaped; a trailing slash is dropped except at the
  // root; "#" and "?" in a plain path are file name characters and become %23 and %3F; an already
  // escaped "%20" is not escaped twice.
  struct Case {
    const char *text;
    int flags;
    const char *expected;
  } cases[] = {
      {"a b.png", 0, "file:/Users/me/work/a%20b.png"},
      {"caf\xC3\xA9", 0, "file:/Users/me/work/caf%C3%A9"},
      {"http://host/a b/", 0, "http://host/a%20b"},
      {"host/page", KezUrlNormalize_AssumeHttp, "http://host/page"},
      {"file:///Users/me/x%20y", 0, "file:/Users/me/x%20y"},
      {"C:/x", 0, "file:/Users/me/work/C%3A/x"},
      {"~/pic.png", 0, "file:/Users/me/pic.png"},
      {"/nowhere/a#b?c", 0, "file:/nowhere/a%23b%3Fc"},
      {"/nowhere/dir/", 0, "file:/nowhere/dir"},
      // The root stays the root.
      {"/", 0, "file:/"},
      {"file:///", 0, "file:/"},
      {"https://h/caf\xC3\xA9", 0, "https://h/caf%C3%A9"},
      {"", KezUrlNormalize_AssumeHttp, "http:/"},
  };
  for (auto &c : cases) EXPECT_EQ(takeText(KezUrl_normalize(c.text, c.flags)), c.expected) << c.text;
  EXPECT_EQ(KezUrl_normalize(nullptr, 0), nullptr);

  // Existing paths are resolved; a missing /tmp path moves to the user's temporary folder.
  TempDir dir;
  std::string real = dir.path + "/real";
  mkdir(real.c_str(), 0700);
  std::string link = dir.path + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The link and its target share one parent, so "link/../real" leads back to the real folder and
  // no trace of the link may remain.
  EXPECT_EQ(takeText(KezUrl_normalize((link + "/../real").c_str(), 0)), "file:" + real);
  // Points the temporary folder at a known place. The next two checks use the same missing file:
  // without flags its /tmp prefix is replaced by this folder, with the saving flag the path is
  // kept.
  setenv("TMPDIR", real.c_str(), 1);
  EXPECT_EQ(takeText(KezUrl_normalize("/tmp/kez-missing-file", 0)), "file:" + real + "/kez-missing-file");
  EXPECT_EQ(takeText(KezUrl_normalize("/tmp/kez-missing-file", KezUrlNormalize_ForSaving)), "file:/tmp/kez-missing-file");
  // Dropped before dir is deleted, so that later tests don't inherit a temporary folder that is
  // gone.
  unsetenv("TMPDIR");
}

TEST(KezUrl, SchemesAndPaths) {
  // The two answers are not opposites: "~/x", "/x" and the empty text are neither a URL with a
  // scheme nor a relative path.
  struct SchemeCase {
    const char *text;
    bool scheme, relative;
  } schemes[] = {
      {"http://x", true, false}, {"a+b-c.d:x", true, false}, {"C:/x", false, true}, {"1a:x", false, true},
      {"~/x", false, false},     {"/x", false, false},       {"x/y", false, true},   {"", false, false},
  };
  for (auto &c : schemes) {
    EXPECT_EQ(KezUrl_urlContainsScheme(c.text), c.scheme) << c.text;
    EXPECT_EQ(KezUrl_isRelativePath(c.text), c.relative) << c.text;
  }
  EXPECT_FALSE(KezUrl_urlContainsScheme(nullptr));
  EXPECT_FALSE(KezUrl_isRelativePath(nullptr));

  // Broken escapes don't fail. One cut off at the end is dropped, so "a%2" gives "a"; a bad second
  // digit counts as 0, so "%1z" gives byte 0x10. A decoded zero byte ends the text, hence "a" for
  // "a%00b".
  struct DecodeCase {
    const char *text, *expected;
  } decodes[] = {{"a%2", "a"}, {"%41%42", "AB"}, {"a%", "a"}, {"%1zA", "\x10" "A"}, {"100%25", "100%"}, {"a%00b", "a"}};
  for (auto &c : decodes) EXPECT_EQ(takeText(KezUrl_decodeRFC3986(c.text)), c.expected) << c.text;
  EXPECT_EQ(KezUrl_decodeRFC3986(nullptr), nullptr);

  // An escaped colon turns into the look-alike character U+A789 in the POSIX path, and escaping
  // turns that back into %3A. The literal is split before "b" because "b" would otherwise be read
  // as another hex digit.
  EXPECT_EQ(takeText(KezUrl_getPosixPath("file:/a%3Ab")), "/a\xEA\x9E\x89" "b");
  EXPECT_EQ(takeText(KezUrl_escapePosixPath("/a\xEA\x9E\x89" "b")), "/a%3Ab");
  EXPECT_EQ(takeText(KezUrl_getPosixPath("file:///a%20b")), "/a b");
  EXPECT_EQ(KezUrl_getPosixPath("http://a/b"), nullptr);
  // Among the control characters 0x01 is escaped while 0x7F passes through unchanged.
  EXPECT_EQ(takeText(KezUrl_escapePosixPath("/a b%\x01\x7F/\"$&+,:;=?@#")),
            "/a%20b%25%01\x7F/%22%24%26%2B%2C%3A%3B%3D%3F%40%23");
  // This variant escapes the non-ASCII bytes and leaves the space alone.
  EXPECT_EQ(takeText(KezUrl_escapeUTF8("caf\xC3\xA9 x")), "caf%C3%A9 x");
}

TEST(KezUrl, FileParts) {
  // The folder keeps its final slash, and the name is cut at the last dot: "b.c.png" gives "b.c"
  // and "png". A leading dot counts too, so ".hidden" is an empty name with the extension
  // "hidden".
  struct Case {
    const char *url;
    bool ok;
    const char *path, *folder, *fileName, *extension;
  } cases[] = {
      {"file:/a/b.c.png", true, "/a/b.c.png", "/a/", "b.c", "png"},
      {"file:/a/", true, "/a/", "/a/", "", nullptr},
      {"file:b", true, "b", nullptr, "b", nullptr},
      {"file:/a/.hidden", true, "/a/.hidden", "/a/", "", "hidden"},
      {"http://x/a.png", false, nullptr, nullptr, nullptr, nullptr},
      {"", false, nullptr, nullptr, nullptr, nullptr},
  };
  auto str = [](const char *s) { return std::string(s ? s : "<NULL>"); };
  for (auto &c : cases) {
    // Starts the outputs at an invalid non-null pointer, so an output left unwritten, even on
    // failure, would break takeText instead of passing as NULL.
    KezText path = (KezText)1, folder = (KezText)1, fileName = (KezText)1, extension = (KezText)1;
    EXPECT_EQ(KezUrl_getFileParts(c.url, &path, &folder, &fileName, &extension), c.ok) << c.url;
    EXPECT_EQ(takeText(path), str(c.path)) << c.url;
    EXPECT_EQ(takeText(folder), str(c.folder)) << c.url;
    EXPECT_EQ(takeText(fileName), str(c.fileName)) << c.url;
    EXPECT_EQ(takeText(extension), str(c.extension)) << c.url;
  }
  EXPECT_TRUE(KezUrl_getFileParts("file:/x/y.z", nullptr, nullptr, nullptr, nullptr));
}

TEST(KezUrl, Parts) {
  struct Case {
    const char *url;
    bool ok;
    const char *scheme, *user, *host;
    // Without an explicit port the scheme decides: 443 for https, 80 for http, and 0 for the other
    // schemes in the table.
    KezInteger port;
    const char *path, *query, *fragment;
  } cases[] = {
      {"https://example.com/a?b=1#c", true, "https", nullptr, "example.com", 443, "/a", "b=1", "c"},
      {"http://u:p@h:8080/x", true, "http", "u:p", "h", 8080, "/x", nullptr, nullptr},
      {"http://h", true, "http", nullptr, "h", 80, nullptr, nullptr, nullptr},
      {"ftp://h/f", true, "ftp", nullptr, "h", 0, "/f", nullptr, nullptr},
      {"file:/a/b", true, "file", nullptr, nullptr, 0, "/a/b", nullptr, nullptr},
      {"file:///a/b?q", true, "file", nullptr, nullptr, 0, "/a/b", "q", nullptr},
      {"file://server/share/x", true, "file", nullptr, "server", 0, "/share/x", nullptr, nullptr},
      {"data:text/plain,hi", true, "data", nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"not a url", false, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"", false, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
  };
  auto str = [](const char *s) { return std::string(s ? s : "<NULL>"); };
  for (auto &c : cases) {
    KezText scheme = nullptr, user = nullptr, host = nullptr, path = nullptr, query = nullptr, fragment = nullptr;
    // Differs from every expected port, so a 0 can only come from the call.
    KezInteger port = -1;
    bool ok = KezUrl_getParts(c.url, &scheme, &user, &host, &port, &path, &query, &fragment);
    EXPECT_EQ(ok, c.ok) << c.url;
    // A refused URL makes no promise here about its outputs, so they are not looked at.
    if (!ok) continue;
    EXPECT_EQ(takeText(scheme), str(c.scheme)) << c.url;
    EXPECT_EQ(takeText(user), str(c.user)) << c.url;
    EXPECT_EQ(takeText(host), str(c.host)) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(takeText(path), str(c.path)) << c.url;
    EXPECT_EQ(takeText(query), str(c.query)) << c.url;
    EXPECT_EQ(takeText(fragment), str(c.fragment)) << c.url;
  }
  // 70,009 characters in all; such a URL is refused, not cut. Passing NULL for each output is
  // allowed.
  std::string huge = "http://h/" + std::string(70000, 'a');
  EXPECT_FALSE(KezUrl_getParts(huge.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(KezUrl, BundlesAndExtensions) {
  TempDir dir;
  std::string app = dir.path + "/Some.app";
  mkdir(app.c_str(), 0700);
  std::string plain = dir.path + "/plain";
  mkdir(plain.c_str(), 0700);
  // Has no telling extension; the Info.plist inside Contents makes it a bundle, and an empty one
  // is enough.
  std::string withInfo = dir.path + "/thing";
  mkdir(withInfo.c_str(), 0700);
  mkdir((withInfo + "/Contents").c_str(), 0700);
  fclose(fopen((withInfo + "/Contents/Info.plist").c_str(), "w"));
  EXPECT_TRUE(KezUrl_isBundle(("file:" + app).c_str()));
  EXPECT_TRUE(KezUrl_isBundle(("file:" + withInfo).c_str()));
  EXPECT_FALSE(KezUrl_isBundle(("file:" + plain).c_str()));
  EXPECT_FALSE(KezUrl_isBundle("http://x/y.app"));
  EXPECT_FALSE(KezUrl_isBundle(""));
  // Has to exist before the call whose message it should catch.
  KezLogCapture log;
  EXPECT_FALSE(KezUrl_isBundle("file:/kez-nowhere/x.app"));
  EXPECT_TRUE(log.contains("Error: Couldn't check 'file:/kez-nowhere/x.app': File not found"));

  json_object *both = json_tokener_parse("[\"png\",\"jpg\"]");
  json_object *png = json_tokener_parse("[\"png\"]");
  json_object *none = json_tokener_parse("[]");
  // The extension is compared without regard to case and the URL keeps its own spelling. One that
  // is not in the list is extended, not replaced: "b.gif" becomes "b.gif.png". An empty or missing
  // list changes nothing.
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b.PNG", both)), "file:/a/b.PNG");
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b.jpg", both)), "file:/a/b.jpg");
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b", png)), "file:/a/b.png");
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b.gif", png)), "file:/a/b.gif.png");
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b", none)), "file:/a/b");
  EXPECT_EQ(takeText(KezUrl_appendFileExtension("file:/a/b", nullptr)), "file:/a/b");
  json_object_put(both);
  json_object_put(png);
  json_object_put(none);
}

TEST(KezUrl, TypeOperations) {
  KezUrl empty = KezUrl_makeFromJson(nullptr);
  KezRetain(empty);
  EXPECT_STREQ(empty, "");
  KezRelease(empty);
  EXPECT_EQ(take(KezUrl_getString(nullptr)), "\"\"");
  EXPECT_EQ(take(KezUrl_getString("file:/a/b")), "\"file:\\/a\\/b\"");
  // Texts that are no complete JSON string all read as the empty URL, never as NULL.
  const char *bad[] = {nullptr, "", "null", "12", "[\"a\"]", "{", "\"unterminated"};
  for (const char *text : bad) EXPECT_EQ(takeText(KezUrl_makeFromString(text)), "") << (text ? text : "NULL");
  const char *urls[] = {"", "file:/a%20b", "http://h/x?y#z", "caf\xC3\xA9"};
  for (const char *url : urls) {
    std::string s = take(KezUrl_getString(url));
    KezUrl back = KezUrl_makeFromString(s.c_str());
    KezRetain(back);
    EXPECT_TRUE(KezUrl_areEqual(back, url)) << url;
    KezRelease(back);
  }
  EXPECT_TRUE(KezUrl_isLessThan("a", "b"));
  // A summary is cut after 1024 bytes and gets a three-byte ellipsis; a shorter one stays as it
  // is.
  std::string longUrl(1100, 'u');
  EXPECT_EQ(take(KezUrl_getSummary(longUrl.c_str())), std::string(1024, 'u') + "\xE2\x80\xA6");
  EXPECT_EQ(take(KezUrl_getSummary("file:/x")), "file:/x");
  EXPECT_EQ(take(KezUrl_getSummary(nullptr)), "");
}

TEST(KezUuid, TypeOperations) {
  KezUuid ordered;
  memset(&ordered, 0, sizeof ordered);
  for (int i = 0; i < 16; ++i) ordered.bytes[i] = (uint8_t)i;
  EXPECT_EQ(take(KezUuid_getSummary(ordered)), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(take(KezUuid_getString(ordered)), "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]");

  // Elements are reduced to their low eight bits, so 256 gives 0 and -1 gives 255. Fractions are
  // cut off, and numeric strings and booleans are converted. Huge doubles end up as 255 and 0, the
  // low bytes of the largest and smallest signed integers.
  struct Case {
    const char *text;
    std::vector<int> bytes;  // the first bytes; the rest are 0
  } cases[] = {
      {"[256, 1]", {0, 1}},
      {"[255, -1, 3.9, \"7\", true]", {255, 255, 3, 7, 1}},
      {"{\"a\":1}", {}},
      {"\"x\"", {}},
      {"", {}},
      {"[[1]]", {0}},
      {"[1e300, -1e300]", {255, 0}},
  };
  for (auto &c : cases) {
    KezUuid u = KezUuid_makeFromString(c.text);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(u.bytes[i], i < c.bytes.size() ? c.bytes[i] : 0) << c.text << " " << i;
    for (uint8_t b : u.unused) EXPECT_EQ(b, 0);
  }

  KezUuid a, b;
  KezUuid_make(&a);
  KezUuid_make(&b);
  EXPECT_NE(memcmp(a.bytes, b.bytes, 16), 0);
  // The upper half of byte 6 holds the UUID version; 4 marks a random one.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  std::string s = take(KezUuid_getString(a));
  KezUuid back = KezUuid_makeFromString(s.c_str());
  EXPECT_EQ(memcmp(a.bytes, back.bytes, 16), 0);
}

}  // namespace
