#pragma once
/**
 * KezOsStatus: English messages for 32-bit platform status codes, for log lines.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezOsStatus__moduleDetails;

/// The message of a status code as a new `malloc`'d text (the caller frees it); never NULL.
/// A code outside the table gives its four bytes between single quotes when they are all
/// printable ASCII, and its decimal value otherwise.
char *KezOsStatus_getText(int32_t code);

#ifdef __cplusplus
}
#endif
