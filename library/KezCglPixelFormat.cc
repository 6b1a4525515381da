/*
 * Turns pixel-format attribute codes, read errors and renderer IDs into text, and logs where two
 * pixel formats differ. Names come from constant tables searched from the top, with a formatted
 * "unknown" text when no row matches. The difference log walks its own list of codes, reads each
 * one from both formats through a replaceable reader function, and names it through the same
 * lookup that callers use. The current renderer's name needs no table, because it is copied from
 * the GL context itself. Nothing here changes shared state.
 */
#include "KezCglPixelFormat.h"

#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezText.h"

extern "C" {
const char *KezCglPixelFormat__moduleDetails = "{\"title\":\"KezCglPixelFormat\",\"dependencies\":[]}";
}

namespace {

struct AttributeName {
  int value;
  const char *name;
};

// Each code in kComparedAttributes has a row here, so the difference log does not fall back to
// "unknown (%d)"; a code added there needs a row here too. Code 128 has a name but is not
// compared.
const AttributeName kAttributeNames[] = {
    {1, "kCGLPFAAllRenderers"},
    {3, "kCGLPFATripleBuffer"},
    {5, "kCGLPFADoubleBuffer"},
    {6, "kCGLPFAStereo"},
    {7, "kCGLPFAAuxBuffers"},
    {8, "kCGLPFAColorSize"},
    {11, "kCGLPFAAlphaSize"},
    {12, "kCGLPFADepthSize"},
    {13, "kCGLPFAStencilSize"},
    {14, "kCGLPFAAccumSize"},
    {51, "kCGLPFAMinimumPolicy"},
    {52, "kCGLPFAMaximumPolicy"},
    {53, "kCGLPFAOffScreen"},
    {54, "kCGLPFAFullScreen"},
    {55, "kCGLPFASampleBuffers"},
    {56, "kCGLPFASamples"},
    {57, "kCGLPFAAuxDepthStencil"},
    {58, "kCGLPFAColorFloat"},
    {59, "kCGLPFAMultisample"},
    {60, "kCGLPFASupersample"},
    {61, "kCGLPFASampleAlpha"},
    {70, "kCGLPFARendererID"},
    {71, "kCGLPFASingleRenderer"},
    {72, "kCGLPFANoRecovery"},
    {73, "kCGLPFAAccelerated"},
    {74, "kCGLPFAClosestPolicy"},
    {75, "kCGLPFARobust"},
    {76, "kCGLPFABackingStore"},
    {77, "kCGLPFABackingVolatile"},
    {78, "kCGLPFAMPSafe"},
    {80, "kCGLPFAWindow"},
    {81, "kCGLPFAMultiScreen"},
    {83, "kCGLPFACompliant"},
    {84, "kCGLPFADisplayMask"},
    {90, "kCGLPFAPBuffer"},
    {91, "kCGLPFARemotePBuffer"},
    {96, "kCGLPFAAllowOfflineRenderers"},
    {97, "kCGLPFAAcceleratedCompute"},
    {99, "kCGLPFAOpenGLProfile"},
    {101, "kCGLPFASupportsAutomaticGraphicsSwitching"},
    {128, "kCGLPFAVirtualScreenCount"},
};

/// The attributes that the difference log compares, in its order.
const int kComparedAttributes[] = {1,  3,  5,  8,  11, 12, 13, 51, 52, 55, 56, 58, 59, 60,
                                   61, 70, 72, 73, 74, 76, 77, 84, 96, 97, 99, 101, 7, 14,
                                   57, 6,  53, 80, 83, 90, 91, 71, 75, 78, 81, 54};

struct RendererName {
  int maskedID;
  const char *name;
};

// The keys must already be masked with kRendererIDMatchingMask: a row with a bit set outside the
// mask could not match, since the lookup compares against the masked ID.
const RendererName kRendererNames[] = {
    {0x20400, "Apple Software Renderer (GenericFloat)"},
    {0x20600, "Apple Software Renderer (AppleSW)"},
    {0x21000, "ATI Rage 128"},
    {0x21200, "ATI Radeon"},
    {0x21400, "ATI Rage Pro"},
    {0x21600, "ATI Radeon 8500"},
    {0x21800, "ATI Radeon 9700"},
    {0x21900, "ATI Radeon X1xxx"},
    {0x21A00, "ATI Radeon HD 2xxx/4xxx"},
    {0x21B00, "ATI Radeon HD 5xxx/6xxx"},
    {0x21C00, "ATI Radeon HD 7xxx"},
    {0x21D00, "AMD Radeon X5000"},
    {0x21E00, "AMD Radeon X6000"},
    {0x22000, "NVIDIA GeForce 2MX/4MX"},
    {0x22200, "NVIDIA GeForce 3/4Ti"},
    {0x22400, "NVIDIA GeForce 5xxx/6xxx/7xxx or Quadro FX 4500"},
    {0x22600, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},
    {0x22700, "NVIDIA GeForce 6xx or Quadro 4000/K5000"},
    {0x23000, "VTBladeXP2"},
    {0x24000, "Intel GMA 950"},
    {0x24200, "Intel X3100"},
    {0x24300, "Intel HD 3000"},
    {0x24400, "Intel HD 4000"},
    {0x24500, "Intel HD 5000 (Iris)"},
    {0x40000, "Mesa 3DFX"},
};

/// The mask that renderer IDs of one GPU family share.
const int kRendererIDMatchingMask = 0xFE7F00;

// The text must not be null, because strdup reads it at once. The result is null when memory runs
// out.
char *copyText(const char *text) {
  char *copy = strdup(text);
  return copy;
}

/// Our pixel formats through the context module.
int describe(KezGlPixelFormatObj pixelFormat, int attribute, int *value) {
  // The null check comes first so that a missing format reports its own error instead of a bad
  // attribute, and the output still gets a defined value, 0.
  if (!pixelFormat) {
    if (value) *value = 0;
    return KezCglPixelFormatError_badPixelFormat;
  }
  // The context module only answers yes or no, so any refusal for a non-null format is reported as
  // a bad attribute.
  return KezGlPixelFormat_describe(pixelFormat, attribute, value) ? KezCglPixelFormatError_none
                                                                  : KezCglPixelFormatError_badAttribute;
}

}  // namespace

