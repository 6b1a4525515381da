/*
 * Builds 3D transforms from Euler angles, quaternions, a target to aim at, a matrix, a 2D
 * transform or JSON, and applies, combines and writes them. A transform holds its rotation in the
 * form named by its type and also as a 3×3 matrix in `rotation`, which the makers derive.
 * KezTransform_getMatrix reads that matrix, while the Euler and quaternion getters prefer the
 * typed field, so code that edits one must rebuild the other. Matrices are stored column by
 * column, with the translation in elements 12 to 14 of a 4×4 one, and angles are in radians.
 */
#include "KezTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "KezReal.h"
#include "KezText.h"
#include "KezTypeCommon.h"

namespace {

const float identityRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

KezPoint3d point3(double x, double y, double z) { return KezPoint3d_make((float)x, (float)y, (float)z); }
KezPoint4d point4(double x, double y, double z, double w) {
  KezPoint4d p = {(float)x, (float)y, (float)z, (float)w};
  return p;
}

// Squaring in double keeps large floats finite: 1e30 squared is 1e60, beyond a float but well
// within a double.
double length3(KezPoint3d p) { return sqrt((double)p.x * p.x + (double)p.y * p.y + (double)p.z * p.z); }

// The order of the arguments matters: x axis by y axis gives the z axis, and swapping them flips
// the sign. KezTransform_makeFromTarget depends on this to get a right-handed set of axes.
KezPoint3d cross(KezPoint3d a, KezPoint3d b) {
  return point3((double)a.y * b.z - (double)a.z * b.y, (double)a.z * b.x - (double)a.x * b.z,
                (double)a.x * b.y - (double)a.y * b.x);
}

// The vector divided by its length; a zero or non-finite length reports false and leaves the
// result unchanged.
bool normalise(KezPoint3d v, KezPoint3d *out) {
  double l = length3(v);
  // The negated comparison also catches NaN. KezTransform_makeFromTarget loads a default axis into
  // the result beforehand and counts on it surviving this return.
  if (!(l > 0) || !std::isfinite(l)) return false;
  *out = point3(v.x / l, v.y / l, v.z / l);
  return true;
}

// The quaternion of an orthonormal rotation, by the branch on its diagonal. R(r,c) is
// rotation[c * 3 + r].
KezPoint4d quaternionFromRotation(const float *m) {
  auto R = [m](int r, int c) { return (double)m[c * 3 + r]; };
  double t, x, y, z, w;
  // The branches pick the quaternion component that is safely far from zero. In each one t is 1
  // plus terms that cannot be negative, and equals four times the square of that component, so the
  // division by its root below stays well conditioned.
  if (R(2, 2) < 0) {
    if (R(0, 0) > R(1, 1)) {
      t = 1 + R(0, 0) - R(1, 1) - R(2, 2);
      x = t, y = R(1, 0) + R(0, 1), z = R(2, 0) + R(0, 2), w = R(2, 1) - R(1, 2);
    } else {
      t = 1 - R(0, 0) + R(1, 1) - R(2, 2);
      x = R(1, 0) + R(0, 1), y = t, z = R(2, 1) + R(1, 2), w = R(0, 2) - R(2, 0);
    }
  } else {
    if (R(0, 0) < -R(1, 1)) {
      t = 1 - R(0, 0) - R(1, 1) + R(2, 2);
      x = R(2, 0) + R(0, 2), y = R(2, 1) + R(1, 2), z = t, w = R(1, 0) - R(0, 1);
    } else {
      t = 1 + R(0, 0) + R(1, 1) + R(2, 2);
      x = R(2, 1) - R(1, 2), y = R(0, 2) - R(2, 0), z = R(1, 0) - R(0, 1), w = t;
    }
  }
  // For finite entries t is about 1 or more, so it is NaN entries that end up here and give the
  // identity quaternion.
  if (!(t > 0)) return point4(0, 0, 0, 1);  // not a rotation
  // Scales the chosen component from t to sqrt(t) / 2 and the others to match. A quarter turn
  // about z has t = 2, z = 2 and w = 2 before scaling; k is 0.3536, giving z = w = 0.7071.
  double k = 0.5 / sqrt(t);
  return point4(x * k, y * k, z * k, w * k);
}

// Inverse of quaternionFromEuler, for a unit quaternion. The x and z angles come out within ±pi
// and the y angle within ±pi/2, so angles outside those ranges return as an equivalent set, not as
// the original numbers.
KezPoint3d eulerFromQuaternion(KezPoint4d q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  double sinp = 2 * (w * y - z * x);
  // Rounding can push the sine slightly past 1, for which asin would return NaN.
  sinp = std::clamp(sinp, -1.0, 1.0);
  return point3(atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)), asin(sinp),
                atan2(2 * (w * z + x * y), 1 - 2 * (z * z + y * y)));
}

