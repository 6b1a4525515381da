// kez.event.allowChanges2.KezInteger
#include "kez.event/kez.event.allowChanges2.KezInteger.h"

#include "KezNodeInstance.h"

namespace {
// Passes a value on the first run and afterwards only when KezInteger_areEqual finds it different
// from the last one passed. The instance record carries that last value between runs, and the
// event function keeps one retain on it whenever isFirst is false. Init has to run first to set
// isFirst, and fini gives up the last retain.
struct AllowChangesInstance {
  bool isFirst;
  KezInteger lastValue;  // set by the first run
};
}  // namespace

extern "C" {

const char *kez_event_allowChanges2_KezInteger__moduleDetails =
    "{\"title\": \"Allow Changes\", \"keywords\": [\"pulse\", \"watcher\", \"filter\", \"hold\", \"block\", "
    "\"prevent\", \"unchanged\", \"same\", \"duplicate\", \"pass\"], \"version\": \"2.0.0\", "
    "\"genericTypes\": {\"KezInteger\": {\"compatibleTypes\": ["
    "\"KezBoolean\", \"KezInteger\", \"KezReal\", \"KezPoint2d\", \"KezPoint3d\", \"KezPoint4d\", "
    "\"KezColor\", \"KezText\", \"KezTime\", \"KezTimeUnit\", \"KezUrl\", \"KezUuid\", \"KezFont\", "
    "\"KezRectangle\", \"KezTransform\", \"KezTransform2d\", \"KezImage\", \"KezMesh\", \"KezShader\", "
    "\"KezSceneObject\", \"KezLayer\", \"KezCubemap\", \"KezBlendMode\", \"KezAnchor\", "
    "\"KezCoordinateUnit\", \"KezCursor\", \"KezHorizontalAlignment\", \"KezVerticalAlignment\", "
    "\"KezImageColorDepth\", \"KezImageWrapMode\", \"KezInteraction\", \"KezInteractionType\", "
    "\"KezModifierKey\", \"KezMouseButton\", \"KezMultisample\", \"KezTextCase\", \"KezScreen\", "
    "\"KezWindowProperty\", \"KezWindowDescription\", \"KezList_KezBoolean\", \"KezList_KezInteger\", "
    "\"KezList_KezReal\", \"KezList_KezPoint2d\", \"KezList_KezPoint3d\", \"KezList_KezPoint4d\", "
    "\"KezList_KezColor\", \"KezList_KezText\", \"KezList_KezTime\", \"KezList_KezUrl\", "
    "\"KezList_KezUuid\", \"KezList_KezImage\", \"KezList_KezBlendMode\", \"KezList_KezAnchor\", "
    "\"KezList_KezTextCase\""
    "]}}}";

void *kez_event_allowChanges2_KezInteger__nodeInstanceInit(void) {
  AllowChangesInstance *instance = KEZ_NODE_MAKE_INSTANCE(AllowChangesInstance, "context");
  // The record arrives zeroed, which would read as "a value was already seen", and a first value
  // equal to the zeroed lastValue would then be dropped.
  if (instance) instance->isFirst = true;
  return instance;
}

// Acts on every run, whether or not the value has an event: a value different from the last one
// (or the very first value) passes.
void kez_event_allowChanges2_KezInteger__nodeInstanceEvent(void **instance, KezInteger value, bool,
                                                           KezInteger *changedValue, bool *changedValueEvent) {
  AllowChangesInstance *context = kezNodeInstance<AllowChangesInstance>(instance);
  if (!context) return;
  // On the first run lastValue has not been set or retained, so it is neither compared nor
  // released.
  if (context->isFirst) {
    context->isFirst = false;
  } else if (KezInteger_areEqual(context->lastValue, value)) {
    // Both outputs stay untouched and the stored value keeps its retain. Inputs 5, 5, 7 pass 5,
    // then nothing, then 7.
    return;
  } else {
    // Gives up the retain on the old value before it is overwritten below, when the record loses
    // its only copy.
    KezInteger_release(context->lastValue);
  }
  *changedValue = value;
  *changedValueEvent = true;
  context->lastValue = value;
  // Balanced by the release on the next change or in fini.
  KezInteger_retain(context->lastValue);
}

void kez_event_allowChanges2_KezInteger__nodeInstanceFini(void **instance) {
  AllowChangesInstance *context = kezNodeInstance<AllowChangesInstance>(instance);
  // Without any run there is no retain to give up. The record itself is not freed here, because
  // free is registered as its deallocator.
  if (context && !context->isFirst) KezInteger_release(context->lastValue);
}

}  // extern "C"
