/*
 * Turns successive pointer samples into events such as press, click, move and drag, and converts
 * the resulting value to and from JSON. A sample goes through KezInteraction_updateAtTime, which
 * compares it with the position, pressed state, type and press time in the struct, then writes the
 * new state back there. That struct is the sole memory between samples, so one pointer needs the
 * same struct throughout, with samples passed in time order. The string forms go through the JSON
 * ones, and sorting rests on the exact comparison helpers.
 */
#include "KezInteraction.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezText.h"

const char *KezInteraction__moduleDetails =
    "{ \"title\" : \"UI Interaction\", \"description\" : \"Stores information about a UI device's input.\", "
    "\"keywords\" : [ \"gui\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"KezBoolean\", "
    "\"KezList_KezInteraction\", \"KezReal\", \"KezText\", \"KezUuid\", \"KezPoint2d\", \"KezInteractionType\" ] }";

namespace {

// Thresholds of the update: how long a press must be held before a tiny motion starts a drag,
// the tiny motion itself, the motion that starts a drag at once, and the longest press that
// still counts as a click.
constexpr double kDragHoldSeconds = 0.2;
constexpr float kDragMinimumDistance = 0.001f;
constexpr float kDragImmediateDistance = 0.08f;
constexpr double kClickSeconds = 0.2;

bool isDragging(KezInteractionType type) {
  return type == KezInteractionType_DragStart || type == KezInteractionType_Drag;
}

float distance(KezPoint2d a, KezPoint2d b) {
  float dx = b.x - a.x;
  float dy = b.y - a.y;
  return sqrtf(dx * dx + dy * dy);
}

// A strict total order on doubles: numbers in their usual order, every NaN after them and
// equal to each other. Returns -1, 0 or 1.
int compareReal(double a, double b) {
  // With plain < a NaN would tie with every number, so 1 and 2 would both equal NaN while 1 < 2,
  // and sorting would lose its consistent order. Ranking NaN last avoids that.
  bool aNan = std::isnan(a), bNan = std::isnan(b);
  if (aNan || bNan) return aNan == bNan ? 0 : (aNan ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int comparePoint(KezPoint2d a, KezPoint2d b) {
  int c = compareReal(a.x, b.x);
  return c ? c : compareReal(a.y, b.y);
}

}  // namespace

double KezMouseUtility_getDoubleClickInterval(void) { return 0.5; }

KezInteraction KezInteraction_makeFromJson(struct json_object *js) {
  KezInteraction value;
  // Zeroing covers position, origin, isPressed and clickCount. The uuid and the timestamp need
  // other defaults, set before the JSON is looked at so that a missing or non-object input still
  // returns a complete value.
  memset(&value, 0, sizeof value);
  KezUuid_make(&value.uuid);
  value.type = KezInteractionType_None;
  value.timestamp = -1;

  if (!js || !json_object_is_type(js, json_type_object)) return value;

  json_object *o;
  if (json_object_object_get_ex(js, "uuid", &o)) value.uuid = KezUuid_makeFromJson(o);
  if (json_object_object_get_ex(js, "position", &o)) value.position = KezPoint2d_makeFromJson(o);
  if (json_object_object_get_ex(js, "isPressed", &o)) value.isPressed = json_object_get_boolean(o);
  if (json_object_object_get_ex(js, "type", &o)) value.type = KezInteractionType_makeFromJson(o);
  if (json_object_object_get_ex(js, "origin", &o)) value.origin = KezPoint2d_makeFromJson(o);
  // A member that is present but null counts as found, so json-c's conversion applies instead of
  // the default: a null timestamp reads as 0, not -1.
  if (json_object_object_get_ex(js, "timestamp", &o)) value.timestamp = json_object_get_double(o);
  if (json_object_object_get_ex(js, "clickCount", &o)) value.clickCount = KezInteger_makeFromJson(o);
  return value;
}

struct json_object *KezInteraction_getJson(KezInteraction value) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "uuid", KezUuid_getJson(value.uuid));
  json_object_object_add(js, "position", KezPoint2d_getJson(value.position));
  json_object_object_add(js, "isPressed", json_object_new_boolean(value.isPressed));
  json_object_object_add(js, "type", KezInteractionType_getJson(value.type));
  json_object_object_add(js, "origin", KezPoint2d_getJson(value.origin));
  json_object_object_add(js, "timestamp", json_object_new_double(value.timestamp));
  json_object_object_add(js, "clickCount", KezInteger_getJson(value.clickCount));
  return js;
}

char *KezInteraction_getSummary(KezInteraction value) {
  char *type = KezInteractionType_getSummary(value.type);
  char *summary = KezText_format(
      "<div>Type: %s</div><div>Position: %.2f, %.2f</div><div>Is Pressed: %s</div><div>Click Count: %lli</div>",
      type ? type : "", value.position.x, value.position.y, value.isPressed ? "Yes" : "No",
      (long long)value.clickCount);
  free(type);
  return summary;
}

