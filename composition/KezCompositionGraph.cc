// The composition's graph: nodes, ports, cables, triggers and chains.
#include "KezCompositionGraph.h"

#include <array>

namespace kez::composition {

namespace {

// Short names for the port macros below. The macros expand where they are used, so these constants
// have to stay visible down to the end of the port table.
constexpr PortKind In = PortKind::Input;
constexpr PortKind Out = PortKind::Output;
constexpr PortKind Trig = PortKind::Trigger;
constexpr Blocking Free = Blocking::NonBlocking;
constexpr Blocking Door = Blocking::Door;
constexpr Blocking Wall = Blocking::Wall;

}  // namespace

// Joins adjacent string literals, so `node` must be a literal: REFRESH("MakeList") yields
// "MakeList:refresh". Each node's run of ports opens with this macro, which makes port 0 the
// refresh port throughout and lets the cables count the other ports from 1.
#define REFRESH(node) {node ":refresh", 19, In, Free, false, ""}
// The last field is the initial value written as JSON text. A string value therefore carries its
// own quotes inside the literal, as in "\"pixels\"", while numbers and booleans do not.
#define INPUT(id, type, init) {id, type, In, Free, false, init}
// Door inputs sit on nodes whose outputs are FLAGGED, because such a node decides per output
// whether an event goes on.
#define DOOR(id, type, init) {id, type, In, Door, false, init}
// An event that arrives at a Wall port ends at that node. This shows in the chains: a rounded
// width reaches "HoldValue_Driver2:value", and the window chain stops there although that node has
// a cable onward.
#define WALL(id, type, init) {id, type, In, Wall, false, init}
#define OUTPUT(id, type) {id, type, Out, Free, false, ""}
// Differs from OUTPUT only in the fifth field. Choosing the wrong one of the two still compiles,
// so check how the node's class reports its events before changing an entry.
#define FLAGGED(id, type) {id, type, Out, Free, true, ""}
#define TRIGGER(id, type) {id, type, Trig, Free, false, ""}

// Lays out four ports: 0 refresh, 1 value, 2 reset, 3 firstValue. The cables rely on this order,
// taking the incoming event at port 1 and the outgoing one at port 3, and the node table counts 4
// ports for it.
#define ALLOW_FIRST_VALUE(node, type) \
  REFRESH(node), DOOR(node ":value", type, ""), WALL(node ":reset", 19, ""), FLAGGED(node ":firstValue", type)
// Four ports, where `update` (1) lets an event through and `value` (2) is a Wall. A new value can
// thus be stored without setting off what lies behind `heldValue` (3); only a later event at
// `update` carries it on.
#define HOLD_VALUE(node) \
  REFRESH(node), INPUT(node ":update", 19, ""), WALL(node ":value", 0, ""), OUTPUT(node ":heldValue", 0)
// Three ports. `changedValue` is FLAGGED, so an integer that arrives again unchanged need not send
// an event further down.
#define ALLOW_CHANGES(node) REFRESH(node), DOOR(node ":value", 0, ""), FLAGGED(node ":changedValue", 0)
// Four ports. The two options come from different holding nodes: node 15 takes node 14's output at
// port 1 and node 32's at port 2, and sends the result on from port 3.
#define SELECT_LATEST(node) \
  REFRESH(node), INPUT(node ":option1", 0, ""), INPUT(node ":option2", 0, ""), OUTPUT(node ":latest", 0)
// Three ports. The input has type 2 and the output type 0, so this is where the window's
// real-valued dimensions become the integers that the render width and height ports take.
#define ROUND(node) REFRESH(node), INPUT(node ":real", 2, "0.0"), OUTPUT(node ":rounded", 0)

// JSON text for the shader's colour before a published colour arrives over the data cable from
// "PublishedInputs:ColorOut".
#define COLOR_DEFAULT "{\"r\":0.13333334028720856,\"g\":1,\"b\":0.97647058963775635,\"a\":1}"

// Ports of all nodes in one flat run, in node order and with no gaps, so a node is found by its
// first index and port count alone. The numbered remarks are node indexes. Inserting or moving a
// port shifts the port numbers in the cables and the node's count, and both have to be changed
// with it. An initialiser list that is too short would still compile and leave empty entries at
// the end.
constexpr PortDef kPorts[kPortCount] = {
    // 0
    REFRESH("FireOnDisplayRefresh_Driver"), TRIGGER("FireOnDisplayRefresh_Driver:requestedFrame", 2),
    // 1
    REFRESH("PublishedInputsTrigger"), INPUT("PublishedInputsTrigger:fire", 19, ""),
    TRIGGER("PublishedInputsTrigger:spunOff", 19),
    // 2
    REFRESH("PublishedInputs"), DOOR("PublishedInputs:Rows", 0, ""), DOOR("PublishedInputs:Columns", 0, ""),
    DOOR("PublishedInputs:Color", 1, ""), DOOR("PublishedInputs:NoiseScale", 2, ""),
    DOOR("PublishedInputs:NoiseSpeed", 2, ""), DOOR("PublishedInputs:TracerAmount", 2, ""),
    FLAGGED("PublishedInputs:RowsOut", 0), FLAGGED("PublishedInputs:ColumnsOut", 0),
    FLAGGED("PublishedInputs:ColorOut", 1), FLAGGED("PublishedInputs:NoiseScaleOut", 2),
    FLAGGED("PublishedInputs:NoiseSpeedOut", 2), FLAGGED("PublishedInputs:TracerAmountOut", 2),
    // 3
    REFRESH("AllowFirstEvent"), DOOR("AllowFirstEvent:event", 19, ""), WALL("AllowFirstEvent:reset", 19, ""),
    FLAGGED("AllowFirstEvent:firstEvent", 19),
    // 4 to 8
    ALLOW_FIRST_VALUE("AllowFirstValue_Driver", 0), ALLOW_FIRST_VALUE("AllowFirstValue_Driver2", 0),
    ALLOW_FIRST_VALUE("AllowFirstValue_Driver3", 1), ALLOW_FIRST_VALUE("AllowFirstValue_Driver4", 2),
    ALLOW_FIRST_VALUE("AllowFirstValue_Driver6", 2),
    // 9
    REFRESH("ChangeSpeed2"), INPUT("ChangeSpeed2:time", 2, ""), WALL("ChangeSpeed2:speed", 2, "0.22"),
    WALL("ChangeSpeed2:reset", 19, ""), FLAGGED("ChangeSpeed2:changedTime", 2),
    // 10
    REFRESH("AddNoiseTo3DObject"), INPUT("AddNoiseTo3DObject:object", 9, ""),
    INPUT("AddNoiseTo3DObject:time", 2, "0.0"),
    INPUT("AddNoiseTo3DObject:amount", 18,
          "{\"x\":-0.20000000298023224,\"y\":-0.20000000298023224,\"z\":-0.20000000298023224}"),
    INPUT("AddNoiseTo3DObject:scale", 2, "0.32000000000000001"), OUTPUT("AddNoiseTo3DObject:noisedObject", 9),
    // 11
    REFRESH("MakeList"), INPUT("MakeList:1", 9, ""), FLAGGED("MakeList:list", 10),
    // 12
    ALLOW_FIRST_VALUE("AllowFirstValue_Driver5", 2),
    // 13 to 18
    HOLD_VALUE("HoldValue_Driver2"), ALLOW_CHANGES("AllowChanges_Driver"), SELECT_LATEST("SelectLatest_Driver2"),
    HOLD_VALUE("HoldValue_Driver4"), ALLOW_CHANGES("AllowChanges_Driver2"), SELECT_LATEST("SelectLatest_Driver"),
    // 19
    REFRESH("MakeUnlitColorShader"), INPUT("MakeUnlitColorShader:color", 1, COLOR_DEFAULT),
    OUTPUT("MakeUnlitColorShader:shader", 14),
    // 20
    REFRESH("MakeGridPointsObject"),
    INPUT("MakeGridPointsObject:transform", 8,
          "{\"translation\":[0,0,0],\"eulerRotation\":[0,0,0],\"scale\":[2,1.2999999523162842,2]}"),
    INPUT("MakeGridPointsObject:material", 14, ""), INPUT("MakeGridPointsObject:rows", 0, "24"),
    INPUT("MakeGridPointsObject:columns", 0, "230"),
    INPUT("MakeGridPointsObject:pointSize", 2, "0.0050000000000000001"), OUTPUT("MakeGridPointsObject:object", 9),
    // 21
    REFRESH("Transform3DObject"),
    INPUT("Transform3DObject:transform", 8,
          "{\"translation\":[0,0,0.20000000298023224],\"eulerRotation\":[0,0,0],\"scale\":[1,1,2]}"),
    INPUT("Transform3DObject:object", 9, ""), OUTPUT("Transform3DObject:transformedObject", 9),
    // 22
    REFRESH("RenderSceneToImage"), INPUT("RenderSceneToImage:objects", 10, ""),
    INPUT("RenderSceneToImage:width", 0, ""), INPUT("RenderSceneToImage:height", 0, ""),
    INPUT("RenderSceneToImage:colorDepth", 11, "\"8bpc\""), INPUT("RenderSceneToImage:multisampling", 12, "\"2\""),
    INPUT("RenderSceneToImage:cameraName", 13, "\"\""), OUTPUT("RenderSceneToImage:image", 3),
    OUTPUT("RenderSceneToImage:depthImage", 3),
    // 23
    REFRESH("BlendImageWithFeedback"), INPUT("BlendImageWithFeedback:image", 3, ""),
    INPUT("BlendImageWithFeedback:imageTransform", 15, ""), INPUT("BlendImageWithFeedback:feedbackTransform", 15, ""),
    INPUT("BlendImageWithFeedback:feedbackOpacity", 2, "0.20000000000000001"),
    INPUT("BlendImageWithFeedback:feedbackBlendMode", 16, "\"normal\""),
    INPUT("BlendImageWithFeedback:pixelAligned", 17, "false"),
    INPUT("BlendImageWithFeedback:imageInForeground", 17, "true"), INPUT("BlendImageWithFeedback:width", 0, "0"),
    INPUT("BlendImageWithFeedback:height", 0, "0"), INPUT("BlendImageWithFeedback:colorDepth", 11, "\"8bpc\""),
    OUTPUT("BlendImageWithFeedback:feedbackImage", 3),
    // 24
    REFRESH("RenderImageToWindow_Driver"), INPUT("RenderImageToWindow_Driver:image", 3, ""),
    INPUT("RenderImageToWindow_Driver:setWindowDescription", 4, ""),
    TRIGGER("RenderImageToWindow_Driver:updatedWindow", 5),
    // 25, 26
    REFRESH("FireOnLiveEditingReload_Driver"), TRIGGER("FireOnLiveEditingReload_Driver:reloaded", 19),
    REFRESH("FireOnStart_Driver"), TRIGGER("FireOnStart_Driver:started", 19),
    // 27
    REFRESH("ManuallyFirableTrigger"), INPUT("ManuallyFirableTrigger:fire", 19, ""),
    TRIGGER("ManuallyFirableTrigger:spunOff", 19),
    // 28
    REFRESH("ChangeWindowSize_Driver"), INPUT("ChangeWindowSize_Driver:windowDescription", 4, ""),
    INPUT("ChangeWindowSize_Driver:width", 0, "1024"), INPUT("ChangeWindowSize_Driver:height", 0, "768"),
    INPUT("ChangeWindowSize_Driver:unit", 6, "\"points\""), OUTPUT("ChangeWindowSize_Driver:changedWindowDescription", 4),
    // 29
    REFRESH("GetWindowDimensions_Driver"), DOOR("GetWindowDimensions_Driver:window", 5, ""),
    WALL("GetWindowDimensions_Driver:unit", 6, "\"pixels\""), FLAGGED("GetWindowDimensions_Driver:topLeft", 7),
    FLAGGED("GetWindowDimensions_Driver:bottomRight", 7), FLAGGED("GetWindowDimensions_Driver:width", 2),
    FLAGGED("GetWindowDimensions_Driver:height", 2), FLAGGED("GetWindowDimensions_Driver:aspectRatio", 2),
    // 30 to 35
    ROUND("Round_Driver"), ROUND("Round_Driver2"), HOLD_VALUE("HoldValue_Driver"), ROUND("Round_Driver3"),
    ROUND("Round_Driver4"), HOLD_VALUE("HoldValue_Driver3"),
    // 36
    REFRESH("PublishedOutputs"), INPUT("PublishedOutputs:gather", 19, ""),
};

// Pastes the node name into two function names and fills two fields at once: STEPS(MakeList)
// becomes &MakeList__execute, &MakeList__transmit. The argument is a bare identifier here, not a
// string literal as in the port macros.
#define STEPS(node) &node##__execute, &node##__transmit

// The position in this table is the node index used by the cables, claims and chains. The boolean
// is true for 19 nodes, which matches the size of kStatefulNodeOrder, so changing one means
// changing that list too. The number after it is the port count including refresh; the largest is
// 13, within NodeCall::kMaxPorts. Nodes 0, 1, 25, 26 and 27 only fire triggers and have no steps.
// Node 24 has a trigger port as well as both steps, because events also pass through it.
constexpr NodeDef kNodes[kNodeCount] = {
    {"FireOnDisplayRefresh_Driver", "kez.event.fireOnDisplayRefresh", true, 2, nullptr, nullptr},
    {"PublishedInputsTrigger", "kez.event.spinOffEvent2", false, 3, nullptr, nullptr},
    {"PublishedInputs",
     "kez.in.6.Rows.Columns.Color.NoiseScale.NoiseSpeed.TracerAmount.KezInteger.KezInteger.KezColor.KezReal."
     "KezReal.KezReal",
     false, 13, STEPS(PublishedInputs)},
    {"AllowFirstEvent", "kez.event.allowFirst", true, 4, STEPS(AllowFirstEvent)},
    {"AllowFirstValue_Driver", "kez.event.allowFirstValue.KezInteger", true, 4, STEPS(AllowFirstValue_Driver)},
    {"AllowFirstValue_Driver2", "kez.event.allowFirstValue.KezInteger", true, 4, STEPS(AllowFirstValue_Driver2)},
    {"AllowFirstValue_Driver3", "kez.event.allowFirstValue.KezColor", true, 4, STEPS(AllowFirstValue_Driver3)},
    {"AllowFirstValue_Driver4", "kez.event.allowFirstValue.KezReal", true, 4, STEPS(AllowFirstValue_Driver4)},
    {"AllowFirstValue_Driver6", "kez.event.allowFirstValue.KezReal", true, 4, STEPS(AllowFirstValue_Driver6)},
    {"ChangeSpeed2", "kez.time.changeSpeed", true, 5, STEPS(ChangeSpeed2)},
    {"AddNoiseTo3DObject", "kez.scene.noise", true, 6, STEPS(AddNoiseTo3DObject)},
    {"MakeList", "kez.list.make.1.KezSceneObject", false, 3, STEPS(MakeList)},
    {"AllowFirstValue_Driver5", "kez.event.allowFirstValue.KezReal", true, 4, STEPS(AllowFirstValue_Driver5)},
    {"HoldValue_Driver2", "kez.data.hold2.KezInteger", false, 4, STEPS(HoldValue_Driver2)},
    {"AllowChanges_Driver", "kez.event.allowChanges2.KezInteger", true, 3, STEPS(AllowChanges_Driver)},
    {"SelectLatest_Driver2", "kez.select.latest.2.KezInteger", false, 4, STEPS(SelectLatest_Driver2)},
    {"HoldValue_Driver4", "kez.data.hold2.KezInteger", false, 4, STEPS(HoldValue_Driver4)},
    {"AllowChanges_Driver2", "kez.event.allowChanges2.KezInteger", true, 3, STEPS(AllowChanges_Driver2)},
    {"SelectLatest_Driver", "kez.select.latest.2.KezInteger", false, 4, STEPS(SelectLatest_Driver)},
    {"MakeUnlitColorShader", "kez.shader.make.color.unlit", false, 3, STEPS(MakeUnlitColorShader)},
    {"MakeGridPointsObject", "kez.scene.make.grid.points.KezShader", true, 7, STEPS(MakeGridPointsObject)},
    {"Transform3DObject", "kez.scene.transform", false, 4, STEPS(Transform3DObject)},
    {"RenderSceneToImage", "kez.scene.render.image2", true, 9, STEPS(RenderSceneToImage)},
    {"BlendImageWithFeedback", "kez.image.feedback", true, 12, STEPS(BlendImageWithFeedback)},
    {"RenderImageToWindow_Driver", "kez.image.render.window2", true, 4, STEPS(RenderImageToWindow_Driver)},
    {"FireOnLiveEditingReload_Driver", "kez.event.fireOnReload", true, 2, nullptr, nullptr},
    {"FireOnStart_Driver", "kez.event.fireOnStart", true, 2, nullptr, nullptr},
    {"ManuallyFirableTrigger", "kez.event.spinOffEvent2", false, 3, nullptr, nullptr},
    {"ChangeWindowSize_Driver", "kez.window.size2", false, 6, STEPS(ChangeWindowSize_Driver)},
    {"GetWindowDimensions_Driver", "kez.window.get.dimensions3", true, 8, STEPS(GetWindowDimensions_Driver)},
    {"Round_Driver", "kez.math.round", false, 3, STEPS(Round_Driver)},
    {"Round_Driver2", "kez.math.round", false, 3, STEPS(Round_Driver2)},
    {"HoldValue_Driver", "kez.data.hold2.KezInteger", false, 4, STEPS(HoldValue_Driver)},
    {"Round_Driver3", "kez.math.round", false, 3, STEPS(Round_Driver3)},
    {"Round_Driver4", "kez.math.round", false, 3, STEPS(Round_Driver4)},
    {"HoldValue_Driver3", "kez.data.hold2.KezInteger", false, 4, STEPS(HoldValue_Driver3)},
    {"PublishedOutputs", "kez.out.0", false, 2, STEPS(PublishedOutputs)},
};

// The numbers are from-node, from-port, to-node, to-port, with ports counted inside their node.
// DATA(2, 7, 20, 3) joins "PublishedInputs:RowsOut" to "MakeGridPointsObject:rows".
#define DATA(fn, fp, tn, tp) {fn, fp, tn, tp, true}
// A cable that passes an event but no value. It can therefore join ports of different types, as
// from requestedFrame (type 2) to "AllowFirstValue_Driver3:value" (type 1). It also lets a port
// take its value from one place and its event from another: rows gets the number from
// PublishedInputs, while AllowFirstValue_Driver only tells it when to take effect.
#define EVENT(fn, fp, tn, tp) {fn, fp, tn, tp, false}

// The two Width and two Height roundings are separate on purpose of routing: output 5 of node 29
// goes through node 30 to node 13, which the display refresh updates, and through node 31 to node
// 32, which the live-editing reload updates. Both roads meet again at node 15.
constexpr CableDef kCables[kCableCount] = {
    // FireOnDisplayRefresh_Driver:requestedFrame
    EVENT(0, 1, 6, 1), EVENT(0, 1, 3, 1), EVENT(0, 1, 16, 1), EVENT(0, 1, 13, 1), DATA(0, 1, 9, 1),
    EVENT(0, 1, 7, 1), EVENT(0, 1, 8, 1), EVENT(0, 1, 12, 1), EVENT(0, 1, 4, 1), EVENT(0, 1, 5, 1),
    // PublishedInputs outputs
    DATA(2, 7, 20, 3), DATA(2, 7, 4, 1), DATA(2, 8, 5, 1), DATA(2, 8, 20, 4), DATA(2, 9, 6, 1), DATA(2, 9, 19, 1),
    DATA(2, 10, 10, 4), DATA(2, 10, 7, 1), DATA(2, 11, 9, 2), DATA(2, 11, 12, 1), DATA(2, 12, 23, 4),
    DATA(2, 12, 8, 1),
    // the allow-first nodes into the ports they guard
    EVENT(3, 3, 19, 1), EVENT(4, 3, 20, 3), EVENT(5, 3, 20, 4), EVENT(6, 3, 19, 1), EVENT(7, 3, 10, 4),
    EVENT(8, 3, 23, 4),
    // time, noise and list
    DATA(9, 4, 10, 2), DATA(10, 5, 11, 1), DATA(11, 2, 22, 1), EVENT(12, 3, 9, 2),
    // render width and height
    DATA(13, 3, 14, 1), DATA(14, 2, 15, 1), DATA(15, 3, 22, 2), DATA(16, 3, 17, 1), DATA(17, 2, 18, 1),
    DATA(18, 3, 22, 3),
    // the scene and image road
    DATA(19, 2, 20, 2), DATA(20, 6, 21, 2), DATA(21, 3, 10, 1), DATA(22, 7, 23, 1), DATA(23, 11, 24, 1),
    // the window
    DATA(24, 3, 29, 1), EVENT(25, 1, 35, 1), EVENT(25, 1, 32, 1), EVENT(26, 1, 28, 1), DATA(28, 5, 24, 2),
    DATA(29, 5, 31, 1), DATA(29, 5, 30, 1), DATA(29, 6, 34, 1), DATA(29, 6, 33, 1),
    DATA(30, 2, 13, 2), DATA(31, 2, 32, 2), DATA(32, 3, 15, 2), DATA(33, 2, 16, 2), DATA(34, 2, 35, 2),
    DATA(35, 3, 18, 2),
};

// ---- Claimed node sets

constexpr unsigned long kAllNodes[kNodeCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
// The trigger node 1 together with the 17 nodes that appear in kPublishedChains. A node added to
// those chains belongs here and in the release order as well.
constexpr unsigned long kPublishedInputsEventNodes[18] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 20, 21, 22, 23, 24, 36};
// The same 18 nodes, arranged so that each one comes after the nodes that lead to it in the
// published-inputs chains: 4, 5 and 19 before 20, 7 and 21 before 10, 8 and 22 before 23, 12
// before 9, and 36 last.
constexpr unsigned long kPublishedInputsPausedReleaseOrder[18] = {1,  2, 4,  5,  6,  7,  19, 20, 21,
                                                                  10, 11, 22, 8, 23, 24, 12, 9,  36};
// The nodes that receive data from PublishedInputs. Its six outputs have twelve data cables, but
// node 20 takes both rows and columns, which leaves 11 nodes. They are listed in ascending order;
// when several nodes are locked, one common order keeps two threads from each holding what the
// other waits for.
constexpr unsigned long kPublishedInputsPushLockOrder[11] = {4, 5, 6, 7, 8, 9, 10, 12, 19, 20, 23};
// The same 11 nodes in a different order. Releasing in another order than locking cannot cause a
// deadlock, but both lists must hold the same nodes, or one stays locked or is released without
// having been taken.
constexpr unsigned long kPublishedInputsPushUnlockOrder[11] = {12, 8, 7, 6, 19, 23, 20, 10, 9, 4, 5};

namespace {

// Each trigger's list is the trigger's own node plus the nodes that its chains visit, in ascending
// order. Here that is 26, then 28, 24 and 36 from the two started chains.
constexpr unsigned long kStartedClaim[] = {24, 26, 28, 36};
constexpr unsigned long kReloadedClaim[] = {15, 18, 22, 23, 24, 25, 32, 35, 36};
// The frame event reaches nodes 3 to 24 without exception, and with trigger node 0 and the final
// node 36 that makes 24 entries. PublishedInputs (2) is not among them: a frame uses the values it
// has already delivered.
constexpr unsigned long kRequestedFrameClaim[] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                  14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 36};
// No cable leaves this trigger and it has no chains, so only its own node is listed.
constexpr unsigned long kManualClaim[] = {27};
// Nodes 14, 15, 17, 18 and 22 are left out, because an updated window only stores new sizes in the
// holding nodes and does not reach the rendering.
constexpr unsigned long kUpdatedWindowClaim[] = {13, 16, 24, 29, 30, 31, 32, 33, 34, 35, 36};

// The nodes reached from ChangeSpeed2 along 9 to 10, 11, 22, 23 and 24, with the closing node 36.
// ChangeSpeed2's output is FLAGGED, so whether these get an event from it is known only once it
// has run.
constexpr unsigned long kSetA[] = {10, 11, 22, 23, 24, 36};
// The roundings behind GetWindowDimensions_Driver and the four holding nodes that they feed. The
// closing node 36 is not in this set; the chains after it name 36 themselves.
constexpr unsigned long kSetB[] = {13, 16, 30, 31, 32, 33, 34, 35};
// What a published-inputs event can reach beyond PublishedInputs: kPublishedInputsEventNodes
// without nodes 1 and 2.
constexpr unsigned long kSetC[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 20, 21, 22, 23, 24, 36};

// The node index is stored in 8 bits, which is ample for the 37 nodes, but a graph of more than
// 256 nodes would need a wider field.
constexpr Claim one(uint8_t node) { return {Claim::OneNode, node, nullptr, 0}; }
constexpr Claim none() { return {Claim::Nothing, 0, nullptr, 0}; }
// Takes the array by reference so that its length is deduced and cannot disagree with the list.
template <size_t N>
constexpr Claim set(const unsigned long (&nodes)[N]) {
  // Keeps only a pointer to the array, so the array must outlive the claim. The sets above have
  // static storage, which also makes their addresses usable in a constexpr table.
  return {Claim::NodeSet, 0, nodes, N};
}

// Fills two neighbouring fields, pointer and length. It needs a real array: with a pointer the
// sizeof division would still compile and give a wrong count.
#define COUNTED(array) array, sizeof(array) / sizeof(array[0])
// The empty counterpart of COUNTED, also standing for two fields.
#define NO_UPSTREAM nullptr, 0

// ---- FireOnStart_Driver:started
constexpr ChainStep kStarted0[] = {{28, one(24)}, {24, one(36)}};
// Node 36 has no cables, so no event reaches it by itself. Each trigger that has chains ends with
// a chain of this one step, and the chains before it name node 36 as their claim.
constexpr ChainStep kStarted1[] = {{36, none()}};
// The upstream arrays hold chain indexes within one trigger's table, not node indexes. They are
// shared between triggers: this one serves the started, window and published tables, so give a
// chain its own array before changing what it depends on.
constexpr unsigned long kUp0[] = {0};
// A chain's fields are its steps, its upstream chains, how it is started, the index of the
// starting chain (meaningful for Starter::Chain) and its worker. In each table exactly one chain
// is Inline and has no worker. Chains without upstream are Inline or WorkerBefore, while each
// WorkerAfter chain has the inline chain among its upstream.
constexpr ChainDef kStartedChains[] = {
    {COUNTED(kStarted0), NO_UPSTREAM, Starter::Inline, 0, nullptr},
    {COUNTED(kStarted1), COUNTED(kUp0), Starter::WorkerAfter, 0, &FireOnStart_Driver__started__PublishedOutputs__worker},
};

// ---- FireOnLiveEditingReload_Driver:reloaded
constexpr ChainStep kReloaded0[] = {{32, one(15)}, {15, one(22)}};
constexpr ChainStep kReloaded1[] = {{35, one(18)}, {18, one(22)}};
// A new chain begins here because node 22 is where the width and height roads meet. From there on
// each node has one source of events, so 22, 23 and 24 can run one after another in a single
// worker.
constexpr ChainStep kReloaded2[] = {{22, one(23)}, {23, one(24)}, {24, one(36)}};
constexpr ChainStep kReloaded3[] = {{36, none()}};
constexpr unsigned long kUp01[] = {0, 1};
constexpr unsigned long kUp2[] = {2};
// The inline chain is at index 1 here, not 0. Chain 2 depends on both size chains but is started
// from chain 0 alone, so it must still see chain 1 finish before node 22 can use the new height.
constexpr ChainDef kReloadedChains[] = {
    {COUNTED(kReloaded0), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnLiveEditingReload_Driver__reloaded__HoldValue_Driver__worker},
    {COUNTED(kReloaded1), NO_UPSTREAM, Starter::Inline, 0, nullptr},
    {COUNTED(kReloaded2), COUNTED(kUp01), Starter::Chain, 0,
     &FireOnLiveEditingReload_Driver__reloaded__RenderSceneToImage__worker},
    {COUNTED(kReloaded3), COUNTED(kUp2), Starter::Chain, 2,
     &FireOnLiveEditingReload_Driver__reloaded__PublishedOutputs__worker},
};

// ---- FireOnDisplayRefresh_Driver:requestedFrame
constexpr ChainStep kFrame0[] = {{3, one(19)}};
constexpr ChainStep kFrame1[] = {{6, one(19)}};
constexpr ChainStep kFrame2[] = {{5, one(20)}};
constexpr ChainStep kFrame3[] = {{4, one(20)}};
constexpr ChainStep kFrame4[] = {{12, one(9)}};
constexpr ChainStep kFrame5[] = {{19, one(20)}};
// The one frame step with a whole set as its claim. The frame enters ChangeSpeed2 at `time`, which
// does not block, so the event may run on through the noise to the window.
constexpr ChainStep kFrame6[] = {{9, set(kSetA)}};
constexpr ChainStep kFrame7[] = {{20, one(21)}, {21, one(10)}};
// The frame arrives at the holding node's `update` port, so the stored width goes on through nodes
// 14 and 15 to the render node. The window chains enter the same node at `value` and stop.
constexpr ChainStep kFrame8[] = {{13, one(14)}, {14, one(15)}, {15, one(22)}};
constexpr ChainStep kFrame9[] = {{16, one(17)}, {17, one(18)}, {18, one(22)}};
constexpr ChainStep kFrame10[] = {{7, one(10)}};
constexpr ChainStep kFrame11[] = {{10, one(11)}, {11, one(22)}};
constexpr ChainStep kFrame12[] = {{8, one(23)}};
constexpr ChainStep kFrame13[] = {{22, one(23)}};
constexpr ChainStep kFrame14[] = {{23, one(24)}, {24, one(36)}};
constexpr ChainStep kFrame15[] = {{36, none()}};
// Chain 4 carries the first noise speed. ChangeSpeed2 waits for it so that the frame's time is not
// worked out before that event has arrived.
constexpr unsigned long kUp4[] = {4};
// A chain's upstream holds the chains whose last node can send an event to its first node. For
// chain 7, starting at node 20, these are chain 2 (node 5, columns), chain 3 (node 4, rows) and
// chain 5 (node 19, material).
constexpr unsigned long kUp235[] = {2, 3, 5};
constexpr unsigned long kUp6_7_10[] = {6, 7, 10};
constexpr unsigned long kUp8_9_11[] = {8, 9, 11};
constexpr unsigned long kUp12_13[] = {12, 13};
// Two ways to the end: chain 6, whose claim includes node 36, and chain 14, which ends with the
// window.
constexpr unsigned long kUp6_14[] = {6, 14};
// Upstream indexes are lower than the chain's own index, so the table can be read from top to
// bottom in dependency order. A Chain-started entry names one of its own upstream chains as the
// starter: chain 11 has upstream 6, 7 and 10 and is started by 7. Being started is therefore not
// enough; the other upstream chains must have ended too. When chains are reordered, these indexes
// and the inline index in kTriggers have to follow.
constexpr ChainDef kFrameChains[] = {
    {COUNTED(kFrame0), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstEvent__worker},
    {COUNTED(kFrame1), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver3__worker},
    {COUNTED(kFrame2), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver2__worker},
    {COUNTED(kFrame3), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver__worker},
    {COUNTED(kFrame4), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver5__worker},
    {COUNTED(kFrame5), COUNTED(kUp01), Starter::Chain, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__MakeUnlitColorShader__worker},
    {COUNTED(kFrame6), COUNTED(kUp4), Starter::Chain, 4, &FireOnDisplayRefresh_Driver__requestedFrame__ChangeSpeed2__worker},
    {COUNTED(kFrame7), COUNTED(kUp235), Starter::Chain, 5,
     &FireOnDisplayRefresh_Driver__requestedFrame__MakeGridPointsObject__worker},
    {COUNTED(kFrame8), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__HoldValue_Driver2__worker},
    {COUNTED(kFrame9), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__HoldValue_Driver4__worker},
    {COUNTED(kFrame10), NO_UPSTREAM, Starter::WorkerBefore, 0,
     &FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver4__worker},
    {COUNTED(kFrame11), COUNTED(kUp6_7_10), Starter::Chain, 7,
     &FireOnDisplayRefresh_Driver__requestedFrame__AddNoiseTo3DObject__worker},
    {COUNTED(kFrame12), NO_UPSTREAM, Starter::Inline, 0, nullptr},
    {COUNTED(kFrame13), COUNTED(kUp8_9_11), Starter::Chain, 11,
     &FireOnDisplayRefresh_Driver__requestedFrame__RenderSceneToImage__worker},
    {COUNTED(kFrame14), COUNTED(kUp12_13), Starter::Chain, 13,
     &FireOnDisplayRefresh_Driver__requestedFrame__BlendImageWithFeedback__worker},
    {COUNTED(kFrame15), COUNTED(kUp6_14), Starter::Chain, 14,
     &FireOnDisplayRefresh_Driver__requestedFrame__PublishedOutputs__worker},
};

// ---- RenderImageToWindow_Driver:updatedWindow
constexpr ChainStep kWindow0[] = {{29, set(kSetB)}};
// Ends at node 13 although a cable leads on to node 14: the rounded width arrives at the Wall port
// `value`. The next frame picks it up.
constexpr ChainStep kWindow1[] = {{30, one(13)}, {13, one(36)}};
constexpr ChainStep kWindow2[] = {{31, one(32)}, {32, one(36)}};
constexpr ChainStep kWindow3[] = {{33, one(16)}, {16, one(36)}};
constexpr ChainStep kWindow4[] = {{34, one(35)}, {35, one(36)}};
constexpr ChainStep kWindow5[] = {{36, none()}};
constexpr unsigned long kUp1234[] = {1, 2, 3, 4};
// The dimensions must be known before anything can be rounded, so chain 0 is inline and the four
// roundings come after it, independent of one another. Chain 5 is started by chain 1 but has all
// four as upstream.
constexpr ChainDef kWindowChains[] = {
    {COUNTED(kWindow0), NO_UPSTREAM, Starter::Inline, 0, nullptr},
    {COUNTED(kWindow1), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &RenderImageToWindow_Driver__updatedWindow__Round_Driver__worker},
    {COUNTED(kWindow2), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &RenderImageToWindow_Driver__updatedWindow__Round_Driver2__worker},
    {COUNTED(kWindow3), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &RenderImageToWindow_Driver__updatedWindow__Round_Driver3__worker},
    {COUNTED(kWindow4), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &RenderImageToWindow_Driver__updatedWindow__Round_Driver4__worker},
    {COUNTED(kWindow5), COUNTED(kUp1234), Starter::Chain, 1,
     &RenderImageToWindow_Driver__updatedWindow__PublishedOutputs__worker},
};

// ---- PublishedInputsTrigger:spunOff
constexpr ChainStep kPublished0[] = {{2, set(kSetC)}};
constexpr ChainStep kPublished1[] = {{6, one(19)}};
constexpr ChainStep kPublished2[] = {{19, one(20)}};
constexpr ChainStep kPublished3[] = {{5, one(20)}};
constexpr ChainStep kPublished4[] = {{4, one(20)}};
constexpr ChainStep kPublished5[] = {{20, one(21)}, {21, one(10)}};
constexpr ChainStep kPublished6[] = {{7, one(10)}};
// Longer than the matching frame chain, which has to break before node 22. A published-inputs
// event does not touch width and height, so the object list is the only thing that brings node 22
// an event.
constexpr ChainStep kPublished7[] = {{10, one(11)}, {11, one(22)}, {22, one(23)}};
constexpr ChainStep kPublished8[] = {{8, one(23)}};
constexpr ChainStep kPublished9[] = {{23, one(24)}, {24, one(36)}};
constexpr ChainStep kPublished10[] = {{12, one(9)}};
// Goes straight to node 36 and not to the noise node, because the speed arrives at a Wall port. A
// changed speed has its effect when the next frame brings a new time.
constexpr ChainStep kPublished11[] = {{9, one(36)}};
constexpr ChainStep kPublished12[] = {{36, none()}};
// Chain 0 is listed beside the allow-first chains because PublishedInputs also has direct cables
// to node 20, for rows and columns.
constexpr unsigned long kUp0234[] = {0, 2, 3, 4};
constexpr unsigned long kUp056[] = {0, 5, 6};
constexpr unsigned long kUp078[] = {0, 7, 8};
constexpr unsigned long kUp0_10[] = {0, 10};
constexpr unsigned long kUp9_11[] = {9, 11};
// PublishedInputs has to run first, as the later chains use its outputs, so it is the inline chain
// and the others name it directly or through their upstream. Only the last chain is started by
// another chain, number 9, and it also depends on chain 11, which ends apart from the rendering.
constexpr ChainDef kPublishedChains[] = {
    {COUNTED(kPublished0), NO_UPSTREAM, Starter::Inline, 0, nullptr},
    {COUNTED(kPublished1), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver3__worker},
    {COUNTED(kPublished2), COUNTED(kUp01), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__MakeUnlitColorShader__worker},
    {COUNTED(kPublished3), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver2__worker},
    {COUNTED(kPublished4), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver__worker},
    {COUNTED(kPublished5), COUNTED(kUp0234), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__MakeGridPointsObject__worker},
    {COUNTED(kPublished6), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver4__worker},
    {COUNTED(kPublished7), COUNTED(kUp056), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AddNoiseTo3DObject__worker},
    {COUNTED(kPublished8), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver6__worker},
    {COUNTED(kPublished9), COUNTED(kUp078), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__BlendImageWithFeedback__worker},
    {COUNTED(kPublished10), COUNTED(kUp0), Starter::WorkerAfter, 0,
     &PublishedInputsTrigger__spunOff__AllowFirstValue_Driver5__worker},
    {COUNTED(kPublished11), COUNTED(kUp0_10), Starter::WorkerAfter, 0, &PublishedInputsTrigger__spunOff__ChangeSpeed2__worker},
    {COUNTED(kPublished12), COUNTED(kUp9_11), Starter::Chain, 9,
     &PublishedInputsTrigger__spunOff__PublishedOutputs__worker},
};

}  // namespace

