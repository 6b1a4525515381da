// The node-class calls: for each node, its class function with the node's ports in the class's
// parameter order; and the stateful classes' instance and trigger functions.
#include <atomic>

#include "KezCompositionEngine.h"
#include "KezCompositionNodeClasses.h"
#include "KezHeap.h"

namespace kez::composition {

namespace {

// One "Error:" line per missing class function, then silence.
#define KEZ_REQUIRE(function, result)                                                                   \
  if (!kezLinked(&function)) {                                                                          \
    static std::atomic<bool> logged{false};                                                             \
    if (!logged.exchange(true))                                                                         \
      KEZ_LOG("Error: the node class function %s is not built; node \"%s\" does nothing.", #function, \
              kNodes[node].identifier);                                                                 \
    return result;                                                                                      \
  }

}  // namespace

// Passes one node's ports to its class function. The engine's runNodeClass calls this between
// adding and removing the composition state on the thread, so a class that looks up the current
// state needs that path. Outputs are written in place and nothing is retained here: runNodeClass
// saved the old values first and balances the references afterwards. The result is false when the
// class function is not linked or the node has no case. The parameter must stay named node,
// because KEZ_REQUIRE reads it.
bool callNodeClass(unsigned long node, NodeCall &c) {
  switch (node) {
    case 2: {
      // On a missing function this returns before any output is touched. runNodeClass then retains
      // and releases the same old values, so their reference counts end where they began.
      KEZ_REQUIRE(
          kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent,
          false);
      // Inputs 1 to 6 pair with outputs 7 to 12, each six ports higher, so the value of input 3
      // comes out at port 9. pushPublishedInputs depends on this layout when it marks ports 1 to 6
      // and reads 7 to 12. Port 0 goes to no class; the engine handles its event itself.
      kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
          c.in<KezInteger>(1), c.event(1), c.in<KezInteger>(2), c.event(2), c.in<KezColor>(3), c.event(3),
          c.in<KezReal>(4), c.event(4), c.in<KezReal>(5), c.event(5), c.in<KezReal>(6), c.event(6),
          c.out<KezInteger>(7), c.outEvent(7), c.out<KezInteger>(8), c.outEvent(8), c.out<KezColor>(9), c.outEvent(9),
          c.out<KezReal>(10), c.outEvent(10), c.out<KezReal>(11), c.outEvent(11), c.out<KezReal>(12),
          c.outEvent(12));
      return true;
    }
    case 3:
      KEZ_REQUIRE(kez_event_allowFirst__nodeInstanceEvent, false);
      // Ports 1 and 2 carry events without values, so only their flags are passed. The class
      // answers through the flag of port 3, which runNodeClass copies to the port if that port's
      // classOutFlag is set.
      kez_event_allowFirst__nodeInstanceEvent(c.cell(), c.event(1), c.event(2), c.outEvent(3));
      return true;
    // Nodes that share a case share the class function but not its memory, since c.cell() belongs
    // to the node being called. They also share one KEZ_REQUIRE flag, so if the function is
    // missing, the log names just the first of them to arrive.
    case 4:
    case 5:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezInteger__nodeInstanceEvent, false);
      kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(c.cell(), c.in<KezInteger>(1), c.event(1), c.event(2),
                                                              c.out<KezInteger>(3), c.outEvent(3));
      return true;
    case 6:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezColor__nodeInstanceEvent, false);
      kez_event_allowFirstValue_KezColor__nodeInstanceEvent(c.cell(), c.in<KezColor>(1), c.event(1), c.event(2),
                                                            c.out<KezColor>(3), c.outEvent(3));
      return true;
    case 7:
    case 8:
    case 12:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezReal__nodeInstanceEvent, false);
      kez_event_allowFirstValue_KezReal__nodeInstanceEvent(c.cell(), c.in<KezReal>(1), c.event(1), c.event(2),
                                                           c.out<KezReal>(3), c.outEvent(3));
      return true;
    case 9:
      KEZ_REQUIRE(kez_time_changeSpeed__nodeInstanceEvent, false);
      // Port 3 is an event without a value, which makes port 4 the output. The numbers follow the
      // node's ports, not the positions in the parameter list.
      kez_time_changeSpeed__nodeInstanceEvent(c.cell(), c.in<KezReal>(1), c.event(1), c.in<KezReal>(2), c.event(2),
                                              c.event(3), c.out<KezReal>(4), c.outEvent(4));
      return true;
    case 10:
      KEZ_REQUIRE(kez_scene_noise__nodeInstanceEvent, false);
      // This class gets no event flags and sets none. If port 5 has no classOutFlag, executeNode
      // decides its event alone: true when an event came through a non-blocking input, false when
      // events came only through doors or walls.
      kez_scene_noise__nodeInstanceEvent(c.cell(), c.in<KezSceneObject>(1), c.in<KezReal>(2), c.in<KezPoint3d>(3),
                                         c.in<KezReal>(4), c.out<KezSceneObject>(5));
      return true;
    case 11:
      KEZ_REQUIRE(kez_list_make_1_KezSceneObject__nodeEvent, false);
      // The list is left in port 2, where pushMadeList picks it up after running this class
      // without a real event. That push then overwrites the port's event flag, so the flag set by
      // the class matters only in a normal execution.
      kez_list_make_1_KezSceneObject__nodeEvent(c.in<KezSceneObject>(1), c.event(1), c.out<KezList_KezSceneObject>(2),
                                                c.outEvent(2));
      return true;
    case 13:
    case 16:
    case 32:
    case 35:
      KEZ_REQUIRE(kez_data_hold2_KezInteger__nodeEvent, false);
      // Port 1 is event-only and the value comes from port 2. Output 3 has no flag parameter, so
      // the class cannot hold an event back through this call.
      kez_data_hold2_KezInteger__nodeEvent(c.event(1), c.in<KezInteger>(2), c.event(2), c.out<KezInteger>(3));
      return true;
    case 14:
    case 17:
      KEZ_REQUIRE(kez_event_allowChanges2_KezInteger__nodeInstanceEvent, false);
      // The class can stop an event by leaving the flag of port 2 false, but only when the event
      // came through a door. If a non-blocking input also had an event, executeNode sets the
      // output's event to true whatever the class answered.
      kez_event_allowChanges2_KezInteger__nodeInstanceEvent(c.cell(), c.in<KezInteger>(1), c.event(1),
                                                            c.out<KezInteger>(2), c.outEvent(2));
      return true;
    case 15:
    case 18:
      KEZ_REQUIRE(kez_select_latest_2_KezInteger__nodeEvent, false);
      kez_select_latest_2_KezInteger__nodeEvent(c.in<KezInteger>(1), c.event(1), c.in<KezInteger>(2), c.event(2),
                                                c.out<KezInteger>(3));
      return true;
    case 19:
      KEZ_REQUIRE(kez_shader_make_color_unlit__nodeEvent, false);
      kez_shader_make_color_unlit__nodeEvent(c.in<KezColor>(1), c.out<KezShader>(2));
      return true;
    case 20:
      KEZ_REQUIRE(kez_scene_make_grid_points_KezShader__nodeInstanceEvent, false);
      kez_scene_make_grid_points_KezShader__nodeInstanceEvent(c.cell(), c.in<KezTransform>(1), c.in<KezShader>(2),
                                                              c.in<KezInteger>(3), c.in<KezInteger>(4),
                                                              c.in<KezReal>(5), c.out<KezSceneObject>(6));
      return true;
    case 21:
      KEZ_REQUIRE(kez_scene_transform__nodeEvent, false);
      kez_scene_transform__nodeEvent(c.in<KezTransform>(1), c.in<KezSceneObject>(2), c.out<KezSceneObject>(3));
      return true;
    case 22:
      KEZ_REQUIRE(kez_scene_render_image2__nodeInstanceEvent, false);
      // Port 1 takes the list that pushMadeList may have stored without an event. Both images,
      // ports 7 and 8, are new values whose references runNodeClass settles after the call.
      kez_scene_render_image2__nodeInstanceEvent(c.cell(), c.in<KezList_KezSceneObject>(1), c.in<KezInteger>(2),
                                                 c.in<KezInteger>(3), c.in<KezImageColorDepth>(4),
                                                 c.in<KezMultisample>(5), c.in<KezText>(6), c.out<KezImage>(7),
                                                 c.out<KezImage>(8));
      return true;
    case 23:
      KEZ_REQUIRE(kez_image_feedback__nodeInstanceEvent, false);
      // Several neighbours have the same type: ports 2 and 3, 6 and 7, 8 and 9. The compiler
      // cannot notice if two of them are swapped, so check the order against the class's
      // declaration when editing.
      kez_image_feedback__nodeInstanceEvent(c.cell(), c.in<KezImage>(1), c.in<KezTransform2d>(2),
                                            c.in<KezTransform2d>(3), c.in<KezReal>(4), c.in<KezBlendMode>(5),
                                            c.in<KezBoolean>(6), c.in<KezBoolean>(7), c.in<KezInteger>(8),
                                            c.in<KezInteger>(9), c.in<KezImageColorDepth>(10), c.out<KezImage>(11));
      return true;
    case 24:
      KEZ_REQUIRE(kez_image_render_window2__nodeInstanceEvent, false);
      // Port 3 is a trigger, not an output: the class receives a function to call instead of a
      // buffer to fill. It is the same port that kTriggerStartPorts lists for node 24.
      kez_image_render_window2__nodeInstanceEvent(c.cell(), c.in<KezImage>(1), c.in<KezWindowDescription>(2),
                                                  c.event(2), c.trigger<KezRenderedLayersTrigger>(3));
      return true;
    case 28:
      KEZ_REQUIRE(kez_window_size2__nodeEvent, false);
      kez_window_size2__nodeEvent(c.in<KezWindowDescription>(1), c.in<KezInteger>(2), c.in<KezInteger>(3),
                                  c.in<KezCoordinateUnit>(4), c.out<KezWindowDescription>(5));
      return true;
    case 29:
      KEZ_REQUIRE(kez_window_get_dimensions3__nodeInstanceEvent, false);
      // Each of the five outputs has its own flag, so the class can report a change in one
      // measurement without sending events from the others.
      kez_window_get_dimensions3__nodeInstanceEvent(c.cell(), c.in<KezRenderedLayers>(1), c.event(1),
                                                    c.in<KezCoordinateUnit>(2), c.event(2), c.out<KezPoint2d>(3),
                                                    c.outEvent(3), c.out<KezPoint2d>(4), c.outEvent(4),
                                                    c.out<KezReal>(5), c.outEvent(5), c.out<KezReal>(6), c.outEvent(6),
                                                    c.out<KezReal>(7), c.outEvent(7));
      return true;
    case 30:
    case 31:
    case 33:
    case 34:
      KEZ_REQUIRE(kez_math_round__nodeEvent, false);
      kez_math_round__nodeEvent(c.in<KezReal>(1), c.out<KezInteger>(2));
      return true;
    // Nodes 0, 25 and 26 have instances and triggers but no class call for an event, so they end
    // here with their ports unchanged.
    default:
      return false;
  }
}

