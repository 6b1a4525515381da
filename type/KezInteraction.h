#pragma once
/**
 * KezInteraction: one pointer's interaction with what a window shows.
 *
 * A plain value: where the pointer is, whether it is pressed, what the latest update made of it
 * (a move, a press, a release, a click, the start, steps and end of a drag), where and when the
 * latest press began, and how many presses followed each other quickly. `KezInteraction_update`
 * advances it with a new position and pressed state.
 *
 * Its retain and release do nothing: it holds no heap value.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezBoolean.h"
#include "KezInteger.h"
#include "KezInteractionType.h"
#include "KezPoint2d.h"
#include "KezReal.h"
#include "KezUuid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  KezUuid uuid;              ///< identifies the interaction
  KezPoint2d position;       ///< the latest position
  bool isPressed;            ///< whether the pointer is pressed
  KezInteractionType type;   ///< what the latest update did
  KezPoint2d origin;         ///< where the latest press began
  double timestamp;          ///< when the latest press began (seconds, `KezLogGetTime`); -1 for none
  KezInteger clickCount;     ///< presses in quick succession; 0 after a move or a drag
} KezInteraction;

extern const char *KezInteraction__moduleDetails;

/// The double-click interval in seconds (0.5).
double KezMouseUtility_getDoubleClickInterval(void);

/// Reads the optional members "uuid", "position", "isPressed", "type", "origin", "timestamp" and
/// "clickCount". Defaults: a new random uuid, position (0, 0), not pressed, type none, origin
/// (0, 0), timestamp -1, clickCount 0.
KezInteraction KezInteraction_makeFromJson(struct json_object *js);
struct json_object *KezInteraction_getJson(KezInteraction value);
char *KezInteraction_getSummary(KezInteraction value);
KezInteraction KezInteraction_makeFromString(const char *str);
char *KezInteraction_getString(KezInteraction value);
/// Position, isPressed, type, origin and timestamp; uuid and clickCount take no part.
bool KezInteraction_areEqual(KezInteraction a, KezInteraction b);
/// A strict total order over the exact values of the fields that `KezInteraction_areEqual`
/// compares, in the same sequence (a NaN sorts after every number and equal to another NaN).
bool KezInteraction_isLessThan(KezInteraction a, KezInteraction b);
void KezInteraction_retain(KezInteraction value);
void KezInteraction_release(KezInteraction value);

/// Advances the interaction with a new position and pressed state, on the clock of
/// `KezLogGetTime`. Returns true when the interaction changed.
bool KezInteraction_update(KezPoint2d position, bool isPressed, KezInteraction *interaction);
/// `KezInteraction_update` at the given time (seconds on the same clock as `timestamp`).
bool KezInteraction_updateAtTime(KezPoint2d position, bool isPressed, KezInteraction *interaction, double now);

#ifdef __cplusplus
}
#endif
