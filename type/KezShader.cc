/*
 * Holds shader programs together with the uniform values they draw with, and puts both into an
 * OpenGL context. A shader keeps three programs, for triangles, lines and points, which share one
 * list of uniforms. Sources are stored first; a program is compiled and linked at its first upload
 * or activation, after the image macros in its text are expanded for the texture targets of the
 * images set by then. Each shader has a lock, which a successful activation keeps until
 * deactivation, so that uniforms cannot change while drawing. Separate mutexes guard the set of
 * live shaders and the record of each context's current program.
 */
#include "KezShader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "KezHeap.h"
#include "KezList_KezBoolean.h"
#include "KezList_KezColor.h"
#include "KezList_KezInteger.h"
#include "KezList_KezPoint2d.h"
#include "KezList_KezPoint3d.h"
#include "KezList_KezPoint4d.h"
#include "KezList_KezReal.h"
#include "KezTypeCommon.h"

const char *KezShader__moduleDetails =
    "{\"title\":\"Graphics Shader\",\"description\":\"A graphics shader program, specifying how to render a 3D "
    "object.\",\"keywords\":[\"glsl\",\"fragment\",\"vertex\"],\"version\":\"1.0.0\",\"dependencies\":[\"KezColor\","
    "\"KezImage\",\"KezMesh\",\"KezPoint2d\",\"KezPoint3d\",\"KezPoint4d\",\"KezReal\",\"KezText\",\"KezList_KezBoolean\","
    "\"KezList_KezInteger\",\"KezList_KezReal\",\"KezList_KezPoint2d\",\"KezList_KezPoint3d\",\"KezList_KezPoint4d\","
    "\"KezList_KezColor\",\"KezGlContext\",\"KezGlPool\"]}";

namespace {

// A value the linked program does not use (the compiler dropped it, or it was never declared) is
// reported once per program and name, not on every activation: activations happen every frame.
bool warnOnceAboutMissingUniform(GLuint program, const char *name) {
  static std::mutex mutex;
  static std::set<std::pair<GLuint, std::string>> warned;
  std::lock_guard<std::mutex> lock(mutex);
  // emplace reports true only for a pair that is new, so testing and recording are one step under
  // the mutex.
  return warned.emplace(program, name).second;
}


using Semaphore = std::binary_semaphore;
// A binary semaphore has no owning thread and is not recursive. From a successful
// KezShader_activate to KezShader_deactivate it stays taken, so a uniform setter called for the
// same shader waits until deactivation; on the activating thread that wait would never end.
Semaphore &lockOf(KezShader shader) { return *(Semaphore *)shader->lock; }

using TargetMap = std::map<std::string, GLenum>;

std::mutex liveMutex;
std::unordered_set<const void *> &liveShaders() {
  // Allocated once and not destroyed, so a shader freed while static objects are torn down still
  // finds a valid set. Callers hold liveMutex.
  static auto *set = new std::unordered_set<const void *>;
  return *set;
}

// The shader-context lock around the map from context to current program.
std::mutex &contextMutex() {
  // KezShader_activate takes this one while it holds a shader's lock. Code that took the two in
  // the opposite order could deadlock with it.
  static auto *m = new std::mutex;
  return *m;
}

// Picks the program slot for a mesh's assembly mode: 0 to 2 give triangles, 3 and 4 lines, and
// anything else, negative values included, points. Modes 0 and 2 thus share one program, with its
// sources and settings. The reference points into the shader, so it is to be used while the
// shader's lock is held.
KezShaderProgram &programFor(KezShader shader, int mode) {
  if (mode >= 0 && mode <= 2) return shader->triangleProgram;
  if (mode == 3 || mode == 4) return shader->lineProgram;
  return shader->pointProgram;
}

// Makes a text for the shader to own, with null turned into an empty text. An ordinary text is
// retained here, and the owner releases it later; the text of a singleton is registered as a
// singleton instead and gets no retain.
KezText retainedText(const char *text, bool singleton = false) {
  if (singleton) {
    char *t = strdup(text ? text : "");
    KezRegisterSingletonF(t, "type/KezShader", __LINE__, __func__, "defaultShader text");
    return t;
  }
  KezText t = KezText_make(text ? text : "");
  KezRetain(t);
  return t;
}

bool isEmptyText(const char *text) { return !text || !*text; }

// Names the types whose entry holds a pointer to counted memory. Other types keep their value
// inside the entry. A new pointer type has to be listed here, or setUniform and KezShader_free
// would neither retain nor release what it points to.
bool isRefCountedType(const char *type) {
  return type && (!strcmp(type, "KezImage") || !strncmp(type, "KezList_", 8) || !strcmp(type, "mat2") ||
                  !strcmp(type, "mat3") || !strcmp(type, "mat4"));
}

// The value field is raw bytes that may hold floats, a double or a pointer, so the pointer is
// copied out rather than read through a cast. Meaningful only for the types that isRefCountedType
// accepts.
void *pointerValue(const KezUniformEntry &entry) {
  void *p;
  memcpy(&p, entry.value, sizeof p);
  return p;
}

// Sets or appends the uniform; returns the value that was replaced (to release after unlocking).
void setUniform(KezShader shader, const char *name, const char *type, const void *value, size_t size) {
  if (!shader || !name) return;
  bool refCounted = isRefCountedType(type);
  void *newPointer = nullptr;
  if (refCounted) {
    memcpy(&newPointer, value, sizeof newPointer);
    // Retained before the old value is released. Setting an image again that only this entry holds
    // takes its count from 1 to 2 and back to 1; in the other order the image would be freed in
    // between.
    KezRetain(newPointer);
  }
  void *released = nullptr;
  KezText releasedType = nullptr;
  KezText newType = nullptr;
  lockOf(shader).acquire();
  KezUniformEntry *entry = nullptr;
  // Searches by name alone, so a name has one entry whatever its type: a uniform set first as a
  // real and then as a point reuses its entry and changes the type.
  for (unsigned i = 0; i < shader->uniformCount; ++i)
    if (!strcmp(shader->uniforms[i].name, name)) {
      entry = &shader->uniforms[i];
      break;
    }
  if (entry) {
    // Goes by the entry's old type, so it must run before the type is replaced. A list that gives
    // way to a real is still released, and the bytes of a real are not taken for a pointer.
    if (isRefCountedType(entry->type)) released = pointerValue(*entry);
    if (strcmp(entry->type, type)) {
      releasedType = entry->type;
      newType = retainedText(type, shader->isSingleton);
      entry->type = newType;
    }
  } else {
    // Grows the array by one entry. realloc may move it, so a pointer to an entry must not be kept
    // across a call that can add one. On failure the old array stays valid, and the retain made at
    // the top is undone.
    auto *grown = (KezUniformEntry *)realloc(shader->uniforms, sizeof(KezUniformEntry) * (shader->uniformCount + 1));
    if (!grown) {
      lockOf(shader).release();
      if (refCounted) KezRelease(newPointer);
      return;
    }
    shader->uniforms = grown;
    entry = &shader->uniforms[shader->uniformCount++];
    memset(entry, 0, sizeof *entry);
    entry->name = retainedText(name, shader->isSingleton);
    entry->type = retainedText(type, shader->isSingleton);
  }
  // Clears what a longer value left behind: a 2D point of 8 bytes written over a colour of 16
  // would otherwise keep half of the colour.
  memset(entry->value, 0, sizeof entry->value);
  memcpy(entry->value, value, size);
  lockOf(shader).release();
  // Released outside the lock: a last release may free an image, which enters the GL context.
  if (released) KezRelease(released);
  if (releasedType) KezRelease(releasedType);
}

// Copies a matrix into memory of its own, so the caller's array may go away after the call. Null
// gives a matrix of zeros. The result is registered with free as its destructor, and the caller
// has to retain it.
void *registeredFloats(const float *value, size_t count) {
  auto *copy = (float *)malloc(count * sizeof(float));
  if (!copy) return nullptr;
  if (value) memcpy(copy, value, count * sizeof(float));
  else memset(copy, 0, count * sizeof(float));
  KezRegisterF(copy, free, "type/KezShader", __LINE__, __func__, "matrix");
  return copy;
}

// Sets a uniform held by value: a scalar, or the handle of an image or a list.
template <class T>
void setValueUniform(KezShader shader, const char *name, const char *type, T value) {
  setUniform(shader, name, type, &value, sizeof value);
}

// Sets a matrix uniform to a registered copy of `count` floats, which the entry retains.
void setMatrixUniform(KezShader shader, const char *name, const char *type, const float *value, size_t count) {
  void *m = registeredFloats(value, count);
  // Held across the call, so that the release below frees the copy if setUniform returns early, as
  // it does without a shader or name. On success the entry's own retain is the one that remains.
  KezRetain(m);
  setUniform(shader, name, type, &m, sizeof m);
  KezRelease(m);
}

void releaseProgram(KezShaderProgram &program) {
  KezRelease(program.vertexSource);
  KezRelease(program.geometrySource);
  KezRelease(program.fragmentSource);
  // Cast back to the map type so that its destructor runs. The pointer is null until the first
  // build, and deleting null does nothing.
  delete (TargetMap *)program.compiledTextureTargets;
  program.compiledTextureTargets = nullptr;
}

KezShader shaderAt(struct json_object *member) {
  // json-c gives 0 for a value it cannot read as a number, such as an object. That counts as no
  // shader and is not logged, unlike an address that names no live shader.
  int64_t address = json_object_get_int64(member);
  if (!address) return nullptr;
  auto *shader = (KezShader)(intptr_t)address;
  if (!KezShader_isLive(shader)) {
    KEZ_LOG("Error: {\"pointer\": %lld} does not name a live shader.", (long long)address);
    return nullptr;
  }
  return shader;
}

}  // namespace