// Combines the half angles in the same order as KezTransform_rotationMatrixFromEuler: x is applied
// first, then y, then z. Both must keep that order, or the matrix and the quaternion of one
// transform would disagree.
KezPoint4d quaternionFromEuler(KezPoint3d e) {
  double sx = sin(e.x / 2.), cx = cos(e.x / 2.), sy = sin(e.y / 2.), cy = cos(e.y / 2.), sz = sin(e.z / 2.),
         cz = cos(e.z / 2.);
  double x = cz * sx * cy - sz * cx * sy, y = cz * cx * sy + sz * sx * cy, z = sz * cx * cy - cz * sx * sy,
         w = cz * cx * cy + sz * sx * sy;
  // The length is already 1 apart from rounding; the check is there for angles that are NaN or
  // infinite, which give the identity.
  double l = sqrt(x * x + y * y + z * z + w * w);
  if (!(l > 0) || !std::isfinite(l)) return point4(0, 0, 0, 1);
  return point4(x / l, y / l, z / l, w / l);
}

// The tolerance is absolute and the comparison is false for NaN, so a NaN translation or scale is
// never taken for an identity.
bool near0(float v) { return fabsf(v) < 1e-5f; }
bool near1(float v) { return fabsf(v - 1) < 1e-5f; }

// Whether the transform changes nothing, as the writer and the summary decide it. A target
// transform counts as unrotated only when its stored rotation is the identity (the aim
// direction and the up vector alone do not say that).
bool isIdentity(const KezTransform &t) {
  if (!near0(t.translation.x) || !near0(t.translation.y) || !near0(t.translation.z)) return false;
  if (!near1(t.scale.x) || !near1(t.scale.y) || !near1(t.scale.z)) return false;
  switch (t.type) {
    case KezTransformTypeEuler: return near0(t.eulerRotation.x) && near0(t.eulerRotation.y) && near0(t.eulerRotation.z);
    case KezTransformTypeQuaternion:
      // A quaternion and its negative describe the same rotation, so w may be near 1 or near -1.
      return near0(t.quaternionRotation.x) && near0(t.quaternionRotation.y) && near0(t.quaternionRotation.z) &&
             (near1(t.quaternionRotation.w) || near1(-t.quaternionRotation.w));
    case KezTransformTypeTargeted:
      for (int i = 0; i < 9; ++i)
        if (fabsf(t.rotation[i] - identityRotation[i]) >= 1e-5f) return false;
      return true;
  }
  // Reached when the type holds none of the three known values; such a transform is written out in
  // full.
  return false;
}

// Reads up to n numbers of a JSON array into floats; missing items (or no array) read as 0.
void readArray(struct json_object *js, float *out, int n) {
  // Clearing first means the early return below still leaves defined values. A short array is
  // filled up with zeros, so a scale given as [2] reads as (2, 0, 0) and not as (2, 1, 1).
  for (int i = 0; i < n; ++i) out[i] = 0;
  if (KezType_jsonType(js) != json_type_array) return;
  size_t count = json_object_array_length(js);
  for (int i = 0; i < n && (size_t)i < count; ++i)
    out[i] = (float)json_object_get_double(json_object_array_get_idx(js, (size_t)i));
}

KezPoint3d readPoint3(struct json_object *js) {
  float c[3];
  readArray(js, c, 3);
  return KezPoint3d_make(c[0], c[1], c[2]);
}

struct json_object *writeArray(const float *c, int n) {
  struct json_object *array = json_object_new_array();
  // Tiny values, and negative zero with them, are written as plain 0 to keep rounding noise out of
  // the text. The array takes ownership of the new number.
  for (int i = 0; i < n; ++i) json_object_array_add(array, json_object_new_double(fabsf(c[i]) < 1.1920929e-7f ? 0 : c[i]));
  return array;
}

struct json_object *writePoint3(KezPoint3d p) {
  const float c[3] = {p.x, p.y, p.z};
  return writeArray(c, 3);
}

}  // namespace

