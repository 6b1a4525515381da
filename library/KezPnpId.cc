/*
 * Turns a 16-bit maker code into a new string: its three 5-bit fields become characters, a binary
 * search of a static sorted table looks them up, and the characters themselves serve as the result
 * when nothing matches.
 */
#include "KezPnpId.h"

#include <stdlib.h>
#include <string.h>

#include "KezText.h"

const char *KezPnpId__moduleDetails = "{ \"title\" : \"Plug and Play IDs\", \"dependencies\" : [ \"KezText\" ] }";

namespace {

struct PnpEntry {
  const char *id;
  const char *name;
};

// Sorted by id (strcmp order), so that a lookup is a binary search.
const PnpEntry kPnpIds[] = {
#include "KezPnpIdTable.inc"
};

const char *findName(const char *letters) {
  size_t low = 0, high = sizeof kPnpIds / sizeof kPnpIds[0];
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int order = strcmp(kPnpIds[mid].id, letters);
    if (order == 0) return kPnpIds[mid].name;
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

}  // namespace

char *KezPnpId_getString(uint16_t code) {
  char letters[4] = {
      (char)(((code >> 10) & 0x1f) + 64),
      (char)(((code >> 5) & 0x1f) + 64),
      (char)((code & 0x1f) + 64),
      0,
  };
  // For example 0x0443 unpacks to 1, 2 and 3, so "ABC" is looked up. Both returns allocate,
  // because the caller frees the result.
  if (const char *name = findName(letters)) return strdup(name);
  return KezText_format("%c%c%c", letters[0], letters[1], letters[2]);
}