extern "C" {

// Tests an address without reading through it, so even a stale or invented one can be passed. Both
// the live set and the heap's registry must know it. The answer holds for the moment of the call;
// a caller that goes on to use the shader needs a retain of its own.
bool KezShader_isLive(const void *pointer) {
  if (!pointer) return false;
  std::lock_guard<std::mutex> lock(liveMutex);
  return liveShaders().count(pointer) != 0 && KezHeap_isRegistered(pointer);
}

static KezShader makeShader(const char *name, bool singleton) {
  // Zeroed memory is a valid start: no uniforms, so that the first realloc acts as malloc, program
  // names of 0, meaning not built, and no build attempted.
  auto *shader = (KezShader)calloc(1, sizeof(_KezShader));
  if (!shader) return nullptr;
  shader->isSingleton = singleton;
  shader->name = retainedText(name, singleton);
  shader->objectScale = 1;
  shader->pointProgram.expectedOutputPrimitiveCount = 1;
  shader->lineProgram.expectedOutputPrimitiveCount = 1;
  shader->triangleProgram.expectedOutputPrimitiveCount = 1;
  // One permit, so the lock starts out free.
  shader->lock = new Semaphore(1);
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    liveShaders().insert(shader);
  }
  // An ordinary shader is registered with KezShader_free as its destructor; a singleton is
  // registered without one.
  if (singleton) KezRegisterSingletonF(shader, "type/KezShader", __LINE__, __func__, "defaultShader");
  else KezRegisterF(shader, KezShader_free, "type/KezShader", __LINE__, __func__, "shader");
  return shader;
}

KezShader KezShader_make(const char *name) { return makeShader(name, false); }

KezShader KezShader_makeSingleton(const char *name) { return makeShader(name, true); }

// Takes the address out of the live set first, so that JSON naming it is refused while the parts
// are being released. The shader's lock is not taken but destroyed, so the shader must not be
// active at this point.
void KezShader_free(void *pointer) {
  auto *shader = (KezShader)pointer;
  if (!shader) return;
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    liveShaders().erase(shader);
  }
  KezRelease(shader->name);
  releaseProgram(shader->pointProgram);
  releaseProgram(shader->lineProgram);
  releaseProgram(shader->triangleProgram);
  for (unsigned i = 0; i < shader->uniformCount; ++i) {
    KezUniformEntry &entry = shader->uniforms[i];
    // The type text decides whether the value is a pointer, so it has to outlive this test and is
    // released last.
    if (isRefCountedType(entry.type)) KezRelease(pointerValue(entry));
    KezRelease(entry.name);
    KezRelease(entry.type);
  }
  free(shader->uniforms);
  delete (Semaphore *)shader->lock;
  free(shader);
}

// Stores the texts for the slot of the given mode; compiling waits for ensureUploaded. A missing
// vertex source is replaced with a default one, while a missing geometry or fragment source leaves
// the stored text in place. A program that is already built stays as it is, so sources belong
// before the first upload or activation.
void KezShader_addSource(KezShader shader, int inputPrimitiveMode, const char *vertexSource, const char *geometrySource,
                         const char *fragmentSource) {
  if (!shader) return;
  KezText vertex = nullptr, geometry = nullptr, fragment = nullptr;
  bool singleton = shader->isSingleton;
  // The choice between the two default vertex sources rests on a plain text search in the fragment
  // source passed to this call, not in one stored earlier.
  if (isEmptyText(vertexSource))
    vertex = retainedText(fragmentSource && strstr(fragmentSource, "fragmentVertexColor")
                              ? KezShader_defaultVertexSourceWithColors
                              : KezShader_defaultVertexSource,
                          singleton);
  else
    vertex = retainedText(vertexSource, singleton);
  if (!isEmptyText(geometrySource)) geometry = retainedText(geometrySource, singleton);
  if (!isEmptyText(fragmentSource)) fragment = retainedText(fragmentSource, singleton);
  KezText oldVertex, oldGeometry = nullptr, oldFragment = nullptr;
  // The texts are copied before the lock is taken and the old ones released after it, so only
  // pointers are swapped while it is held.
  lockOf(shader).acquire();
  KezShaderProgram &program = programFor(shader, inputPrimitiveMode);
  oldVertex = program.vertexSource;
  program.vertexSource = vertex;
  if (geometry) oldGeometry = program.geometrySource, program.geometrySource = geometry;
  if (fragment) oldFragment = program.fragmentSource, program.fragmentSource = fragment;
  lockOf(shader).release();
  KezRelease(oldVertex);
  KezRelease(oldGeometry);
  KezRelease(oldFragment);
}

// The count is handed to KezGlProgram_use when the slot's program is linked, so it has to be set
// before the build in which it is to count. All modes that share the slot share the count.
void KezShader_setExpectedOutputPrimitiveCount(KezShader shader, int mode, unsigned int count) {
  if (!shader) return;
  lockOf(shader).acquire();
  programFor(shader, mode).expectedOutputPrimitiveCount = count;
  lockOf(shader).release();
}

unsigned int KezShader_getExpectedOutputPrimitiveCount(KezShader shader, int mode) {
  if (!shader) return 0;
  lockOf(shader).acquire();
  unsigned int count = programFor(shader, mode).expectedOutputPrimitiveCount;
  lockOf(shader).release();
  return count;
}