// ---- Instances and triggers

const unsigned long kStatefulNodeOrder[19] = {12, 8, 7, 14, 24, 29, 26, 25, 0, 17, 6, 22, 23, 20, 3, 10, 9, 4, 5};
// Entry i belongs with entry i of kTriggerStartPorts: node 24 starts with port 3, the other three
// with port 1. Change both tables together, and give each node listed here a case in
// callTriggerStart.
const unsigned long kTriggerStartNodes[4] = {24, 26, 25, 0};
const unsigned long kTriggerStartPorts[4] = {3, 1, 1, 1};
// Shorter than the start list because nodes 25 and 26 have no stop case in callTriggerStop.
const unsigned long kTriggerStopNodes[2] = {24, 0};

// Makes a node's instance and returns it as the class gave it, taking no reference here. Null can
// mean that the function is not linked or that the node keeps no state, and the caller cannot tell
// which from the result. All 19 nodes of kStatefulNodeOrder have a case, so a new stateful node
// needs an entry in both.
void *callInstanceInit(unsigned long node) {
  switch (node) {
    case 0:
      KEZ_REQUIRE(kez_event_fireOnDisplayRefresh__nodeInstanceInit, nullptr);
      return kez_event_fireOnDisplayRefresh__nodeInstanceInit();
    case 3:
      KEZ_REQUIRE(kez_event_allowFirst__nodeInstanceInit, nullptr);
      return kez_event_allowFirst__nodeInstanceInit();
    case 4:
    case 5:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezInteger__nodeInstanceInit, nullptr);
      return kez_event_allowFirstValue_KezInteger__nodeInstanceInit();
    case 6:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezColor__nodeInstanceInit, nullptr);
      return kez_event_allowFirstValue_KezColor__nodeInstanceInit();
    case 7:
    case 8:
    case 12:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezReal__nodeInstanceInit, nullptr);
      return kez_event_allowFirstValue_KezReal__nodeInstanceInit();
    case 9:
      KEZ_REQUIRE(kez_time_changeSpeed__nodeInstanceInit, nullptr);
      return kez_time_changeSpeed__nodeInstanceInit();
    case 10:
      KEZ_REQUIRE(kez_scene_noise__nodeInstanceInit, nullptr);
      return kez_scene_noise__nodeInstanceInit();
    case 14:
    case 17:
      KEZ_REQUIRE(kez_event_allowChanges2_KezInteger__nodeInstanceInit, nullptr);
      return kez_event_allowChanges2_KezInteger__nodeInstanceInit();
    // Node 20 has this init case but no fini case; classHasFini excludes it for that reason.
    case 20:
      KEZ_REQUIRE(kez_scene_make_grid_points_KezShader__nodeInstanceInit, nullptr);
      return kez_scene_make_grid_points_KezShader__nodeInstanceInit();
    case 22:
      KEZ_REQUIRE(kez_scene_render_image2__nodeInstanceInit, nullptr);
      return kez_scene_render_image2__nodeInstanceInit();
    case 23:
      KEZ_REQUIRE(kez_image_feedback__nodeInstanceInit, nullptr);
      return kez_image_feedback__nodeInstanceInit();
    case 24:
      KEZ_REQUIRE(kez_image_render_window2__nodeInstanceInit, nullptr);
      return kez_image_render_window2__nodeInstanceInit();
    case 25:
      KEZ_REQUIRE(kez_event_fireOnReload__nodeInstanceInit, nullptr);
      return kez_event_fireOnReload__nodeInstanceInit();
    case 26:
      KEZ_REQUIRE(kez_event_fireOnStart__nodeInstanceInit, nullptr);
      return kez_event_fireOnStart__nodeInstanceInit();
    case 29:
      KEZ_REQUIRE(kez_window_get_dimensions3__nodeInstanceInit, nullptr);
      return kez_window_get_dimensions3__nodeInstanceInit();
    default:
      return nullptr;
  }
}

