/*
 * Resolves a rule such as "the primary screen" into one actual display, and turns screens into
 * JSON and summaries. It knows no displays itself: provider, one table of functions for the whole
 * process, has to be installed first, and KezScreen_realize works on a snapshot of it. Active,
 * primary and secondary rules call one provider function each, while the two match rules walk the
 * provider's screen list. A screen read from JSON is always a rule, so the geometry of a realized
 * screen does not survive a round trip through JSON.
 */
#include "KezScreen.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KezHeap.h"
#include "KezList_KezScreen.h"
#include "KezTypeCommon.h"

const char *KezScreen__moduleDetails =
    "{ \"title\" : \"Screen\", \"description\" : \"Information about a display screen.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"KezBoolean\", \"KezInteger\", \"KezPoint2d\", \"KezScreenCommon\", \"KezText\" ] }";

namespace {

// The position of each name is its KezScreenType value: reading stores the index it finds and
// writing looks the name up by type, so "match-id" at index 3 is KezScreenType_MatchId. A new type
// needs the same place in both.
const char *const kTypeNames[] = {"active", "primary", "secondary", "match-id", "match-name"};
constexpr int kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

// Guards provider, whose four pointers are replaced as a group; without it a reader could see
// functions of two different installs.
std::mutex providerMutex;
KezScreenRealizeProvider provider = {nullptr, nullptr, nullptr, nullptr};

KezScreenRealizeProvider currentProvider() {
  std::lock_guard<std::mutex> lock(providerMutex);
  // Handed out by value, so the lock is gone before one of the functions is called. Such a
  // function may then take long, or install another provider, without blocking on this mutex.
  return provider;
}

// A copy of the screen that owns a new copy of its name (count 0).
KezScreen copyWithNewName(KezScreen screen) {
  KezScreen copy = screen;
  copy.name = screen.name ? KezText_make(screen.name) : nullptr;
  return copy;
}

// Case-sensitive substring test. No wanted text matches nothing, while an empty one matches every
// screen, because strstr finds "" in any string; a match-name rule with an empty name thus gives
// the first screen of the list.
bool nameContains(KezText name, KezText wanted) {
  return wanted && strstr(name ? name : "", wanted) != nullptr;
}

}  // namespace

KezScreen KezScreen_makeFromJson(struct json_object *js) {
  KezScreen screen;
  memset(&screen, 0, sizeof screen);
  screen.type = KezScreenType_Active;
  screen.id = -1;
  screen.glDisplayMask = -1;

  json_object *o = nullptr;
  bool isObject = js && json_object_is_type(js, json_type_object);

  if (isObject && json_object_object_get_ex(js, "type", &o) && json_object_is_type(o, json_type_string)) {
    const char *typeName = json_object_get_string(o);
    for (int t = 0; t < kTypeCount; ++t)
      if (strcmp(typeName, kTypeNames[t]) == 0) screen.type = t;
  }
  if (isObject && json_object_object_get_ex(js, "id", &o)) screen.id = KezInteger_makeFromJson(o);
  // An object without "name" gets a new empty text. No JSON object at all (also the default
  // that an empty screen list reads out) gets no name, so that reading a default value
  // allocates nothing that nobody would release.
  if (isObject && json_object_object_get_ex(js, "name", &o))
    screen.name = KezText_makeFromJson(o);
  else if (isObject)
    screen.name = KezText_make("");
  return screen;
}

struct json_object *KezScreen_getJson(KezScreen value) {
  json_object *js = json_object_new_object();
  if (value.isRealized) {
    json_object_object_add(js, "type", json_object_new_string("match-id"));
    json_object_object_add(js, "id", KezInteger_getJson(value.id));
    return js;
  }
  // A type outside the table has no name of its own; it writes as (and reads back as) active.
  int type = value.type >= 0 && value.type < kTypeCount ? value.type : KezScreenType_Active;
  json_object_object_add(js, "type", json_object_new_string(kTypeNames[type]));
  if (type == KezScreenType_MatchId)
    json_object_object_add(js, "id", KezInteger_getJson(value.id));
  else if (type == KezScreenType_MatchName)
    json_object_object_add(js, "name", KezText_getJson(value.name));
  return js;
}

