#pragma once
/**
 * KezWindowDescription: the settings for a window, an ordered list of window properties that
 * the window applies one after another.
 *
 * A description is the handle of a `KezList_KezWindowProperty`, reference-counted like any
 * list; its JSON form is the list's JSON array of property objects and its summary the list's.
 */
#include <json-c/json.h>

#include "KezWindowProperty.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef KezList_KezWindowProperty KezWindowDescription;

extern const char *KezWindowDescription__moduleDetails;

/// NULL gives NULL (no description); a value that is no array an empty list.
KezWindowDescription KezWindowDescription_makeFromJson(struct json_object *js);
struct json_object *KezWindowDescription_getJson(KezWindowDescription value);
char *KezWindowDescription_getSummary(KezWindowDescription value);
/// Text that does not parse gives NULL.
KezWindowDescription KezWindowDescription_makeFromString(const char *str);
char *KezWindowDescription_getString(KezWindowDescription value);
void KezWindowDescription_retain(KezWindowDescription value);
void KezWindowDescription_release(KezWindowDescription value);

/// A new list (count 0) with the same properties in the same order; NULL gives a new empty list.
KezWindowDescription KezWindowDescription_copy(KezWindowDescription description);
/// Appends the property at the end of the list.
void KezWindowDescription_setProperty(KezWindowDescription description, KezWindowProperty property);
/// The description itself as a property list: not copied and not retained.
KezList_KezWindowProperty KezWindowDescription_getWindowProperties(KezWindowDescription description);

#ifdef __cplusplus
}
#endif
