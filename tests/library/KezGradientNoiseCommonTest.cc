// Gradient noise: reference values, lattice zeros, periodicity, the composition of the
// multi-component outputs from the base noise, bounds and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "KezGradientNoiseCommon.h"

namespace {

// Tests the noise functions through their C entry points, for two families, inputs of one to four
// dimensions and outputs of one to four components. One group of tests loops over a table of the
// scalar functions, called through adapters with a common signature, and checks zeros, period,
// bounds and odd inputs. Another derives each multi-component output from the scalar one. Exact
// comparisons are used where the inputs can be represented exactly or both sides make the same
// computation, and tolerances where the expected value is a rounded decimal.
KezPoint2d p2(float x, float y) {
  KezPoint2d p{};
  p.x = x, p.y = y;
  return p;
}
KezPoint3d p3(float x, float y, float z) {
  KezPoint3d p{};
  p.x = x, p.y = y, p.z = z;
  return p;
}
KezPoint4d p4(float x, float y, float z, float w) {
  KezPoint4d p{};
  p.x = x, p.y = y, p.z = z, p.w = w;
  return p;
}

// The base noise of each family and dimension, evaluated on up to four coordinates.
struct Base {
  // The tests also read the first letter: 'p' selects the checks that hold for Perlin noise only,
  // so a new table entry must keep to this naming.
  const char *name;
  // Limits the period test to the axes the function actually reads.
  int dimensions;
  double (*n)(const float *, double);  // coordinates (dimension 2..4) or the double x (dimension 1)
};

// The one-dimensional adapters ignore the array and take the double; the others ignore the double.
double perlin1(const float *, double x) { return KezGradientNoise_perlin_KezReal_KezReal(x); }
double perlin2(const float *c, double) { return KezGradientNoise_perlin_KezPoint2d_KezReal(p2(c[0], c[1])); }
double perlin3(const float *c, double) { return KezGradientNoise_perlin_KezPoint3d_KezReal(p3(c[0], c[1], c[2])); }
double perlin4(const float *c, double) {
  return KezGradientNoise_perlin_KezPoint4d_KezReal(p4(c[0], c[1], c[2], c[3]));
}
double simplex1(const float *, double x) { return KezGradientNoise_simplex_KezReal_KezReal(x); }
double simplex2(const float *c, double) { return KezGradientNoise_simplex_KezPoint2d_KezReal(p2(c[0], c[1])); }
double simplex3(const float *c, double) {
  return KezGradientNoise_simplex_KezPoint3d_KezReal(p3(c[0], c[1], c[2]));
}
double simplex4(const float *c, double) {
  return KezGradientNoise_simplex_KezPoint4d_KezReal(p4(c[0], c[1], c[2], c[3]));
}

const Base kBases[] = {
    {"perlin1", 1, perlin1},   {"perlin2", 2, perlin2},   {"perlin3", 3, perlin3},   {"perlin4", 4, perlin4},
    {"simplex1", 1, simplex1}, {"simplex2", 2, simplex2}, {"simplex3", 3, simplex3}, {"simplex4", 4, simplex4},
};

// Passes all four coordinates whatever the dimension, so one four-number point serves the whole
// table; a lower-dimensional function ignores the rest. The one-dimensional input passes through
// float here, so a value needing double precision must call the entry point directly.
double eval(const Base &b, float x, float y = 0, float z = 0, float w = 0) {
  float c[4] = {x, y, z, w};
  return b.n(c, x);
}

// Each tolerance follows from how the expected value is written: 5e-5 is half a unit of the fourth
// decimal and 5e-8 half a unit of the seventh, while 1e-9 goes with values that are exact binary
// fractions.
TEST(GradientNoise, ReferenceValues) {
  struct Case {
    const char *what;
    double got;
    double expected;
    double tolerance;
  } cases[] = {
      {"perlin n(0.5)", KezGradientNoise_perlin_KezReal_KezReal(0.5), -0.375, 1e-9},
      {"perlin n(1.25)", KezGradientNoise_perlin_KezReal_KezReal(1.25), 0.3706, 5e-5},
      {"perlin n(0.5, 0.5)", KezGradientNoise_perlin_KezPoint2d_KezReal(p2(0.5f, 0.5f)), -0.25, 1e-9},
      {"perlin n(0.5, 0.5, 0.5)", KezGradientNoise_perlin_KezPoint3d_KezReal(p3(0.5f, 0.5f, 0.5f)), -0.25, 1e-9},
      {"perlin n(0.5, 0.5, 0.5, 0.5)", KezGradientNoise_perlin_KezPoint4d_KezReal(p4(0.5f, 0.5f, 0.5f, 0.5f)),
       -0.125, 1e-9},
      {"simplex n(0.5)", KezGradientNoise_simplex_KezReal_KezReal(0.5), 0.4374317, 5e-8},
      {"simplex n(0.5, 0.5)", KezGradientNoise_simplex_KezPoint2d_KezReal(p2(0.5f, 0.5f)), -0.6055, 5e-5},
      {"simplex n(1.25, 2.75, 0.5)", KezGradientNoise_simplex_KezPoint3d_KezReal(p3(1.25f, 2.75f, 0.5f)), -0.3594,
       5e-5},
      {"simplex n(0.1, 0.2, 0.3, 0.4)", KezGradientNoise_simplex_KezPoint4d_KezReal(p4(0.1f, 0.2f, 0.3f, 0.4f)),
       0.3584, 5e-5},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.what;

  // The function the add-noise deformer calls: (n(p - 1), n(p), n(p + 1)).
  KezPoint3d d = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(p4(0.1f, 0.2f, 0.3f, 0.4f));
  // The middle component is the plain noise at the point, so it repeats the 0.3584 of the last
  // table row.
  EXPECT_NEAR(d.x, -0.4760, 5e-5);
  EXPECT_NEAR(d.y, 0.3584, 5e-5);
  EXPECT_NEAR(d.z, -0.6552, 5e-5);
}

// At an integer point the offset to the Perlin lattice corner is zero, and so is the gradient's
// contribution. Simplex noise skews its lattice, which moves points such as (1, 0) off the corners
// in two dimensions, so only the origin is checked there.
TEST(GradientNoise, PerlinIsZeroAtLatticePointsAndSimplexAtTheOrigin) {
  const float lattice[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {-1, -7, 5, 255}, {256, -256, 17, -3}};
  for (const Base &b : kBases) {
    if (b.name[0] == 'p') {
      for (const auto &l : lattice) EXPECT_EQ(eval(b, l[0], l[1], l[2], l[3]), 0.0) << b.name << " at " << l[0];
    } else {
      EXPECT_EQ(eval(b, 0), 0.0) << b.name;
    }
  }
}

TEST(GradientNoise, PerlinRepeatsEvery256AlongEachAxis) {
  // All fractions are multiples of 1/8, so adding 256 is exact in float (100.375 becomes 356.375)
  // and the results can be compared for equality.
  const float points[][4] = {{0.5f, 0.25f, 0.75f, 0.125f}, {-3.5f, 10.25f, 100.375f, -0.625f}};
  for (const Base &b : kBases) {
    if (b.name[0] != 'p') continue;
    for (const auto &p : points) {
      double here = eval(b, p[0], p[1], p[2], p[3]);
      // Without this, a function that returned zero everywhere would pass the period check.
      EXPECT_NE(here, 0.0) << b.name;
      for (int axis = 0; axis < b.dimensions; ++axis) {
        float q[4] = {p[0], p[1], p[2], p[3]};
        q[axis] += 256;
        EXPECT_EQ(eval(b, q[0], q[1], q[2], q[3]), here) << b.name << " axis " << axis;
      }
    }
  }
}

TEST(GradientNoise, NegativeInputsFloorTowardMinusInfinity) {
  // The lattice cell of -0.5 is 255 (not 0), with a fractional part of +0.5.
  EXPECT_EQ(KezGradientNoise_perlin_KezReal_KezReal(-0.5), KezGradientNoise_perlin_KezReal_KezReal(255.5));
  EXPECT_EQ(KezGradientNoise_perlin_KezPoint2d_KezReal(p2(-0.5f, -0.25f)),
            KezGradientNoise_perlin_KezPoint2d_KezReal(p2(255.5f, 255.75f)));
  // -1.5 floors to -2, which wraps to cell 254 with a fraction of 0.5, the same as 254.5.
  EXPECT_EQ(KezGradientNoise_perlin_KezPoint3d_KezReal(p3(-0.5f, 0.5f, -1.5f)),
            KezGradientNoise_perlin_KezPoint3d_KezReal(p3(255.5f, 0.5f, 254.5f)));
  // -0.75 floors to -1, giving cell 255 and a fraction of 0.25, the same as 255.25.
  EXPECT_EQ(KezGradientNoise_perlin_KezPoint4d_KezReal(p4(-0.5f, 0.5f, -1.5f, -0.75f)),
            KezGradientNoise_perlin_KezPoint4d_KezReal(p4(255.5f, 0.5f, 254.5f, 255.25f)));
  // Simplex noise is not symmetric about the origin.
  EXPECT_NE(KezGradientNoise_simplex_KezReal_KezReal(-0.3), KezGradientNoise_simplex_KezReal_KezReal(0.3));
}

// Each multi-component output is the base noise at shifted (or negated) inputs, each
// component rounded to float: all 32 entry points.
template <class In>
struct Family {
  // Names the family and input type in failure messages, since one template checks all eight
  // combinations.
  const char *name;
  KezReal (*n)(In);
  KezPoint2d (*two)(In);
  KezPoint3d (*three)(In);
  KezPoint4d (*four)(In);
};
// Pastes the family and input type into the four entry point names, so a missing function fails
// the build. The order of the initialisers must match the members of Family.
#define KEZ_FAMILY(family, In)                                                                              \
  Family<In> {                                                                                              \
    #family " " #In, KezGradientNoise_##family##_##In##_KezReal, KezGradientNoise_##family##_##In##_KezPoint2d, \
        KezGradientNoise_##family##_##In##_KezPoint3d, KezGradientNoise_##family##_##In##_KezPoint4d          \
  }

// The overloads let the template below shift any input type. A real is shifted in double, points
// in float and by the same amount on every axis.
double shifted(double x, float c) { return x + c; }
KezPoint2d shifted(KezPoint2d p, float c) { return p2(p.x + c, p.y + c); }
KezPoint3d shifted(KezPoint3d p, float c) { return p3(p.x + c, p.y + c, p.z + c); }
KezPoint4d shifted(KezPoint4d p, float c) { return p4(p.x + c, p.y + c, p.z + c, p.w + c); }
double pairedWith(double x) { return x + 1; }  // a real input pairs n(x) with n(x + 1)
KezPoint2d pairedWith(KezPoint2d p) { return p2(-p.x, -p.y); }  // points pair n(p) with n(-p)
KezPoint3d pairedWith(KezPoint3d p) { return p3(-p.x, -p.y, -p.z); }
KezPoint4d pairedWith(KezPoint4d p) { return p4(-p.x, -p.y, -p.z, -p.w); }

// Expects two to be (n(p), n(partner)), three to be n at shifts -1, 0 and 1, and four to add shift
// 2. For the real input 0.3 that means n(0.3), n(1.3); then n(-0.7), n(0.3), n(1.3); then also
// n(2.3).
template <class In>
void expectComposition(const Family<In> &f, In p) {
  SCOPED_TRACE(f.name);
  // The components are floats while the base noise returns a wider real, so it is rounded the same
  // way before the exact comparison.
  auto n = [&](In q) { return static_cast<float>(f.n(q)); };
  KezPoint2d two = f.two(p);
  EXPECT_EQ(two.x, n(p));
  EXPECT_EQ(two.y, n(pairedWith(p)));
  KezPoint3d three = f.three(p);
  EXPECT_EQ(three.x, n(shifted(p, -1)));
  EXPECT_EQ(three.y, n(p));
  EXPECT_EQ(three.z, n(shifted(p, 1)));
  KezPoint4d four = f.four(p);
  EXPECT_EQ(four.x, n(shifted(p, -1)));
  EXPECT_EQ(four.y, n(p));
  EXPECT_EQ(four.z, n(shifted(p, 1)));
  EXPECT_EQ(four.w, n(shifted(p, 2)));
  // The components differ, so a swapped or repeated component would show.
  EXPECT_NE(three.x, three.z);
  EXPECT_NE(four.y, four.w);
}

TEST(GradientNoise, OutputComponentsComposeTheBaseNoise) {
  const KezReal x = 0.3;
  const KezPoint2d a = p2(0.3f, -1.7f);
  const KezPoint3d b = p3(0.3f, -1.7f, 2.9f);
  const KezPoint4d c = p4(0.3f, -1.7f, 2.9f, 7.1f);
  // Eight calls with four entry points each cover the 32 functions.
  expectComposition(KEZ_FAMILY(perlin, KezReal), x);
  expectComposition(KEZ_FAMILY(simplex, KezReal), x);
  expectComposition(KEZ_FAMILY(perlin, KezPoint2d), a);
  expectComposition(KEZ_FAMILY(simplex, KezPoint2d), a);
  expectComposition(KEZ_FAMILY(perlin, KezPoint3d), b);
  expectComposition(KEZ_FAMILY(simplex, KezPoint3d), b);
  expectComposition(KEZ_FAMILY(perlin, KezPoint4d), c);
  expectComposition(KEZ_FAMILY(simplex, KezPoint4d), c);
}

TEST(GradientNoise, StaysBoundedAndFiniteAndVaries) {
  // The fixed seed gives the same engine sequence on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The range is wider than two periods of 256 and includes negative coordinates.
  std::uniform_real_distribution<float> coordinate(-300.f, 300.f);
  for (const Base &b : kBases) {
    double lowest = 0, highest = 0;
    for (int i = 0; i < 20000; ++i) {
      double v = eval(b, coordinate(random), coordinate(random), coordinate(random), coordinate(random));
      ASSERT_TRUE(std::isfinite(v)) << b.name;
      ASSERT_LE(std::fabs(v), 1.25) << b.name;
      lowest = std::fmin(lowest, v), highest = std::fmax(highest, v);
    }
    // Guards against noise that is bounded only because it is flat or far too weak.
    EXPECT_LT(lowest, -0.5) << b.name;
    EXPECT_GT(highest, 0.5) << b.name;
  }
}

TEST(GradientNoise, HugeAndNonFiniteInputsDoNotCrash) {
  // Several of these lie far outside the range of a 64-bit integer, where a plain conversion of
  // the floored coordinate would be undefined. The results are discarded, as only returning
  // matters here.
  const float specials[] = {INFINITY, -INFINITY, NAN, 3e38f, -3e38f, 1e20f};
  for (const Base &b : kBases)
    for (float s : specials) (void)eval(b, s, s, 0.5f, s);
  // A NaN input must stay visible in the result and not turn into an ordinary number.
  EXPECT_FALSE(std::isfinite(KezGradientNoise_simplex_KezPoint4d_KezReal(p4(NAN, 0, 0, 0))));
  // Where the lattice cell is still exact the period holds far from the origin.
  EXPECT_EQ(KezGradientNoise_perlin_KezReal_KezReal(3.0e9 + 0.5), KezGradientNoise_perlin_KezReal_KezReal(0.5));
}

TEST(GradientNoise, IsDeterministicAcrossCallsAndThreads) {
  std::vector<double> expected;
  for (int i = 0; i < 200; ++i)
    expected.push_back(KezGradientNoise_simplex_KezPoint4d_KezReal(p4(i * 0.37f, i * -0.11f, 1.5f, i * 0.05f)));
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so no locking is needed; expected is only
  // read from then on.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 200; ++i) {
          double v = KezGradientNoise_simplex_KezPoint4d_KezReal(p4(i * 0.37f, i * -0.11f, 1.5f, i * 0.05f));
          // Compares the bits, which is stricter than ==: it also tells 0.0 from -0.0.
          if (std::memcmp(&v, &expected[i], sizeof v) != 0) ++mismatches[t];
        }
    });
  // The counts may be read only after every thread has been joined.
  for (auto &t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(GradientNoise, ModuleDetailsNameTheModuleAndItsDependencies) {
  const char *details = KezGradientNoiseCommon__moduleDetails;
  // Stops the test here on null, since strstr needs a valid string.
  ASSERT_NE(details, nullptr);
  // The quotes are part of each fragment, so a longer name that merely starts the same way does
  // not match.
  for (const char *part : {"\"title\":\"KezGradientNoiseCommon\"", "\"KezReal\"", "\"KezPoint2d\"", "\"KezPoint3d\"",
                           "\"KezPoint4d\""})
    EXPECT_NE(std::strstr(details, part), nullptr) << part;
}

}  // namespace