char *KezScreen_getSummary(KezScreen value) {
  const char *name = value.name ? value.name : "";
  if (value.isRealized)
    return KezText_format("<div>Screen \"%s\"</div><div>%lld x %lld points</div><div>%lld x %lld DPI</div>", name,
                          (long long)value.width, (long long)value.height, (long long)value.dpiHorizontal,
                          (long long)value.dpiVertical);
  switch (value.type) {
    case KezScreenType_Active:
      return strdup("The screen with the active window.");
    case KezScreenType_Primary:
      return strdup("The primary screen (with the menu bar).");
    case KezScreenType_Secondary:
      return strdup("A secondary screen.");
    case KezScreenType_MatchId:
      return KezText_format("Screen #%lld", (long long)value.id);
    case KezScreenType_MatchName:
      return KezText_format("The first screen whose name contains \"%s\"", name);
    default:
      return strdup("Unknown");
  }
}

KezScreen KezScreen_makeFromString(const char *str) {
  return kez::readString<KezScreen, KezScreen_makeFromJson>(str);
}

char *KezScreen_getString(KezScreen value) { return KezType_jsonToString(KezScreen_getJson(value)); }

bool KezScreen_areEqual(KezScreen a, KezScreen b) {
  return a.id == b.id && KezText_areEqual(a.name, b.name) && a.isRealized == b.isRealized &&
         KezPoint2d_areEqual(a.topLeft, b.topLeft) && a.width == b.width && a.height == b.height &&
         a.dpiHorizontal == b.dpiHorizontal && a.dpiVertical == b.dpiVertical;
}

// Two rules without an ID both hold -1, so neither is less than the other, even where
// KezScreen_areEqual tells them apart by name.
bool KezScreen_isLessThan(KezScreen a, KezScreen b) { return a.id < b.id; }

void KezScreen_retain(KezScreen value) { KezRetain(value.name); }
void KezScreen_release(KezScreen value) { KezRelease(value.name); }

void KezScreen_setRealizeProvider(const KezScreenRealizeProvider *newProvider) {
  std::lock_guard<std::mutex> lock(providerMutex);
  provider = newProvider ? *newProvider : KezScreenRealizeProvider{nullptr, nullptr, nullptr, nullptr};
}

bool KezScreen_realize(KezScreen screen, KezScreen *realizedScreen) {
  if (!realizedScreen) return false;

  // An actual display needs no lookup, so this works even before a provider is installed.
  if (screen.isRealized) {
    *realizedScreen = copyWithNewName(screen);
    return true;
  }

  KezScreenRealizeProvider screens = currentProvider();
  KezScreen (*getOne)(void) = nullptr;
  switch (screen.type) {
    case KezScreenType_Active:
      getOne = screens.getActive;
      break;
    case KezScreenType_Primary:
      getOne = screens.getPrimary;
      break;
    case KezScreenType_Secondary:
      getOne = screens.getSecondary;
      break;
    case KezScreenType_MatchId:
    case KezScreenType_MatchName:
      break;
    default:
      return false;
  }
  if (screen.type != KezScreenType_MatchId && screen.type != KezScreenType_MatchName) {
    if (!getOne) return false;
    *realizedScreen = getOne();
    return true;
  }

  if (!screens.getList) return false;
  KezList_KezScreen list = screens.getList();
  // The list arrives with a count of 0. This retain keeps it alive during the search, and the
  // matching release below frees it.
  KezRetain(list);
  bool found = false;
  unsigned long count = KezListGetCount_KezScreen(list);
  // List positions count from 1: a list of two screens is read at 1 and 2.
  for (unsigned long i = 1; i <= count && !found; ++i) {
    KezScreen candidate = KezListGetValue_KezScreen(list, i);
    bool matches = screen.type == KezScreenType_MatchId ? candidate.id == screen.id
                                                         : nameContains(candidate.name, screen.name);
    if (matches) {
      *realizedScreen = copyWithNewName(candidate);
      // The rule that found the display may have been match-name; the result carries the display's
      // own ID, so its type is made to agree with it.
      realizedScreen->type = KezScreenType_MatchId;
      found = true;
    }
  }
  // Comes after the copy is made, since the candidate's name may live only as long as the list.
  KezRelease(list);
  return found;
}