// The second and third fields are the node and its trigger port: window updates leave node 24 at
// port 3, behind refresh, image and setWindowDescription. The number after the chain table is the
// index of the Inline chain, such as 12 for the display refresh. The published-inputs trigger has
// no claim list, and the manual trigger has no chains. Casting a function address to void * is not
// allowed in a constant expression, so this table is const where the others are constexpr.
const TriggerDef kTriggers[kTriggerCount] = {
    {"FireOnStart_Driver:started", 26, 1, TriggerValue::None, TriggerEventId::New, false, COUNTED(kStartedClaim), 1,
     COUNTED(kStartedChains), 0, &KezComposition7XIieb__FireOnStart_Driver__started,
     (void *)&Top__KezComposition7XIieb__FireOnStart_Driver__started},
    {"FireOnLiveEditingReload_Driver:reloaded", 25, 1, TriggerValue::None, TriggerEventId::New, false,
     COUNTED(kReloadedClaim), 2, COUNTED(kReloadedChains), 1,
     &KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded,
     (void *)&Top__KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded},
    {"FireOnDisplayRefresh_Driver:requestedFrame", 0, 1, TriggerValue::Real, TriggerEventId::New, false,
     COUNTED(kRequestedFrameClaim), 10, COUNTED(kFrameChains), 12,
     &KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame,
     (void *)&Top__KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame},
    {"ManuallyFirableTrigger:spunOff", 27, 2, TriggerValue::None, TriggerEventId::SpunOff, true,
     COUNTED(kManualClaim), 1, nullptr, 0, 0, &KezComposition7XIieb__ManuallyFirableTrigger__spunOff,
     (void *)&Top__KezComposition7XIieb__ManuallyFirableTrigger__spunOff},
    {"PublishedInputsTrigger:spunOff", 1, 2, TriggerValue::None, TriggerEventId::Executing, false, nullptr, 0, 6,
     COUNTED(kPublishedChains), 0, &KezComposition7XIieb__PublishedInputsTrigger__spunOff,
     (void *)&Top__KezComposition7XIieb__PublishedInputsTrigger__spunOff},
    {"RenderImageToWindow_Driver:updatedWindow", 24, 3, TriggerValue::RenderedLayers, TriggerEventId::New, false,
     COUNTED(kUpdatedWindowClaim), 4, COUNTED(kWindowChains), 0,
     &KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow,
     (void *)&Top__KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow},
};