void KezShader_setMayChangeOutputPrimitiveCount(KezShader shader, int mode, bool mayChange) {
  if (!shader) return;
  lockOf(shader).acquire();
  programFor(shader, mode).mayChangeOutputPrimitiveCount = mayChange;
  lockOf(shader).release();
}

bool KezShader_getMayChangeOutputPrimitiveCount(KezShader shader, int mode) {
  if (!shader) return false;
  lockOf(shader).acquire();
  bool mayChange = programFor(shader, mode).mayChangeOutputPrimitiveCount;
  lockOf(shader).release();
  return mayChange;
}

// Reads the names of the compiled fragment shaders, not the sources, so the answer is true until
// one has been built. A fragment shader in a single slot makes it false for the whole shader.
bool KezShader_isTransformFeedback(KezShader shader) {
  if (!shader) return false;
  lockOf(shader).acquire();
  bool answer = !shader->pointProgram.fragmentShader && !shader->lineProgram.fragmentShader &&
                !shader->triangleProgram.fragmentShader;
  lockOf(shader).release();
  return answer;
}

void KezShader_setTransparent(KezShader shader, bool isTransparent) {
  // Atomic instead of locked, so the flag can also be changed while the shader is active, when
  // taking the lock would block.
  if (shader) __atomic_store_n(&shader->isTransparent, isTransparent, __ATOMIC_RELAXED);
}

// Asks the two flags first, which needs no lock, and then each uniform that can bring in
// transparency, stopping at the first that does. The shader's source is not examined, so alpha
// computed there has to be announced with KezShader_setTransparent. A null shader counts as
// opaque.
bool KezShader_isOpaque(KezShader shader) {
  if (!shader) return true;
  if (__atomic_load_n(&shader->isTransparent, __ATOMIC_RELAXED) ||
      __atomic_load_n(&shader->useAlphaAsCoverage, __ATOMIC_RELAXED))
    return false;
  bool opaque = true;
  lockOf(shader).acquire();
  for (unsigned i = 0; i < shader->uniformCount && opaque; ++i) {
    const KezUniformEntry &entry = shader->uniforms[i];
    if (!strcmp(entry.type, "KezColor")) {
      float f[4];
      memcpy(f, entry.value, sizeof f);
      // Written as a negation so that an alpha of NaN counts as not opaque. The fourth float is
      // the alpha itself, which premultiplying leaves unchanged.
      if (!(f[3] >= 1)) opaque = false;
    } else if (!strcmp(entry.type, "KezList_KezColor")) {
      if (!KezColor_areAllOpaque(pointerValue(entry))) opaque = false;
    } else if (!strcmp(entry.type, "KezReal") && !strcmp(entry.name, "alpha")) {
      double r;
      memcpy(&r, entry.value, sizeof r);
      if (r < 1) opaque = false;
    } else if (!strcmp(entry.type, "KezImage")) {
      auto image = (KezImage)pointerValue(entry);
      // Goes by the format, not by the pixels: an image with an alpha channel makes the answer
      // false even if each of its pixels is opaque.
      if (image && KezGlTexture_formatHasAlphaChannel(image->glInternalFormat)) opaque = false;
    }
  }
  lockOf(shader).release();
  return opaque;
}

bool KezShader_isPopulated(KezShader shader) { return shader && shader != KezShader_makeDefaultShader(); }

void KezShader_setUniform_KezImage(KezShader shader, const char *name, KezImage value) {
  setValueUniform(shader, name, "KezImage", value);
}
void KezShader_setUniform_KezBoolean(KezShader shader, const char *name, KezBoolean value) {
  setValueUniform(shader, name, "KezBoolean", value);
}
void KezShader_setUniform_KezInteger(KezShader shader, const char *name, KezInteger value) {
  setValueUniform(shader, name, "KezInteger", value);
}
void KezShader_setUniform_KezReal(KezShader shader, const char *name, KezReal value) {
  setValueUniform(shader, name, "KezReal", value);
}
void KezShader_setUniform_KezPoint2d(KezShader shader, const char *name, KezPoint2d value) {
  // Packed as consecutive floats, the layout in which KezShader_activate reads points and colours
  // back.
  float f[2] = {value.x, value.y};
  setUniform(shader, name, "KezPoint2d", f, sizeof f);
}
void KezShader_setUniform_KezPoint3d(KezShader shader, const char *name, KezPoint3d value) {
  float f[3] = {value.x, value.y, value.z};
  setUniform(shader, name, "KezPoint3d", f, sizeof f);
}
void KezShader_setUniform_KezPoint4d(KezShader shader, const char *name, KezPoint4d value) {
  float f[4] = {value.x, value.y, value.z, value.w};
  setUniform(shader, name, "KezPoint4d", f, sizeof f);
}
void KezShader_setUniform_KezColor(KezShader shader, const char *name, KezColor value) {
  // Stored premultiplied: red 1, green 0.5, blue 0 at alpha 0.5 becomes (0.5, 0.25, 0, 0.5). Code
  // that reads the entry must not multiply by alpha again.
  float f[4] = {value.r * value.a, value.g * value.a, value.b * value.a, value.a};
  setUniform(shader, name, "KezColor", f, sizeof f);
}
void KezShader_setUniform_KezList_KezBoolean(KezShader shader, const char *name, KezList_KezBoolean value) {
  setValueUniform(shader, name, "KezList_KezBoolean", value);
}
void KezShader_setUniform_KezList_KezInteger(KezShader shader, const char *name, KezList_KezInteger value) {
  setValueUniform(shader, name, "KezList_KezInteger", value);
}
void KezShader_setUniform_KezList_KezReal(KezShader shader, const char *name, KezList_KezReal value) {
  setValueUniform(shader, name, "KezList_KezReal", value);
}
void KezShader_setUniform_KezList_KezPoint2d(KezShader shader, const char *name, KezList_KezPoint2d value) {
  setValueUniform(shader, name, "KezList_KezPoint2d", value);
}
void KezShader_setUniform_KezList_KezPoint3d(KezShader shader, const char *name, KezList_KezPoint3d value) {
  setValueUniform(shader, name, "KezList_KezPoint3d", value);
}
void KezShader_setUniform_KezList_KezPoint4d(KezShader shader, const char *name, KezList_KezPoint4d value) {
  setValueUniform(shader, name, "KezList_KezPoint4d", value);
}
void KezShader_setUniform_KezList_KezColor(KezShader shader, const char *name, KezList_KezColor value) {
  // The premultiplied copy is made before the lock is taken.
  KezList_KezColor copy = KezListCopy_KezColor(value);
  uint64_t count = KezListGetCount_KezColor(copy);
  KezColor *data = KezListGetData_KezColor(copy);
  // Only the copy changes, so the caller's list keeps its colours. Alpha is left for last use by
  // each channel and not altered: (1, 1, 1, 0.25) becomes (0.25, 0.25, 0.25, 0.25).
  for (uint64_t i = 0; data && i < count; ++i) {
    data[i].r *= data[i].a;
    data[i].g *= data[i].a;
    data[i].b *= data[i].a;
  }
  // The same pattern as for a matrix: this retain covers the call, and the entry's retain keeps
  // the copy afterwards.
  KezRetain(copy);
  setUniform(shader, name, "KezList_KezColor", &copy, sizeof copy);
  KezRelease(copy);
}
void KezShader_setUniform_mat2(KezShader shader, const char *name, const float *value) {
  setMatrixUniform(shader, name, "mat2", value, 4);
}
void KezShader_setUniform_mat3(KezShader shader, const char *name, const float *value) {
  setMatrixUniform(shader, name, "mat3", value, 9);
}
void KezShader_setUniform_mat4(KezShader shader, const char *name, const float *value) {
  setMatrixUniform(shader, name, "mat4", value, 16);
}

