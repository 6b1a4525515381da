#pragma once
/**
 * KezWindowProperty: one setting that a composition asks of its output window (a title, full
 * screen on a given screen, a position, a size, an aspect ratio or its release, whether the user
 * may resize, the mouse cursor, an interaction, or a window level).
 *
 * A value passed by value. The payloads of the different kinds share one storage area, so only
 * the payload of `type` is meaningful. A property read from JSON has every payload field that the
 * reader does not set zeroed.
 *
 * Its heap parts are the title text (kind title) and the screen's name (kind full screen):
 * `KezWindowProperty_retain` and `KezWindowProperty_release` retain and release them, so that a
 * list of properties keeps the texts of the properties it holds alive.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezBoolean.h"
#include "KezCoordinateUnit.h"
#include "KezCursor.h"
#include "KezInteger.h"
#include "KezInteraction.h"
#include "KezReal.h"
#include "KezScreen.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Which setting a property is; -1 when it names none.
typedef int32_t KezWindowPropertyType;
enum {
  KezWindowProperty_None = -1,
  KezWindowProperty_Title = 0,
  KezWindowProperty_FullScreen = 1,
  KezWindowProperty_Position = 2,
  KezWindowProperty_Size = 3,
  KezWindowProperty_AspectRatio = 4,
  KezWindowProperty_AspectRatioReset = 5,
  KezWindowProperty_Resizable = 6,
  KezWindowProperty_Cursor = 7,
  KezWindowProperty_Interaction = 8,
  KezWindowProperty_Level = 9,
};

/// A window's level among the other windows.
typedef int32_t KezWindowLevel;
enum {
  KezWindowLevel_Background = 0,
  KezWindowLevel_Normal = 1,
  KezWindowLevel_Floating = 2,
};

typedef struct {
  KezWindowPropertyType type;
  KezCoordinateUnit unit;  ///< unit of left, top, width and height
  union {
    KezText title;
    struct {
      KezBoolean fullScreen;  ///< true for full screen, false for windowed
      KezScreen screen;       ///< the screen to fill
    };
    struct {
      KezInteger left;
      KezInteger top;
    };
    struct {
      KezInteger width;
      KezInteger height;
    };
    KezReal aspectRatio;  ///< width divided by height
    KezBoolean resizable;
    KezCursor cursor;
    KezInteraction interaction;
    KezWindowLevel level;
  };
} KezWindowProperty;

/// Opaque list handle (see the list modules).
typedef void *KezList_KezWindowProperty;

extern const char *KezWindowProperty__moduleDetails;

/// "unit" is read for every kind; the first of "title", "fullScreen", "left", "width",
/// "aspectRatio", "aspectRatioReset", "resizable", "cursor", "interaction", "level" that is
/// present decides the kind. None of them (also NULL or a value that is no object) gives type -1.
KezWindowProperty KezWindowProperty_makeFromJson(struct json_object *js);
/// The members of the kind ("unit" only for position and size); an unknown kind gives {}.
struct json_object *KezWindowProperty_getJson(KezWindowProperty value);
char *KezWindowProperty_getSummary(KezWindowProperty value);
KezWindowProperty KezWindowProperty_makeFromString(const char *str);
char *KezWindowProperty_getString(KezWindowProperty value);
/// Retains the title (kind title) or the screen's name (kind full screen); other kinds hold no
/// heap value.
void KezWindowProperty_retain(KezWindowProperty value);
void KezWindowProperty_release(KezWindowProperty value);

/// A new list (count 0) holding the properties of `properties` whose type is `type`, in order.
KezList_KezWindowProperty KezWindowProperty_getPropertiesWithType(KezList_KezWindowProperty properties,
                                                                    KezWindowPropertyType type);

/// The narrowest and the widest aspect ratio (width / height) that a window takes.
#define KezWindowProperty_minimumAspectRatio 0.0001
#define KezWindowProperty_maximumAspectRatio 10000.0
/// Whether a window can take the aspect ratio: within the two bounds above, the bounds included.
/// NaN is not (it compares false with both bounds, so a test for "below or above" lets it pass).
bool KezWindowProperty_isAspectRatioRealistic(KezReal aspectRatio);

/// "Background", "Normal", "Floating", or "Unknown" for any other value; a constant.
const char *KezWindowLevel_getLabel(KezWindowLevel level);

#ifdef __cplusplus
}
#endif