// Meaningful only for nodes in kStatefulNodeOrder: it also answers true for a stateless node such
// as 2. Of the 19 stateful nodes, 17 have a case in callInstanceFini, and the two named here do
// not. Keep the two functions in step.
bool classHasFini(unsigned long node) { return node != 25 && node != 20; }

// Hands the class the address of the instance cell, not the instance, so the class can change what
// the cell holds. No reference is dropped here; that stays with the class and the caller.
void callInstanceFini(unsigned long node, void **cell) {
  switch (node) {
    case 0:
      // The empty second argument turns the macro's return into a plain one, as this function has
      // no result.
      KEZ_REQUIRE(kez_event_fireOnDisplayRefresh__nodeInstanceFini, );
      kez_event_fireOnDisplayRefresh__nodeInstanceFini(cell);
      return;
    case 3:
      KEZ_REQUIRE(kez_event_allowFirst__nodeInstanceFini, );
      kez_event_allowFirst__nodeInstanceFini(cell);
      return;
    case 4:
    case 5:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezInteger__nodeInstanceFini, );
      kez_event_allowFirstValue_KezInteger__nodeInstanceFini(cell);
      return;
    case 6:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezColor__nodeInstanceFini, );
      kez_event_allowFirstValue_KezColor__nodeInstanceFini(cell);
      return;
    case 7:
    case 8:
    case 12:
      KEZ_REQUIRE(kez_event_allowFirstValue_KezReal__nodeInstanceFini, );
      kez_event_allowFirstValue_KezReal__nodeInstanceFini(cell);
      return;
    case 9:
      KEZ_REQUIRE(kez_time_changeSpeed__nodeInstanceFini, );
      kez_time_changeSpeed__nodeInstanceFini(cell);
      return;
    case 10:
      KEZ_REQUIRE(kez_scene_noise__nodeInstanceFini, );
      kez_scene_noise__nodeInstanceFini(cell);
      return;
    case 14:
    case 17:
      KEZ_REQUIRE(kez_event_allowChanges2_KezInteger__nodeInstanceFini, );
      kez_event_allowChanges2_KezInteger__nodeInstanceFini(cell);
      return;
    case 22:
      KEZ_REQUIRE(kez_scene_render_image2__nodeInstanceFini, );
      kez_scene_render_image2__nodeInstanceFini(cell);
      return;
    case 23:
      KEZ_REQUIRE(kez_image_feedback__nodeInstanceFini, );
      kez_image_feedback__nodeInstanceFini(cell);
      return;
    case 24:
      KEZ_REQUIRE(kez_image_render_window2__nodeInstanceFini, );
      kez_image_render_window2__nodeInstanceFini(cell);
      return;
    case 26:
      KEZ_REQUIRE(kez_event_fireOnStart__nodeInstanceFini, );
      kez_event_fireOnStart__nodeInstanceFini(cell);
      return;
    case 29:
      KEZ_REQUIRE(kez_window_get_dimensions3__nodeInstanceFini, );
      kez_window_get_dimensions3__nodeInstanceFini(cell);
      return;
    default:
      return;
  }
}