// Returns the image without a retain, so it lasts only as long as the entry or someone else holds
// it; setting the uniform anew may free it. An entry of that name but another type does not count.
KezImage KezShader_getUniform_KezImage(KezShader shader, const char *name) {
  if (!shader || !name) return nullptr;
  KezImage image = nullptr;
  lockOf(shader).acquire();
  for (unsigned i = 0; i < shader->uniformCount; ++i)
    if (!strcmp(shader->uniforms[i].type, "KezImage") && !strcmp(shader->uniforms[i].name, name)) {
      image = (KezImage)pointerValue(shader->uniforms[i]);
      break;
    }
  lockOf(shader).release();
  return image;
}

KezImage KezShader_getFirstImage(KezShader shader) {
  if (!shader) return nullptr;
  KezImage image = nullptr;
  lockOf(shader).acquire();
  // An entry without an image does not end the search; the loop goes on to the next one that has
  // an image.
  for (unsigned i = 0; i < shader->uniformCount && !image; ++i)
    if (!strcmp(shader->uniforms[i].type, "KezImage")) image = (KezImage)pointerValue(shader->uniforms[i]);
  lockOf(shader).release();
  return image;
}

// Converts a point in coordinates where the image spans x from -1 to 1 into the 0 to 1 range of a
// sampler. An image of 200 by 100 pixels has an aspect of 0.5, so its y runs from -0.5 to 0.5: the
// corner (1, 0.5) gives x = 1 * 0.5 + 0.5 = 1 and y = 0.5 * 0.5 / 0.5 + 0.5 = 1.
KezPoint2d KezShader_samplerCoordinatesFromKezCoordinates(KezPoint2d point, KezImage image) {
  KezPoint2d result;
  // No image, or one with a width of 0, counts as square. A height of 0 gives an aspect of 0, for
  // which y becomes the middle, 0.5, instead of a division by zero.
  double aspect = image && image->pixelsWide ? (double)image->pixelsHigh / (double)image->pixelsWide : 1.;
  result.x = (float)(point.x * 0.5 + 0.5);
  result.y = (float)(aspect > 0 ? point.y * 0.5 / aspect + 0.5 : 0.5);
  return result;
}

// A length has no origin to shift, so only the scale applies: the full width of 2 becomes 1.
KezReal KezShader_samplerSizeFromKezSize(KezReal size) { return size * 0.5; }

// Rectangle textures are addressed in pixels: (0.5, 0.5) in 640 by 480 gives (320, 240).
KezPoint2d KezShader_samplerRectCoordinatesFromNormalizedCoordinates(KezPoint2d point, int64_t width, int64_t height) {
  KezPoint2d result;
  result.x = (float)(point.x * width);
  result.y = (float)(point.y * height);
  return result;
}

// No JSON gives null. An object with "pointer" gives that live shader or null, without falling
// back to the default; anything else gives the default shader.
KezShader KezShader_makeFromJson(struct json_object *js) {
  if (!js) return nullptr;
  struct json_object *member = nullptr;
  if (json_object_get_type(js) == json_type_object && json_object_object_get_ex(js, "pointer", &member))
    return shaderAt(member);
  return KezShader_makeDefaultShader();
}

struct json_object *KezShader_getJson(KezShader shader) {
  if (!shader) return nullptr;
  struct json_object *js = json_object_new_object();
  // The address means something only within this process. No retain goes with it, so the reader
  // gets the shader back only while it is still live.
  json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)shader));
  return js;
}

struct json_object *KezShader_getInterprocessJson(KezShader shader) { return KezShader_getJson(shader); }
char *KezShader_getSummary(KezShader shader) { return strdup(shader ? (shader->name ? shader->name : "") : "No shader"); }
KezShader KezShader_makeFromString(const char *str) { return kez::readString<KezShader, KezShader_makeFromJson>(str); }
char *KezShader_getString(KezShader shader) { return KezType_jsonToString(KezShader_getJson(shader)); }
char *KezShader_getInterprocessString(KezShader shader) { return KezShader_getString(shader); }
void KezShader_retain(KezShader shader) { KezRetain(shader); }
void KezShader_release(KezShader shader) { KezRelease(shader); }

}  // extern "C"

KezShader KezShader_makeFromFile(const KezShaderFile &file) {
  KezShader shader = KezShader_make(file.name().c_str());
  std::string vertex = file.expandedVertexSource(), geometry = file.expandedGeometrySource(),
              fragment = file.expandedFragmentSource();
  // The strings need to last only for this call, as KezShader_addSource stores copies. Empty ones
  // are passed on as they are, since it treats them as missing.
  KezShader_addSource(shader, KezMesh_IndividualTriangles, vertex.c_str(), geometry.c_str(), fragment.c_str());
  return shader;
}

// ---------------------------------------------------------------------------------------------
// Macro expansion

namespace {

// Activation passes no issues object, so its errors go to the log, while a caller of
// KezShader_upload can collect them. The stage is 0 for vertex, 1 for geometry and 2 for fragment.
void reportIssue(KezShaderIssues *issues, int stage, const std::string &message) {
  if (issues) issues->addIssue(stage, KezShaderIssues::NoLine, message);
  else KEZ_LOG("%s", message.c_str());
}

// The caller holds the shader's lock, because the entry handed back is valid only while the array
// does not grow. A uniform whose image is null counts as absent, and then no entry is returned
// either.
KezImage imageUniform(KezShader shader, const std::string &name, KezUniformEntry **entryOut) {
  for (unsigned i = 0; i < shader->uniformCount; ++i) {
    KezUniformEntry &entry = shader->uniforms[i];
    if (!strcmp(entry.type, "KezImage") && name == entry.name) {
      auto image = (KezImage)pointerValue(entry);
      if (image) {
        *entryOut = &entry;
        return image;
      }
    }
  }
  *entryOut = nullptr;
  return nullptr;
}

// Rewrites the calls of one macro into sampling calls that suit the image's texture target, and
// notes that target in table. With a 2D image, IMG_PIXEL(photo, p) becomes
// VVSAMPLER_2DBYPIXEL(photo, _photo_imgRect, _photo_imgSize, _photo_flip, p), and
// IMG_THIS_PIXEL(photo) becomes texture2D(photo, isf_FragNormCoord). A macro without its opening
// parenthesis is reported and left as it stands.
void replaceImageMacro(KezShader shader, std::string &text, const char *macro, bool thisPixel, const char *name2d,
                       const char *nameRect, TargetMap &table, std::map<std::string, bool> &derived, int stage,
                       KezShaderIssues *issues) {
  size_t macroLength = strlen(macro);
  size_t position = 0;
  while ((position = text.find(macro, position)) != std::string::npos) {
    // Only whole words: IMG_PIXEL must not match inside IMG_THIS_PIXEL.
    if (position > 0 && (isalnum((unsigned char)text[position - 1]) || text[position - 1] == '_')) {
      position += macroLength;
      continue;
    }
    size_t after = position + macroLength;
    if (after < text.size() && (isalnum((unsigned char)text[after]) || text[after] == '_')) {
      position = after;
      continue;
    }
    size_t open = after;
    while (open < text.size() && isspace((unsigned char)text[open])) ++open;
    if (open >= text.size() || text[open] != '(') {
      reportIssue(issues, stage, std::string("Syntax error in ") + macro + ": expected '('.");
      position = after;
      continue;
    }
    // The name ends at the first comma, or at the closing parenthesis for the macros that take
    // only an image. If that character is not found, no later call can have it either, so the scan
    // stops.
    size_t end = text.find(thisPixel ? ')' : ',', open + 1);
    if (end == std::string::npos) {
      reportIssue(issues, stage, std::string("Syntax error in ") + macro + ": expected '" + (thisPixel ? ")" : ",") +
                                     "'.");
      return;
    }
    std::string imageName = text.substr(open + 1, end - open - 1);
    std::string insertion = thisPixel ? ", isf_FragNormCoord"
                                      : ", _" + imageName + "_imgRect, _" + imageName + "_imgSize, _" + imageName + "_flip";
    // Inserted before the macro word is replaced. The offset end was measured in the text as it
    // stands, and a replacement of another length would shift it.
    text.insert(end, insertion);
    KezUniformEntry *entry = nullptr;
    KezImage image = shader ? imageUniform(shader, imageName, &entry) : nullptr;
    // Without an image the text is expanded for a 2D texture, and that is what is recorded, so
    // that a rectangle image set later gets the program built again.
    GLenum target = image ? image->glTextureTarget : GL_TEXTURE_2D;
    if (entry) entry->compiledTextureTarget = target;
    const char *replacement = target == GL_TEXTURE_RECTANGLE ? nameRect : name2d;
    text.replace(position, macroLength, replacement);
    table.emplace(imageName, target);
    if (!thisPixel) derived[imageName] = true;
    // Continues right behind the new word and not behind the whole call, so a macro nested in the
    // arguments is found too.
    position += strlen(replacement);
  }
}

// Turns IMG_SIZE(photo) into _photo_imgSize and LIST_LENGTH(points) into _points_length, the
// uniforms that KezShader_activate fills in. The parenthesis has to follow the macro directly.
void replaceSizeMacro(std::string &text, const char *macro, const char *suffix) {
  std::string opening = std::string(macro) + "(";
  size_t position = 0;
  while ((position = text.find(opening, position)) != std::string::npos) {
    size_t close = text.find(')', position + opening.size());
    if (close == std::string::npos) return;
    std::string argument = text.substr(position + opening.size(), close - position - opening.size());
    std::string replacement = "_" + argument + "_" + suffix;
    text.replace(position, close + 1 - position, replacement);
    position += replacement.size();
  }
}

}  // namespace