namespace {

// Running totals of the port counts, worked out at compile time. The extra last entry holds the
// grand total. The first entries are 0, 2, 5, 18 and 22, as nodes 0 to 3 have 2, 3, 13 and 4
// ports.
constexpr std::array<uint16_t, kNodeCount + 1> kFirstPorts = [] {
  std::array<uint16_t, kNodeCount + 1> first{};
  // Entry 0 stays zero from the initialisation, and each later one adds the ports of the node
  // before it.
  for (unsigned long n = 0; n < kNodeCount; ++n) first[n + 1] = first[n] + kNodes[n].portCount;
  return first;
}();
// Catches a port count that was not adjusted after a change to a node. It compares totals only, so
// two wrong counts that cancel out would pass and shift the ports of the nodes between them.
static_assert(kFirstPorts[kNodeCount] == kPortCount, "the node table's port counts add up to the port table");

}  // namespace

// Gives the total port count for an index past the last node, so the range from firstPort(n) to
// firstPort(n + 1) holds for the last node too: 162 to 164 for node 36.
unsigned long firstPort(unsigned long node) { return node < kNodeCount ? kFirstPorts[node] : kPortCount; }

// Does no range check: `node` must be below kNodeCount and `port` below that node's port count,
// otherwise the result is a port of another node or lies outside the table. portDef(2, 7) reads
// entry 5 + 7 = 12, "PublishedInputs:RowsOut".
const PortDef &portDef(unsigned long node, unsigned long port) { return kPorts[kFirstPorts[node] + port]; }

// Returns a pointer into the identifier itself, so nothing is allocated or to be freed.
// "MakeList:1" gives "1".
const char *portName(const PortDef &port) {
  const char *colon = port.identifier;
  while (*colon && *colon != ':') ++colon;
  // An identifier without a colon is returned whole.
  return *colon ? colon + 1 : port.identifier;
}

}  // namespace kez::composition
