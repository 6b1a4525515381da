// kez.scene.noise
#include "kez.scene/kez.scene.noise.h"

#include "KezGradientNoiseCommon.h"
#include "KezMesh.h"
#include "KezNodeInstance.h"
#include "KezPoint4d.h"
#include "KezSceneObjectRenderer.h"
#include "KezShader.h"

namespace {
// Each node instance owns one shader and one renderer, created at init and released at fini. An
// event hands the renderer the object together with two forms of the same displacement: uniforms
// for the vertex shader, and a callback to kez_scene_noise__deform for the CPU. Both forms receive
// the reciprocal of the scale, so a change to the formula in one has to be repeated in the other.
struct NoiseInstance {
  KezShader shader;                  // retained
  KezSceneObjectRenderer renderer;  // retained; NULL when the renderer refused the shader
};
}  // namespace

extern "C" {

const char *kez_scene_noise__moduleDetails =
    "{\"title\": \"Add Noise to 3D Object\", \"keywords\": [\"perturb\", \"random\", \"pseudorandom\", \"natural\", "
    "\"displace\", \"filter\"], \"version\": \"1.0.1\", "
    "\"node\": {\"exampleCompositions\": [\"MakeWavyGrid.kez\"]}, "
    "\"dependencies\": [\"KezGradientNoiseCommon\", \"KezSceneObjectRenderer\"]}";

// "deform.glsl" supplies main(), which calls deform() for each vertex and writes the captured
// outputs; "noise4D.glsl" supplies snoise4D3D(), the GLSL twin of the CPU noise used below.
const char *const kez_scene_noise__vertexSource =
    "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount; uniform float scale; "
    "uniform float time; vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + amount * "
    "snoise4D3D(vec4(position.x*scale, position.y*scale, position.z*scale, time)); }";

void *kez_scene_noise__nodeInstanceInit(void) {
  NoiseInstance *instance = KEZ_NODE_MAKE_INSTANCE(NoiseInstance, "instance");
  if (!instance) return nullptr;
  instance->shader = KezShader_make("Add Noise to Object");
  // One source serves the three primitive kinds because deform() works on a single vertex and
  // needs nothing from its neighbours.
  for (int method : {KezMesh_Points, KezMesh_IndividualLines, KezMesh_IndividualTriangles})
    KezShader_addSource(instance->shader, method, kez_scene_noise__vertexSource, nullptr, nullptr);
  KezShader_retain(instance->shader);
  instance->renderer = KezSceneObjectRenderer_make(instance->shader);
  if (instance->renderer) KezRetain(instance->renderer);
  return instance;
}

void kez_scene_noise__nodeInstanceEvent(void **instance, KezSceneObject object, KezReal time, KezPoint3d amount,
                                        KezReal scale, KezSceneObject *noisedObject) {
  NoiseInstance *context = kezNodeInstance<NoiseInstance>(instance);
  if (!context) return;
  // The nonzero conversion keeps a scale of 0 from becoming a divisor. A scale of 2 gives s = 0.5,
  // so noise is sampled at half the position and its features come out twice as large.
  const double s = 1. / KezReal_makeNonzero(scale);
  KezShader_setUniform_KezReal(context->shader, "time", time);
  KezShader_setUniform_KezPoint3d(context->shader, "amount", amount);
  KezShader_setUniform_KezReal(context->shader, "scale", s);
  // The values are captured by copy, so the callback does not refer to this call's locals. Normal
  // and texture coordinate are ignored, as in the GLSL.
  KezSceneObjectRenderer_CPUGeometryOperator deformer = KezSceneObjectRenderer_makeDeformer(
      [amount, s, time](KezPoint3d position, KezPoint3d, KezPoint2d) {
        return kez_scene_noise__deform(position, amount, s, time);
      });
  *noisedObject = KezSceneObjectRenderer_draw(context->renderer, object, deformer);
}

void kez_scene_noise__nodeInstanceFini(void **instance) {
  NoiseInstance *context = kezNodeInstance<NoiseInstance>(instance);
  if (!context) return;
  KezShader_release(context->shader);
  context->shader = nullptr;
  if (context->renderer) KezRelease(context->renderer);
  context->renderer = nullptr;
}

}  // extern "C"

KezPoint3d kez_scene_noise__deform(KezPoint3d position, KezPoint3d amount, double reciprocalScale, double time) {
  const KezPoint4d p = KezPoint4d_make((float)(position.x * reciprocalScale), (float)(position.y * reciprocalScale),
                                       (float)(position.z * reciprocalScale), (float)time);
  const KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(p);
  // Each axis has its own noise component: with amount (0, 0, 2) and n.z = 0.5, z moves by 1 while
  // x and y stay put.
  return KezPoint3d_make(position.x + amount.x * n.x, position.y + amount.y * n.y, position.z + amount.z * n.z);
}