std::string KezShader_replaceImageMacros(KezShader shader, const std::string &source, int stage, KezShaderIssues *issues,
                                         void *targets) {
  // Works on a copy, so the stored source keeps its macros and can be expanded again for another
  // texture target. When a shader is given, its lock must be held, since its uniforms are read and
  // the compiled target is written into them.
  std::string text = source;
  TargetMap table;
  std::map<std::string, bool> derived;  // images whose region, size and flip uniforms the text uses
  replaceImageMacro(shader, text, "IMG_PIXEL", false, "VVSAMPLER_2DBYPIXEL", "VVSAMPLER_2DRECTBYPIXEL", table, derived,
                    stage, issues);
  replaceImageMacro(shader, text, "IMG_NORM_PIXEL", false, "VVSAMPLER_2DBYNORM", "VVSAMPLER_2DRECTBYNORM", table, derived,
                    stage, issues);
  replaceImageMacro(shader, text, "IMG_THIS_PIXEL", true, "texture2D", "texture2DRect", table, derived, stage, issues);
  replaceImageMacro(shader, text, "IMG_THIS_NORM_PIXEL", true, "texture2D", "texture2DRect", table, derived, stage,
                    issues);
  replaceSizeMacro(text, "IMG_SIZE", "imgSize");
  replaceSizeMacro(text, "LIST_LENGTH", "length");
  for (auto &[name, target] : table) {
    // A source declares an image inside a comment, as GLSL has no such type, and only images used
    // by a sampling macro are turned into real declarations. What follows the name stays:
    // "//uniform KezImage photo;" becomes "uniform sampler2D photo;" if only the macros for the
    // current pixel use it.
    std::string marker = "//uniform KezImage " + name;
    size_t at = text.find(marker);
    if (at == std::string::npos) {
      reportIssue(issues, stage, "Unknown image \"" + name + "\".");
      continue;
    }
    // The sampling functions take the image's region, size and flip uniforms, which the shader
    // sets at activation; they are declared ahead of the image.
    std::string declaration;
    if (derived.count(name))
      declaration = "uniform vec4 _" + name + "_imgRect; uniform vec2 _" + name + "_imgSize; uniform int _" + name +
                    "_flip; ";
    declaration += std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE ? "sampler2DRect" : "sampler2D") + " " + name;
    text.replace(at, marker.size(), declaration);
  }
  if (targets) {
    auto *map = (TargetMap *)targets;
    // emplace keeps the target that an earlier stage recorded. The stages of one build run under
    // one hold of the lock, so they see the same images.
    for (auto &[name, target] : table) map->emplace(name, target);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Building programs

namespace {

// Answers whether the slot has a program that fits the current images, and builds it if needed.
// The caller holds the shader's lock. Each stage's text is expanded, then compiled, and a stage
// that fails ends the build before linking.
bool ensureUploaded(KezShader shader, int mode, KezGlContextObj context, KezShaderIssues *issues) {
  KezShaderProgram &program = programFor(shader, mode);
  if (program.glProgram.programName) {
    auto *targets = (TargetMap *)program.compiledTextureTargets;
    bool stale = false;
    // The sampler types in the text were fixed at build time. If an image recorded as 2D has since
    // been replaced by a rectangle image, the sampler no longer fits and the program is built
    // again. Images that no macro uses are not in the map and cause no rebuild.
    if (targets && !targets->empty())
      for (unsigned i = 0; i < shader->uniformCount && !stale; ++i) {
        const KezUniformEntry &entry = shader->uniforms[i];
        if (strcmp(entry.type, "KezImage")) continue;
        auto image = (KezImage)pointerValue(entry);
        if (!image) continue;
        auto it = targets->find(entry.name);
        if (it != targets->end() && it->second != image->glTextureTarget) stale = true;
      }
    if (!stale) return true;
    program.glProgram = KezGlProgram{0, nullptr};
    program.buildAttempted = 0;
  }
  // Tested before the attempt is noted, so a slot without a source can still be built once it gets
  // one.
  if (isEmptyText(program.vertexSource)) return false;
  if (program.buildAttempted) return false;
  // Set before compiling, so a source that fails is tried once and not again on every frame.
  // Within this function only the rebuild for a changed target clears it.
  program.buildAttempted = 1;
  auto *targets = (TargetMap *)program.compiledTextureTargets;
  if (!targets) program.compiledTextureTargets = targets = new TargetMap;
  // Targets left from the last build would win over the new ones, because they are added with
  // emplace, and the program would look stale at each activation.
  targets->clear();

  std::string vertex = KezShader_replaceImageMacros(shader, program.vertexSource, 0, issues, targets);
  program.vertexShader = KezGlShader_use(context, GL_VERTEX_SHADER, vertex.c_str(), issues);
  if (!program.vertexShader) return false;
  // 0 stands for no geometry stage. That is allowed, whereas a source that is present but fails to
  // compile is not.
  program.geometryShader = 0;
  if (!isEmptyText(program.geometrySource)) {
    std::string geometry = KezShader_replaceImageMacros(shader, program.geometrySource, 1, issues, targets);
    program.geometryShader = KezGlShader_use(context, GL_GEOMETRY_SHADER, geometry.c_str(), issues);
    if (!program.geometryShader) return false;
  }
  // Without a fragment source this stays 0, and KezShader_isTransformFeedback reads it as such.
  program.fragmentShader = 0;
  if (!isEmptyText(program.fragmentSource)) {
    std::string fragment = KezShader_replaceImageMacros(shader, program.fragmentSource, 2, issues, targets);
    program.fragmentShader = KezGlShader_use(context, GL_FRAGMENT_SHADER, fragment.c_str(), issues);
    if (!program.fragmentShader) return false;
  }
  program.glProgram = KezGlProgram_use(context, shader->name, program.vertexShader, program.geometryShader,
                                       program.fragmentShader, mode, program.expectedOutputPrimitiveCount, issues);
  return program.glProgram.programName != 0;
}

const char *modeName(int mode) {
  const char *name = KezMesh_cStringForElementAssemblyMethod((KezMesh_ElementAssemblyMethod)mode);
  return name ? name : "unknown";
}

// Ken Perlin's reference permutation.
const unsigned char perm[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Each direction has one zero and two components of 1 or -1, which makes twelve; the last four
// rows repeat earlier ones, so that v % 16 can index the table without a gap.
const int grad3[16][3] = {{0, 1, 1},  {0, 1, -1},  {0, -1, 1}, {0, -1, -1}, {1, 0, 1},  {1, 0, -1},
                          {-1, 0, 1}, {-1, 0, -1}, {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0},
                          {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};

// Shared by all shaders and made when a program first uses them. The once flags keep two threads
// from building the same texture twice.
GLuint perlinTexture = 0, gradTexture = 0;
std::once_flag perlinOnce, gradOnce;

// Builds a 256 by 256 lookup table for noise. The plain form holds a 3D direction in red, green
// and blue and the permuted value in alpha; the gradient form holds a 4D direction in all four
// channels.
GLuint makeNoiseTexture(KezGlContextObj context, bool gradient) {
  GLuint texture = KezGlTexturePool_use(context, 0, GL_TEXTURE_2D, GL_RGBA, 256, 256, GL_BGRA, nullptr);
  if (!texture) return 0;
  // Held for the whole process, so that the pool never hands the name out again.
  KezGlTexture_retain(texture, nullptr, nullptr);
  std::vector<unsigned char> pixels(256 * 256 * 4);
  // Maps -1, 0 and 1 to the bytes 0, 64 and 128, as these texels cannot hold negative numbers.
  auto byte = [](int g) { return (unsigned char)(64 * g + 64); };
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      // Permutes the row, adds the column and permutes again. The sum can reach 255 + 255 = 510,
      // which the modulo brings back to 254, inside the table.
      int v = perm[(perm[i] + j) % 256];
      // Texel bytes in memory: blue, green, red, alpha (GL_BGRA with 8_8_8_8_REV).
      unsigned char *p = &pixels[(i * 256 + j) * 4];
      unsigned char r, g, b, a;
      if (!gradient) {
        const int *d = grad3[v % 16];
        r = byte(d[0]), g = byte(d[1]), b = byte(d[2]), a = (unsigned char)v;
      } else {
        // The group, 0 to 3, says which component is zero, and the three bits of k give the signs
        // of the others. For v % 32 = 13 the group is 1 and k is 5, binary 101, so the signs are
        // -1, 1, -1 and the direction is (-1, 0, 1, -1), stored as 0, 64, 128, 0.
        int index = v % 32, group = index / 8, k = index % 8;
        int others[3] = {(k & 4) ? -1 : 1, (k & 2) ? -1 : 1, (k & 1) ? -1 : 1};
        int d[4], o = 0;
        for (int c = 0; c < 4; ++c) d[c] = c == group ? 0 : others[o++];
        r = byte(d[0]), g = byte(d[1]), b = byte(d[2]), a = byte(d[3]);
      }
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Nearest filtering returns the entries exactly; blending neighbours would give values that are
  // not in the table.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

// Captures the bound framebuffer's colour (resolving multisampling) into a pooled texture.
KezImage captureBuffer(KezGlContextObj context, bool depth, GLint width, GLint height) {
  // Depth takes the same route as colour, with its own format, attachment and blit bit.
  GLenum internalFormat = depth ? GL_DEPTH_COMPONENT16 : GL_RGBA;
  GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, internalFormat, (unsigned short)width,
                                        (unsigned short)height, depth ? GL_DEPTH_COMPONENT : GL_BGRA, nullptr);
  if (!texture) return nullptr;
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint sampleBuffers = 0, framebuffer = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  // glCopyTexImage2D cannot read a multisampled framebuffer object, so that one is resolved by a
  // blit into a temporary framebuffer with the texture attached. Framebuffer 0 and those with
  // single samples are copied directly.
  if (sampleBuffers && framebuffer) {
    GLuint temporary = 0;
    glGenFramebuffers(1, &temporary);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary);
    GLenum attachment = depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (!depth) {
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    // A multisampled depth buffer cannot be copied; it is resolved by a blit as the colour is.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    // Binding to GL_FRAMEBUFFER sets the read and the draw side together, so drawing goes on where
    // it was before the capture. This precedes the delete, because deleting a bound framebuffer
    // would leave 0 bound.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glDeleteFramebuffers(1, &temporary);
  } else {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 0, 0, width, height, 0);
  }
  return KezImage_make(texture, internalFormat, width, height);
}

}  // namespace

// Builds the program ahead of drawing, so that errors can be collected in issues. It neither makes
// the program current nor sets uniforms. A failed attempt also counts for later activations, which
// do not repeat it.
bool KezShader_upload(KezShader shader, int inputPrimitiveMode, KezGlContextObj context, KezShaderIssues *issues) {
  if (!shader) return false;
  lockOf(shader).acquire();
  bool built = ensureUploaded(shader, inputPrimitiveMode, context, issues);
  lockOf(shader).release();
  return built;
}

extern "C" {

bool KezShader_getAttributeLocations(KezShader shader, int inputPrimitiveMode, KezGlContextObj context, GLint *position,
                                     GLint *normal, GLint *textureCoordinate, GLint *vertexColor) {
  if (!shader) return false;
  lockOf(shader).acquire();
  bool built = ensureUploaded(shader, inputPrimitiveMode, context, nullptr);
  // The outputs are written only when there is a program, and each may be null if it is not
  // wanted. OpenGL gives -1 for an attribute that the program does not use.
  if (built) {
    GLuint program = programFor(shader, inputPrimitiveMode).glProgram.programName;
    if (position) *position = glGetAttribLocation(program, "position");
    if (normal) *normal = glGetAttribLocation(program, "normal");
    if (textureCoordinate) *textureCoordinate = glGetAttribLocation(program, "textureCoordinate");
    if (vertexColor) *vertexColor = glGetAttribLocation(program, "vertexColor");
  }
  lockOf(shader).release();
  return built;
}

void KezShader_resetContext(KezGlContextObj context) {
  std::lock_guard<std::mutex> lock(contextMutex());
  auto it = KezShaderContextMap.find(context);
  if (it == KezShaderContextMap.end()) return;
  // The record and the OpenGL state are set to 0 together; if they differed, the next activation
  // could skip binding its program. A context not in the map has had no activation, so there is
  // nothing to reset.
  it->second = 0;
  glUseProgram(0);
}

// Makes the slot's program current and sets its uniforms. True means that the shader's lock is
// still held, so one KezShader_deactivate with the same mode has to follow; after false the lock
// is free and nothing needs undoing. Texture units are given out in order to images, noise
// textures, captured colour and captured depth, and deactivation counts through them in the same
// order.
bool KezShader_activate(KezShader shader, int mode, KezGlContextObj context, KezGlProgram *outProgram) {
  if (!shader) return false;
  lockOf(shader).acquire();
  if (!ensureUploaded(shader, mode, context, nullptr)) {
    KEZ_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name, modeName(mode));
    lockOf(shader).release();
    return false;
  }
  KezShaderProgram &program = programFor(shader, mode);
  KezGlProgram glProgram = program.glProgram;
  GLuint name = glProgram.programName;
  bool alreadyCurrent;
  {
    std::lock_guard<std::mutex> lock(contextMutex());
    GLuint &current = KezShaderContextMap[context];
    // glUseProgram is skipped if the record says the program is current. Code that binds a program
    // by other means must therefore call KezShader_resetContext, or the wrong program would stay
    // in use.
    alreadyCurrent = current == name;
    current = name;
  }
  bool debug = KezIsDebugEnabled();
  if (!alreadyCurrent) {
    if (debug) {
      glValidateProgram(name);
      GLint length = 0;
      glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
      if (length > 0) {
        std::string log(length, '\0');
        glGetProgramInfoLog(name, length, nullptr, log.data());
        KEZ_LOG("%s", log.c_str());
      }
    }
    glUseProgram(name);
  }

  GLint unit = 0;
  bool colorBufferBound = false;
  for (unsigned i = 0; i < shader->uniformCount; ++i) {
    const KezUniformEntry &entry = shader->uniforms[i];
    const char *type = entry.type;
    if (!strcmp(type, "KezImage")) {
      auto image = (KezImage)pointerValue(entry);
      if (image) {
        // Handled ahead of the check for the image's own location, because a program may use the
        // image's size without sampling it.
        GLint l = KezGlProgram_getUniformLocation(glProgram, ("_" + std::string(entry.name) + "_imgRect").c_str());
        if (l != -1) {
          // The region is in the units of the target: 0 to 1 for a 2D texture, pixels for a
          // rectangle one, so that 640 by 480 gives (0, 0, 640, 480).
          if (image->glTextureTarget == GL_TEXTURE_2D) glUniform4f(l, 0, 0, 1, 1);
          else glUniform4f(l, 0, 0, (float)image->pixelsWide, (float)image->pixelsHigh);
        }
        l = KezGlProgram_getUniformLocation(glProgram, ("_" + std::string(entry.name) + "_imgSize").c_str());
        if (l != -1) glUniform2f(l, (float)image->pixelsWide, (float)image->pixelsHigh);
        l = KezGlProgram_getUniformLocation(glProgram, ("_" + std::string(entry.name) + "_flip").c_str());
        if (l != -1) glUniform1i(l, 0);
      }
    }
    bool isList = !strncmp(type, "KezList_", 8);
    // OpenGL lists an array uniform by its first element, so a list named points is looked up as
    // points[0].
    std::string locationName = isList ? std::string(entry.name) + "[0]" : std::string(entry.name);
    GLint location = KezGlProgram_getUniformLocation(glProgram, locationName.c_str());
    if (location == -1) {
      if (debug && warnOnceAboutMissingUniform(glProgram.programName, entry.name))
        KEZ_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
                shader->name, entry.name);
      continue;
    }
    const unsigned char *v = entry.value;
    float f[4];
    // Done for all types alike, which requires the value field to have at least 16 bytes; only the
    // point and colour branches use the result.
    memcpy(f, v, sizeof f);
    if (!strcmp(type, "KezImage")) {
      auto image = (KezImage)pointerValue(entry);
      glActiveTexture(GL_TEXTURE0 + unit);
      if (image) {
        glBindTexture(image->glTextureTarget, image->glTextureName);
      } else {
        // Empties the unit for both targets, so that the sampler does not show a texture left
        // there by an earlier draw.
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      }
      glUniform1i(location, unit);
      // Counts an empty image too, as the loop in KezShader_deactivate does.
      ++unit;
      if (!strcmp(entry.name, "colorBuffer")) colorBufferBound = true;
    } else if (!strcmp(type, "KezBoolean")) {
      uint64_t b;
      memcpy(&b, v, sizeof b);
      glUniform1i(location, b != 0);  // any non-zero word is true, also above 32 bits
    } else if (!strcmp(type, "KezInteger")) {
      int64_t n;
      memcpy(&n, v, sizeof n);
      // GLSL integers have 32 bits, so the upper half is dropped: 4294967301 arrives as 5.
      glUniform1i(location, (GLint)n);
    } else if (!strcmp(type, "KezReal")) {
      double r;
      memcpy(&r, v, sizeof r);
      glUniform1f(location, (float)r);
    } else if (!strcmp(type, "KezPoint2d")) {
      glUniform2f(location, f[0], f[1]);
    } else if (!strcmp(type, "KezPoint3d")) {
      glUniform3f(location, f[0], f[1], f[2]);
    } else if (!strcmp(type, "KezPoint4d") || !strcmp(type, "KezColor")) {
      glUniform4f(location, f[0], f[1], f[2], f[3]);
    } else if (!strcmp(type, "mat2") || !strcmp(type, "mat3") || !strcmp(type, "mat4")) {
      auto *m = (const float *)pointerValue(entry);
      if (m) {
        // GL_FALSE means no transposing: the floats are taken column by column.
        if (type[3] == '2') glUniformMatrix2fv(location, 1, GL_FALSE, m);
        else if (type[3] == '3') glUniformMatrix3fv(location, 1, GL_FALSE, m);
        else glUniformMatrix4fv(location, 1, GL_FALSE, m);
      }
    } else if (isList) {
      void *list = pointerValue(entry);
      // Elements are converted to the 32-bit types of OpenGL and sent in one call. The count is in
      // elements, not numbers: three 2D points fill six floats and pass a count of 3. An empty
      // list sends nothing, so the array keeps its former contents and the shader has to go by the
      // length uniform.
      uint64_t count = 0;
      std::vector<GLint> ints;
      std::vector<GLfloat> floats;
      if (!strcmp(type, "KezList_KezBoolean")) {
        count = KezListGetCount_KezBoolean(list);
        const KezBoolean *d = KezListGetData_KezBoolean(list);
        for (uint64_t k = 0; k < count; ++k) ints.push_back(d[k] != 0);
        if (count) glUniform1iv(location, (GLsizei)count, ints.data());
      } else if (!strcmp(type, "KezList_KezInteger")) {
        count = KezListGetCount_KezInteger(list);
        const KezInteger *d = KezListGetData_KezInteger(list);
        for (uint64_t k = 0; k < count; ++k) ints.push_back((GLint)d[k]);
        if (count) glUniform1iv(location, (GLsizei)count, ints.data());
      } else if (!strcmp(type, "KezList_KezReal")) {
        count = KezListGetCount_KezReal(list);
        const KezReal *d = KezListGetData_KezReal(list);
        for (uint64_t k = 0; k < count; ++k) floats.push_back((GLfloat)d[k]);
        if (count) glUniform1fv(location, (GLsizei)count, floats.data());
      } else if (!strcmp(type, "KezList_KezPoint2d")) {
        count = KezListGetCount_KezPoint2d(list);
        const KezPoint2d *d = KezListGetData_KezPoint2d(list);
        for (uint64_t k = 0; k < count; ++k) floats.insert(floats.end(), {d[k].x, d[k].y});
        if (count) glUniform2fv(location, (GLsizei)count, floats.data());
      } else if (!strcmp(type, "KezList_KezPoint3d")) {
        count = KezListGetCount_KezPoint3d(list);
        const KezPoint3d *d = KezListGetData_KezPoint3d(list);
        for (uint64_t k = 0; k < count; ++k) floats.insert(floats.end(), {d[k].x, d[k].y, d[k].z});
        if (count) glUniform3fv(location, (GLsizei)count, floats.data());
      } else if (!strcmp(type, "KezList_KezPoint4d")) {
        count = KezListGetCount_KezPoint4d(list);
        const KezPoint4d *d = KezListGetData_KezPoint4d(list);
        for (uint64_t k = 0; k < count; ++k) floats.insert(floats.end(), {d[k].x, d[k].y, d[k].z, d[k].w});
        if (count) glUniform4fv(location, (GLsizei)count, floats.data());
      } else if (!strcmp(type, "KezList_KezColor")) {
        count = KezListGetCount_KezColor(list);
        const KezColor *d = KezListGetData_KezColor(list);
        for (uint64_t k = 0; k < count; ++k) floats.insert(floats.end(), {d[k].r, d[k].g, d[k].b, d[k].a});
        if (count) glUniform4fv(location, (GLsizei)count, floats.data());
      } else {
        KEZ_LOG("Error: Unknown type %s for '%s'", type, entry.name);
        continue;
      }
      GLint lengthLocation = KezGlProgram_getUniformLocation(glProgram, ("_" + std::string(entry.name) + "_length").c_str());
      if (lengthLocation != -1) glUniform1i(lengthLocation, (GLint)count);
    } else {
      KEZ_LOG("Error: Unknown type %s for '%s'", type, entry.name);
    }
  }

  GLint location = KezGlProgram_getUniformLocation(glProgram, "perlinTexture");
  if (location != -1) {
    // The unit is selected before the texture is made, because making it binds it; otherwise it
    // would displace an image bound to an earlier unit.
    glActiveTexture(GL_TEXTURE0 + unit);
    std::call_once(perlinOnce, [&] { perlinTexture = makeNoiseTexture(context, false); });
    glBindTexture(GL_TEXTURE_2D, perlinTexture);
    glUniform1i(location, unit++);
  }
  location = KezGlProgram_getUniformLocation(glProgram, "gradTexture");
  if (location != -1) {
    glActiveTexture(GL_TEXTURE0 + unit);
    std::call_once(gradOnce, [&] { gradTexture = makeNoiseTexture(context, true); });
    glBindTexture(GL_TEXTURE_2D, gradTexture);
    glUniform1i(location, unit++);
  }

  GLint colorLocation = KezGlProgram_getUniformLocation(glProgram, "colorBuffer");
  GLint depthLocation = KezGlProgram_getUniformLocation(glProgram, "depthBuffer");
  // An image that was set as colorBuffer and bound above takes the place of a capture.
  bool wantColor = colorLocation != -1 && !colorBufferBound;
  if (wantColor || depthLocation != -1) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLint width = viewport[2], height = viewport[3];
    // The captures have the size of the viewport and start at corner (0, 0) of the framebuffer.
    // Without an area there is nothing to copy.
    if (width > 0 && height > 0) {
      if (wantColor) {
        glActiveTexture(GL_TEXTURE0 + unit);
        KezImage capture = captureBuffer(context, false, width, height);
        if (capture) {
          // Retained until KezShader_deactivate, so that the texture is not given to another user
          // while this shader samples it.
          KezRetain(capture);
          shader->capturedColorBuffer = capture;
          glActiveTexture(GL_TEXTURE0 + unit);
          glBindTexture(GL_TEXTURE_2D, capture->glTextureName);
          glUniform1i(colorLocation, unit++);
        }
      }
      // Comes second and takes the next free unit. If the colour capture failed, unit has not
      // moved, so depth gets that number, and deactivation skips the missing capture in the same
      // way.
      if (depthLocation != -1) {
        glActiveTexture(GL_TEXTURE0 + unit);
        KezImage capture = captureBuffer(context, true, width, height);
        if (capture) {
          KezRetain(capture);
          shader->capturedDepthBuffer = capture;
          glActiveTexture(GL_TEXTURE0 + unit);
          glBindTexture(GL_TEXTURE_2D, capture->glTextureName);
          glUniform1i(depthLocation, unit++);
        }
      }
    }
  }
  glActiveTexture(GL_TEXTURE0);

  double now = KezLogGetElapsedTime();
  location = KezGlProgram_getUniformLocation(glProgram, "TIMEDELTA");
  // Seconds since the last activation, in whichever mode: 10.000 followed by 10.016 gives 0.016.
  // The time is stored even if the program has no such uniform. At the first activation the stored
  // time is 0, so the value is the whole elapsed time.
  if (location != -1) glUniform1f(location, (float)(now - shader->lastActivationTime));
  shader->lastActivationTime = now;

  location = KezGlProgram_getUniformLocation(glProgram, "DATE");
  if (location != -1) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm parts;
    time_t seconds = ts.tv_sec;
    // The fourth component is the time of day in seconds: 14:30:05.25 gives (14 * 60 + 30) * 60 +
    // 5.25 = 52205.25. Years and months are shifted because struct tm counts from 1900 and from 0.
    if (localtime_r(&seconds, &parts))
      glUniform4f(location, (float)(parts.tm_year + 1900), (float)(parts.tm_mon + 1), (float)parts.tm_mday,
                  (float)((parts.tm_hour * 60 + parts.tm_min) * 60 + parts.tm_sec + ts.tv_nsec / 1e9));
  }

  location = KezGlProgram_getUniformLocation(glProgram, "FRAMEINDEX");
  // Sent before the increment, so the first activation sees 0. All modes of the shader advance the
  // same counter.
  if (location != -1) glUniform1i(location, (GLint)(uint32_t)shader->activationCount);
  ++shader->activationCount;

  if (outProgram) *outProgram = glProgram;
  shader->isActive = true;
  return true;
}

