#pragma once
/**
 * KezPnpId: the maker's name for a display's three-letter manufacturer ID.
 *
 * A display's EDID block names its maker with three letters packed into 16 bits (bytes 8 and 9,
 * big-endian): bits 14 to 10 hold the first letter, bits 9 to 5 the second, bits 4 to 0 the
 * third; each 5-bit value v stands for the character v + 64 (1 is "A", 26 is "Z"). Bit 15 is
 * ignored. The names come from the published PNP ID registry of manufacturer IDs.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezPnpId__moduleDetails;

/// A new C string that the caller frees: the registry's company name for the code's three
/// letters, or the three letters themselves (5-bit values outside 1 to 26 print as "@" for 0
/// and "[", "\", "]", "^", "_" for 27 to 31) when the registry has no such ID.
char *KezPnpId_getString(uint16_t code);

#ifdef __cplusplus
}
#endif
