/*
 * Maps a 32-bit status code to a text that the caller owns. A lookup walks one constant table from
 * top to bottom and copies the message of the matching row. A code without a row is described by
 * its own value instead: as a quoted four-character tag if its bytes are printable, otherwise as a
 * signed decimal number. Tags in the table are packed in the same byte order that the fallback
 * unpacks, so a tag reads the same in the source and in the output. A call changes no shared
 * state.
 */
#include "KezOsStatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Defined inside extern "C" so that its linkage matches the declaration in the header, which C
// code can include too.
const char *KezOsStatus__moduleDetails = "{\"title\":\"KezOsStatus\",\"dependencies\":[\"CoreFoundation.framework\"]}";
}

namespace {

// Packs four characters into one code, the first character in the highest byte: "!buf" has the
// bytes 21 62 75 66 in hex and becomes 0x21627566. The parameter is a reference to exactly five
// chars, four plus the terminating NUL, so a literal of another length doesn't compile. This is
// why "run " needs its trailing space.
constexpr int32_t fourCC(const char (&c)[5]) {
  // Each char goes through unsigned char first, because a negative char would sign-extend and
  // overwrite the bytes above it. The shifts are done unsigned so that a large first byte can't
  // overflow a signed int.
  return (int32_t)(((uint32_t)(unsigned char)c[0] << 24) | ((uint32_t)(unsigned char)c[1] << 16) |
                   ((uint32_t)(unsigned char)c[2] << 8) | (uint32_t)(unsigned char)c[3]);
}

// Pairs one exact code with its message; there are no ranges or wildcards.
struct Row {
  // Signed, because several groups use negative codes; the four-character codes are cast to the
  // same type so that one comparison serves all rows.
  int32_t code;
  // Points to a string literal with static storage, so it must not be given to a caller who will
  // free it.
  const char *message;
};

// The groups use separate number ranges, so one flat table can hold them all. The search is linear
// and needs no sorting, which leaves the rows free to stay grouped by topic. If a code were
// entered twice, the upper row would win. Gaps in the numbering are fine: 1005 and -67038 have no
// row and come out as "1005" and "-67038".
const Row kRows[] = {
    {0, "(no error)"},

    // Graphics errors.
    {1000, "Failure."},
    {1001, "Illegal argument."},
    {1002, "Invalid connection."},
    {1003, "Invalid context."},
    {1004, "Cannot complete."},
    {1006, "Not implemented."},
    {1007, "Range check."},
    {1008, "Type check."},
    {1010, "Invalid operation."},
    {1011, "None available."},

    // Four-character codes of the media hardware layer and codecs.
    {fourCC("!buf"), "Not enough buffer space."},
    {fourCC("!dat"), "The stream doesn't support the requested format."},
    {fourCC("!dev"), "The device ID passed to the function doesn't map to a valid device."},
    {fourCC("!hog"), "The function call failed because the device is in exclusive use by another process."},
    {fourCC("!obj"), "The object ID passed to the function doesn't map to a valid object."},
    {fourCC("!siz"), "An improperly sized buffer was provided when accessing the data of a property."},
    {fourCC("!str"), "The stream ID passed to the function doesn't map to a valid stream."},
    {fourCC("!stt"), "Codec state error."},
    {fourCC("deny"), "The function call failed because because access been suspended by the system."},
    {fourCC("nope"), "The requested operation couldn't be completed."},
    {fourCC("run "), "The function call requires that the hardware be stopped but it isn't."},
    {fourCC("stop"), "The function call requires that the hardware be running but it isn't."},
    {fourCC("unop"), "The object doesn't support the requested operation."},
    {fourCC("what"), "The function call failed while doing something that doesn't provide any error messages."},
    {fourCC("who?"), "The object doesn't know about the property at the given address."},

    // Code-signing errors.
    {-67072, "unimplemented code signing feature"},
    {-67071, "invalid API object reference"},
    {-67070, "invalid or inappropriate API flag(s) specified"},
    {-67069, "a required pointer argument was NULL"},
    {-67068, "cannot find code object on disk"},
    {-67067, "cannot locate guests using this attribute set"},
    {-67066, "given attribute values are invalid"},
    {-67065, "host has no guest with the requested attributes"},
    {-67064, "ambiguous guest attributes (host has multiple guests with these attribute values)"},
    {-67063, "code identity has been invalidated"},
    {-67062, "code object is not signed at all"},
    {-67061, "invalid signature (code or signature have been modified)"},
    {-67060, "the code cannot be read by the verifier (file system permissions etc.)"},
    {-67059, "unsupported type or version of signature"},
    {-67058, "a required plist file or resource is malformed"},
    {-67057, "resources are present but not sealed by signature"},
    {-67056, "code has no resources but signature indicates they must be present"},
    {-67055, "the sealed resource directory is invalid"},
    {-67054, "a sealed resource is missing or invalid"},
    {-67053, "invalid resource rule(s)"},
    {-67052, "invalid or corrupted code requirement(s)"},
    {-67051, "unsupported type or version of code requirement(s)"},
    {-67050, "code failed to satisfy specified code requirement(s)"},
    {-67049, "object file format unrecognized, invalid, or unsuitable"},
    {-67048, "internal error in Code Signing subsystem"},
    {-67047, "code rejected its host"},
    {-67046, "attempt to specify guest of code that is not a host"},
    {-67045, "invalid or unsupported format for signature"},
    {-67044, "host protocol violation - absolute guest path required"},
    {-67043, "host protocol violation - contradictory hosting modes"},
    {-67042, "host protocol violation - operation not allowed with/for a dedicated guest"},
    {-67041, "host protocol violation - proxy hosting not engaged"},
    {-67040, "host protocol violation - invalid guest state change request"},
    {-67039, "host protocol violation - the given guest is not a guest of the given host"},
    {-67037, "operation inapplicable or not supported for this type of code"},
    {-67036, "signature too large to embed (size limitation of on-disk representation)"},
    {-67035, "host protocol violation - invalid guest hash"},
    {-67034, "the code on disk does not match what is running"},
    {-67033, "permission to use a database denied"},
    {-67032, "cannot access a database"},
    {-67031, "host returned invalid or inconsistent guest attributes"},
    {-67030, "invalid Info.plist (plist or signature have been modified)"},
    {-67029, "the code has no main executable file"},
    {-67028, "bundle format unrecognized, invalid, or unsuitable"},
    {-67027, "no matches for search or update operation"},
    {-67026, "file created by an AppSandbox, exec/open not allowed"},
    {-67025, "presented data is out of date"},
    {-67024, "a system database or file is corrupt"},
    {-67023, "invalid resource directory (directory or signature have been modified)"},
    {-67022, "nested code is unsigned"},
    {-67021, "nested code is modified or invalid"},
    {-67020, "monitor callback returned invalid value"},
    {-67019, "the codesign_allocate helper tool cannot be found or used"},
    {-67018, "vetoed"},
    {-67017, "library validation flag cannot be used with an i386 binary"},
    {-67016, "unsupported resource found (something not a directory, file or symlink)"},
    {-67015, "the main executable or Info.plist must be a regular file (no symlinks, etc.)"},
    {-67014, "unsealed contents present in the bundle root"},
    {-67013, "resource envelope is obsolete (custom omit rules)"},
    {-67012, ".DS_Store files cannot be a symlink "},
    {-67011, "bundle format is ambiguous (could be app or framework)"},
    {-67010, "main executable failed strict validation"},
    {-67009, "embedded framework contains modified or invalid version"},
    {-67008, "unsealed contents present in the root directory of an embedded framework"},
    {-67007, "resource envelope is obsolete (version 1 signature)"},
    {-67006, "operation was terminated by explicit cancellation"},

    // Application-launching errors.
    {-10829, "The app cannot run simultaneously in two different sessions"},
    {-10828, "The Classic environment was required but is not available"},
    {-10827, "The executable is missing"},
    {-10826, "User doesn't have permission to launch the app (managed networks)"},
    {-10825, "The app cannot run on the current OS version"},
    {-10824, "The item contains no registration info"},
    {-10823, "The extension visibility on this item cannot be changed"},
    {-10822, "The server process (registration and recent items) is not available"},
    {-10821, "Not used in 10.2 and later"},
    {-10820, "Not used in 10.3 and later"},
    {-10819, "Not used in 10.3 and later"},
    {-10818, "E.g., launching an already launching application"},
    {-10817, "Data of the desired type is not available (e.g., a Mac OS 9 app has no name)"},
    {-10816, "Not used in 10.3 and later"},
    {-10815, "Not used in 10.2 and later"},
    {-10814, "Application not found (e.g., no application claims the file)"},
    {-10813, "None of the requested data is available"},
    {-10812, "Not used in 10.2 and later"},
    {-10811, "Item needs to be an application, but is not"},
    {-10810, "Unexpected internal error"},
    {-10666, "Objective-C garbage collection is no longer supported"},
    {-10665, "The Rosetta environment was required not available"},
    {-10664, "The app is incompatible with the current OS"},
    {-10663, "The attribute is not settable"},
    {-10662, "An item attribute value could not be found with the specified name"},
    {-10661, "No compatible executable was found"},
    {-10660, "The app cannot be run when inside a Trash folder"},

    // Video errors.
    {-6692, "A scan hasn't completely traversed the CVBufferPool due to a concurrent operation. The client can retry the scan."},
    {-6691, "A CVBufferPool cannot be created with the given attributes."},
    {-6690, "The allocation for the buffer pool failed. Most likely because of lack of resources. Check if your parameters are in range."},
    {-6689, "The allocation request failed because it would have exceeded a specified allocation threshold."},
    {-6684, "The Buffer cannot be used with Metal as either its size, pixelformat or attributes are not supported by Metal."},
    {-6683, "The Buffer cannot be used with OpenGL as either its size, pixelformat or attributes are not supported by OpenGL."},
    {-6682, "A CVBuffer cannot be created with the given attributes."},
    {-6681, "The requested size (most likely too big) is not supported for the CVBuffer type."},
    {-6680, "The requested pixelformat is not supported for the CVBuffer type."},
    {-6673, "The output callback is not set."},
    {-6672, "The CVDisplayLink has not been started."},
    {-6671, "The CVDisplayLink is already started and running."},
    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
    {-6663, "The operation or feature is not supported."},
    {-6662, "The allocation for a buffer or buffer pool failed. Most likely because of lack of resources."},
    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},

