/*
 * Builds, splits, escapes and normalises URLs held as counted text. KezUrl_normalize turns loose
 * user input (a path, a "~" path, a relative name or a URL) into an escaped URL, and the query
 * functions take such a URL apart again. Decoding and escaping mirror each other: a ":" inside a
 * file name travels as "%3A" in the URL and as U+A789 in the path form that KezUrl_getPosixPath
 * returns. The internal helpers work on std::string, and results become KezText or KezUrl at the
 * exported functions.
 */
#include "KezUrl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <http_parser.h>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezOsStatus.h"

extern "C" {
const char *KezUrl__moduleDetails =
    "{\"title\":\"URL\",\"description\":\"Uniform Resource Locator.\",\"keywords\":[\"link\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"CoreServices.framework\",\"KezInteger\",\"KezOsStatus\",\"KezText\",\"KezUrlParser\"]}";

const char KezUrl_reservedCharacters[44] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21, 22,
    23,  24,  25,  26,  27,  28,  29,  30,  31,  '"', '$', '&', '+', ',', ':', ';', '=', '?', '@', '#', ' ', '%',
};
}

namespace {

const char kModifierColon[] = "\xEA\x9E\x89";  // U+A789

// The copy includes the terminating NUL, hence the size plus 1. It is allocated with malloc
// because free is registered as its deallocator.
KezText registerUrl(const std::string &s) {
  char *copy = (char *)malloc(s.size() + 1);
  memcpy(copy, s.data(), s.size() + 1);
  KezRegisterF(copy, free, "type/KezUrl", __LINE__, __func__, "url");
  return copy;
}

KezText makeText(const std::string &s) { return KezText_make(s.c_str()); }

// The retain and release are balanced, so a text that someone else also holds keeps its count.
void dispose(KezText t) {
  if (!t) return;
  KezRetain(t);
  KezRelease(t);
}

// Copies the characters before giving the text up, so the result stays valid afterwards. NULL
// reads as an empty string.
std::string takeText(KezText t) {
  std::string s = t ? t : "";
  dispose(t);
  return s;
}

// compare clamps the length to the string, so a text shorter than the prefix simply doesn't match.
bool beginsWith(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

bool exists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

/// The canonical absolute form of an existing path; the path itself otherwise.
std::string resolve(const std::string &path) {
  // realpath fails when a component of the path is missing, so the path of a file yet to be saved
  // passes through unchanged, without having its links resolved.
  char *real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string r = real;
  free(real);
  return r;
}

std::string home() {
  const char *h = getenv("HOME");
  return h ? h : "";
}

/// The user's own temporary folder, without a trailing "/".
std::string userTemporaryFolder() {
  const char *t = getenv("TMPDIR");
  std::string folder = (t && *t) ? t : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string joinPath(const std::string &folder, const std::string &name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

/// The application's resources folder beside the running executable, or "" when there is none.
std::string resourcesFolder() {
  char exe[1025];
  // readlink adds no terminating NUL, so one byte of the buffer is kept free for it. For
  // /opt/x/bin/run the folder looked up is /opt/x/Resources.
  ssize_t n = readlink("/proc/self/exe", exe, 1024);
  if (n <= 0) return "";
  exe[n] = 0;
  std::string folder = exe;
  size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return "";
  folder = folder.substr(0, slash) + "/../Resources";
  char *real = realpath(folder.c_str(), nullptr);
  if (!real) return "";
  std::string r = real;
  free(real);
  struct stat st;
  if (stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return r;
}

// Appends the byte as "%XX", in upper-case hexadecimal.
void appendPercentEscape(std::string &out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Works on single bytes and leaves those from 128 up alone; escapeHighBytes handles them later.
// "/" is not in the reserved table, so folder separators survive. "%" is in it, so the input must
// be a plain path: escaping "a%20b" gives "a%2520b".
std::string escapePosix(const std::string &path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = (unsigned char)path[i];
    if (path.compare(i, 3, kModifierColon) == 0) {
      out += "%3A";
      // The modifier colon takes three bytes; the loop's own increment skips the third.
      i += 2;
      continue;
    }
    if (c != 0 && memchr(KezUrl_reservedCharacters, c, sizeof KezUrl_reservedCharacters)) {
      appendPercentEscape(out, c);
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string escapeHighBytes(const std::string &text) {
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 128 up would be negative and fail
  // the test. "é" (bytes C3 A9) becomes "%C3%A9".
  for (unsigned char c : text) {
    if (c >= 128) {
      appendPercentEscape(out, c);
    } else {
      out += (char)c;
    }
  }
  return out;
}

int hexValue(char c) {
  int v = (int)KezInteger_makeFromHexByte(c);
  // A character that is no hexadecimal digit counts as 0 rather than stopping the decoding.
  return v < 0 || v > 15 ? 0 : v;
}

/// Percent-decoding; with `colonAsModifier`, every ":" of the result is written as U+A789.
std::string decode(const char *text, bool colonAsModifier) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    if (c == '%') {
      if (!p[1] || !p[2]) break;  // fewer than two characters after the "%": the result ends
      // For "%41" this is 4 * 16 + 1 = 65, the letter "A". The ":" test below comes after this
      // step, so a ":" written as "%3A" is converted just like a literal one.
      c = (char)(hexValue(p[1]) * 16 + hexValue(p[2]));
      p += 2;
      if (c == 0) break;  // a decoded NUL ends the text
    }
    if (c == ':' && colonAsModifier) out += kModifierColon;
    else out += c;
  }
  return out;
}

}  // namespace

// ---- Type operations

extern "C" KezUrl KezUrl_makeFromJson(struct json_object *js) {
  if (js && json_object_get_type(js) == json_type_string) return registerUrl(json_object_get_string(js));
  return registerUrl("");
}

extern "C" struct json_object *KezUrl_getJson(KezUrl value) { return json_object_new_string(value ? value : ""); }

extern "C" char *KezUrl_getSummary(KezUrl value) {
  KezText truncated = KezText_truncateWithEllipsis(value, 1024, KezTextEllipsis_End);
  char *summary = strdup(truncated ? truncated : "");
  // The truncation may hand back the value itself, which still belongs to the caller and must not
  // be disposed here.
  if (truncated != value) dispose(truncated);
  return summary;
}

// Expects JSON, so a URL has to arrive as a quoted string; a bare URL fails to parse and gives the
// empty URL.
extern "C" KezUrl KezUrl_makeFromString(const char *str) {
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezUrl url = KezUrl_makeFromJson(js);
  json_object_put(js);
  return url;
}

extern "C" char *KezUrl_getString(KezUrl value) {
  json_object *js = KezUrl_getJson(value);
  // Flags 0 make json-c write "/" as "\/", which parses back to the same text.
  char *s = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return s;
}

extern "C" bool KezUrl_areEqual(KezUrl a, KezUrl b) { return KezText_areEqual(a, b); }
extern "C" bool KezUrl_isLessThan(KezUrl a, KezUrl b) { return KezText_isLessThan(a, b); }
extern "C" void KezUrl_retain(KezUrl value) { KezRetain(value); }
extern "C" void KezUrl_release(KezUrl value) { KezRelease(value); }

// ---- URL functions

extern "C" bool KezUrl_urlContainsScheme(const char *text) {
  if (!text) return false;
  static regex_t scheme;
  static bool compiled = regcomp(&scheme, "^[a-zA-Z][a-zA-Z0-9+.-]+:", REG_EXTENDED | REG_NOSUB) == 0;
  if (!compiled) return false;
  return regexec(&scheme, text, 0, nullptr, 0) == 0;
}

extern "C" bool KezUrl_isRelativePath(const char *url) {
  if (KezText_isEmpty(url) || KezUrl_urlContainsScheme(url)) return false;
  return url[0] != '~' && url[0] != '/';
}

extern "C" KezText KezUrl_decodeRFC3986(const char *text) {
  if (!text) return nullptr;
  return makeText(decode(text, false));
}

extern "C" KezText KezUrl_escapePosixPath(const char *path) {
  if (!path) return nullptr;
  return makeText(escapePosix(path));
}

extern "C" KezText KezUrl_escapeUTF8(const char *text) {
  if (!text) return nullptr;
  return makeText(escapeHighBytes(text));
}

extern "C" KezText KezUrl_getPosixPath(const char *url) {
  if (!url || strncmp(url, "file:", 5) != 0) return nullptr;
  const char *rest = url + 5;
  if (strncmp(rest, "//", 2) == 0) rest += 2;
  return makeText(decode(rest, true));
}

extern "C" bool KezUrl_getFileParts(const char *url, KezText *path, KezText *folder, KezText *fileName,
                                    KezText *extension) {
  // Clearing the results first means that a false return leaves NULL in whichever ones the caller
  // asked for.
  if (path) *path = nullptr;
  if (folder) *folder = nullptr;
  if (fileName) *fileName = nullptr;
  if (extension) *extension = nullptr;
  if (KezText_isEmpty(url)) return false;
  KezText posix = KezUrl_getPosixPath(url);
  if (!posix) return false;
  // "/" and "." are single bytes that never occur inside a multi-byte sequence, so byte
  // positions split the text at the same places as UTF-16 positions.
  std::string p = posix;
  std::string name;
  bool hasName = true;
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    name = p;
  } else {
    if (folder) *folder = makeText(p.substr(0, slash + 1));
    name = p.substr(slash + 1);
    hasName = !name.empty();
  }
  size_t dot = hasName ? name.find_last_of('.') : std::string::npos;
  if (dot == std::string::npos) {
    if (fileName) *fileName = makeText(hasName ? name : "");
  } else {
    if (fileName) *fileName = makeText(name.substr(0, dot));
    if (extension) *extension = makeText(name.substr(dot + 1));
  }
  // The decoded path passes to the caller if wanted and is given up otherwise.
  if (path) *path = posix;
  else dispose(posix);
  return true;
}

namespace {

struct Parts {
  std::string scheme, user, host, path, query, fragment;
  bool hasScheme = false, hasUser = false, hasHost = false, hasPath = false, hasQuery = false, hasFragment = false;
  bool hasPort = false;
  long long port = 0;
};

/// Splits a "file:" URL: "file:" [ "//" [user "@"] host [":" port] ] path ["?" query] ["#" fragment].
void splitFileUrl(const std::string &url, Parts &parts) {
  parts.scheme = "file";
  parts.hasScheme = true;
  std::string rest = url.substr(5);
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    parts.fragment = rest.substr(hash + 1);
    parts.hasFragment = !parts.fragment.empty();
    rest.resize(hash);
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    parts.query = rest.substr(question + 1);
    parts.hasQuery = !parts.query.empty();
    rest.resize(question);
  }
  if (beginsWith(rest, "//")) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? "" : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      parts.user = authority.substr(0, at);
      parts.hasUser = !parts.user.empty();
      authority = authority.substr(at + 1);
    }
    size_t colon = authority.rfind(':');
    // A port needs one to five characters after the last ":", digits throughout, and a value up to
    // 65535. Otherwise the ":" and what follows stay in the host, so "h:8080" splits into "h" and
    // 8080, but "h:99999" remains whole.
    if (colon != std::string::npos && colon + 1 < authority.size() &&
        authority.find_first_not_of("0123456789", colon + 1) == std::string::npos && colon + 1 + 5 >= authority.size()) {
      long long port = atoll(authority.c_str() + colon + 1);
      if (port <= 65535) {
        parts.port = port;
        parts.hasPort = true;
        authority.resize(colon);
      }
    }
    parts.host = authority;
    parts.hasHost = !authority.empty();
  }
  parts.path = rest;
  parts.hasPath = !rest.empty();
}

bool splitWithParser(const std::string &url, Parts &parts) {
  // The parser's offsets are 16-bit.
  if (url.size() > 65535) return false;
  struct http_parser_url u;
  http_parser_url_init(&u);
  if (http_parser_parse_url(url.data(), url.size(), 0, &u) != 0) return false;
  // Copies a component if the parser marked it as present, after checking that its range lies
  // inside the URL. Absent ones keep has false, which KezUrl_getParts reports as NULL.
  auto field = [&](int which, std::string &out, bool &has) {
    if (!(u.field_set & (1 << which))) return;
    size_t off = u.field_data[which].off, len = u.field_data[which].len;
    if (off > url.size() || len > url.size() - off) return;
    out = url.substr(off, len);
    has = true;
  };
  field(UF_SCHEMA, parts.scheme, parts.hasScheme);
  field(UF_USERINFO, parts.user, parts.hasUser);
  field(UF_HOST, parts.host, parts.hasHost);
  field(UF_PATH, parts.path, parts.hasPath);
  field(UF_QUERY, parts.query, parts.hasQuery);
  field(UF_FRAGMENT, parts.fragment, parts.hasFragment);
  if (u.field_set & (1 << UF_PORT)) {
    parts.port = u.port;
    parts.hasPort = true;
  }
  return true;
}

}  // namespace

extern "C" bool KezUrl_getParts(const char *url, KezText *scheme, KezText *user, KezText *host, KezInteger *port,
                                KezText *path, KezText *query, KezText *fragment) {
  if (KezText_isEmpty(url)) return false;
  std::string u = url;
  Parts parts;
  if (beginsWith(u, "file:")) {
    splitFileUrl(u, parts);
  } else if (!splitWithParser(u, parts)) {
    // A "data:" URL that the parser rejects still succeeds, with just its scheme reported.
    if (!beginsWith(u, "data:")) return false;
    parts = Parts();
    parts.scheme = "data";
    parts.hasScheme = true;
  }
  auto out = [](KezText *target, bool has, const std::string &value) {
    if (target) *target = has ? makeText(value) : nullptr;
  };
  out(scheme, parts.hasScheme, parts.scheme);
  out(user, parts.hasUser, parts.user);
  out(host, parts.hasHost, parts.host);
  out(path, parts.hasPath, parts.path);
  out(query, parts.hasQuery, parts.query);
  out(fragment, parts.hasFragment, parts.fragment);
  // Without an explicit port, http and https get their standard ones and other schemes get 0.
  if (port) {
    if (parts.hasPort) *port = parts.port;
    else if (parts.scheme == "http") *port = 80;
    else if (parts.scheme == "https") *port = 443;
    else *port = 0;
  }
  return true;
}

extern "C" bool KezUrl_isBundle(const char *url) {
  if (KezText_isEmpty(url) || strncmp(url, "file:", 5) != 0) return false;
  std::string path = takeText(KezUrl_getPosixPath(url));
  if (path.empty() || path[0] != '/') {
    KEZ_LOG("Error: Couldn't check '%s': Invalid URL.", url);
    return false;
  }
  // File names keep their ":"; the URL form carried it as U+A789.
  for (size_t i; (i = path.find(kModifierColon)) != std::string::npos;) path.replace(i, 3, ":");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // errno is read right after the failed stat, before the text lookup and logging can change it.
    int32_t status = errno == ENOENT || errno == ENOTDIR ? -43 : errno == ENAMETOOLONG ? -37 : -errno;
    char *message = KezOsStatus_getText(status);
    KEZ_LOG("Error: Couldn't check '%s': %s", url, message);
    free(message);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/x/Foo.app/" still yields "app". A dot before the last
  // slash, as in "/a.b/foo", belongs to a folder and is no extension.
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = (char)tolower((unsigned char)c);
    static const char *const packageExtensions[] = {"app", "bundle", "framework", "plugin", "kext", "component"};
    for (const char *e : packageExtensions)
      if (ext == e) return true;
  }
  // A folder with another extension, or none, still counts when it has this file inside.
  return exists(path + "/Contents/Info.plist");
}