extern "C" {

char *KezCglPixelFormat_getAttributeText(int attribute) {
  for (const AttributeName &a : kAttributeNames)
    if (a.value == attribute) return copyText(a.name);
  return KezText_format("unknown (%d)", attribute);
}

// Returns string literals, which must not be freed, unlike the results of the name functions. The
// default case covers codes that a custom reader may return.
const char *KezCglPixelFormat_getErrorText(int error) {
  switch (error) {
    case KezCglPixelFormatError_none: return "no error";
    case KezCglPixelFormatError_badPixelFormat: return "invalid pixel format";
    case KezCglPixelFormatError_badAttribute: return "invalid pixel format attribute";
    default: return "unknown error";
  }
}

void KezCglPixelFormat_logDiffWithReader(KezGlPixelFormatObj a, KezGlPixelFormatObj b, KezCglPixelFormatReader reader) {
  if (!reader) reader = describe;
  KEZ_LOG("CGLPixelFormat differences:");
  bool foundDifference = false;
  for (int attribute : kComparedAttributes) {
    char *name = KezCglPixelFormat_getAttributeText(attribute);
    // The name is null when its allocation failed, and printing null through %s is undefined.
    const char *shown = name ? name : "";
    int valueA = 0, valueB = 0;
    int error = reader(a, attribute, &valueA);
    // The second format is read only after the first succeeded, so an attribute gets at most one
    // error line, carrying the first failure.
    if (error == KezCglPixelFormatError_none) error = reader(b, attribute, &valueB);
    if (error != KezCglPixelFormatError_none) {
      KEZ_LOG("\tError retrieving PFA %s: %s", shown, KezCglPixelFormat_getErrorText(error));
    } else if (valueA != valueB) {
      KEZ_LOG("\t%30s: %d vs %d", shown, valueA, valueB);
      foundDifference = true;
    }
    free(name);
  }
  if (!foundDifference) KEZ_LOG("\t(none)");
}

void KezCglPixelFormat_logDiff(KezGlPixelFormatObj a, KezGlPixelFormatObj b) {
  KezCglPixelFormat_logDiffWithReader(a, b, describe);
}

char *KezCglRenderer_getText(int rendererID) {
  // The mask drops bits 0 to 7, 15, 16 and everything from bit 24 up. For example, 0x1022604
  // becomes 0x22600, which finds the GeForce 8xxx row.
  int masked = rendererID & kRendererIDMatchingMask;
  for (const RendererName &r : kRendererNames)
    if (r.maskedID == masked) return copyText(r.name);
  return KezText_format("unknown (0x%x)", (unsigned int)masked);
}

char *KezCglRenderer_getCurrentText(void) {
  char *text = nullptr;
  KezGlContext_perform([&](KezGlContextObj) {
    // glGetString needs a current context, hence the perform block. The string belongs to GL, so
    // it is copied before the block ends.
    const GLubyte *renderer = glGetString(GL_RENDERER);
    if (renderer && *renderer) text = copyText((const char *)renderer);
  });
  // The text is still null if the block did not run or GL gave a null or empty name; either way
  // the caller gets a heap string to free.
  return text ? text : copyText("unknown");
}

}  // extern "C"
