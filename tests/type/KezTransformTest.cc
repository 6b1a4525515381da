// Transforms: makers against their matrices, the matrix operations, the billboard matrix, and
// the JSON and summary forms of the 3D and 2D transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KezTransform.h"
#include "KezTransform2d.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

namespace {

// Matrices are stored column by column, so element i is row i % 4 of column i / 4, and elements 12
// to 14 hold the translation. The default tolerance leaves room for float rounding over a few
// multiplications.
void expectMatricesNear(const float *a, const float *b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

// The caller's array must have room for 16 floats.
void matrixOf(KezTransform t, float *m) { KezTransform_getMatrix(t, m); }

// The neutral translation or rotation and the neutral scale, so that a test can vary one part
// alone.
const KezPoint3d zero = {0, 0, 0}, one = {1, 1, 1};

TEST(KezTransform, EulerAndQuaternionAgree) {
  // Matrices are compared, not angles or quaternions, because one rotation has several Euler
  // triples and two quaternions of opposite sign.
  for (KezPoint3d e : {KezPoint3d_make(0.3f, -1.1f, 2.0f), KezPoint3d_make(1.5f, 0, 0), KezPoint3d_make(0, 0, -3)}) {
    KezTransform euler = KezTransform_makeEuler(zero, e, one);
    KezTransform quaternion = KezTransform_makeQuaternion(zero, KezTransform_getQuaternion(euler), one);
    float a[16], b[16];
    matrixOf(euler, a);
    matrixOf(quaternion, b);
    expectMatricesNear(a, b);
    // The angles read back may differ from e, so they are turned into a matrix again before being
    // judged.
    KezPoint3d back = KezTransform_getEuler(quaternion);
    KezTransform again = KezTransform_makeEuler(zero, back, one);
    matrixOf(again, b);
    expectMatricesNear(a, b);
  }
  // Rotating about X first, then Y, then Z: (0, 0, pi/2) turns the X axis onto Y.
  KezPoint3d d = KezTransform_getDirection(KezTransform_makeEuler(zero, KezPoint3d_make(0, 0, M_PI / 2), one));
  // The direction is where the X axis ends up: (1, 0, 0) turned by a quarter about Z is (0, 1, 0).
  EXPECT_NEAR(d.x, 0, 1e-6);
  EXPECT_NEAR(d.y, 1, 1e-6);
}

TEST(KezTransform, MatrixRoundTripInEveryBranch) {
  // For a unit quaternion the diagonal of the rotation sums to 4w² - 1. The identity gives 3, the
  // half turns give -1, where w is 0 and cannot be divided by. The last entry has squared length
  // 0.87, so its sum is about -0.59, with z as the largest part.
  KezPoint4d rotations[] = {
      {0, 0, 0, 1},                        // identity: trace branch
      {1, 0, 0, 0},                        // half turn about X
      {0, 1, 0, 0},                        // half turn about Y
      {0, 0, 1, 0},                        // half turn about Z
      {0.2f, -0.5f, 0.7f, 0.3f},
  };
  for (KezPoint4d q : rotations) {
    // Three different scales make sure each column is divided by its own length before the
    // rotation is read from it.
    KezTransform t = KezTransform_makeQuaternion(KezPoint3d_make(1, -2, 3), q, KezPoint3d_make(2, 0.5f, 3));
    float m[16], back[16];
    matrixOf(t, m);
    KezTransform r = KezTransform_makeFromMatrix4x4(m);
    EXPECT_EQ(r.type, KezTransformTypeQuaternion);
    EXPECT_NEAR(r.scale.x, 2, 1e-5);
    EXPECT_NEAR(r.scale.z, 3, 1e-5);
    // Rebuilds the matrix from the extracted fields. The quaternion's sign is free, so comparing
    // it with q directly could fail for a correct result.
    matrixOf(KezTransform_makeQuaternion(r.translation, r.quaternionRotation, r.scale), back);
    expectMatricesNear(m, back);
  }
  // A zero column gives scale 0 and no NaN.
  float flat[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The X column has length 0, so dividing by it to get the rotation would be 0 / 0.
  KezTransform t = KezTransform_makeFromMatrix4x4(flat);
  EXPECT_EQ(t.scale.x, 0);
  EXPECT_FALSE(std::isnan(t.quaternionRotation.w));
}

TEST(KezTransform, MultiplyAndInvert) {
  KezTransform move = KezTransform_makeEuler(KezPoint3d_make(1, 0, 0), zero, one);
  KezTransform grow = KezTransform_makeEuler(zero, zero, KezPoint3d_make(2, 2, 2));
  float a[16], b[16], out[16];
  matrixOf(move, a);
  matrixOf(grow, b);
  // The origin is moved to x = 1 and then doubled to 2. In the other order it would be doubled
  // first and end at 1, so this fixes the order of the arguments.
  KezTransform_multiplyMatrices4x4(a, b, out);  // a first, then b
  KezPoint3d p = KezTransform_transformPoint(out, zero);
  EXPECT_EQ(p.x, 2);
  KezTransform_multiplyMatrices4x4(a, b, a);  // the output may be an input
  // From here a holds the product, no longer the move.
  expectMatricesNear(a, out);

  KezTransform trs = KezTransform_makeEuler(KezPoint3d_make(3, -1, 2), KezPoint3d_make(0.4f, 1.2f, -0.7f),
                                            KezPoint3d_make(2, 0.5f, 4));
  float m[16], inverse[16], product[16];
  matrixOf(trs, m);
  // The uneven scale matters: transposing inverts a pure rotation, but 2, 0.5 and 4 must also be
  // divided out, and the translation carried through both.
  KezTransform_invertMatrix4x4(m, inverse);
  KezTransform_multiplyMatrices4x4(m, inverse, product);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  expectMatricesNear(product, identity);

  // The X axis is flattened to nothing, so no true inverse exists. The result must then have zeros
  // for X, in elements 0, 4, 8 and 12, and still invert the other axes: a Y scale of 2 becomes
  // 0.5.
  const float zeroColumn[16] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  KezTransform_invertMatrix4x4(zeroColumn, inverse);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(inverse[c * 4], 0) << c;  // row 0 is zero
  for (float v : inverse) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(inverse[5], 0.5f);
}

TEST(KezTransform, Targets) {
  // At the origin looking at +X: a quarter turn about Y, which the text form keeps.
  KezTransform t = KezTransform_makeFromTarget(zero, KezPoint3d_make(1, 0, 0), KezPoint3d_make(0, 1, 0));
  // The rotation is stored as three columns of three, so index 2 is the z of the turned X axis and
  // index 6 the x of the turned Z axis.
  EXPECT_NEAR(t.rotation[2], 1, 1e-6);    // X axis -> (0, 0, 1)
  EXPECT_NEAR(t.rotation[6], -1, 1e-6);   // Z axis -> (-1, 0, 0)
  // The target and up vector are written instead of the rotation, so reading the text builds the
  // same matrix again from the same inputs.
  std::string text = take(KezTransform_getString(t));
  EXPECT_EQ(text, "{\"translation\":[0.0,0.0,0.0],\"target\":[1.0,0.0,0.0],\"upDirection\":[0.0,1.0,0.0]}");
  KezTransform back = KezTransform_makeFromString(text.c_str());
  float m[16], n[16];
  matrixOf(t, m);
  matrixOf(back, n);
  expectMatricesNear(m, n);
  EXPECT_EQ(take(KezTransform_getSummary(t)),
            "<div>Position (0, 0, 0)</div><div>Target (1, 0, 0)</div><div>Up (0, 1, 0)</div>");

  // Looking down -Z is no rotation at all.
  KezTransform ahead = KezTransform_makeFromTarget(zero, KezPoint3d_make(0, 0, -5), KezPoint3d_make(0, 1, 0));
  // The text form looks at the effect, not at how the transform was made, so the target at
  // distance 5 is not kept.
  EXPECT_EQ(take(KezTransform_getString(ahead)), "\"identity\"");

  // Degenerate targets still give a rotation.
  for (KezTransform d : {KezTransform_makeFromTarget(one, one, KezPoint3d_make(0, 1, 0)),
                         KezTransform_makeFromTarget(zero, KezPoint3d_make(0, 5, 0), KezPoint3d_make(0, 1, 0))}) {
    // In the first case eye and target coincide, which leaves no viewing direction. In the second
    // the up vector is parallel to the view, so their cross product is zero. Normalising either
    // without a fallback would give NaN.
    for (float v : d.rotation) EXPECT_TRUE(std::isfinite(v));
    KezPoint3d dir = KezTransform_getDirection(d);
    EXPECT_NEAR(sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z), 1, 1e-5);
  }
  // The direction follows the X axis, not the line to the target, so it is (0, 0, 1) although the
  // target lies on +X.
  KezPoint3d dir = KezTransform_getDirection(t);
  EXPECT_NEAR(dir.z, 1, 1e-6);
}

TEST(KezTransform, JsonForms) {
  struct Case {
    // The second text is what comes out after reading the first and writing the result. A missing
    // member takes its neutral value, so scale becomes 1, but a member that is present and not an
    // array becomes all zeros, scale included.
    const char *text, *written;
  } readers[] = {
      {"\"identity\"", "\"identity\""},
      {"5", "\"identity\""},
      {"{}", "\"identity\""},
      {"null", "\"identity\""},
      {"", "\"identity\""},
      {"[1,2,3]", "\"identity\""},
      {"{\"translation\": [1, 2, 3]}",
       "{\"translation\":[1.0,2.0,3.0],\"eulerRotation\":[0.0,0.0,0.0],\"scale\":[1.0,1.0,1.0]}"},
      {"{\"translation\": \"1, 2, 3\", \"scale\": {\"x\": 1}}",  // not arrays: no items, all 0
       "{\"translation\":[0.0,0.0,0.0],\"eulerRotation\":[0.0,0.0,0.0],\"scale\":[0.0,0.0,0.0]}"},
      {"{\"quaternionRotation\": [0, 0, 0, 0]}", "\"identity\""},  // a zero quaternion is no rotation
  };
  for (const Case &c : readers) EXPECT_EQ(take(KezTransform_getString(KezTransform_makeFromString(c.text))), c.written) << c.text;

  EXPECT_EQ(take(KezTransform_getString(KezTransform_makeIdentity())), "\"identity\"");
  // Quaternions q and -q describe the same rotation, so w = -1 must be recognised as the identity
  // as well.
  KezPoint4d negativeW = {0, 0, 0, -1};
  EXPECT_EQ(take(KezTransform_getString(KezTransform_makeQuaternion(zero, negativeW, one))), "\"identity\"");

  // The 1e-8 is written as 0.0, so text drops noise of that size and does not keep every bit of a
  // coordinate.
  KezTransform euler = KezTransform_makeEuler(KezPoint3d_make(1, 2, 1e-8f), KezPoint3d_make(0.5f, 0, 0), one);
  EXPECT_EQ(take(KezTransform_getString(euler)),
            "{\"translation\":[1.0,2.0,0.0],\"eulerRotation\":[0.5,0.0,0.0],\"scale\":[1.0,1.0,1.0]}");
  // A quarter turn about Z given without unit length. Divided by its length, the square root of
  // 0.5, each part becomes 0.707107, as the summary below shows.
  KezPoint4d q = {0, 0, 0.5f, 0.5f};
  KezTransform quaternion = KezTransform_makeQuaternion(KezPoint3d_make(0, 1, 0), q, KezPoint3d_make(2, 2, 2));
  // The string from take lives until the end of this statement, so its c_str() stays valid while
  // it is being read.
  KezTransform read = KezTransform_makeFromString(take(KezTransform_getString(quaternion)).c_str());
  EXPECT_EQ(read.type, KezTransformTypeQuaternion);
  EXPECT_NEAR(read.quaternionRotation.z, quaternion.quaternionRotation.z, 1e-6);
  EXPECT_EQ(read.scale.x, 2);
  EXPECT_EQ(read.translation.y, 1);

  // A rotation without a scale reads with scale 1.
  KezTransform noScale = KezTransform_makeFromString("{\"eulerRotation\": [0, 0, 1]}");
  EXPECT_EQ(noScale.scale.x, 1);
  EXPECT_EQ(noScale.scale.z, 1);
  EXPECT_EQ(noScale.eulerRotation.z, 1);

  EXPECT_EQ(take(KezTransform_getSummary(KezTransform_makeIdentity())), "Identity transform (no change)");
  // Angles are radians in the fields and in JSON, but degrees in the summary: pi/2 shows as 90°.
  EXPECT_EQ(take(KezTransform_getSummary(KezTransform_makeEuler(KezPoint3d_make(1, 2, 3),
                                                                KezPoint3d_make(M_PI / 2, 0, 0), one))),
            "<div>Translation (1, 2, 3)</div><div>Rotation (90°, 0°, 0°) Euler</div><div>Scale (1, 1, 1)</div>");
  EXPECT_EQ(take(KezTransform_getSummary(quaternion)),
            "<div>Translation (0, 1, 0)</div><div>Rotation (0, 0, 0.707107, 0.707107) Quaternion</div><div>Scale (2, 2, "
            "2)</div>");
}

TEST(KezTransform, CompositeRectangleAndBillboard) {
  KezTransform t = KezTransform_makeEuler(KezPoint3d_make(1, 2, 3), KezPoint3d_make(0.1f, 0.2f, 0.3f), one);
  // Compositing goes through matrices in effect: the result is of the quaternion type even though
  // t was given as Euler angles, so only its matrix can be compared with t.
  KezTransform c = KezTransform_composite(t, KezTransform_makeIdentity());
  EXPECT_EQ(c.type, KezTransformTypeQuaternion);
  float a[16], b[16];
  matrixOf(t, a);
  matrixOf(c, b);
  expectMatricesNear(a, b);

  float quarter[16];
  matrixOf(KezTransform_makeEuler(zero, KezPoint3d_make(0, 0, M_PI / 2), one), quarter);
  // The center (1, 0) turns to (0, 1), and the size 2 by 1 becomes 1 by 2, since the result is
  // again aligned with the axes.
  KezRectangle r = KezTransform_transformRectangle(quarter, KezRectangle_make(1, 0, 2, 1));
  EXPECT_NEAR(r.center.y, 1, 1e-6);
  EXPECT_NEAR(r.size.x, 1, 1e-6);
  EXPECT_NEAR(r.size.y, 2, 1e-6);

  float m[16];
  KezTransform_getBillboardMatrix(3, 3, 1, false, 0, 0, 100, 100, 1, KezPoint2d_make(-0.5f, -0.5f), m);
  // The range from -1 to 1 covers 100 pixels, so one pixel is 0.02 and three are 0.06. The offsets
  // of 0.01 are half a pixel.
  EXPECT_FLOAT_EQ(m[0], 0.06f);
  EXPECT_FLOAT_EQ(m[5], 0.06f);
  EXPECT_FLOAT_EQ(m[12], 0.01f);
  EXPECT_FLOAT_EQ(m[13], -0.01f);
  EXPECT_EQ(m[15], 1);
  KezTransform_getBillboardMatrix(3, 3, 1, false, 0.25, 0.5, 0, 100, 1, KezPoint2d_make(0, 0), m);
  // A viewport of width 0 must not be divided by: the X scale becomes 0 and the X position stays
  // at the 0.25 passed in.
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[12], 0.25f);
  // Scaled to less than a pixel: no division by zero.
  KezTransform_getBillboardMatrix(1, 4, 4, true, 0, 0, 101, 100, 1, KezPoint2d_make(0, 0), m);
  for (float v : m) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(m[0], 0);
  EXPECT_NEAR(m[13], 0, 1e-6);  // 100/101 - 1, plus a pixel for the odd viewport width
}

TEST(KezTransform2d, FormsAndPoints) {
  KezTransform2d identity = KezTransform2d_makeIdentity();
  EXPECT_EQ(take(KezTransform2d_getString(identity)), "\"identity\"");
  EXPECT_EQ(take(KezTransform2d_getSummary(identity)), "identity transform (no change)");
  KezTransform2d t = KezTransform2d_make(KezPoint2d_make(1, 2), M_PI / 2, KezPoint2d_make(2, 3));
  std::string text = take(KezTransform2d_getString(t));
  // The rotation is written with all the digits of a double, which is what allows the exact
  // comparison after reading.
  EXPECT_EQ(text, "{\"translation\":[1.0,2.0],\"rotation\":1.5707963267948966,\"scale\":[2.0,3.0]}");
  KezTransform2d back = KezTransform2d_makeFromString(text.c_str());
  EXPECT_EQ(back.rotation, t.rotation);
  EXPECT_EQ(back.scale.y, 3);
  EXPECT_EQ(take(KezTransform2d_getSummary(t)),
            "<div>translation (1, 2)</div><div>rotation 90°</div><div>scale (2, 3)</div>");

  KezTransform2d defaults = KezTransform2d_makeFromString("{\"rotation\": 1}");
  EXPECT_EQ(defaults.scale.x, 1);
  EXPECT_EQ(defaults.translation.x, 0);
  // Members of the wrong kind keep their defaults here, so scale stays 1. The 3D reader differs:
  // there a scale that is not an array gives 0.
  KezTransform2d wrongKinds = KezTransform2d_makeFromString("{\"scale\": 2, \"translation\": {\"x\": 1}}");
  EXPECT_EQ(wrongKinds.scale.x, 1);
  EXPECT_EQ(wrongKinds.translation.x, 0);
  EXPECT_EQ(KezTransform2d_makeFromString("[1]").scale.x, 1);

  // Fixes the order scale, rotate, translate. Rotating first would scale (0, 1) by (2, 3) and end
  // at y = 5.
  KezPoint2d p = KezTransform2d_transform_KezPoint2d(KezPoint2d_make(1, 0), t);
  EXPECT_NEAR(p.x, 1, 1e-6);  // scaled by 2 to (2, 0), turned to (0, 2), moved by (1, 2)
  EXPECT_NEAR(p.y, 4, 1e-6);
  // Passing through the 3D form must lose neither the angle nor the scale.
  KezTransform2d round = KezTransform_get2d(KezTransform_makeFrom2d(t));
  EXPECT_NEAR(round.rotation, t.rotation, 1e-6);
  EXPECT_EQ(round.scale.x, 2);
}

}  // namespace