extern "C" {

const char *KezTransform__moduleDetails =
    "{\"title\":\"3D Transform\",\"description\":\"A 3D transformation (translation, rotation, scale).\","
    "\"keywords\":[\"matrix\",\"rotation\",\"scale\",\"translation\",],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezPoint3d\",\"KezPoint4d\",\"KezReal\",\"KezText\",\"KezTransform2d\"]}";

// ---- Matrix operations

void KezTransform_rotationMatrixFromEuler(KezPoint3d e, float m[9]) {
  // The result is Rz · Ry · Rx, acting on column vectors. With e = (0, 0, pi/2) the first column
  // becomes (0, 1, 0), so the x axis turns onto the y axis.
  double sx = sin((double)e.x), cx = cos((double)e.x), sy = sin((double)e.y), cy = cos((double)e.y),
         sz = sin((double)e.z), cz = cos((double)e.z);
  m[0] = (float)(cy * cz);
  m[1] = (float)(cy * sz);
  m[2] = (float)(-sy);
  m[3] = (float)(sx * sy * cz - cx * sz);
  m[4] = (float)(sx * sy * sz + cx * cz);
  m[5] = (float)(sx * cy);
  m[6] = (float)(cx * sy * cz + sx * sz);
  m[7] = (float)(cx * sy * sz - sx * cz);
  m[8] = (float)(cx * cy);
}

// The formula holds for a unit quaternion only; KezTransform_makeQuaternion normalises before
// calling it.
void KezTransform_rotationMatrixFromQuaternion(KezPoint4d q, float m[9]) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  m[0] = (float)(1 - 2 * (y * y + z * z));
  m[1] = (float)(2 * (x * y + w * z));
  m[2] = (float)(2 * (x * z - w * y));
  m[3] = (float)(2 * (x * y - w * z));
  m[4] = (float)(1 - 2 * (x * x + z * z));
  m[5] = (float)(2 * (y * z + w * x));
  m[6] = (float)(2 * (x * z + w * y));
  m[7] = (float)(2 * (y * z - w * x));
  m[8] = (float)(1 - 2 * (x * x + y * y));
}

// With column storage this is b · a in the usual notation: the result applies a first and then b.
// Swapping the arguments changes the outcome whenever the two do not commute.
void KezTransform_multiplyMatrices4x4(const float a[16], const float b[16], float out[16]) {
  float result[16];  // out may alias a or b
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[c * 4 + k] * b[k * 4 + r];
      result[c * 4 + r] = sum;
    }
  for (int i = 0; i < 16; ++i) out[i] = result[i];
}

// Inverts by transposing instead of by a general elimination, so the first three columns must be
// perpendicular to one another and the bottom row must be 0, 0, 0, 1. Lengths other than 1 are
// fine, and out may be the same array as m.
void KezTransform_invertMatrix4x4(const float m[16], float out[16]) {
  float result[16];
  float k2[3];
  for (int i = 0; i < 3; ++i) {
    double length = sqrt((double)m[i * 4] * m[i * 4] + (double)m[i * 4 + 1] * m[i * 4 + 1] +
                         (double)m[i * 4 + 2] * m[i * 4 + 2]);
    double k = 1 / length;
    // A zero column has no inverse; its factor becomes 0, so that row of the result is zero
    // instead of infinite.
    if (!std::isfinite(k)) k = 0;
    // One factor k undoes the scale and the other normalises the column. For a column (2, 0, 0),
    // k² is 0.25 and the inverse element is 2 × 0.25 = 0.5.
    k2[i] = (float)(k * k);
  }
  // Row i of the 3×3 part is column i of A scaled by k_i².
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) result[c * 4 + r] = m[r * 4 + c] * k2[r];
  // The inverse translation is the negated old one passed through the inverted 3×3 part, so that
  // part has to be complete by now.
  for (int r = 0; r < 3; ++r)
    result[12 + r] = -(result[r] * m[12] + result[4 + r] * m[13] + result[8 + r] * m[14]);
  result[3] = result[7] = result[11] = 0;
  result[15] = 1;
  for (int i = 0; i < 16; ++i) out[i] = result[i];
}