KezInteraction KezInteraction_makeFromString(const char *str) {
  // Malformed text parses to NULL, just like a NULL string, and so ends in the defaults.
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezInteraction value = KezInteraction_makeFromJson(js);
  json_object_put(js);
  return value;
}

char *KezInteraction_getString(KezInteraction value) {
  json_object *js = KezInteraction_getJson(value);
  // The serialized text belongs to the JSON object and dies with it, so it is copied before the
  // put. The caller frees the copy.
  char *str = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
  json_object_put(js);
  return str;
}

bool KezInteraction_areEqual(KezInteraction a, KezInteraction b) {
  return KezPoint2d_areEqual(a.position, b.position) && KezBoolean_areEqual(a.isPressed, b.isPressed) &&
         KezInteractionType_areEqual(a.type, b.type) && KezPoint2d_areEqual(a.origin, b.origin) &&
         KezReal_areEqual(a.timestamp, b.timestamp);
}

bool KezInteraction_isLessThan(KezInteraction a, KezInteraction b) {
  // Exact values rather than the tolerance of the equality: a tolerance is not transitive, and
  // list sorting needs a strict weak order.
  if (int c = comparePoint(a.position, b.position)) return c < 0;
  // Unpressed sorts before pressed.
  if (a.isPressed != b.isPressed) return !a.isPressed;
  if (a.type != b.type) return a.type < b.type;
  if (int c = comparePoint(a.origin, b.origin)) return c < 0;
  return compareReal(a.timestamp, b.timestamp) < 0;
}

void KezInteraction_retain(KezInteraction) {}
void KezInteraction_release(KezInteraction) {}

bool KezInteraction_update(KezPoint2d position, bool isPressed, KezInteraction *interaction) {
  return KezInteraction_updateAtTime(position, isPressed, interaction, KezLogGetTime());
}

bool KezInteraction_updateAtTime(KezPoint2d position, bool isPressed, KezInteraction *interaction, double now) {
  if (!interaction) return false;
  KezInteraction &i = *interaction;
  // The prior values are copied first because the steps below overwrite the fields and still have
  // to judge the sample against the state before it.
  const bool wasPressed = i.isPressed;
  const KezInteractionType priorType = i.type;
  const KezInteger priorClickCount = i.clickCount;
  const double priorTimestamp = i.timestamp;
  bool changed = false;

  i.type = KezInteractionType_None;

  bool dragged = false;
  if (isPressed && wasPressed) {
    // Once a drag has begun, each held sample continues it without a distance test, even when the
    // pointer rests or returns to the origin.
    if (isDragging(priorType))
      dragged = true;
    else {
      float d = distance(i.origin, position);
      // Distance is measured from where the press began, not from the last sample, so slow motion
      // adds up. A distance of 0.1 starts a drag at once; 0.01 does so only after more than 0.2
      // seconds.
      dragged = (now - priorTimestamp > kDragHoldSeconds && d > kDragMinimumDistance) || d > kDragImmediateDistance;
    }
    if (dragged) {
      i.type = isDragging(priorType) ? KezInteractionType_Drag : KezInteractionType_DragStart;
      i.position = position;
      i.clickCount = 0;
      changed = true;
    }
  }

  // Also runs for a held pointer that has moved too little to drag. If the pressed state changed
  // as well, the code below replaces the Move type but keeps the new position.
  if (!dragged && !KezPoint2d_areEqual(position, i.position)) {
    i.type = KezInteractionType_Move;
    i.position = position;
    i.clickCount = 0;
    changed = true;
  }

  if (isPressed == wasPressed) return changed;

  if (isPressed) {
    i.type = KezInteractionType_Press;
    i.origin = position;
    i.timestamp = now;
    // Presses at 10.0, 10.3 and 11.0 seconds without motion between them count 1, 2 and 1: the
    // second follows after 0.3 seconds, the third after 0.7, beyond the 0.5 limit.
    i.clickCount = (priorClickCount <= 0 || now - priorTimestamp < KezMouseUtility_getDoubleClickInterval())
                       ? priorClickCount + 1
                       : 1;
  } else if (isDragging(priorType)) {
    i.type = KezInteractionType_DragFinish;
    i.clickCount = 0;
  } else {
    // Restores the count that a move in this same sample may have cleared. The timestamp still
    // holds the start of the press, so the difference is how long it was held.
    i.clickCount = priorClickCount;
    i.type = now - i.timestamp < kClickSeconds ? KezInteractionType_Click : KezInteractionType_Release;
  }
  i.isPressed = isPressed;
  return true;
}
