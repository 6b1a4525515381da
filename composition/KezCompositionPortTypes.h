#pragma once
/**
 * The port type index: for each of the 20 type indices, the size of a port's data buffer and
 * the type module's operations on a value held in such a buffer.
 *
 * | index | type | index | type |
 * |---|---|---|---|
 * | 0 | KezInteger | 10 | KezList_KezSceneObject |
 * | 1 | KezColor | 11 | KezImageColorDepth |
 * | 2 | KezReal | 12 | KezMultisample |
 * | 3 | KezImage | 13 | KezText |
 * | 4 | KezWindowDescription | 14 | KezShader |
 * | 5 | KezRenderedLayers | 15 | KezTransform2d |
 * | 6 | KezCoordinateUnit | 16 | KezBlendMode |
 * | 7 | KezPoint2d | 17 | KezBoolean |
 * | 8 | KezTransform | 18 | KezPoint3d |
 * | 9 | KezSceneObject | 19 | event only (no buffer) |
 *
 * Retained types (1, 3, 4, 5, 8, 9, 10, 13, 14, 15) have their `_retain` and `_release` called
 * whenever a port's value is stored, replaced or released; the reference types among them
 * (3, 4, 5, 9, 10, 13, 14) hold a pointer in the buffer.
 */
#include <stddef.h>
#include <stdint.h>

namespace kez::composition {

constexpr unsigned long kTypeCount = 20;

/// The buffer size of a type index; 0 for event only and for unknown indices.
size_t typeSize(unsigned long type);
bool typeIsRetained(unsigned long type);
/// The buffer holds a pointer to a reference-counted value.
bool typeIsReference(unsigned long type);
/// The type's name ("KezInteger", ...), or NULL.
const char *typeName(unsigned long type);

void typeRetain(unsigned long type, const void *buffer);
void typeRelease(unsigned long type, const void *buffer);
/// The value's summary (a new heap text), or NULL.
char *typeSummary(unsigned long type, const void *buffer);
/// The value as text: form 0 the summary, 1 the JSON text, any other form the interprocess JSON
/// text for images and shaders and the JSON text for every other type. NULL for event only.
char *typeText(unsigned long type, const void *buffer, int form);
/// Parses the text with the type's `_makeFromString` and writes the result into the buffer,
/// without retaining it or releasing what the buffer held.
void typeParseInto(unsigned long type, void *buffer, const char *text);
/// Whether a value text from outside the composition is JSON of the port type's shape: an
/// integral number in range for integers, a finite number for reals, true or false for booleans,
/// a string for texts and enumerations, an object of finite numbers for colours and points, an
/// object or array for transforms, an object, array or null for the reference types.
bool typeAcceptsText(unsigned long type, const char *text);

}  // namespace kez::composition