// The three vectors are read as the rows of the rotation matrix: x uses Z.y - Y.z where
// quaternionFromRotation uses R(2, 1) - R(1, 2). Given the columns instead, the result is the
// opposite rotation.
KezPoint4d KezTransform_quaternionFromBasis(const KezPoint3d basis[3]) {
  const KezPoint3d &X = basis[0], &Y = basis[1], &Z = basis[2];
  double w = sqrt(1.0 + X.x + Y.y + Z.z) / 2;
  return point4((Z.y - Y.z) / (4 * w), (X.z - Z.x) / (4 * w), (Y.x - X.y) / (4 * w), w);
}

// ---- Makers

KezTransform KezTransform_makeIdentity(void) {
  // Zero initialisation alone would leave a zero rotation and scale, which collapse every point
  // onto the origin, so both are set explicitly.
  KezTransform t = {};
  for (int i = 0; i < 9; ++i) t.rotation[i] = identityRotation[i];
  t.scale = KezPoint3d_make(1, 1, 1);
  t.type = KezTransformTypeEuler;
  return t;
}

// The angles are stored as given, without wrapping, so KezTransform_getEuler returns exactly these
// numbers.
KezTransform KezTransform_makeEuler(KezPoint3d translation, KezPoint3d eulerRotation, KezPoint3d scale) {
  KezTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.type = KezTransformTypeEuler;
  t.eulerRotation = eulerRotation;
  KezTransform_rotationMatrixFromEuler(eulerRotation, t.rotation);
  return t;
}

KezTransform KezTransform_makeQuaternion(KezPoint3d translation, KezPoint4d q, KezPoint3d scale) {
  KezTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.type = KezTransformTypeQuaternion;
  double l = sqrt((double)q.x * q.x + (double)q.y * q.y + (double)q.z * q.z + (double)q.w * q.w);
  // Normalises, so (0, 0, 0, 2) is stored as (0, 0, 0, 1). A zero or non-finite quaternion becomes
  // the identity. The matrix is then built from the stored value, not from the argument.
  t.quaternionRotation = l > 0 && std::isfinite(l) ? point4(q.x / l, q.y / l, q.z / l, q.w / l) : point4(0, 0, 0, 1);
  KezTransform_rotationMatrixFromQuaternion(t.quaternionRotation, t.rotation);
  return t;
}

KezTransform KezTransform_makeFromTarget(KezPoint3d position, KezPoint3d target, KezPoint3d upDirection) {
  KezPoint3d n = KezPoint3d_make(0, 0, 1), s = KezPoint3d_make(1, 0, 0);
  // n points from the target back to the position, so the local negative z axis faces the target.
  // When the two points coincide, n keeps its default (0, 0, 1).
  normalise(point3((double)position.x - target.x, (double)position.y - target.y, (double)position.z - target.z), &n);
  if (!normalise(cross(upDirection, n), &s)) {
    // The up direction is parallel to the view (or zero): use an axis that is not.
    KezPoint3d axis = fabsf(n.x) < 0.9f ? KezPoint3d_make(1, 0, 0) : KezPoint3d_make(0, 1, 0);
    // The chosen axis cannot be parallel to n: either |n.x| is below 0.9, or it is at least 0.9
    // and leaves little for y. Looking straight down from (0, 5, 0) with up (0, 1, 0), n is (0, 1,
    // 0), the axis is x and s becomes (0, 0, 1).
    normalise(cross(axis, n), &s);
  }
  // Needs no normalising, since n and s are perpendicular unit vectors.
  KezPoint3d u = cross(n, s);
  KezTransform t = {};
  const KezPoint3d columns[3] = {s, u, n};
  for (int c = 0; c < 3; ++c) {
    t.rotation[c * 3] = columns[c].x;
    t.rotation[c * 3 + 1] = columns[c].y;
    t.rotation[c * 3 + 2] = columns[c].z;
  }
  t.translation = position;
  t.scale = KezPoint3d_make(1, 1, 1);
  t.type = KezTransformTypeTargeted;
  t.target = target;
  t.upDirection = upDirection;
  return t;
}

