/*
 * Gives the composition's per-node steps their calling surface into the node classes, one plain C
 * function per class and phase. A stateful class has an Init that returns its instance pointer,
 * and its later functions take the address of the cell holding that pointer; a stateless class has
 * just a nodeEvent function that works from its arguments. Data enters by value and leaves through
 * output pointers, while classes that start events themselves are handed a trigger function to
 * call. C linkage leaves parameter types out of the symbol, so a signature that differs from the
 * class's definition still links and then misreads its arguments.
 */
#pragma once
/**
 * The node-class functions that the composition calls, with C linkage.
 *
 * Every one is declared weak: the composition links and runs before a class is built, and its
 * callers check `kezLinked(f)` and log one "Error:" line for a class that is missing. The
 * executable links the node library whole, so every class that is built is found.
 *
 * Parameters follow the node-class interface: the instance-data cell first for stateful classes,
 * input values by value (reference types as their handle), input events as bools, outputs as
 * pointers to the port's data buffer, output events as pointers to bools that start false, and
 * trigger ports as the trigger functions to call.
 */
#include "KezCompositionTypes.h"

extern "C" {

// The trigger types carry no context argument, so the function called must find its composition by
// other means. Their shapes match the Top__ entry functions in KezCompositionGraph.h: no argument
// for started and reloaded, a KezReal for requestedFrame, a KezRenderedLayers for updatedWindow.
// Changing one side requires changing the other.
typedef void (*KezEventTrigger)(void);
typedef void (*KezRealTrigger)(KezReal);
typedef void (*KezRenderedLayersTrigger)(KezRenderedLayers);

// An undefined weak function has a null address, so calling one untested jumps to null. The test
// belongs to each function, not each class, because every symbol resolves separately. The
// attribute also carries over to a definition compiled with this header included, making that
// definition weak too. The macro is undefined at the end so that it does not leak into including
// files.
#define KEZ_NODE_CLASS_FUNCTION __attribute__((weak))

// kez.event.fireOnDisplayRefresh
KEZ_NODE_CLASS_FUNCTION void *kez_event_fireOnDisplayRefresh__nodeInstanceInit(void);
// Creating the instance and starting its events are separate phases: Init receives no trigger
// function, so the class has nothing to call until this hands it one.
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, KezRealTrigger requestedFrame);
// Receives only the cell, not the trigger function again, so whatever has to be undone must be
// found through the instance. Being separate from Fini, it lets events stop while the instance
// stays alive.
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance);
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnDisplayRefresh__nodeInstanceFini(void **instance);

// kez.event.fireOnReload
KEZ_NODE_CLASS_FUNCTION void *kez_event_fireOnReload__nodeInstanceInit(void);
// This class declares neither a Stop nor a Fini, so teardown that treats all trigger nodes alike
// must make an exception for it.
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnReload__nodeInstanceTriggerStart(void **instance, KezEventTrigger reloaded);

// kez.event.fireOnStart
KEZ_NODE_CLASS_FUNCTION void *kez_event_fireOnStart__nodeInstanceInit(void);
// Has a Fini but no Stop, unlike the display refresh class, so ending the instance is the one
// teardown call available.
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnStart__nodeInstanceTriggerStart(void **instance, KezEventTrigger started);
KEZ_NODE_CLASS_FUNCTION void kez_event_fireOnStart__nodeInstanceFini(void **instance);

// kez.event.allowFirst
KEZ_NODE_CLASS_FUNCTION void *kez_event_allowFirst__nodeInstanceInit(void);
// The event and reset inputs arrive in the same call and may both be true, so which one wins is
// decided inside the class. There is no data output: firstEventEvent is the whole result, and
// leaving it false means nothing fires.
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirst__nodeInstanceEvent(void **instance, bool event, bool reset,
                                                                     bool *firstEventEvent);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirst__nodeInstanceFini(void **instance);

// kez.event.allowFirstValue.KezInteger, .KezReal, .KezColor
KEZ_NODE_CLASS_FUNCTION void *kez_event_allowFirstValue_KezInteger__nodeInstanceInit(void);
// The value is passed on every call, even one caused by reset alone, so valueEvent is what
// distinguishes a new value from one merely still present at the port. The output flag lets the
// class hold an event back, which is the case PortDef::classOutFlag marks in the graph tables.
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(void **instance, KezInteger value,
                                                                                     bool valueEvent, bool reset,
                                                                                     KezInteger *firstValue,
                                                                                     bool *firstValueEvent);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezInteger__nodeInstanceFini(void **instance);
// C linkage allows no overloads, so each value type needs its own set of functions with the type
// in the name. The variant called must match the port's type.
KEZ_NODE_CLASS_FUNCTION void *kez_event_allowFirstValue_KezReal__nodeInstanceInit(void);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezReal__nodeInstanceEvent(void **instance, KezReal value,
                                                                                  bool valueEvent, bool reset,
                                                                                  KezReal *firstValue,
                                                                                  bool *firstValueEvent);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezReal__nodeInstanceFini(void **instance);