    // File-system errors.
    {-43, "File not found"},
    {-37, "Bad file name"},
};

// Stops the build when a row is added or lost without updating the count here. It checks only the
// number of rows, not their contents or duplicates.
static_assert(sizeof kRows / sizeof kRows[0] == 137, "the status table has 137 rows");

}  // namespace

// Tries the table first, so a tag that has a row, such as "stop", gives its sentence and not the
// quoted tag. For codes without a row, 0x61626364 has the bytes a, b, c, d and gives 'abcd' with
// the quotes, while -50 is 0xFFFFFFCE, starts with an unprintable byte and gives "-50".
extern "C" char *KezOsStatus_getText(int32_t code) {
  // The message is duplicated so that both paths return heap memory that the caller can release in
  // the same way.
  for (const Row &row : kRows)
    if (row.code == code) return strdup(row.message);

  // Twelve bytes fit the longest decimal, "-2147483648", with 11 characters and the NUL. The
  // quoted form needs seven, and its terminator comes from the zero fill, as nothing below writes
  // text[6].
  char *text = (char *)calloc(12, 1);
  // The unsigned copy makes the right shifts below fill with zeros, also for negative codes.
  uint32_t bits = (uint32_t)code;
  bool printable = true;
  // Shifts by 24, 16, 8 and 0, so the highest byte comes first, the reverse of the packing in
  // fourCC.
  for (int i = 0; i < 4; ++i) {
    // The narrowing keeps only the lowest eight bits of the shifted value. Bytes from 0x80 up
    // become negative here, so the single test against 32 below rejects them along with the
    // control characters.
    signed char c = (signed char)(bits >> (24 - 8 * i));
    // Stored from index 1 to leave room for the opening quote. The bytes are written before it is
    // known whether they will be used.
    text[1 + i] = (char)c;
    // One bad byte is enough to switch to decimal. Space (32) and tilde (126) still count as
    // printable; DEL (127) does not.
    if (c < 32 || c > 126) printable = false;
  }
  if (printable) {
    text[0] = '\'';
    text[5] = '\'';
  } else {
    // Overwrites the bytes stored by the loop, starting at index 0, and ends the text with its own
    // NUL. Bytes left behind that NUL do no harm: for -50 the terminator is at index 3 and the old
    // 0xCE at index 4 is never seen as text.
    snprintf(text, 12, "%d", code);
  }
  return text;
}
