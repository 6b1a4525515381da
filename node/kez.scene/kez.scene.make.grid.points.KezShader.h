#pragma once
// kez.scene.make.grid.points.KezShader: a flat grid of points, 1 unit wide and high, centred on
// the origin. The vertex data is built only when rows or columns change.
#include "KezInteger.h"
#include "KezReal.h"
#include "KezSceneObject.h"
#include "KezShader.h"
#include "KezTransform.h"

extern "C" {
extern const char *kez_scene_make_grid_points_KezShader__moduleDetails;
void *kez_scene_make_grid_points_KezShader__nodeInstanceInit(void);
void kez_scene_make_grid_points_KezShader__nodeInstanceEvent(void **instance, KezTransform transform,
                                                             KezShader material, KezInteger rows,
                                                             KezInteger columns, KezReal pointSize,
                                                             KezSceneObject *object);
}
