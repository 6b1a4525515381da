// libFuzzer target over the text readers of the value types and of their lists: every input is
// read by every reader, and the value read is written back as text and summary and released.
// A crash, a hang, a sanitizer report or a leaked heap value is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KezAnchor.h"
#include "KezBlendMode.h"
#include "KezBoolean.h"
#include "KezColor.h"
#include "KezCoordinateUnit.h"
#include "KezCursor.h"
#include "KezHeap.h"
#include "KezHorizontalAlignment.h"
#include "KezImageColorDepth.h"
#include "KezImageWrapMode.h"
#include "KezInteger.h"
#include "KezInteractionType.h"
#include "KezList_KezAnchor.h"
#include "KezList_KezColor.h"
#include "KezList_KezInteger.h"
#include "KezList_KezPoint2d.h"
#include "KezList_KezPoint3d.h"
#include "KezList_KezReal.h"
#include "KezModifierKey.h"
#include "KezMouseButton.h"
#include "KezMultisample.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezReal.h"
#include "KezRectangle.h"
#include "KezTextCase.h"
#include "KezTransform.h"
#include "KezTransform2d.h"
#include "KezVerticalAlignment.h"

#if __has_include("KezText.h")
#include "KezList_KezText.h"
#include "KezText.h"
#define KEZ_FUZZ_TEXT 1
#endif
#if __has_include("KezUrl.h")
#include "KezUrl.h"
#define KEZ_FUZZ_URL 1
#endif
#if __has_include("KezUuid.h")
#include "KezUuid.h"
#define KEZ_FUZZ_UUID 1
#endif
#if __has_include("KezTime.h")
#include "KezTime.h"
#define KEZ_FUZZ_TIME 1
#endif
#if __has_include("KezFont.h")
#include "KezFont.h"
#define KEZ_FUZZ_FONT 1
#endif

// The GL module names GL constants in the colour-depth error; this target does not load it.
extern "C" char *KezGl_stringForConstant(unsigned int) { return strdup("?"); }

namespace {

template <class T>
void cycle(const char *text, T (*fromString)(const char *), char *(*getString)(T), char *(*getSummary)(T),
           void (*retain)(T), void (*release)(T)) {
  T value = fromString(text);
  retain(value);
  free(getString(value));
  free(getSummary(value));
  release(value);
}

#define KEZ_FUZZ(T) cycle<T>(text, T##_makeFromString, T##_getString, T##_getSummary, T##_retain, T##_release)
#define KEZ_FUZZ_LIST(T)                                                                                \
  cycle<KezList_##T>(text, KezList_##T##_makeFromString, KezList_##T##_getString, KezList_##T##_getSummary, \
                     KezList_##T##_retain, KezList_##T##_release)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
  const char *text = input.c_str();
  size_t live = KezHeap_getLiveCount();

  KEZ_FUZZ(KezInteger);
  KEZ_FUZZ(KezReal);
  KEZ_FUZZ(KezBoolean);
  KEZ_FUZZ(KezPoint2d);
  KEZ_FUZZ(KezPoint3d);
  KEZ_FUZZ(KezPoint4d);
  KEZ_FUZZ(KezRectangle);
  KEZ_FUZZ(KezColor);
  KEZ_FUZZ(KezTransform);
  KEZ_FUZZ(KezTransform2d);
  KEZ_FUZZ(KezAnchor);
  KEZ_FUZZ(KezBlendMode);
  KEZ_FUZZ(KezCoordinateUnit);
  KEZ_FUZZ(KezCursor);
  KEZ_FUZZ(KezHorizontalAlignment);
  KEZ_FUZZ(KezVerticalAlignment);
  KEZ_FUZZ(KezImageColorDepth);
  KEZ_FUZZ(KezImageWrapMode);
  KEZ_FUZZ(KezInteractionType);
  KEZ_FUZZ(KezModifierKey);
  KEZ_FUZZ(KezMouseButton);
  KEZ_FUZZ(KezMultisample);
  KEZ_FUZZ(KezTextCase);
  KEZ_FUZZ_LIST(KezInteger);
  KEZ_FUZZ_LIST(KezReal);
  KEZ_FUZZ_LIST(KezColor);
  KEZ_FUZZ_LIST(KezPoint2d);
  KEZ_FUZZ_LIST(KezPoint3d);
  KEZ_FUZZ_LIST(KezAnchor);
#ifdef KEZ_FUZZ_TEXT
  KEZ_FUZZ(KezText);
  KEZ_FUZZ_LIST(KezText);
#endif
#ifdef KEZ_FUZZ_URL
  KEZ_FUZZ(KezUrl);
#endif
#ifdef KEZ_FUZZ_UUID
  KEZ_FUZZ(KezUuid);
#endif
#ifdef KEZ_FUZZ_TIME
  KEZ_FUZZ(KezTime);
  KEZ_FUZZ(KezTimeUnit);
#endif
#ifdef KEZ_FUZZ_FONT
  KEZ_FUZZ(KezFont);
#endif

  if (KezHeap_getLiveCount() != live) abort();  // a reader or writer leaked a heap value
  return 0;
}