extern "C" KezText KezUrl_appendFileExtension(const char *url, struct json_object *validExtensions) {
  if (!url) return nullptr;
  size_t count = json_object_get_type(validExtensions) == json_type_array ? json_object_array_length(validExtensions) : 0;
  if (count == 0) return KezText_make(url);
  const char *dot = strrchr(url, '.');
  if (dot) {
    // The URL's extension is lower-cased but the list is not, so entries match when they are lower
    // case. With ["png", "jpg"], "a.PNG" stays as it is and "a.txt" becomes "a.txt.png".
    std::string extension = takeText(KezText_changeCase(dot + 1, KezText_LowerCase));
    for (size_t i = 0; i < count; ++i) {
      json_object *item = json_object_array_get_idx(validExtensions, i);
      if (json_object_get_type(item) == json_type_string && extension == json_object_get_string(item))
        return KezText_make(url);
    }
  }
  json_object *first = json_object_array_get_idx(validExtensions, 0);
  if (json_object_get_type(first) != json_type_string) return KezText_make(url);
  char *appended = KezText_format("%s.%s", url, json_object_get_string(first));
  KezText result = KezText_make(appended);
  free(appended);
  return result;
}

extern "C" KezUrl KezUrl_normalize(const char *text, int flags) {
  if (!text) return nullptr;
  std::string t = text;
  if (beginsWith(t, "file:")) {
    t = t.substr(5);
    if (beginsWith(t, "//")) t = t.substr(2);
    t = decode(t.c_str(), false);
  }

  std::string url;
  // Resolving comes before escaping because realpath needs the real file name.
  auto filePath = [](const std::string &path) { return "file:" + escapePosix(resolve(path)); };
  // Text with a scheme may already hold escapes, so just its spaces are replaced here; escaping
  // "%" again would change its meaning.
  if (KezUrl_urlContainsScheme(t.c_str())) {
    for (char c : t) {
      if (c == ' ') url += "%20";
      else url += c;
    }
  } else if (beginsWith(t, "~")) {
    url = filePath(home() + t.substr(1));
  } else if (beginsWith(t, "/")) {
    std::string path = t;
    // A path under /tmp that doesn't exist there is taken to mean the user's own folder: with
    // TMPDIR=/var/t/, "/tmp/a.png" becomes "/var/t/a.png". Paths for saving are exempt, since a
    // new file is normally missing.
    if (!(flags & KezUrlNormalize_ForSaving) && beginsWith(path, "/tmp/") && !exists(path))
      path = userTemporaryFolder() + path.substr(4);
    if ((flags & KezUrlNormalize_FindApplications) && beginsWith(path, "/Applications/") && !exists(path) &&
        exists("/System" + path))
      path = "/System" + path;
    url = filePath(path);
  } else if (flags & KezUrlNormalize_AssumeHttp) {
    url = "http://" + t;
  } else {
    std::string wd = KezGetWorkingDirectory();
    std::string path;
    // In these working directories a relative name is looked up in the resources folder, or placed
    // on the Desktop when saving. Without a resources folder the working directory is used after
    // all.
    if (wd == "/" || wd.find("/Library/Containers/") != std::string::npos) {
      std::string resources = resourcesFolder();
      if (!resources.empty())
        path = (flags & KezUrlNormalize_ForSaving) ? home() + "/Desktop/" + t : joinPath(resources, t);
      else
        path = joinPath(wd, t);
    } else {
      path = joinPath(wd, t);
    }
    if ((flags & KezUrlNormalize_FindApplications) && !exists(path)) {
      const std::string candidates[] = {home() + "/Applications/" + t, "/Applications/" + t,
                                        "/System/Applications/" + t};
      // The loop runs to the end, so the last existing candidate is the one used.
      for (const std::string &candidate : candidates)
        if (exists(candidate)) path = candidate;
    }
    url = filePath(path);
  }

  // One trailing "/" goes, except the root's own ("file:/" stays).
  if (url.size() > 1 && url.back() == '/' && url[url.size() - 2] != ':') url.pop_back();
  // Escaping the high bytes last covers both paths and URLs with a scheme. It leaves "%" alone, so
  // the escapes made above are not doubled.
  return registerUrl(escapeHighBytes(url));
}