KEZ_NODE_CLASS_FUNCTION void *kez_event_allowFirstValue_KezColor__nodeInstanceInit(void);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezColor__nodeInstanceEvent(void **instance, KezColor value,
                                                                                   bool valueEvent, bool reset,
                                                                                   KezColor *firstValue,
                                                                                   bool *firstValueEvent);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowFirstValue_KezColor__nodeInstanceFini(void **instance);

// kez.event.allowChanges2.KezInteger
KEZ_NODE_CLASS_FUNCTION void *kez_event_allowChanges2_KezInteger__nodeInstanceInit(void);
// There is no reset input here, unlike allowFirstValue, so a caller cannot clear the remembered
// state through this call.
KEZ_NODE_CLASS_FUNCTION void kez_event_allowChanges2_KezInteger__nodeInstanceEvent(void **instance, KezInteger value,
                                                                                   bool valueEvent,
                                                                                   KezInteger *changedValue,
                                                                                   bool *changedValueEvent);
KEZ_NODE_CLASS_FUNCTION void kez_event_allowChanges2_KezInteger__nodeInstanceFini(void **instance);

// kez.select.latest.2.KezInteger, kez.data.hold2.KezInteger, kez.math.round
KEZ_NODE_CLASS_FUNCTION void kez_select_latest_2_KezInteger__nodeEvent(KezInteger option1, bool option1Event,
                                                                       KezInteger option2, bool option2Event,
                                                                       KezInteger *latest);
// With no instance cell, nothing in this signature can carry a value from one call to the next
// except the buffer behind heldValue. Callers must therefore pass the port's lasting buffer and
// not a fresh temporary.
KEZ_NODE_CLASS_FUNCTION void kez_data_hold2_KezInteger__nodeEvent(bool update, KezInteger value, bool valueEvent,
                                                                  KezInteger *heldValue);
// Neither the input nor the output has an event flag, so the class cannot suppress an event. As
// there is no instance either, the four Round nodes in the graph can share this function without
// separate cells.
KEZ_NODE_CLASS_FUNCTION void kez_math_round__nodeEvent(KezReal real, KezInteger *rounded);

// kez.time.changeSpeed
KEZ_NODE_CLASS_FUNCTION void *kez_time_changeSpeed__nodeInstanceInit(void);
// Each input has its own flag because one call can bring any mix of them. A speed change between
// two time updates, for example, arrives with speedEvent true and timeEvent false, while time
// still holds its earlier value.
KEZ_NODE_CLASS_FUNCTION void kez_time_changeSpeed__nodeInstanceEvent(void **instance, KezReal time, bool timeEvent,
                                                                     KezReal speed, bool speedEvent, bool reset,
                                                                     KezReal *changedTime, bool *changedTimeEvent);
KEZ_NODE_CLASS_FUNCTION void kez_time_changeSpeed__nodeInstanceFini(void **instance);

// The classes generated for this composition: the list maker and the published inputs.
KEZ_NODE_CLASS_FUNCTION void kez_list_make_1_KezSceneObject__nodeEvent(KezSceneObject item, bool itemEvent,
                                                                       KezList_KezSceneObject *list, bool *listEvent);
// The symbol name spells out the signature: the count 6, the six port names, then their six types
// in the same order. The parameters follow that order twice, as six value and event pairs in, then
// six out, 24 in all. Adding, renaming or reordering a published input thus changes the name as
// well as the parameters. NoiseScale, NoiseSpeed and TracerAmount share one type, so swapping them
// compiles without complaint.
KEZ_NODE_CLASS_FUNCTION void
kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
    KezInteger Rows, bool RowsEvent, KezInteger Columns, bool ColumnsEvent, KezColor Color, bool ColorEvent,
    KezReal NoiseScale, bool NoiseScaleEvent, KezReal NoiseSpeed, bool NoiseSpeedEvent, KezReal TracerAmount,
    bool TracerAmountEvent, KezInteger *RowsOut, bool *RowsOutEvent, KezInteger *ColumnsOut, bool *ColumnsOutEvent,
    KezColor *ColorOut, bool *ColorOutEvent, KezReal *NoiseScaleOut, bool *NoiseScaleOutEvent, KezReal *NoiseSpeedOut,
    bool *NoiseSpeedOutEvent, KezReal *TracerAmountOut, bool *TracerAmountOutEvent);

// Scene classes
KEZ_NODE_CLASS_FUNCTION void kez_shader_make_color_unlit__nodeEvent(KezColor color, KezShader *shader);
KEZ_NODE_CLASS_FUNCTION void *kez_scene_make_grid_points_KezShader__nodeInstanceInit(void);
// No input carries an event flag, so the class cannot be told which one changed. Rows and columns
// are neighbours of the same type, and exchanging them goes unnoticed by the compiler. No Fini is
// declared for this stateful class.
KEZ_NODE_CLASS_FUNCTION void kez_scene_make_grid_points_KezShader__nodeInstanceEvent(void **instance,
                                                                                     KezTransform transform,
                                                                                     KezShader material, KezInteger rows,
                                                                                     KezInteger columns,
                                                                                     KezReal pointSize,
                                                                                     KezSceneObject *object);
