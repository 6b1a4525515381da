#pragma once
/**
 * KezCglPixelFormat: diagnostic texts for the OpenGL set-up.
 *
 * - The name of a pixel-format attribute code (`KezGlPixelFormatAttribute`, numbered like the
 *   desktop platform's attributes, so the names are the platform's constant names).
 * - A log of the attributes in which two pixel formats (`KezGlPixelFormatObj`, the attributes of
 *   an EGL config) differ. Headless there are no window pixel formats (NULL): every attribute
 *   then fails to read, and the log says so attribute by attribute.
 * - A GPU family name for a renderer ID, and the name of the renderer behind our own context
 *   (its GL_RENDERER text: Mesa's, such as "llvmpipe (LLVM 15.0.6, 256 bits)").
 *
 * The name functions return new strings that the caller frees and do not log.
 */
#include "KezGlContext.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezCglPixelFormat__moduleDetails;

/// The attribute's constant name ("kCGLPFADepthSize"), or "unknown (%d)" with its value.
char *KezCglPixelFormat_getAttributeText(int attribute);

/// Logs "CGLPixelFormat differences:", then for each compared attribute whose values differ
/// "\t%30s: %d vs %d" (name, value in a, value in b), "\tError retrieving PFA %s: %s" for an
/// attribute that can't be read from a or b, and "\t(none)" when no difference was found.
void KezCglPixelFormat_logDiff(KezGlPixelFormatObj a, KezGlPixelFormatObj b);

/// Error codes of a pixel-format read.
enum {
  KezCglPixelFormatError_none = 0,
  KezCglPixelFormatError_badPixelFormat = 1,
  KezCglPixelFormatError_badAttribute = 2,
};
/// The text of an error code ("invalid pixel format", ...).
const char *KezCglPixelFormat_getErrorText(int error);
/// Reads one attribute of a pixel format into `value`: an error code, 0 on success.
typedef int (*KezCglPixelFormatReader)(KezGlPixelFormatObj pixelFormat, int attribute, int *value);
/// `KezCglPixelFormat_logDiff` with another reader (`KezGlPixelFormat_describe` by default).
void KezCglPixelFormat_logDiffWithReader(KezGlPixelFormatObj a, KezGlPixelFormatObj b, KezCglPixelFormatReader reader);

/// The GPU family of a renderer ID, matched on the ID masked with 0xFE7F00, or "unknown (0x%x)"
/// with the masked ID.
char *KezCglRenderer_getText(int rendererID);

/// The renderer of the shared work context (its GL_RENDERER text, read in a perform block), or
/// "unknown" when there is no context. Callable inside or outside a perform block.
char *KezCglRenderer_getCurrentText(void);

#ifdef __cplusplus
}
#endif
