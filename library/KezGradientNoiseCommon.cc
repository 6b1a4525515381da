// Gradient noise: classic (improved) Perlin noise and simplex noise, one to four dimensions.
//
// The precision of each step is part of the result: one- to three-dimensional noise works in
// double (the one-dimensional simplex falloff in float), four-dimensional simplex noise works
// entirely in float, and the constants are used exactly as written below rather than being
// recomputed from square roots. The GPU version of the four-dimensional simplex noise in the
// shader library mirrors `simplex4` step by step.
#include "KezGradientNoiseCommon.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

const char *KezGradientNoiseCommon__moduleDetails =
    "{\"title\":\"KezGradientNoiseCommon\",\"dependencies\":[\"KezReal\",\"KezPoint2d\",\"KezPoint3d\",\"KezPoint4d\"]}";

namespace {

// A macro, so that one list can fill both halves of the table below. It must hold exactly 256
// values: with fewer, the second copy would start too early and index 256 + n would no longer
// match index n.
#define KEZ_PERMUTATION                                                                                             \
  151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, \
      21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33,  \
      88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, \
      231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63,  \
      161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,   \
      109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207,     \
      206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221,  \
      153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,    \
      218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239,  \
      107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236,   \
      205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// The reference permutation stored twice, so that an index up to 511 needs no wrap.
constexpr unsigned char perm[512] = {KEZ_PERMUTATION, KEZ_PERMUTATION};
#undef KEZ_PERMUTATION

// The index must lie in 0 to 511 and is not checked. Callers keep to this by adding at most a cell
// (255), a table value (255) and a corner step (1), which makes 511.
inline int P(int index) { return perm[index]; }

// The low 8 bits of an already floored lattice coordinate. The reference converts the floor to
// an int and masks it; a value outside the range of a 64-bit integer (or NaN) has no meaningful
// cell and maps to 0 instead of an undefined conversion.
inline int cell(double floored) {
  // Written as a negated comparison so that NaN, which fails every comparison, also returns 0. The
  // limit lies just under 2^63, about 9.22e18.
  if (!(std::fabs(floored) < 9.0e18)) return 0;
  // Masking keeps the lattice continuous across zero: cell -1 becomes 255, and its right
  // neighbour, index 256, reads the same entry as cell 0. The noise therefore repeats every 256
  // cells.
  return static_cast<int>(static_cast<int64_t>(floored) & 255);
}

// ---- gradients -------------------------------------------------------------------------------

inline double grad1d(int h, double d) {
  // The low three bits give a slope of 1 to 8 and bit 3 its sign: h = 11 gives 3 + 1 = 4, negated
  // to -4. Higher bits are ignored.
  float g = static_cast<float>((h & 7) + 1);
  if (h & 8) g = -g;
  return g * d;
}

// The dot product with one of twelve directions, each the sum of two signed coordinates: h = 9
// gives z - y. Sixteen hash values share them, so 12, 13, 14 and 15 repeat the directions of 0, 9,
// 1 and 11.
inline double grad3d(int h, double x, double y, double z) {
  h &= 15;
  double u = h < 8 ? x : y;
  double v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// With z at 0, hashes that pick z leave a single coordinate: h = 4 gives x alone, while h = 0
// gives x + y.
inline double grad2dPerlin(int h, double x, double y) { return grad3d(h, x, y, 0.0); }

// Bits 3 and 4 choose which three coordinates take part, and the low three bits their signs. Here
// a set bit means plus, the opposite of grad3d. For example, h = 13 selects w, x, y and gives w -
// x + y.
inline double grad4dPerlin(int h, double x, double y, double z, double w) {
  h &= 31;
  double a, b, c;
  switch (h >> 3) {
    case 1: a = w, b = x, c = y; break;
    case 2: a = z, b = w, c = x; break;
    default: a = y, b = z, c = w; break;
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

// Eight directions, with one coordinate weighted 1 and the other 2: h = 6 gives y - 2x.
inline double grad2dSimplex(int h, double x, double y) {
  h &= 7;
  double u = h < 4 ? x : y;
  double v = h < 4 ? y : x;
  return ((h & 1) ? -u : u) + ((h & 2) ? -2.0 * v : 2.0 * v);
}

// Each group of eight hash values leaves out one coordinate: w, then z, then y, then x. Here a set
// bit means minus, so h = 21 gives -x + z - w. Everything stays in float, as the rest of simplex4
// does.
inline float grad4dSimplex(int h, float x, float y, float z, float w) {
  h &= 31;
  float u = h < 24 ? x : y;
  float v = h < 16 ? y : z;
  float t = h < 8 ? z : w;
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v) + ((h & 4) ? -t : t);
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with first and second derivatives of zero at both ends, so
// neighbouring cells join without a visible crease.
inline double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
// The weight comes first, unlike in std::lerp: lerp(0.25, 10, 20) is 12.5.
inline double lerp(double t, double a, double b) { return a + t * (b - a); }

// ---- classic Perlin noise --------------------------------------------------------------------

double perlin1(double x) {
  double f = std::floor(x);
  int X = cell(f);
  double fx = x - f;
  double u = fade(fx);
  // The factor brings the result into -1 to 1: two slopes of size 8 that both rise towards the
  // middle of the cell contribute 4 each at fx = 0.5, and 0.25 × 4 = 1. At whole numbers the
  // result is 0.
  return 0.25 * lerp(u, grad1d(P(P(X)), fx), grad1d(P(P(X + 1)), fx - 1.0));
}

double perlin2(float x, float y) {
  float flx = std::floor(x), fly = std::floor(y);
  int X = cell(flx), Y = cell(fly);
  // The floor is taken in float but the subtraction in double. For x = -1e-10 the floor is -1, and
  // a float difference would round up to 1, while double keeps the distance from the corner.
  double fx = static_cast<double>(x) - flx, fy = static_cast<double>(y) - fly;
  double u = fade(fx), v = fade(fy);
  // A and B are the hashes for columns X and X + 1. Adding 1 to either moves to the corner at Y +
  // 1.
  int A = P(X) + Y, B = P(X + 1) + Y;
  // The additional P around each hash matches what perlin3 does in cell Z = 0, so perlin2(x, y)
  // equals perlin3(x, y, 0).
  return lerp(v, lerp(u, grad2dPerlin(P(P(A)), fx, fy), grad2dPerlin(P(P(B)), fx - 1, fy)),
              lerp(u, grad2dPerlin(P(P(A + 1)), fx, fy - 1), grad2dPerlin(P(P(B + 1)), fx - 1, fy - 1)));
}

double perlin3(float x, float y, float z) {
  float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  int X = cell(flx), Y = cell(fly), Z = cell(flz);
  double fx = static_cast<double>(x) - flx, fy = static_cast<double>(y) - fly, fz = static_cast<double>(z) - flz;
  double u = fade(fx), v = fade(fy), s = fade(fz);
  // AA and AB belong to the corners at Y and Y + 1 in column X, and BA and BB to those in column X
  // + 1. Adding 1 to one of them moves to Z + 1.
  int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
  int B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
  return lerp(s,
              lerp(v, lerp(u, grad3d(P(AA), fx, fy, fz), grad3d(P(BA), fx - 1, fy, fz)),
                   lerp(u, grad3d(P(AB), fx, fy - 1, fz), grad3d(P(BB), fx - 1, fy - 1, fz))),
              lerp(v, lerp(u, grad3d(P(AA + 1), fx, fy, fz - 1), grad3d(P(BA + 1), fx - 1, fy, fz - 1)),
                   lerp(u, grad3d(P(AB + 1), fx, fy - 1, fz - 1), grad3d(P(BB + 1), fx - 1, fy - 1, fz - 1))));
}

double perlin4(float x, float y, float z, float w) {
  float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z), flw = std::floor(w);
  int X = cell(flx), Y = cell(fly), Z = cell(flz), W = cell(flw);
  double fx = static_cast<double>(x) - flx, fy = static_cast<double>(y) - fly;
  double fz = static_cast<double>(z) - flz, fw = static_cast<double>(w) - flw;
  double u = fade(fx), v = fade(fy), s = fade(fz), r = fade(fw);

  // corner(i, j, k, l): the hashed gradient at the lattice corner (X + i, Y + j, Z + k, W + l).
  auto corner = [&](int i, int j, int k, int l) {
    // Each coordinate is added to the hash of the ones before it, so the order x, y, z, w is part
    // of the result.
    int h = P(P(P(P(X + i) + Y + j) + Z + k) + W + l);
    return grad4dPerlin(h, fx - i, fy - j, fz - k, fw - l);
  };
  // Blends the eight corners of one w layer along x, then y, then z; the two layers are blended
  // last.
  auto alongXYZ = [&](int l) {
    return lerp(s, lerp(v, lerp(u, corner(0, 0, 0, l), corner(1, 0, 0, l)), lerp(u, corner(0, 1, 0, l), corner(1, 1, 0, l))),
                lerp(v, lerp(u, corner(0, 0, 1, l), corner(1, 0, 1, l)), lerp(u, corner(0, 1, 1, l), corner(1, 1, 1, l))));
  };
  return lerp(r, alongXYZ(0), alongXYZ(1));
}

// ---- simplex noise ---------------------------------------------------------------------------

double simplex1(double x) {
  double f = std::floor(x);
  int i0 = cell(f);
  double x0 = x - f;
  double x1 = x0 - 1.0;
  // The falloff is (1 - d²)⁴, reached by squaring twice. It is 0 at distance 1, so a corner's
  // influence has ended when the next cell begins.
  float t0 = static_cast<float>(1.0 - x0 * x0);
  t0 *= t0;
  float t1 = static_cast<float>(1.0 - x1 * x1);
  t1 *= t1;
  double n0 = (t0 * t0) * grad1d(P(i0), x0);
  double n1 = (t1 * t1) * grad1d(P((i0 + 1) & 255), x1);
  // At the middle of a cell two slopes of size 8 give at most 2 × 0.75⁴ × 4 = 2.53125, which this
  // factor scales to just under 1. It is the float constant widened, not the double 0.395.
  return static_cast<double>(0.395f) * (n0 + n1);
}

double simplex2(double x, double y) {
  const double F2 = 0.366025403;
  const double G2 = 0.211324865;
  // Skews the plane so that the triangles pair up into unit squares, which lets floor find the
  // cell. G2 undoes the skew below to give offsets in the input's own space.
  double s = (x + y) * F2;
  double fi = std::floor(x + s), fj = std::floor(y + s);
  double t = (fi + fj) * G2;
  double x0 = x - (fi - t), y0 = y - (fj - t);
  int i1, j1;
  // The diagonal splits the square into two triangles, and the larger offset tells which one holds
  // the point. Offsets (0.5, 0.2) step along x first, so the middle corner is (1, 0); a tie steps
  // along y.
  if (x0 > y0) i1 = 1, j1 = 0;
  else i1 = 0, j1 = 1;
  double x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
  // 0.42264973 is twice G2, the unskew correction for a corner two steps away.
  double x2 = x0 - 1.0 + 0.42264973, y2 = y0 - 1.0 + 0.42264973;
  int ii = cell(fi), jj = cell(fj);

  auto contribution = [](int h, double dx, double dy) {
    double tt = 0.5 - dx * dx - dy * dy;
    // Needed because the fourth power below is even: a negative value beyond the radius would come
    // back as a positive contribution.
    if (tt < 0) return 0.0;
    tt *= tt;
    return tt * tt * grad2dSimplex(h, dx, dy);
  };
  double n0 = contribution(P(ii + P(jj)), x0, y0);
  double n1 = contribution(P(ii + i1 + P(jj + j1)), x1, y1);
  double n2 = contribution(P(ii + 1 + P(jj + 1)), x2, y2);
  return 46.0 * (n0 + n1 + n2);
}

double simplex3(double x, double y, double z) {
  const double F3 = 0.333333333;
  const double G3 = 0.166666667;
  const double radius = static_cast<double>(0.6f);
  double s = (z + (x + y)) * F3;
  double fi = std::floor(x + s), fj = std::floor(y + s), fk = std::floor(z + s);
  double t = (fi + fj + fk) * G3;
  double x0 = x - (fi - t), y0 = y - (fj - t), z0 = z - (fk - t);

  // The second and third corners are reached by stepping along the largest offset, then the next
  // largest. Offsets (0.1, 0.4, 0.2) step along y, then z, which gives (0, 1, 0) and (0, 1, 1).
  int i1, j1, k1, i2, j2, k2;
  if (x0 >= y0) {
    if (y0 >= z0) i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    else if (x0 >= z0) i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    else i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
  } else {
    if (y0 < z0) i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
    else if (x0 < z0) i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
    else i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
  }
  // Each step away from the first corner adds G3 once more, so the three lines use one, two and
  // three times 0.166666667.
  double x1 = x0 - i1 + 0.166666667, y1 = y0 - j1 + 0.166666667, z1 = z0 - k1 + 0.166666667;
  double x2 = x0 - i2 + 0.333333334, y2 = y0 - j2 + 0.333333334, z2 = z0 - k2 + 0.333333334;
  double x3 = x0 - 1.0 + 0.500000001, y3 = y0 - 1.0 + 0.500000001, z3 = z0 - 1.0 + 0.500000001;
  int ii = cell(fi), jj = cell(fj), kk = cell(fk);

  auto contribution = [radius](int h, double dx, double dy, double dz) {
    // The radius is a squared distance, and it is the float 0.6 widened to double, so writing 0.6
    // here would change the low digits of the result.
    double tt = radius - dx * dx - dy * dy - dz * dz;
    if (tt < 0) return 0.0;
    tt *= tt;
    return tt * tt * grad3d(h, dx, dy, dz);
  };
  double n0 = contribution(P(ii + P(jj + P(kk))), x0, y0, z0);
  double n1 = contribution(P(ii + i1 + P(jj + j1 + P(kk + k1))), x1, y1, z1);
  double n2 = contribution(P(ii + i2 + P(jj + j2 + P(kk + k2))), x2, y2, z2);
  double n3 = contribution(P(ii + 1 + P(jj + 1 + P(kk + 1))), x3, y3, z3);
  return 32.0 * (n0 + n1 + n2 + n3);
}

double simplex4(float x, float y, float z, float w) {
  const float F4 = 0.309017f;
  const float G4 = 0.1381966f;
  float s = (w + (z + (x + y))) * F4;
  float fi = std::floor(x + s), fj = std::floor(y + s), fk = std::floor(z + s), fl = std::floor(w + s);
  // The reference sums the four integer cells and converts the sum to float once; the sum of
  // the floored floats in double is that same integer.
  float t = static_cast<float>(static_cast<double>(fi) + fj + fk + fl) * G4;
  float x0 = x - (fi - t), y0 = y - (fj - t), z0 = z - (fk - t), w0 = w - (fl - t);

  // Rank the offsets: each comparison gives a point to its first coordinate when true and to
  // its second otherwise, so ties favour the coordinate later in x, y, z, w order.
  int rx = 0, ry = 0, rz = 0, rw = 0;
  (x0 > y0 ? rx : ry)++;
  (x0 > z0 ? rx : rz)++;
  (y0 > z0 ? ry : rz)++;
  (x0 > w0 ? rx : rw)++;
  (y0 > w0 ? ry : rw)++;
  (z0 > w0 ? rz : rw)++;
  // The ranks are always 0, 1, 2 and 3 in some order, so the thresholds 3, 2 and 1 step along one,
  // two and three axes. Offsets (0.3, 0.1, 0.4, 0.2) rank 2, 0, 3, 1, which gives corners (0, 0,
  // 1, 0), (1, 0, 1, 0) and (1, 0, 1, 1).
  int i1 = rx >= 3, j1 = ry >= 3, k1 = rz >= 3, l1 = rw >= 3;
  int i2 = rx >= 2, j2 = ry >= 2, k2 = rz >= 2, l2 = rw >= 2;
  int i3 = rx >= 1, j3 = ry >= 1, k3 = rz >= 1, l3 = rw >= 1;

  float x1 = x0 - i1 + 0.1381966f, y1 = y0 - j1 + 0.1381966f, z1 = z0 - k1 + 0.1381966f, w1 = w0 - l1 + 0.1381966f;
  float x2 = x0 - i2 + 0.2763932f, y2 = y0 - j2 + 0.2763932f, z2 = z0 - k2 + 0.2763932f, w2 = w0 - l2 + 0.2763932f;
  float x3 = x0 - i3 + 0.41458982f, y3 = y0 - j3 + 0.41458982f, z3 = z0 - k3 + 0.41458982f, w3 = w0 - l3 + 0.41458982f;
  float x4 = x0 - 1.0f + 0.5527864f, y4 = y0 - 1.0f + 0.5527864f, z4 = z0 - 1.0f + 0.5527864f, w4 = w0 - 1.0f + 0.5527864f;
  int ii = cell(fi), jj = cell(fj), kk = cell(fk), ll = cell(fl);

  auto contribution = [](int h, float dx, float dy, float dz, float dw) {
    float tt = 0.6f - dx * dx - dy * dy - dz * dz - dw * dw;
    if (tt < 0) return 0.0f;
    tt *= tt;
    return tt * tt * grad4dSimplex(h, dx, dy, dz, dw);
  };
  // The hash is built from w inwards to x, the reverse of perlin4. Each index is at most 255 + 1 +
  // 255, within the doubled table.
  float n0 = contribution(P(ii + P(jj + P(kk + P(ll)))), x0, y0, z0, w0);
  float n1 = contribution(P(ii + i1 + P(jj + j1 + P(kk + k1 + P(ll + l1)))), x1, y1, z1, w1);
  float n2 = contribution(P(ii + i2 + P(jj + j2 + P(kk + k2 + P(ll + l2)))), x2, y2, z2, w2);
  float n3 = contribution(P(ii + i3 + P(jj + j3 + P(kk + k3 + P(ll + l3)))), x3, y3, z3, w3);
  float n4 = contribution(P(ii + 1 + P(jj + 1 + P(kk + 1 + P(ll + 1)))), x4, y4, z4, w4);
  // The sum and scaling are done in float, and only the finished value is widened to double on
  // return.
  return 27.0f * (n0 + n1 + n2 + n3 + n4);
}

// ---- the base function of each family and input type ------------------------------------------

struct Perlin {
  static double n(double x) { return perlin1(x); }
  static double n(KezPoint2d p) { return perlin2(p.x, p.y); }
  static double n(KezPoint3d p) { return perlin3(p.x, p.y, p.z); }
  static double n(KezPoint4d p) { return perlin4(p.x, p.y, p.z, p.w); }
};

// Has the same overloads as Perlin, so the output templates can take either as F. Two- and
// three-dimensional floats widen to double in these calls, while simplex4 receives them as float.
struct Simplex {
  static double n(double x) { return simplex1(x); }
  static double n(KezPoint2d p) { return simplex2(p.x, p.y); }
  static double n(KezPoint3d p) { return simplex3(p.x, p.y, p.z); }
  static double n(KezPoint4d p) { return simplex4(p.x, p.y, p.z, p.w); }
};

// p + c on every component, in the input's own precision.
inline double shifted(double x, double c) { return x + c; }
// The sum is rounded to float before the noise function sees it, so at large coordinates a shift
// of 1 may be partly or wholly lost.
inline KezPoint2d shifted(KezPoint2d p, float c) {
  p.x += c, p.y += c;
  return p;
}
inline KezPoint3d shifted(KezPoint3d p, float c) {
  p.x += c, p.y += c, p.z += c;
  return p;
}
inline KezPoint4d shifted(KezPoint4d p, float c) {
  p.x += c, p.y += c, p.z += c, p.w += c;
  return p;
}
inline KezPoint2d negated(KezPoint2d p) {
  p.x = -p.x, p.y = -p.y;
  return p;
}
inline KezPoint3d negated(KezPoint3d p) {
  p.x = -p.x, p.y = -p.y, p.z = -p.z;
  return p;
}
inline KezPoint4d negated(KezPoint4d p) {
  p.x = -p.x, p.y = -p.y, p.z = -p.z, p.w = -p.w;
  return p;
}

// The first component is the plain noise value. The second samples elsewhere: one unit further for
// a scalar, the mirrored point for a vector.
template <class F, class In>
KezPoint2d out2(In p) {
  KezPoint2d r{};
  r.x = static_cast<float>(F::n(p));
  // This must be if constexpr: negated has no scalar overload, so the other branch would not
  // compile for a double.
  if constexpr (std::is_same_v<In, double>) r.y = static_cast<float>(F::n(shifted(p, 1.0)));
  else r.y = static_cast<float>(F::n(negated(p)));
  return r;
}

// The plain noise value sits in y here, not in x as in out2, because the samples run from shift -1
// to 1.
template <class F, class In>
KezPoint3d out3(In p) {
  KezPoint3d r{};
  r.x = static_cast<float>(F::n(shifted(p, -1)));
  r.y = static_cast<float>(F::n(p));
  r.z = static_cast<float>(F::n(shifted(p, 1)));
  return r;
}

// The first three components equal those of out3 for the same input; w adds a sample at shift 2.
template <class F, class In>
KezPoint4d out4(In p) {
  KezPoint4d r{};
  r.x = static_cast<float>(F::n(shifted(p, -1)));
  r.y = static_cast<float>(F::n(p));
  r.z = static_cast<float>(F::n(shifted(p, 1)));
  r.w = static_cast<float>(F::n(shifted(p, 2)));
  return r;
}

}  // namespace

// In serves both as the parameter type and as part of the name, giving for example
// KezGradientNoise_perlin_KezPoint2d_KezReal. C linkage allows no overloading, so each pair of
// input and output types needs its own name.
#define KEZ_NOISE_ENTRY_POINTS(family, F, In)                                                            \
  KezReal KezGradientNoise_##family##_##In##_KezReal(In p) { return F::n(p); }                            \
  KezPoint2d KezGradientNoise_##family##_##In##_KezPoint2d(In p) { return out2<F, In>(p); }     \
  KezPoint3d KezGradientNoise_##family##_##In##_KezPoint3d(In p) { return out3<F, In>(p); }     \
  KezPoint4d KezGradientNoise_##family##_##In##_KezPoint4d(In p) { return out4<F, In>(p); }

extern "C" {
// Each line defines four functions, one per output type, so the block exports 32 in all.
KEZ_NOISE_ENTRY_POINTS(perlin, Perlin, KezReal)
KEZ_NOISE_ENTRY_POINTS(perlin, Perlin, KezPoint2d)
KEZ_NOISE_ENTRY_POINTS(perlin, Perlin, KezPoint3d)
KEZ_NOISE_ENTRY_POINTS(perlin, Perlin, KezPoint4d)
KEZ_NOISE_ENTRY_POINTS(simplex, Simplex, KezReal)
KEZ_NOISE_ENTRY_POINTS(simplex, Simplex, KezPoint2d)
KEZ_NOISE_ENTRY_POINTS(simplex, Simplex, KezPoint3d)
KEZ_NOISE_ENTRY_POINTS(simplex, Simplex, KezPoint4d)
}