KezTransform KezTransform_makeFromMatrix4x4(const float m[16]) {
  KezTransform t = {};
  t.translation = KezPoint3d_make(m[12], m[13], m[14]);
  float scale[3];
  for (int c = 0; c < 3; ++c) {
    // The length of a column is the scale along that axis, and dividing by it leaves the rotation:
    // column (0, 2, 0) gives scale 2 and axis (0, 1, 0).
    double length = sqrt((double)m[c * 4] * m[c * 4] + (double)m[c * 4 + 1] * m[c * 4 + 1] +
                         (double)m[c * 4 + 2] * m[c * 4 + 2]);
    scale[c] = (float)length;
    for (int r = 0; r < 3; ++r)
      // A zero column keeps the unit axis, so the rotation stays a rotation.
      t.rotation[c * 3 + r] = length > 0 && std::isfinite(length) ? (float)(m[c * 4 + r] / length) : identityRotation[c * 3 + r];
  }
  t.scale = KezPoint3d_make(scale[0], scale[1], scale[2]);
  t.type = KezTransformTypeQuaternion;
  t.quaternionRotation = quaternionFromRotation(t.rotation);
  return t;
}

// The 2D rotation becomes a turn about z. The z scale is 1, not 0, so that depth is kept.
KezTransform KezTransform_makeFrom2d(KezTransform2d t2) {
  return KezTransform_makeEuler(KezPoint3d_make(t2.translation.x, t2.translation.y, 0),
                                KezPoint3d_make(0, 0, (float)t2.rotation), KezPoint3d_make(t2.scale.x, t2.scale.y, 1));
}

// Drops the z parts of translation and scale and the turns about x and y, so only a transform that
// stays in the plane survives the trip through 2D and back.
KezTransform2d KezTransform_get2d(KezTransform t) {
  return KezTransform2d_make(KezPoint2d_make(t.translation.x, t.translation.y), KezTransform_getEuler(t).z,
                             KezPoint2d_make(t.scale.x, t.scale.y));
}

// Applies a first, then b: with a scaling by 2 and b moving by (1, 0, 0), the point (1, 0, 0) goes
// to (3, 0, 0). The result is of the quaternion type whatever the inputs were, so a target or
// Euler angles are not carried over.
KezTransform KezTransform_composite(KezTransform a, KezTransform b) {
  float ma[16], mb[16], out[16];
  KezTransform_getMatrix(a, ma);
  KezTransform_getMatrix(b, mb);
  KezTransform_multiplyMatrices4x4(ma, mb, out);
  return KezTransform_makeFromMatrix4x4(out);
}

// ---- Queries

void KezTransform_getMatrix(KezTransform t, float m[16]) {
  const float scale[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int c = 0; c < 3; ++c) {
    // Scales whole columns, which means a point is scaled along its local axes before it is
    // rotated; the translation is added last and is not scaled.
    for (int r = 0; r < 3; ++r) m[c * 4 + r] = t.rotation[c * 3 + r] * scale[c];
    m[c * 4 + 3] = 0;
  }
  m[12] = t.translation.x;
  m[13] = t.translation.y;
  m[14] = t.translation.z;
  m[15] = 1;
}

KezPoint3d KezTransform_getEuler(KezTransform t) {
  if (t.type == KezTransformTypeEuler) return t.eulerRotation;
  return eulerFromQuaternion(KezTransform_getQuaternion(t));
}

KezPoint4d KezTransform_getQuaternion(KezTransform t) {
  if (t.type == KezTransformTypeQuaternion) return t.quaternionRotation;
  if (t.type == KezTransformTypeTargeted) return quaternionFromRotation(t.rotation);
  return quaternionFromEuler(t.eulerRotation);
}

// Gives the first column of the rotation, the way the local x axis points, without scale or
// translation. It is rebuilt from the typed field for Euler and quaternion transforms; only the
// remaining case reads the stored matrix.
KezPoint3d KezTransform_getDirection(KezTransform t) {
  float m[9];
  if (t.type == KezTransformTypeEuler)
    KezTransform_rotationMatrixFromEuler(t.eulerRotation, m);
  else if (t.type == KezTransformTypeQuaternion)
    KezTransform_rotationMatrixFromQuaternion(t.quaternionRotation, m);
  else
    for (int i = 0; i < 9; ++i) m[i] = t.rotation[i];
  return KezPoint3d_make(m[0], m[1], m[2]);
}

KezPoint3d KezTransform_transform_KezPoint3d(KezPoint3d point, KezTransform transform) {
  float m[16];
  KezTransform_getMatrix(transform, m);
  return KezTransform_transformPoint(m, point);
}

KezPoint2d KezTransform_transform_KezPoint2d(KezPoint2d point, KezTransform transform) {
  KezPoint3d p = KezTransform_transform_KezPoint3d(KezPoint3d_make(point.x, point.y, 0), transform);
  return KezPoint2d_make(p.x, p.y);
}