// Gives a class the function it calls to fire its trigger. The pointer arrives untyped and each
// case casts it to its own signature: rendered layers for 24, a bare event for 25 and 26, a real
// for 0. Nothing checks the cast, so a function paired with the wrong node would be called with
// the wrong arguments.
void callTriggerStart(unsigned long node, void **cell, void *triggerFunction) {
  switch (node) {
    case 24:
      KEZ_REQUIRE(kez_image_render_window2__nodeInstanceTriggerStart, );
      kez_image_render_window2__nodeInstanceTriggerStart(cell,
                                                         reinterpret_cast<KezRenderedLayersTrigger>(triggerFunction));
      return;
    case 26:
      KEZ_REQUIRE(kez_event_fireOnStart__nodeInstanceTriggerStart, );
      kez_event_fireOnStart__nodeInstanceTriggerStart(cell, reinterpret_cast<KezEventTrigger>(triggerFunction));
      return;
    case 25:
      KEZ_REQUIRE(kez_event_fireOnReload__nodeInstanceTriggerStart, );
      kez_event_fireOnReload__nodeInstanceTriggerStart(cell, reinterpret_cast<KezEventTrigger>(triggerFunction));
      return;
    case 0:
      KEZ_REQUIRE(kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart, );
      kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(cell, reinterpret_cast<KezRealTrigger>(triggerFunction));
      return;
    default:
      return;
  }
}

// Stops the two triggers that have a stop function. For other nodes, including 25 and 26, which
// can be started, the call does nothing, so it is harmless to pass them.
void callTriggerStop(unsigned long node, void **cell) {
  switch (node) {
    case 24:
      KEZ_REQUIRE(kez_image_render_window2__nodeInstanceTriggerStop, );
      kez_image_render_window2__nodeInstanceTriggerStop(cell);
      return;
    case 0:
      KEZ_REQUIRE(kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop, );
      kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(cell);
      return;
    default:
      return;
  }
}

}  // namespace kez::composition
