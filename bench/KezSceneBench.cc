// Benchmarks of the composition's scene work on the shared GL context (headless unless a display
// is set): the default point grid (24 rows by 230 columns) deformed by 4D simplex noise, rendered
// at 1024 x 768 with 2x multisampling (served as what the context supports) and a depth image,
// and resolved; and the deformation alone on the GPU (transform feedback) and on the CPU.
//
// Each iteration ends by waiting for the GL work it queued, so that the times include the GPU
// (here: llvmpipe) work and not only its submission.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "KezGlContext.h"
#include "KezGradientNoiseCommon.h"
#include "KezHeap.h"
#include "KezList_KezSceneObject.h"
#include "KezMesh.h"
#include "KezSceneObject.h"
#include "KezSceneObjectRenderer.h"
#include "KezSceneRenderer.h"
#include "KezShader.h"

namespace {

const char *kNoiseSource =
    "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount; uniform float scale; "
    "uniform float time; vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + amount * "
    "snoise4D3D(vec4(position.x*scale, position.y*scale, position.z*scale, time)); }";

const KezPoint3d kAmount{0.1f, 0.1f, 0.1f};
const float kScale = 1 / 0.32f;

void waitForGl() {
  KezGlContext_perform([](KezGlContextObj) { glFinish(); });
}

/// The grid object as the composition builds it: points over -0.5..0.5, light cyan, scaled over
/// the frame.
KezSceneObject makeGrid() {
  const unsigned rows = 24, columns = 230, n = rows * columns;
  float *positions, *normals, *uv;
  KezMesh_allocateCPUBuffers(n, &positions, &normals, &uv, nullptr, 0, nullptr);
  for (unsigned j = 0; j < rows; ++j)
    for (unsigned k = 0; k < columns; ++k) {
      unsigned i = j * columns + k;
      float u = (float)k / (columns - 1), v = (float)j / (rows - 1);
      positions[3 * i] = u - 0.5f, positions[3 * i + 1] = v - 0.5f, positions[3 * i + 2] = 0;
      normals[3 * i] = 0, normals[3 * i + 1] = 0, normals[3 * i + 2] = 1;
      uv[2 * i] = u, uv[2 * i + 1] = v;
    }
  KezMesh mesh = KezMesh_makeFromCPUBuffers(n, positions, normals, uv, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_setPrimitiveSize(mesh, 0.005);
  KezTransform transform = KezTransform_makeEuler(KezPoint3d{0, 0, 0}, KezPoint3d{0, 0, 0}, KezPoint3d{2, 1.3f, 2});
  return KezSceneObject_makeMesh(mesh, KezShader_makeUnlitColorShader(KezColor{0.13f, 1, 0.98f, 1}), transform);
}

KezShader makeNoiseShader(float time) {
  KezShader shader = KezShader_make("Add Noise to Object");
  for (int mode : {KezMesh_Points, KezMesh_IndividualLines, KezMesh_IndividualTriangles})
    KezShader_addSource(shader, mode, kNoiseSource, nullptr, nullptr);
  KezShader_setUniform_KezPoint3d(shader, "amount", kAmount);
  KezShader_setUniform_KezReal(shader, "scale", kScale);
  KezShader_setUniform_KezReal(shader, "time", time);
  return shader;
}

KezSceneObjectRenderer_CPUGeometryOperator makeNoiseOperator(float time) {
  return KezSceneObjectRenderer_makeDeformer([time](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint3d n =
        KezGradientNoise_simplex_KezPoint4d_KezPoint3d(KezPoint4d{p.x * kScale, p.y * kScale, p.z * kScale, time});
    return KezPoint3d{p.x + kAmount.x * n.x, p.y + kAmount.y * n.y, p.z + kAmount.z * n.z};
  });
}

/// One frame: deform, wrap in a group, render to an image with a depth image, resolve.
void sceneFrame(benchmark::State &state) {
  KezSceneObject grid = makeGrid();
  KezSceneObject_retain(grid);
  KezShader shader = makeNoiseShader(0);
  KezShader_retain(shader);
  KezSceneObjectRenderer deformer = KezSceneObjectRenderer_make(shader);
  KezRetain(deformer);
  KezSceneRenderer renderer = KezSceneRenderer_make(1);
  KezRetain(renderer);
  float time = 0;
  auto frame = [&]() -> bool {
    time += 1.f / 60;
    KezShader_setUniform_KezReal(shader, "time", time);
    KezSceneObject deformed = KezSceneObjectRenderer_draw(deformer, grid, makeNoiseOperator(time));
    KezList_KezSceneObject list = KezListCreate_KezSceneObject();
    KezListAppendValue_KezSceneObject(list, deformed);
    KezSceneObject root = KezSceneObject_makeGroup(list, KezTransform_makeIdentity());
    KezSceneRenderer_setRootSceneObject(renderer, root);
    KezSceneRenderer_setCameraName(renderer, nullptr, true);
    KezSceneRenderer_regenerateProjectionMatrix(renderer, 1024, 768);
    KezImage image = nullptr, depth = nullptr;
    KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, KezMultisample_2, &depth, true);
    KezImage_retain(image);
    KezImage_retain(depth);
    waitForGl();
    KezImage_release(image);
    KezImage_release(depth);
    return image != nullptr;
  };
  frame();  // compiles the shaders and fills the pools
  for (auto _ : state)
    if (!frame()) state.SkipWithError("the render failed");
  KezRelease(renderer);
  KezRelease(deformer);
  KezShader_release(shader);
  KezSceneObject_release(grid);
  state.SetItemsProcessed(state.iterations());
}

void deformGpu(benchmark::State &state) {
  if (!KezSceneObjectRenderer_usingGPU()) {
    state.SkipWithError("this process deforms on the CPU (gpuTransformFeedback)");
    return;
  }
  KezSceneObject grid = makeGrid();
  KezSceneObject_retain(grid);
  KezShader shader = makeNoiseShader(0.5f);
  KezShader_retain(shader);
  KezSceneObjectRenderer deformer = KezSceneObjectRenderer_make(shader);
  KezRetain(deformer);
  auto op = makeNoiseOperator(0.5f);
  for (auto _ : state) {
    KezSceneObject deformed = KezSceneObjectRenderer_draw(deformer, grid, op);
    KezSceneObject_retain(deformed);
    waitForGl();
    KezSceneObject_release(deformed);
  }
  KezRelease(deformer);
  KezShader_release(shader);
  KezSceneObject_release(grid);
  state.SetItemsProcessed(state.iterations() * 24 * 230);
}

void deformCpu(benchmark::State &state) {
  KezSceneObject grid = makeGrid();
  KezSceneObject_retain(grid);
  auto op = makeNoiseOperator(0.5f);
  for (auto _ : state) {
    KezSceneObject copy = KezSceneObject_copy(grid);
    KezSceneObject_retain(copy);
    KezSceneObject_apply(copy, [&](KezSceneObject object, const float matrix[16]) {
      KezSceneObjectRenderer_drawSingleOnCPU(object, matrix, op);
    });
    waitForGl();
    KezSceneObject_release(copy);
  }
  KezSceneObject_release(grid);
  state.SetItemsProcessed(state.iterations() * 24 * 230);
}

}  // namespace

BENCHMARK(sceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deformGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deformCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