// Returns the upright box around the four moved corners, taken at z = 0. A 4 by 2 rectangle turned
// by a quarter comes back as 2 by 4; at other angles the box is larger than the turned shape.
KezRectangle KezTransform_transformRectangle(const float m[16], KezRectangle r) {
  float hx = r.size.x / 2, hy = r.size.y / 2;
  const float xs[4] = {r.center.x - hx, r.center.x + hx, r.center.x - hx, r.center.x + hx};
  const float ys[4] = {r.center.y - hy, r.center.y - hy, r.center.y + hy, r.center.y + hy};
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    KezPoint3d p = KezTransform_transformPoint(m, KezPoint3d_make(xs[i], ys[i], 0));
    if (i == 0 || p.x < minX) minX = p.x;
    if (i == 0 || p.x > maxX) maxX = p.x;
    if (i == 0 || p.y < minY) minY = p.y;
    if (i == 0 || p.y > maxY) maxY = p.y;
  }
  return KezRectangle_make((minX + maxX) / 2, (minY + maxY) / 2, maxX - minX, maxY - minY);
}

void KezTransform_getBillboardMatrix(unsigned long imageWidth, unsigned long imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     int viewportWidth, int viewportHeight, double backingScaleFactor,
                                     KezPoint2d firstVertexPosition, float m[16]) {
  // With the physical size kept, an image of scale factor 2 on a backing scale of 1 is drawn at
  // half its pixel count; otherwise one image pixel covers one viewport pixel.
  double ratio = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1;
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1 : 0;
  // Avoids dividing by a zero width below. The zero x and y scales shrink the image to nothing,
  // and the translation is passed on without snapping.
  if (viewportWidth < 1) {
    m[0] = 0;
    m[5] = 0;
    m[12] = (float)translationX;
    m[13] = (float)translationY;
    return;
  }
  int64_t w = KezType_saturateToInt64((long double)imageWidth * ratio);
  int64_t h = KezType_saturateToInt64((long double)imageHeight * ratio);
  double vw = viewportWidth;
  // The factor 2 is there because the range from -1 to 1 spans the viewport: 100 pixels in a width
  // of 400 give 0.5.
  m[0] = (float)(2.0 * (double)w / vw);
  // h × element 0 / w, which is 2h / viewportWidth also when w truncated to 0.
  m[5] = w ? (float)((double)h * m[0] / (double)w) : (float)(2.0 * (double)h / vw);
  // Snaps the position down to a whole pixel, then converts back. For a width of 400, 0.001
  // becomes pixel 200.2, then 200, then 0. Both axes are measured in viewport widths; the height
  // matters only for its parity below.
  double px = floor((translationX + 1) / 2 * vw), py = floor((translationY + 1) / 2 * vw);
  double e12 = 2 * px / vw - 1, e13 = 2 * py / vw - 1;
  // Half a pixel, since a whole one is 2 / vw. An odd-sized image centred on its position has its
  // edges in mid-pixel, and this shift moves them onto pixel boundaries.
  double pixel = 1 / vw;
  if (KezReal_areEqual(firstVertexPosition.x, -0.5) && (w & 1)) e12 += pixel;
  if (KezReal_areEqual(firstVertexPosition.y, -0.5) && (h & 1)) e13 -= pixel;
  // Restores the half pixel that the floor removes at the centre: for a width of 401 and
  // translationY 0, 200.5 drops to 200, e13 is -1/401, and this brings it back to 0. An odd height
  // then shifts by the same amount the other way.
  if (viewportWidth & 1) e13 += pixel;
  if (viewportHeight & 1) e13 -= pixel;
  m[12] = (float)e12;
  m[13] = (float)e13;
}

// ---- Type operations

