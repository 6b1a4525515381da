// kez.list.make.1.KezSceneObject
#include "kez.list/kez.list.make.1.KezSceneObject.h"

extern "C" {

const char *kez_list_make_1_KezSceneObject__moduleDetails = "{}";

// The list in the output before this run belongs to the caller, which releases it.
void kez_list_make_1_KezSceneObject__nodeEvent(KezSceneObject item, bool, KezList_KezSceneObject *list, bool *) {
  KezList_KezSceneObject made = KezListCreate_KezSceneObject();
  KezListAppendValue_KezSceneObject(made, item);
  *list = made;
}

}  // extern "C"
