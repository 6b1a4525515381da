// Benchmarks of the gradient noise functions and of the CPU deformation of the composition's
// default point grid (24 rows by 230 columns) with the add-noise deformer.
#include <benchmark/benchmark.h>

#include <vector>

#include "KezGradientNoiseCommon.h"
#include "KezMesh.h"
#include "KezSceneObjectRendererCpu.h"

namespace {

// Size of one batch: a benchmark iteration makes this many noise calls, and runNoise multiplies by
// it so that the reported rate is per call.
constexpr int kSamples = 1024;

// Inputs spread over a few lattice cells, so that every branch of the corner ranking is taken.
template <class Make>
auto inputs(Make make) {
  // The element type is whatever make returns, so the same helper serves plain numbers and points
  // of two to four dimensions.
  std::vector<decltype(make(0.f))> values;
  // The parameter runs from -3.1 at i = 0 to about 10.9 at i = 1023, so negative coordinates are
  // covered too.
  for (int i = 0; i < kSamples; ++i) values.push_back(make(i * 0.0137f - 3.1f));
  return values;
}

// Each point type walks a slanted line with a different slope per coordinate, so that the
// fractional parts change their order along the way; p4(2) is (2, 1.7, -2.6, 0.5).
KezPoint2d p2(float v) { return KezPoint2d{v, v * 0.7f + 0.3f}; }
KezPoint3d p3(float v) { return KezPoint3d{v, v * 0.7f + 0.3f, v * -1.3f}; }
KezPoint4d p4(float v) { return KezPoint4d{v, v * 0.7f + 0.3f, v * -1.3f, 0.25f * v}; }

// The noise function is a template argument, which fixes the call target at compile time. Make
// comes last so that it can be deduced from the argument while the callers spell out the other
// three.
template <class In, class Out, Out (*noise)(In), class Make>
void runNoise(benchmark::State &state, Make make) {
  // Built before the timed loop, so only the noise calls are measured.
  auto values = inputs(make);
  for (auto _ : state)
    for (const In &v : values) benchmark::DoNotOptimize(noise(v));
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void perlin1(benchmark::State &s) {
  runNoise<KezReal, KezReal, KezGradientNoise_perlin_KezReal_KezReal>(s, [](float v) { return double(v); });
}
void perlin2(benchmark::State &s) { runNoise<KezPoint2d, KezReal, KezGradientNoise_perlin_KezPoint2d_KezReal>(s, p2); }
void perlin3(benchmark::State &s) { runNoise<KezPoint3d, KezReal, KezGradientNoise_perlin_KezPoint3d_KezReal>(s, p3); }
void perlin4(benchmark::State &s) { runNoise<KezPoint4d, KezReal, KezGradientNoise_perlin_KezPoint4d_KezReal>(s, p4); }
void simplex1(benchmark::State &s) {
  runNoise<KezReal, KezReal, KezGradientNoise_simplex_KezReal_KezReal>(s, [](float v) { return double(v); });
}
void simplex2(benchmark::State &s) {
  runNoise<KezPoint2d, KezReal, KezGradientNoise_simplex_KezPoint2d_KezReal>(s, p2);
}
void simplex3(benchmark::State &s) {
  runNoise<KezPoint3d, KezReal, KezGradientNoise_simplex_KezPoint3d_KezReal>(s, p3);
}
void simplex4(benchmark::State &s) {
  runNoise<KezPoint4d, KezReal, KezGradientNoise_simplex_KezPoint4d_KezReal>(s, p4);
}
// Returns a point from one call instead of a number; both grid deformers below use this form.
void simplex4to3(benchmark::State &s) {
  runNoise<KezPoint4d, KezPoint3d, KezGradientNoise_simplex_KezPoint4d_KezPoint3d>(s, p4);
}

BENCHMARK(perlin1);
BENCHMARK(perlin2);
BENCHMARK(perlin3);
BENCHMARK(perlin4);
BENCHMARK(simplex1);
BENCHMARK(simplex2);
BENCHMARK(simplex3);
BENCHMARK(simplex4);
BENCHMARK(simplex4to3);

// One frame of the add-noise node on the CPU path: the default grid of points, the default noise
// scale (0.32) and amount, deformed under a scaling model-view matrix.
void deformGrid(benchmark::State &state) {
  const int rows = 24, columns = 230;
  std::vector<float> positions, normals, textureCoordinates;
  for (int j = 0; j < rows; ++j)
    for (int k = 0; k < columns; ++k) {
      // Dividing by the count less one makes the last column and row land exactly on 1: column 229
      // gives 229 / 229, hence x = 0.5.
      float u = float(k) / (columns - 1), v = float(j) / (rows - 1);
      positions.insert(positions.end(), {u - 0.5f, v - 0.5f, 0});
      normals.insert(normals.end(), {0, 0, 1});
      textureCoordinates.insert(textureCoordinates.end(), {u, v});
    }
  // The mesh only points into the vectors. Take the pointers after the last insert, which may move
  // the storage, and keep the vectors alive through the loop.
  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = rows * columns;
  mesh.positions = positions.data();
  mesh.normals = normals.data();
  mesh.textureCoordinates = textureCoordinates.data();
  mesh.elementAssemblyMethod = 5;

  float m[16] = {2, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  // Holds the reciprocals of the diagonal of m and must be changed along with it.
  float mInverse[16] = {0.5f, 0, 0, 0, 0, 1 / 1.3f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  // The time is fixed, so every iteration deforms the grid in the same way.
  const float scale = 1 / 0.32f, time = 1.7f;
  const KezPoint3d amount = {0.1f, 0.1f, 0.1f};
  auto op = KezSceneObjectRenderer_makeDeformer([=](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(KezPoint4d{p.x * scale, p.y * scale, p.z * scale, time});
    return KezPoint3d{p.x + amount.x * n.x, p.y + amount.y * n.y, p.z + amount.z * n.z};
  });
  for (auto _ : state) {
    // The result starts empty and is freed within the iteration, so its release is part of the
    // measured time and results don't pile up.
    KezSceneObjectRenderer_CPUMeshResult result{};
    KezSceneObjectRenderer_deformArrays(&mesh, m, mInverse, op, &result);
    benchmark::DoNotOptimize(result.positions);
    KezSceneObjectRenderer_freeResult(&result);
  }
  // One item is one grid point, 5520 per iteration.
  state.SetItemsProcessed(state.iterations() * rows * columns);
}
BENCHMARK(deformGrid)->Unit(benchmark::kMillisecond);

// The same frame as a whole mesh, as the add-noise node sees it: read the grid mesh's arrays,
// deform them and make and upload the new mesh on the shared GL context.
void deformGridMesh(benchmark::State &state) {
  const int rows = 24, columns = 230, count = rows * columns;
  float *positions, *normals, *textureCoordinates;
  KezMesh_allocateCPUBuffers(count, &positions, &normals, &textureCoordinates, nullptr, 0, nullptr);
  for (int j = 0; j < rows; ++j)
    for (int k = 0; k < columns; ++k) {
      // Flat vertex index: row 1, column 2 is vertex 232, with its position at floats 696 to 698
      // and its texture coordinate at 464 and 465.
      int v = j * columns + k;
      float u = float(k) / (columns - 1), w = float(j) / (rows - 1);
      positions[3 * v] = u - 0.5f, positions[3 * v + 1] = w - 0.5f, positions[3 * v + 2] = 0;
      normals[3 * v] = 0, normals[3 * v + 1] = 0, normals[3 * v + 2] = 1;
      textureCoordinates[2 * v] = u, textureCoordinates[2 * v + 1] = w;
    }
  KezMesh grid = KezMesh_makeFromCPUBuffers(count, positions, normals, textureCoordinates, nullptr, 0, nullptr,
                                            KezMesh_Points);
  // Held across the whole loop and paired with the release after it.
  KezMesh_retain(grid);
  float m[16] = {2, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const float scale = 1 / 0.32f, time = 1.7f;
  auto op = KezSceneObjectRenderer_makeDeformer([=](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(KezPoint4d{p.x * scale, p.y * scale, p.z * scale, time});
    return KezPoint3d{p.x + 0.1f * n.x, p.y + 0.1f * n.y, p.z + 0.1f * n.z};
  });
  for (auto _ : state) {
    KezMesh deformed = KezSceneObjectRenderer_deformMeshOnCPU(grid, m, op);
    // The retain and release pair gives up the new mesh in the same iteration that made it.
    KezMesh_retain(deformed);
    KezMesh_release(deformed);
  }
  KezMesh_release(grid);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(deformGridMesh)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
