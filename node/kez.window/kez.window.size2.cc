// kez.window.size2: adds a size property to a window description.
#include "KezWindowDescription.h"
#include "KezWindowProperty.h"

extern "C" {

// Builds a size property from the inputs and sets it on a copy of the window description, which
// becomes the output.
const char *kez_window_size2__moduleDetails =
    "{\"title\": \"Change Window Size\", \"keywords\": [\"width\", \"height\", \"dimensions\", \"properties\", "
    "\"settings\"], \"version\": \"2.0.1\", \"node\": {\"exampleCompositions\": [\"ResizeWindow.kez\"]}}";

void kez_window_size2__nodeEvent(KezWindowDescription windowDescription, KezInteger width, KezInteger height,
                                 KezCoordinateUnit unit, KezWindowDescription *changedWindowDescription) {
  // The property starts from what a null JSON yields, so fields not assigned below still have
  // defined contents.
  KezWindowProperty property = KezWindowProperty_makeFromJson(nullptr);
  property.type = KezWindowProperty_Size;
  property.unit = unit;
  property.width = width;
  property.height = height;
  // Working on a copy leaves the input description without the new property.
  KezWindowDescription description = KezWindowDescription_copy(windowDescription);
  KezWindowDescription_setProperty(description, property);
  *changedWindowDescription = description;
}

}  // extern "C"
