/*
 * Declares the C interface of a node that creates a new list on every run and appends the item.
 */
#pragma once
// kez.list.make.1.KezSceneObject: a list of one scene object.
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"

extern "C" {
extern const char *kez_list_make_1_KezSceneObject__moduleDetails;
void kez_list_make_1_KezSceneObject__nodeEvent(KezSceneObject item, bool itemEvent, KezList_KezSceneObject *list,
                                               bool *listEvent);
}