KezTransform KezTransform_makeFromJson(struct json_object *js) {
  KezTransform t = KezTransform_makeIdentity();
  // Anything but an object gives the identity, including the string "identity" that
  // KezTransform_getJson writes.
  if (KezType_jsonType(js) != json_type_object) return t;
  struct json_object *member;
  // A target takes precedence: any rotation or scale members beside it are ignored, and the scale
  // is 1.
  if (json_object_object_get_ex(js, "target", &member)) {
    KezPoint3d target = readPoint3(member);
    struct json_object *translation = nullptr, *up = nullptr;
    KezPoint3d position = json_object_object_get_ex(js, "translation", &translation) ? readPoint3(translation)
                                                                                      : KezPoint3d_make(0, 0, 0);
    KezPoint3d upDirection = json_object_object_get_ex(js, "upDirection", &up) ? readPoint3(up) : KezPoint3d_make(0, 1, 0);
    return KezTransform_makeFromTarget(position, target, upDirection);
  }
  // A rotation rebuilds the transform with no translation; a missing scale reads as (1, 1, 1).
  const KezPoint3d zero = KezPoint3d_make(0, 0, 0), one = KezPoint3d_make(1, 1, 1);
  // When both rotations are present, the quaternion wins. This step replaces the whole of t, so it
  // has to come before translation and scale are filled in.
  if (json_object_object_get_ex(js, "quaternionRotation", &member)) {
    float q[4];
    readArray(member, q, 4);
    KezPoint4d quaternion = {q[0], q[1], q[2], q[3]};
    t = KezTransform_makeQuaternion(zero, quaternion, one);
  } else if (json_object_object_get_ex(js, "eulerRotation", &member)) {
    t = KezTransform_makeEuler(zero, readPoint3(member), one);
  }
  // Setting these two fields directly is enough, because the stored rotation matrix contains
  // neither of them.
  if (json_object_object_get_ex(js, "translation", &member)) t.translation = readPoint3(member);
  if (json_object_object_get_ex(js, "scale", &member)) t.scale = readPoint3(member);
  return t;
}

struct json_object *KezTransform_getJson(KezTransform t) {
  // The type is not kept here: a targeted transform that happens to be unrotated, such as one at
  // the origin aimed at (0, 0, -1) with y up, reads back as an Euler identity without its target.
  if (isIdentity(t)) return json_object_new_string("identity");
  struct json_object *json = json_object_new_object();
  json_object_object_add(json, "translation", writePoint3(t.translation));
  if (t.type == KezTransformTypeQuaternion) {
    const float q[4] = {t.quaternionRotation.x, t.quaternionRotation.y, t.quaternionRotation.z, t.quaternionRotation.w};
    json_object_object_add(json, "quaternionRotation", writeArray(q, 4));
  } else if (t.type == KezTransformTypeTargeted) {
    json_object_object_add(json, "target", writePoint3(t.target));
    json_object_object_add(json, "upDirection", writePoint3(t.upDirection));
    // Leaves the scale out, matching the reader, which ignores it beside a target.
    return json;
  } else {
    json_object_object_add(json, "eulerRotation", writePoint3(t.eulerRotation));
  }
  json_object_object_add(json, "scale", writePoint3(t.scale));
  return json;
}

char *KezTransform_getSummary(KezTransform t) {
  if (isIdentity(t)) return KezText_format("Identity transform (no change)");
  if (t.type == KezTransformTypeTargeted)
    return KezText_format("<div>Position (%g, %g, %g)</div><div>Target (%g, %g, %g)</div><div>Up (%g, %g, %g)</div>",
                          t.translation.x, t.translation.y, t.translation.z, t.target.x, t.target.y, t.target.z,
                          t.upDirection.x, t.upDirection.y, t.upDirection.z);
  // A temporary text, freed once it has been copied into the summary. Euler angles are shown in
  // degrees, so 1.5708 prints as about 90°, while the JSON keeps radians.
  char *rotation =
      t.type == KezTransformTypeQuaternion
          ? KezText_format("(%g, %g, %g, %g) Quaternion", t.quaternionRotation.x, t.quaternionRotation.y,
                           t.quaternionRotation.z, t.quaternionRotation.w)
          : KezText_format("(%g°, %g°, %g°) Euler", t.eulerRotation.x * 57.29578, t.eulerRotation.y * 57.29578,
                           t.eulerRotation.z * 57.29578);
  char *summary = KezText_format(
      "<div>Translation (%g, %g, %g)</div><div>Rotation %s</div><div>Scale (%g, %g, %g)</div>", t.translation.x,
      t.translation.y, t.translation.z, rotation, t.scale.x, t.scale.y, t.scale.z);
  free(rotation);
  return summary;
}

KezTransform KezTransform_makeFromString(const char *str) {
  return kez::readString<KezTransform, KezTransform_makeFromJson>(str);
}

char *KezTransform_getString(KezTransform value) { return KezType_jsonToString(KezTransform_getJson(value)); }
void KezTransform_retain(KezTransform) {}
void KezTransform_release(KezTransform) {}

}  // extern "C"
