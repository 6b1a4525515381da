#pragma once
/**
 * KezScreen: a display screen, named by a rule or as one actual display.
 *
 * A rule picks the active screen (the one with the window that has keyboard focus), the primary
 * screen (with the menu bar), the secondary screen, the screen with a given display ID, or the
 * first screen whose name contains a text. A realized screen describes one actual display with
 * its geometry. `KezScreen_realize` resolves a rule into a realized screen.
 *
 * A value passed by value; its name is the only counted part: `KezScreen_retain` and
 * `KezScreen_release` retain and release the name text.
 *
 * Resolving needs the displays of the machine, which the screen module knows. That module
 * installs them with `KezScreen_setRealizeProvider`; until it does, no rule resolves.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezInteger.h"
#include "KezPoint2d.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

/// 32-bit: 0 active, 1 primary, 2 secondary, 3 match-id, 4 match-name.
typedef int32_t KezScreenType;
enum {
  KezScreenType_Active = 0,
  KezScreenType_Primary = 1,
  KezScreenType_Secondary = 2,
  KezScreenType_MatchId = 3,
  KezScreenType_MatchName = 4,
};

typedef struct {
  KezScreenType type;
  KezInteger id;          ///< display ID; -1 when none is given
  int64_t glDisplayMask;  ///< OpenGL display mask of the display; -1 in a screen read from JSON
  KezText name;           ///< display name, or for match-name the text to look for
  bool isRealized;        ///< the other fields describe one actual display
  KezPoint2d topLeft;     ///< display origin in points, global display coordinates with y down
  KezInteger width;       ///< display size in points
  KezInteger height;
  KezInteger dpiHorizontal;
  KezInteger dpiVertical;
} KezScreen;

/// Opaque list handle (see the list modules).
typedef void *KezList_KezScreen;

extern const char *KezScreen__moduleDetails;

/// Reads "type" ("active", "primary", "secondary", "match-id", "match-name"; anything else or
/// none gives active), "id" (absent gives -1) and "name" (absent gives a new empty text). The
/// display mask is -1; the screen is not realized; position, size and DPI are 0. NULL or a value
/// that is no object reads as an empty object, except that the name is NULL.
KezScreen KezScreen_makeFromJson(struct json_object *js);
/// "type", then "id" only for match-id or "name" only for match-name. A realized screen writes as
/// match-id with its display ID.
struct json_object *KezScreen_getJson(KezScreen value);
char *KezScreen_getSummary(KezScreen value);
KezScreen KezScreen_makeFromString(const char *str);
char *KezScreen_getString(KezScreen value);
/// Equal id, name, realized flag, top-left corner (within 1e-5), size and DPI; the type and the
/// OpenGL display mask take no part.
bool KezScreen_areEqual(KezScreen a, KezScreen b);
/// The first's id is less than the second's.
bool KezScreen_isLessThan(KezScreen a, KezScreen b);
void KezScreen_retain(KezScreen value);
void KezScreen_release(KezScreen value);

/// Resolves the screen into an actual display written to *realizedScreen (whose name is a new
/// text with a count of 0). A realized screen is copied; active, primary and secondary give the
/// screen module's answer (true, even for a placeholder); match-id and match-name search the
/// screen list (the result has type match-id) and give false when nothing matches. Any other
/// type gives false; *realizedScreen is written only on success.
bool KezScreen_realize(KezScreen screen, KezScreen *realizedScreen);

/// What resolving a rule needs from the screen module: the screen of the window with keyboard
/// focus, the primary and the secondary screen, and a new list of every online display
/// (registered with a count of 0).
typedef struct {
  KezScreen (*getActive)(void);
  KezScreen (*getPrimary)(void);
  KezScreen (*getSecondary)(void);
  KezList_KezScreen (*getList)(void);
} KezScreenRealizeProvider;

/// Installs the screen module's functions (copied); NULL removes them, after which no rule
/// resolves. Any thread.
void KezScreen_setRealizeProvider(const KezScreenRealizeProvider *provider);

#ifdef __cplusplus
}
#endif
