// The fixture and the stand-in node classes.
#include "KezCompositionTestSupport.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "composition/KezCompositionGraph.h"
#include "composition/KezCompositionNodeClasses.h"
#include "runtime/KezRuntime.h"

extern "C" {
// Null except between SetUp and TearDown, when it points at the running fixture's key_ bytes.
KezRuntimeState *kezRuntimeState = nullptr;
}

namespace compositiontest {

// One object shared by all tests in the process, built on the first call. SetUp clears the
// recorded calls and the four switches; layerCounts and windowCount are not among what it resets,
// so they run on from one test to the next.
FakeClasses &fakes() {
  static FakeClasses f;
  return f;
}

// The address of a static char serves as the list, so each call returns the same pointer and a
// test can compare against it.
void *fakeList() {
  static char list;
  // Registration sits in a static's initializer so that it runs once, on the first call, however
  // often the list is asked for.
  static bool registered = [] { return KezRegisterSingletonF(&list, __FILE__, __LINE__, __func__, "list") == 0; }();
  (void)registered;
  return &list;
}

// Calls left over from an earlier test are dropped first. The runtime pointer must be set before
// the state is created from it, and the observer is attached before kezSetup so that telemetry
// sent during setup reaches recorder_. Node instances are not made here; a test that needs them
// calls makeInstances.
void CompositionTest::SetUp() {
  fakes().take();
  fakes().outFlags = true;
  fakes().replaceInstanceOnStart = false;
  fakes().classOnMainThread = false;
  fakes().replaceOutput = true;
  kezRuntimeState = reinterpret_cast<KezRuntimeState *>(key_);
  state_ = kezCreateCompositionState(kezRuntimeState, "Top");
  kezSetTelemetryObserver(state_, KezTelemetryRecorder::observe, &recorder_);
  kezSetup();
}

// Waits for idle first, so that nothing is torn down under a running event. The observer is
// detached before the state is freed and before recorder_, a member of the fixture, is destroyed.
// The global pointer is cleared last.
void CompositionTest::TearDown() {
  waitIdle();
  // Balances makeInstances, and is skipped for tests that never called it.
  if (instances_) kezInstanceFini();
  kezCleanup();
  kezSetTelemetryObserver(state_, nullptr, nullptr);
  kezFreeCompositionState(state_);
  kezRuntimeServices_forget(key_);
  kezRuntimeState = nullptr;
}

// The flag is what makes TearDown finalize the instances, so a test should come through here
// rather than call kezInstanceInit itself.
void CompositionTest::makeInstances() {
  kezInstanceInit();
  instances_ = true;
}

// Polls up to 2000 times with 5 ms sleeps, so it gives up after roughly 10 seconds.
void CompositionTest::waitIdle() {
  for (int i = 0; i < 2000; ++i) {
    bool claimed = false;
    for (unsigned long n = 0; n < kez::composition::kNodeCount; ++n) claimed = claimed || kezGetNodeLockHolder(state_, n);
    // Both conditions must hold in the same pass; a claimed node alone is enough to go round
    // again.
    if (!claimed && kezGetScheduledEventCount(state_) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A non-fatal failure: the test is marked failed but control returns, so TearDown still
  // completes its cleanup.
  ADD_FAILURE() << "the composition did not become idle";
}

// Stops at the first port whose event flag is set; a node without ports gives false. The node
// number indexes kNodes unchecked, so it must be below kNodeCount.
bool CompositionTest::anyEvent(unsigned long node) {
  for (unsigned long p = 0; p < kez::composition::kNodes[node].portCount; ++p)
    if (event(node, p)) return true;
  return false;
}

std::string CompositionTest::text(const char *port, int form) {
  // The returned string belongs to the caller. It is copied and then freed; a null result becomes
  // "(null)", and free accepts null.
  char *t = KezComposition7XIieb__compositionGetPortValue(state_, port, form, 1);
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

}  // namespace compositiontest

using compositiontest::fakes;

namespace {

// Each instance is 16 zeroed bytes, registered with free as its destructor. No reference is taken
// here, so holding one is up to the caller.
void *makeInstance(const char *name) {
  fakes().record(std::string("init:") + name);
  void *instance = calloc(1, 16);
  KezRegisterF(instance, free, __FILE__, __LINE__, __func__, name);
  return instance;
}

// Writes false as well as true, so a flag that was already set is overwritten.
void flag(bool *out) { *out = fakes().outFlags; }

}  // namespace

// Stand-in classes: each records its call and sets every output-event flag it is given to
// fakes().outFlags; outputs follow the classes' own rules where a test reads them.
extern "C" {

void *kez_event_fireOnDisplayRefresh__nodeInstanceInit(void) { return makeInstance("fireOnDisplayRefresh"); }
void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, KezRealTrigger) {
  fakes().record("start:fireOnDisplayRefresh");
  // With the switch on, the call list reads "start:fireOnDisplayRefresh" and then
  // "init:fireOnDisplayRefresh", since makeInstance records too. The old pointer is overwritten
  // without being released here.
  if (fakes().replaceInstanceOnStart) *instance = makeInstance("fireOnDisplayRefresh");
}
void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **) { fakes().record("stop:fireOnDisplayRefresh"); }
void kez_event_fireOnDisplayRefresh__nodeInstanceFini(void **) { fakes().record("fini:fireOnDisplayRefresh"); }

// Gives a null instance, so the engine also meets a class whose init returns nothing.
void *kez_event_fireOnReload__nodeInstanceInit(void) {
  fakes().record("init:fireOnReload");
  return nullptr;
}
void kez_event_fireOnReload__nodeInstanceTriggerStart(void **, KezEventTrigger) { fakes().record("start:fireOnReload"); }

void *kez_event_fireOnStart__nodeInstanceInit(void) { return makeInstance("fireOnStart"); }
void kez_event_fireOnStart__nodeInstanceTriggerStart(void **, KezEventTrigger started) {
  fakes().record("start:fireOnStart");
  // Fires synchronously, before the start call returns. Recording comes first, so the start entry
  // precedes any calls the event leads to.
  started();
}
void kez_event_fireOnStart__nodeInstanceFini(void **) { fakes().record("fini:fireOnStart"); }

void *kez_event_allowFirst__nodeInstanceInit(void) { return makeInstance("allowFirst"); }
// The result depends on outFlags alone: a second event passes as well while it is true.
void kez_event_allowFirst__nodeInstanceEvent(void **, bool, bool, bool *firstEvent) {
  fakes().record("event:allowFirst");
  flag(firstEvent);
}
void kez_event_allowFirst__nodeInstanceFini(void **) { fakes().record("fini:allowFirst"); }

void *kez_event_allowFirstValue_KezInteger__nodeInstanceInit(void) { return makeInstance("allowFirstValue"); }
// The value is copied whatever outFlags says, so with it false the data changes without an event.
// The integer, real and color variants record the same text and can't be told apart in the call
// list.
void kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(void **, KezInteger value, bool, bool,
                                                             KezInteger *firstValue, bool *firstValueEvent) {
  fakes().record("event:allowFirstValue");
  *firstValue = value;
  flag(firstValueEvent);
}
void kez_event_allowFirstValue_KezInteger__nodeInstanceFini(void **) { fakes().record("fini:allowFirstValue"); }
void *kez_event_allowFirstValue_KezReal__nodeInstanceInit(void) { return makeInstance("allowFirstValue"); }
void kez_event_allowFirstValue_KezReal__nodeInstanceEvent(void **, KezReal value, bool, bool, KezReal *firstValue,
                                                          bool *firstValueEvent) {
  fakes().record("event:allowFirstValue");
  *firstValue = value;
  flag(firstValueEvent);
}
void kez_event_allowFirstValue_KezReal__nodeInstanceFini(void **) { fakes().record("fini:allowFirstValue"); }
void *kez_event_allowFirstValue_KezColor__nodeInstanceInit(void) { return makeInstance("allowFirstValue"); }
void kez_event_allowFirstValue_KezColor__nodeInstanceEvent(void **, KezColor value, bool, bool, KezColor *firstValue,
                                                           bool *firstValueEvent) {
  fakes().record("event:allowFirstValue");
  *firstValue = value;
  flag(firstValueEvent);
}
void kez_event_allowFirstValue_KezColor__nodeInstanceFini(void **) { fakes().record("fini:allowFirstValue"); }

void *kez_event_allowChanges2_KezInteger__nodeInstanceInit(void) { return makeInstance("allowChanges"); }
// Makes no comparison with an earlier value: an equal value still counts as a change while
// outFlags is true.
void kez_event_allowChanges2_KezInteger__nodeInstanceEvent(void **, KezInteger value, bool, KezInteger *changedValue,
                                                           bool *changedValueEvent) {
  fakes().record("event:allowChanges");
  *changedValue = value;
  flag(changedValueEvent);
}
void kez_event_allowChanges2_KezInteger__nodeInstanceFini(void **) { fakes().record("fini:allowChanges"); }

void kez_data_hold2_KezInteger__nodeEvent(bool update, KezInteger value, bool, KezInteger *heldValue) {
  fakes().record("event:hold");
  // Without an update the output keeps its contents: with 5 held and 8 arriving, it stays 5 until
  // an update event makes it 8.
  if (update) *heldValue = value;
}

void *kez_time_changeSpeed__nodeInstanceInit(void) { return makeInstance("changeSpeed"); }
// A plain product with no memory of earlier speeds: time 3 at speed 2 gives 6, then time 4 at
// speed 0.5 gives 2.
void kez_time_changeSpeed__nodeInstanceEvent(void **, KezReal time, bool, KezReal speed, bool, bool,
                                             KezReal *changedTime, bool *changedTimeEvent) {
  fakes().record("event:changeSpeed");
  *changedTime = time * speed;
  flag(changedTimeEvent);
}
void kez_time_changeSpeed__nodeInstanceFini(void **) { fakes().record("fini:changeSpeed"); }

void kez_list_make_1_KezSceneObject__nodeEvent(KezSceneObject, bool, KezList_KezSceneObject *list, bool *) {
  fakes().record("event:makeList");
  *list = compositiontest::fakeList();
}

void kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
    KezInteger Rows, bool RowsEvent, KezInteger Columns, bool ColumnsEvent, KezColor Color, bool ColorEvent,
    KezReal NoiseScale, bool NoiseScaleEvent, KezReal NoiseSpeed, bool NoiseSpeedEvent, KezReal TracerAmount,
    bool TracerAmountEvent, KezInteger *RowsOut, bool *RowsOutEvent, KezInteger *ColumnsOut, bool *ColumnsOutEvent,
    KezColor *ColorOut, bool *ColorOutEvent, KezReal *NoiseScaleOut, bool *NoiseScaleOutEvent, KezReal *NoiseSpeedOut,
    bool *NoiseSpeedOutEvent, KezReal *TracerAmountOut, bool *TracerAmountOutEvent) {
  fakes().record("event:publishedInputs");
  // Outputs here follow the input events, not outFlags. The comma puts both assignments under the
  // if: a Rows event carrying 12 sets RowsOut to 12 and raises its flag, while Columns without an
  // event keeps its old value and flag. Flags are never lowered here, so the caller must clear
  // them beforehand.
  if (RowsEvent) *RowsOut = Rows, *RowsOutEvent = true;
  if (ColumnsEvent) *ColumnsOut = Columns, *ColumnsOutEvent = true;
  if (ColorEvent) *ColorOut = Color, *ColorOutEvent = true;
  if (NoiseScaleEvent) *NoiseScaleOut = NoiseScale, *NoiseScaleOutEvent = true;
  if (NoiseSpeedEvent) *NoiseSpeedOut = NoiseSpeed, *NoiseSpeedOutEvent = true;
  if (TracerAmountEvent) *TracerAmountOut = TracerAmount, *TracerAmountOutEvent = true;
}

void *kez_image_render_window2__nodeInstanceInit(void) { return makeInstance("renderWindow"); }
void kez_image_render_window2__nodeInstanceEvent(void **, KezImage, KezWindowDescription, bool,
                                                 KezRenderedLayersTrigger) {
  fakes().record("event:renderWindow");
}
void kez_image_render_window2__nodeInstanceTriggerStart(void **, KezRenderedLayersTrigger) {
  fakes().record("start:renderWindow");
  // Only ever raised, here and in the trigger stop; it stays true until the next SetUp, so a test
  // can check it after both have run.
  if (KezDispatch_isMainThread()) fakes().classOnMainThread = true;
}
void kez_image_render_window2__nodeInstanceTriggerStop(void **) {
  fakes().record("stop:renderWindow");
  if (KezDispatch_isMainThread()) fakes().classOnMainThread = true;
}
void kez_image_render_window2__nodeInstanceFini(void **) { fakes().record("fini:renderWindow"); }

void *kez_window_get_dimensions3__nodeInstanceInit(void) { return makeInstance("getDimensions"); }
// Only the five flags are written; the point and size outputs keep what they held.
void kez_window_get_dimensions3__nodeInstanceEvent(void **, KezRenderedLayers, bool, KezCoordinateUnit, bool,
                                                   KezPoint2d *, bool *topLeftEvent, KezPoint2d *,
                                                   bool *bottomRightEvent, KezReal *, bool *widthEvent, KezReal *,
                                                   bool *heightEvent, KezReal *, bool *aspectRatioEvent) {
  fakes().record("event:getDimensions");
  flag(topLeftEvent), flag(bottomRightEvent), flag(widthEvent), flag(heightEvent), flag(aspectRatioEvent);
}
void kez_window_get_dimensions3__nodeInstanceFini(void **) { fakes().record("fini:getDimensions"); }

void kez_window_size2__nodeEvent(KezWindowDescription, KezInteger, KezInteger, KezCoordinateUnit,
                                 KezWindowDescription *changedWindowDescription) {
  fakes().record("event:windowSize");
  // With the switch off the output pointer is left as it was, which lets a test cover both a
  // replaced and an unchanged output. The previous description is not released here.
  if (fakes().replaceOutput) *changedWindowDescription = KezWindowDescription_copy(nullptr);
}

// The rendered layers' operations, counting references per value.
char *KezRenderedLayers_getSummary(KezRenderedLayers) { return strdup("layers"); }
// Allocated with strdup, so the caller must free it.
char *KezRenderedLayers_getString(KezRenderedLayers) { return strdup("{}"); }
KezRenderedLayers KezRenderedLayers_makeFromString(const char *) { return nullptr; }
// Null is ignored. The first retain of a value creates its entry at zero and raises it to 1; the
// matching release brings it back to 0 and leaves the entry in place.
void KezRenderedLayers_retain(KezRenderedLayers value) {
  if (!value) return;
  std::lock_guard<std::mutex> lock(fakes().mutex);
  ++fakes().layerCounts[value];
}
void KezRenderedLayers_release(KezRenderedLayers value) {
  if (!value) return;
  std::lock_guard<std::mutex> lock(fakes().mutex);
  --fakes().layerCounts[value];
}
// Each non-null value yields the same window address, and no reference is taken on it. For null,
// the output is left untouched.
bool KezRenderedLayers_getWindow(KezRenderedLayers value, void **window) {
  if (!value) return false;
  *window = &fakes().window;
  return true;
}
void KezWindowReference_retain(void *window) {
  if (window != &fakes().window) return;
  std::lock_guard<std::mutex> lock(fakes().mutex);
  ++fakes().windowCount;
}
void KezWindowReference_release(void *window) {
  if (window != &fakes().window) return;
  std::lock_guard<std::mutex> lock(fakes().mutex);
  --fakes().windowCount;
}
void KezWindowReference_sendUpdatedWindow(void *window) {
  // record locks the mutex itself, and std::mutex is not recursive, so this must not be called
  // with that mutex held.
  if (window == &fakes().window) fakes().record("sendUpdatedWindow");
}

}  // extern "C"
