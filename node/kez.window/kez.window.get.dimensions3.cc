// kez.window.get.dimensions3: the window's size, corners and aspect ratio in the chosen unit.
#include <stdlib.h>

#include "KezCoordinateUnit.h"
#include "KezHeap.h"
#include "KezPoint2d.h"
#include "KezRenderedLayers.h"
#include "KezWindowReference.h"

namespace {

// Remembers the layers, unit and position of the last reported window state, and writes outputs
// only when one of them differs. Each event updates the retained layers, reads pixel size, scale
// and position from them, and converts these to the chosen unit. When nothing changed or no window
// is available, it returns with outputs and event flags untouched.
struct DimensionsInstance {
  KezRenderedLayers renderedLayers;
  KezCoordinateUnit lastUnit;
  KezPoint2d lastPosition;
};

}  // namespace

extern "C" {

const char *kez_window_get_dimensions3__moduleDetails =
    "{\"title\": \"Get Window Dimensions\", \"keywords\": [\"info\", \"position\", \"location\", \"origin\", "
    "\"frame\", \"bounds\", \"size\"], \"version\": \"3.0.0\", \"node\": {\"exampleCompositions\": "
    "[\"ShowWindowDimensions.kez\"]}}";

void *kez_window_get_dimensions3__nodeInstanceInit(void) {
  auto *instance = static_cast<DimensionsInstance *>(calloc(1, sizeof(DimensionsInstance)));
  // Registering with free pairs the calloc above with its matching deallocator.
  KezRegisterF(instance, free, __FILE__, __LINE__, __func__, "context");
  instance->renderedLayers = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(instance->renderedLayers);
  instance->lastUnit = KezCoordinateUnit_Points;
  instance->lastPosition = KezPoint2d_make(0, 0);
  return instance;
}

void kez_window_get_dimensions3__nodeInstanceEvent(void **cell, KezRenderedLayers window, bool, KezCoordinateUnit unit,
                                                   bool, KezPoint2d *topLeft, bool *topLeftEvent,
                                                   KezPoint2d *bottomRight, bool *bottomRightEvent, KezReal *width,
                                                   bool *widthEvent, KezReal *height, bool *heightEvent,
                                                   KezReal *aspectRatio, bool *aspectRatioEvent) {
  auto *instance = static_cast<DimensionsInstance *>(*cell);
  bool changed = false;
  KezRenderedLayers_update(instance->renderedLayers, window, &changed);
  unsigned long pixelsWide = 0, pixelsHigh = 0;
  float scale = 1;
  KezWindowReference reference = nullptr;
  // Both queries must succeed, since the size comes from the rendering and the position from the
  // window itself.
  if (!KezRenderedLayers_getRenderingDimensions(instance->renderedLayers, &pixelsWide, &pixelsHigh, &scale) ||
      !KezRenderedLayers_getWindow(instance->renderedLayers, &reference))
    return;
  KezPoint2d position = KezWindowReference_getPosition(reference);
  // The position is compared separately from the layers' changed flag, so a move alone is enough
  // to produce new outputs.
  if (!changed && unit == instance->lastUnit && KezPoint2d_areEqual(position, instance->lastPosition)) return;

  // Converting before dividing avoids integer division: 1600x1200 gives 1.333, not 1.
  double ratio = (double)pixelsWide / (double)pixelsHigh;
  *aspectRatio = ratio;
  // For 1600x1200 pixels at scale 2 and position (100, 50), pixels give corners (200, 100) and
  // (1800, 1300), and points give (100, 50) and (900, 650). The remaining case is centred on the
  // origin with y upward: width 2, height 1.5, corners (-1, 0.75) and (1, -0.75).
  if (unit == KezCoordinateUnit_Pixels) {
    *width = (double)pixelsWide;
    *height = (double)pixelsHigh;
    *topLeft = KezPoint2d_make(position.x * scale, position.y * scale);
    *bottomRight = KezPoint2d_make(topLeft->x + (float)pixelsWide, topLeft->y + (float)pixelsHigh);
  } else if (unit == KezCoordinateUnit_Points) {
    *width = (double)((float)pixelsWide / scale);
    *height = (double)((float)pixelsHigh / scale);
    *topLeft = position;
    *bottomRight = KezPoint2d_make(position.x + (float)*width, position.y + (float)*height);
  } else {
    *width = 2;
    *height = 2 / ratio;
    *topLeft = KezPoint2d_make(-1, (float)(*height / 2));
    *bottomRight = KezPoint2d_make(1, (float)(-*height / 2));
  }
  *topLeftEvent = *bottomRightEvent = *widthEvent = *heightEvent = *aspectRatioEvent = true;
  // Stored only once the outputs are written, so an event that returned early leaves the
  // comparison values as they were.
  instance->lastUnit = unit;
  instance->lastPosition = position;
}

void kez_window_get_dimensions3__nodeInstanceFini(void **cell) {
  auto *instance = static_cast<DimensionsInstance *>(*cell);
  KezRenderedLayers_release(instance->renderedLayers);
  instance->renderedLayers = nullptr;
}

}  // extern "C"
