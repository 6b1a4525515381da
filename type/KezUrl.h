#pragma once
/**
 * KezUrl: the text type for locations of files and network resources.
 *
 * A URL is represented like a `KezText`: a registered UTF-8 string shared by reference counting.
 * Its default is the empty text, not NULL. The module turns what a user or a drop of files gives
 * (absolute or relative paths, "~" paths, URLs with any scheme, "file:" URLs) into one canonical,
 * percent-encoded URL; splits URLs into their parts; converts between "file:" URLs and POSIX
 * paths.
 *
 * Percent-encoding writes a byte as "%" and two upper-case hexadecimal digits. In POSIX paths
 * made from URLs a ":" is written as U+A789 (modifier letter colon), which escaping turns back
 * into "%3A".
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezInteger.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *KezUrl;
typedef void *KezList_KezUrl;

extern const char *KezUrl__moduleDetails;

/// The 44 bytes that POSIX-path escaping percent-encodes: the control bytes 1 to 31, then
/// '"', '$', '&', '+', ',', ':', ';', '=', '?', '@', '#', ' ' and '%'.
extern const char KezUrl_reservedCharacters[44];

/// Flags of `KezUrl_normalize`.
enum {
  /// The location is to be written: no temporary-folder redirection; relative paths of an
  /// application whose working directory is the root go to the user's Desktop.
  KezUrlNormalize_ForSaving = 1,
  /// A text without a scheme that is not a path is a web address.
  KezUrlNormalize_AssumeHttp = 2,
  /// A path that does not exist may name an installed application.
  KezUrlNormalize_FindApplications = 4,
};

// ---- Type operations

/// A JSON string gives a registered copy of it; anything else gives a new empty URL.
KezUrl KezUrl_makeFromJson(struct json_object *js);
/// A JSON string (a NULL URL writes the empty string).
struct json_object *KezUrl_getJson(KezUrl value);
char *KezUrl_getSummary(KezUrl value);
KezUrl KezUrl_makeFromString(const char *str);
char *KezUrl_getString(KezUrl value);
bool KezUrl_areEqual(KezUrl a, KezUrl b);
bool KezUrl_isLessThan(KezUrl a, KezUrl b);
void KezUrl_retain(KezUrl value);
void KezUrl_release(KezUrl value);

// ---- URL functions

/// A new normalised URL, or NULL for a NULL text. `flags` is a set of KezUrlNormalize_* bits.
KezUrl KezUrl_normalize(const char *text, int flags);
/// Whether the text begins with a scheme of at least two characters and a colon.
bool KezUrl_urlContainsScheme(const char *text);
/// False for an empty text or one with a scheme; otherwise whether it begins with neither "~"
/// nor "/".
bool KezUrl_isRelativePath(const char *url);
/// Percent-decoded; a "%" with fewer than two characters after it ends the result. NULL gives NULL.
KezText KezUrl_decodeRFC3986(const char *text);
/// Reserved bytes percent-encoded and U+A789 written as "%3A". NULL gives NULL.
KezText KezUrl_escapePosixPath(const char *path);
/// Bytes of 128 and above percent-encoded. NULL gives NULL.
KezText KezUrl_escapeUTF8(const char *text);
/// The decoded path of a "file:" URL (a ":" written as U+A789), or NULL for another URL.
KezText KezUrl_getPosixPath(const char *url);
/// Splits a "file:" URL's path into folder (with its trailing "/"), file name and extension.
/// Any out pointer may be NULL; the outputs are new texts (or NULL where a part is missing).
bool KezUrl_getFileParts(const char *url, KezText *path, KezText *folder, KezText *fileName, KezText *extension);
/// Splits a URL into its parts; any out pointer may be NULL; missing parts are NULL. The port is
/// the URL's, else 80 for http, 443 for https and 0 otherwise.
bool KezUrl_getParts(const char *url, KezText *scheme, KezText *user, KezText *host, KezInteger *port, KezText *path,
                     KezText *query, KezText *fragment);
/// Whether a "file:" URL names a bundle (a package folder).
bool KezUrl_isBundle(const char *url);
/// The URL itself (a copy) when its extension, lower-cased, is one of the array's strings;
/// otherwise the URL with "." and the array's first string appended.
KezText KezUrl_appendFileExtension(const char *url, struct json_object *validExtensions);

#ifdef __cplusplus
}
#endif
