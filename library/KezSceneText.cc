// Text scene objects: the anchored quad, the anchor read back, and the offset of rotated text.
#include "KezSceneText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KezHeap.h"
#include "KezImageText.h"
#include "KezImageTextCache.h"
#include "KezImageTextInternal.h"
#include "KezMesh.h"

// Builds text objects on a unit quad whose position relative to the origin encodes the anchor, so
// the anchor is not stored separately but recovered from the first vertex of the mesh. The offset
// function starts from that recovered anchor, takes the corners of the laid-out text from the
// image cache or a fresh layout, and converts them to viewport units. Changing the quad's vertex
// order or size therefore also means changing how the anchor is read back.
const char *KezSceneText__moduleDetails =
    "{ \"title\" : \"KezSceneText\", \"dependencies\" : [ \"KezImageText\", \"KezSceneObject\", \"KezFont\", "
    "\"KezMesh\" ] }";

namespace {

bool nearlyEqual(double a, double b) { return KezReal_areEqual(a, b); }

/// The placed corners of the object's layout at these values: the cached text image's when there
/// is one (the same layout drew it), else a layout of their own.
bool placedCorners(KezSceneObject object, int backingScaleFactor, float verticalScale, float rotation,
                   float wrapWidth, KezPoint2d corners[4]) {
  KezText text = KezSceneObject_getText(object);
  KezFont font = KezSceneObject_getTextFont(object);
  const KezFontClass fontClass =
      KezFontClass_make(font, (float)backingScaleFactor, verticalScale, rotation, wrapWidth);
  if (KezImageTextCache_lookup(text, fontClass, corners)) return true;

  KezImageTextData record = KezImageTextData_make();
  KezRetain(record);
  KezImageTextLayout layout;
  const bool laidOut = KezImageText_createLines(text, font, (double)backingScaleFactor, verticalScale, rotation,
                                                wrapWidth, false, record, layout);
  // The corners must be copied out before the release, which may free the record. A failed layout
  // leaves the output unwritten, so callers have to check the result.
  if (laidOut) memcpy(corners, record->placedCorners, 4 * sizeof(KezPoint2d));
  KezRelease(record);
  return laidOut;
}

}  // namespace

extern "C" {

KezSceneObject KezSceneText_make(KezText text, KezFont font, bool scaleWithScene, KezAnchor anchor,
                                 KezReal wrapWidth) {
  KezSceneObject object = KezSceneObject_makeText(text, font, scaleWithScene, (float)wrapWidth);
  if (!object) return nullptr;

  float *positions = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  KezMesh_allocateCPUBuffers(4, &positions, nullptr, &textureCoordinates, nullptr, 6, &elements);
  // Bits 0-1 hold the horizontal anchor and bits 2-3 the vertical one. Anchor 6 gives horizontal 2
  // and vertical 1, so dx = -0.5 and dy = 0: the quad spans x from -1 to 0 and y from -0.5 to 0.5,
  // with the origin on its right edge.
  const int64_t horizontal = anchor & 3, vertical = (anchor >> 2) & 3;
  const float dx = horizontal == 0 ? 0.5f : horizontal == 2 ? -0.5f : 0.f;
  const float dy = vertical == 0 ? -0.5f : vertical == 2 ? 0.5f : 0.f;
  const float quad[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    positions[i * 3 + 0] = quad[i][0] + dx;
    positions[i * 3 + 1] = quad[i][1] + dy;
    positions[i * 3 + 2] = 0;
    textureCoordinates[i * 2 + 0] = uv[i][0];
    textureCoordinates[i * 2 + 1] = uv[i][1];
  }
  // Both triangles run counterclockwise with y up and share the diagonal between vertices 1 and 2.
  const unsigned int order[6] = {2, 0, 1, 1, 3, 2};
  memcpy(elements, order, sizeof order);
  KezMesh mesh = KezMesh_makeFromCPUBuffers(4, positions, nullptr, textureCoordinates, nullptr, 6, elements,
                                            KezMesh_IndividualTriangles);
  KezSceneObject_setMesh(object, mesh);
  return object;
}

KezAnchor KezSceneText_getAnchor(KezSceneObject text) {
  KezMesh mesh = text ? KezSceneObject_getMesh(text) : nullptr;
  if (!mesh) return 5;
  unsigned int count = 0;
  float *positions = nullptr;
  KezMesh_getCPUBuffers(mesh, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!count || !positions) return 5;
  // Vertex 0 started at (-0.5, -0.5), so x is 0, -0.5 or -1 and y is -1, -0.5 or 0 after the
  // anchor shift. The position (-1, -0.5) reads back as 2 + 4 = 6.
  const double x = positions[0], y = positions[1];
  const KezAnchor horizontal = nearlyEqual(x, 0) ? 0 : nearlyEqual(x, -0.5) ? 1 : 2;
  const KezAnchor vertical = nearlyEqual(y, -1) ? 0 : nearlyEqual(y, -0.5) ? 4 : 8;
  return horizontal + vertical;
}

KezPoint2d KezSceneText_getAnchorOffset(KezSceneObject text, int viewportWidth, int backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth) {
  const KezAnchor anchor = KezSceneText_getAnchor(text);
  // A null text already yields 5 above, the centred anchor, which needs no offset. The width test
  // guards the division below.
  if (anchor == 5 || !text || viewportWidth == 0 || KezText_length(KezSceneObject_getText(text)) == 0)
    return KezPoint2d_make(0, 0);
  KezPoint2d corners[4];
  if (!placedCorners(text, backingScaleFactor, verticalScale, rotation, wrapWidth, corners))
    return KezPoint2d_make(0, 0);

  // The viewport width maps to 2 units, and y uses the same factor so that the text keeps its
  // proportions. At width 800, a corner at x = 100 becomes -0.25.
  const double f = -2.0 / viewportWidth;
  float x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = (float)(corners[i].x * f);
    y[i] = (float)(corners[i].y * f);
  }
  // Corners run around the rectangle, so 0-2 and 1-3 are its diagonals, and the longer extent on
  // an axis is the bounding box size. For x values 0, 4, 1, -3 the extents are 1 and 7, so W is 7.
  const double W = std::max((double)std::fabs(x[2] - x[0]), (double)std::fabs(x[3] - x[1]));
  const double H = std::max((double)std::fabs(y[2] - y[0]), (double)std::fabs(y[3] - y[1]));
  auto half = [](float a, float b) { return (a + b) / 2; };
  // Corner anchors use one corner and edge anchors the midpoint of two. Anchor 5 has already
  // returned, so default handles 10.
  switch (anchor) {
    case 0: return KezPoint2d_make(x[0], -y[0]);
    case 1: return KezPoint2d_make((float)(half(x[0], x[1]) + W / 2), -half(y[0], y[1]));
    case 2: return KezPoint2d_make((float)(x[1] + W), -y[1]);
    case 4: return KezPoint2d_make(half(x[0], x[3]), (float)-(half(y[0], y[3]) + H / 2));
    case 6: return KezPoint2d_make((float)(half(x[1], x[2]) + W), (float)-(half(y[1], y[2]) + H / 2));
    case 8: return KezPoint2d_make(x[3], (float)-(y[3] + H));
    case 9: return KezPoint2d_make((float)(half(x[2], x[3]) + W / 2), (float)-(half(y[2], y[3]) + H));
    default: return KezPoint2d_make((float)(x[2] + W), (float)-(y[2] + H));
  }
}

}  // extern "C"