// Unbinds what activation bound, drops the captures and gives the lock back. The program itself
// stays current, so that activating it again can skip glUseProgram.
void KezShader_deactivate(KezShader shader, int mode, KezGlContextObj context) {
  if (!shader) return;
  // Only the activating thread touches the flag while the shader is active.
  if (!shader->isActive) {
    KEZ_LOG("Error: '%s' was deactivated without being active.", shader->name);
    return;
  }
  // Cleared while the lock is still held; after the release the flag belongs to whichever thread
  // activates next.
  shader->isActive = false;
  // The lock has been held since activation, so the uniforms are unchanged and this finds the
  // existing program and returns at once.
  ensureUploaded(shader, mode, context, nullptr);
  KezGlProgram glProgram = programFor(shader, mode).glProgram;
  GLint unit = 0;
  for (unsigned i = 0; i < shader->uniformCount; ++i) {
    const KezUniformEntry &entry = shader->uniforms[i];
    if (strcmp(entry.type, "KezImage")) continue;
    // The same condition by which activation gave out units. If the two differed, the unit numbers
    // would drift apart and textures would stay bound.
    if (KezGlProgram_getUniformLocation(glProgram, entry.name) == -1) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    auto image = (KezImage)pointerValue(entry);
    if (image) glBindTexture(image->glTextureTarget, 0);
    ++unit;
  }
  if (KezGlProgram_getUniformLocation(glProgram, "perlinTexture") != -1) {
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  if (KezGlProgram_getUniformLocation(glProgram, "gradTexture") != -1) {
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  KezImage color = shader->capturedColorBuffer, depth = shader->capturedDepthBuffer;
  // A capture that failed was not stored and took no unit, so it is passed over here.
  if (color) {
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  if (depth) {
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  // Cleared before the lock is released, since another thread may then activate the shader at once
  // and store captures of its own. The releases come last and outside the lock, as a final one may
  // free the image.
  shader->capturedColorBuffer = nullptr;
  shader->capturedDepthBuffer = nullptr;
  lockOf(shader).release();
  KezRelease(color);
  KezRelease(depth);
}

}  // extern "C"