KEZ_NODE_CLASS_FUNCTION void kez_scene_transform__nodeEvent(KezTransform transform, KezSceneObject object,
                                                            KezSceneObject *transformedObject);
KEZ_NODE_CLASS_FUNCTION void *kez_scene_noise__nodeInstanceInit(void);
KEZ_NODE_CLASS_FUNCTION void kez_scene_noise__nodeInstanceEvent(void **instance, KezSceneObject object, KezReal time,
                                                                KezPoint3d amount, KezReal scale,
                                                                KezSceneObject *noisedObject);
KEZ_NODE_CLASS_FUNCTION void kez_scene_noise__nodeInstanceFini(void **instance);
KEZ_NODE_CLASS_FUNCTION void *kez_scene_render_image2__nodeInstanceInit(void);
// Takes a list even for a single object, in the type that kez_list_make_1_KezSceneObject produces.
// One call fills two outputs, image and depthImage, and neither has an event flag.
KEZ_NODE_CLASS_FUNCTION void kez_scene_render_image2__nodeInstanceEvent(
    void **instance, KezList_KezSceneObject objects, KezInteger width, KezInteger height,
    KezImageColorDepth colorDepth, KezMultisample multisampling, KezText cameraName, KezImage *image,
    KezImage *depthImage);
KEZ_NODE_CLASS_FUNCTION void kez_scene_render_image2__nodeInstanceFini(void **instance);

// kez.image.feedback
KEZ_NODE_CLASS_FUNCTION void *kez_image_feedback__nodeInstanceInit(void);
// Several neighbouring parameters share a type: the two transforms, the two booleans, and width
// and height. The compiler cannot catch a swap within these pairs, so check the order at the call.
KEZ_NODE_CLASS_FUNCTION void kez_image_feedback__nodeInstanceEvent(
    void **instance, KezImage image, KezTransform2d imageTransform, KezTransform2d feedbackTransform,
    KezReal feedbackOpacity, KezBlendMode feedbackBlendMode, KezBoolean pixelAligned, KezBoolean imageInForeground,
    KezInteger width, KezInteger height, KezImageColorDepth colorDepth, KezImage *feedbackImage);
KEZ_NODE_CLASS_FUNCTION void kez_image_feedback__nodeInstanceFini(void **instance);

// kez.image.render.window2
KEZ_NODE_CLASS_FUNCTION void *kez_image_render_window2__nodeInstanceInit(void);
// The one class here with both an Event function and trigger functions, which is why its node has
// an execute step and also appears as a trigger source. Event receives updatedWindow as well, so
// the class can report a window update from within this call. It has no output pointers; results
// leave through the trigger.
KEZ_NODE_CLASS_FUNCTION void kez_image_render_window2__nodeInstanceEvent(void **instance, KezImage image,
                                                                         KezWindowDescription setWindowDescription,
                                                                         bool setWindowDescriptionEvent,
                                                                         KezRenderedLayersTrigger updatedWindow);
KEZ_NODE_CLASS_FUNCTION void kez_image_render_window2__nodeInstanceTriggerStart(void **instance,
                                                                                KezRenderedLayersTrigger updatedWindow);
KEZ_NODE_CLASS_FUNCTION void kez_image_render_window2__nodeInstanceTriggerStop(void **instance);
KEZ_NODE_CLASS_FUNCTION void kez_image_render_window2__nodeInstanceFini(void **instance);

// kez.window.size2, kez.window.get.dimensions3
KEZ_NODE_CLASS_FUNCTION void kez_window_size2__nodeEvent(KezWindowDescription windowDescription, KezInteger width,
                                                         KezInteger height, KezCoordinateUnit unit,
                                                         KezWindowDescription *changedWindowDescription);
KEZ_NODE_CLASS_FUNCTION void *kez_window_get_dimensions3__nodeInstanceInit(void);
// Each of the five outputs has its own flag, so the class can fire some and leave others silent.
// Width and height come out as KezReal, whereas kez_window_size2 and kez_scene_render_image2 take
// KezInteger, the conversion that kez_math_round's signature provides.
KEZ_NODE_CLASS_FUNCTION void kez_window_get_dimensions3__nodeInstanceEvent(
    void **instance, KezRenderedLayers window, bool windowEvent, KezCoordinateUnit unit, bool unitEvent,
    KezPoint2d *topLeft, bool *topLeftEvent, KezPoint2d *bottomRight, bool *bottomRightEvent, KezReal *width,
    bool *widthEvent, KezReal *height, bool *heightEvent, KezReal *aspectRatio, bool *aspectRatioEvent);
KEZ_NODE_CLASS_FUNCTION void kez_window_get_dimensions3__nodeInstanceFini(void **instance);

#undef KEZ_NODE_CLASS_FUNCTION
}
