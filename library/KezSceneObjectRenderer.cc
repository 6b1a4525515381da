/*
 * Deforms the meshes in a copy of a scene object tree, by OpenGL transform feedback or by a
 * function on the CPU, and puts the results back into the copy. Creating a renderer fixes which
 * path it takes; for the GPU path it also reads the attributes and output counts of the shader's
 * three programs and makes the GL objects that later draws share. A GPU draw sets the common state
 * once around the whole tree, then captures the output for one object at a time and wraps the
 * buffer in a new mesh. Destroying the renderer gives back what creation took.
 */
#include "KezSceneObjectRenderer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KezGlContext.h"
#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezMesh.h"
#include "KezPlatformPreferences.h"
#include "KezTransform.h"

extern "C" {
const char *KezSceneObjectRenderer__moduleDetails =
    "{\"title\":\"KezSceneObjectRenderer\",\"dependencies\":[\"KezSceneObject\",\"KezMesh\",\"KezShader\","
    "\"KezGlContext\",\"KezGlPool\",\"OpenGL.framework\"]}";
}

namespace {

/// What the renderer knows of one of the shader's three programs.
struct KezSceneObjectRendererProgram {
  // -1 marks an attribute the program doesn't have; drawSingle then leaves that array disabled.
  int positionAttribute = -1;
  int normalAttribute = -1;
  int textureCoordinateAttribute = -1;
  int colorAttribute = -1;
  // Output primitives for one input primitive. It multiplies the buffer capacity, so a value that
  // is too low cuts off output.
  unsigned int expectedOutputPrimitiveCount = 1;
  // When true, the number of written primitives is measured with a query, as the capacity is then
  // just an upper limit.
  bool mayChangeOutputPrimitiveCount = false;
};

/// One of the three families of element assembly methods.
struct Family {
  int programMode;             ///< the mode whose program deforms it (5, 3 or 0)
  GLenum feedbackPrimitive;    ///< GL_POINTS, GL_LINES or GL_TRIANGLES
  unsigned verticesPerOutput;  ///< 1, 2 or 3
  KezMesh_ElementAssemblyMethod outputMethod;
};

// Transform feedback writes strips and fans as separate primitives, so the output method is the
// individual form of the input's. Points and unknown methods share the default.
Family familyOf(KezMesh_ElementAssemblyMethod method) {
  switch (method) {
    case KezMesh_IndividualTriangles:
    case KezMesh_TriangleStrip:
    case KezMesh_TriangleFan:
      return {KezMesh_IndividualTriangles, GL_TRIANGLES, 3, KezMesh_IndividualTriangles};
    case KezMesh_IndividualLines:
    case KezMesh_LineStrip:
      return {KezMesh_IndividualLines, GL_LINES, 2, KezMesh_IndividualLines};
    default:
      return {KezMesh_Points, GL_POINTS, 1, KezMesh_Points};
  }
}

/// Vertices once the whole primitives of `completeCount` elements (or vertices) are split.
unsigned long splitCountOfComplete(KezMesh_ElementAssemblyMethod method, unsigned long completeCount) {
  switch (method) {
    case KezMesh_TriangleStrip:
    case KezMesh_TriangleFan:
      // A strip or fan of 5 elements holds 3 triangles, which gives 9 vertices. The test also
      // keeps the unsigned subtraction from wrapping below 2.
      return completeCount >= 3 ? 3 * (completeCount - 2) : 0;
    case KezMesh_LineStrip:
      // A strip of 4 elements holds 3 lines, which gives 6 vertices.
      return completeCount >= 2 ? 2 * (completeCount - 1) : 0;
    default:
      return completeCount;
  }
}

bool hasPrefix(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

// State kept between draws. The shader and GL names stay null or 0 on the CPU path, and the shader
// is set only once GPU setup can no longer fail.
struct KezSceneObjectRendererInternal {
  KezShader shader = nullptr;
  GLuint placeholderTexture = 0;
  GLuint placeholderFramebuffer = 0;
  GLuint primitivesWrittenQuery = 0;
  GLuint vertexArray = 0;
  KezSceneObjectRendererProgram pointProgram;
  KezSceneObjectRendererProgram lineProgram;
  KezSceneObjectRendererProgram triangleProgram;
  // Chosen at creation and read again by draw and destroy, so all three follow the same path.
  bool gpu = false;

  // A mode that is neither individual triangles nor individual lines gets the point program.
  KezSceneObjectRendererProgram &programFor(int mode) {
    if (mode == KezMesh_IndividualTriangles) return triangleProgram;
    if (mode == KezMesh_IndividualLines) return lineProgram;
    return pointProgram;
  }
};

namespace {

/// Deforms one object's mesh through transform feedback. Runs inside the draw's perform block
/// with rasterisation off, the renderer's vertex array and the placeholder framebuffer bound.
void drawSingle(KezSceneObjectRendererInternal *r, KezGlContextObj context, KezSceneObject object,
                const float modelviewMatrix[16]) {
  // An object without a mesh is left as it is. If activation, the buffer or the new mesh fails
  // further down, the object keeps its present mesh.
  KezMesh mesh = KezSceneObject_getMesh(object);
  if (!mesh) return;
  KezMesh_ElementAssemblyMethod method = KezMesh_getElementAssemblyMethod(mesh);
  Family family = familyOf(method);
  KezSceneObjectRendererProgram &slot = r->programFor(family.programMode);

  unsigned int vertexCount = 0, elementCount = 0;
  GLuint combinedBuffer = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  KezMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);

  // Capacity from the whole primitives only: a trailing incomplete primitive writes nothing.
  unsigned long completeCount = KezMesh_getCompleteElementCount(mesh);
  // Counted in vertices: a triangle strip of 5 elements with 2 output primitives per input needs 9
  // * 2 = 18.
  unsigned long capacity = splitCountOfComplete(method, completeCount) * slot.expectedOutputPrimitiveCount;
  if (method > KezMesh_Points) capacity = completeCount * slot.expectedOutputPrimitiveCount;
  // A vertex takes 48 bytes, so this limit keeps the buffer size within the unsigned int it is
  // cast to below.
  if (capacity == 0 || !combinedBuffer || capacity > (0xffffffffUL / 48)) {
    // Nothing to draw: an empty mesh of the output family.
    KezMesh empty = KezMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, family.outputMethod);
    if (empty) {
      KezMesh_setFaceCulling(empty, KezMesh_getFaceCulling(mesh));
      KezMesh_setPrimitiveSize(empty, KezMesh_getPrimitiveSize(mesh));
      KezSceneObject_setMesh(object, empty);
    }
    return;
  }

  // glVertexAttribPointer records the buffer bound at the time of its call, so this binding has to
  // come before the attributes are enabled.
  glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
  KezGlProgram program;
  if (!KezShader_activate(r->shader, family.programMode, context, &program)) {
    KEZ_LOG("Shader activation failed.");
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return;
  }
  GLint modelviewLocation = KezGlProgram_getUniformLocation(program, "modelviewMatrix");
  if (modelviewLocation != -1) glUniformMatrix4fv(modelviewLocation, 1, GL_FALSE, modelviewMatrix);
  GLint inverseLocation = KezGlProgram_getUniformLocation(program, "modelviewMatrixInverse");
  // The location is -1 when the program doesn't use the uniform, which saves the inversion.
  if (inverseLocation != -1) {
    float inverse[16];
    KezTransform_invertMatrix4x4(modelviewMatrix, inverse);
    glUniformMatrix4fv(inverseLocation, 1, GL_FALSE, inverse);
  }

  // Each attribute is a tightly packed array of floats at its own offset, hence a stride of
  // components * 4. The result tells whether the array must be disabled afterwards.
  auto enable = [](int location, int components, unsigned long offset) {
    if (location < 0) return false;
    glEnableVertexAttribArray((GLuint)location);
    glVertexAttribPointer((GLuint)location, components, GL_FLOAT, GL_FALSE, components * 4, (const void *)offset);
    return true;
  };
  bool positionOn = enable(slot.positionAttribute, 3, 0);
  // An offset of 0 means the mesh lacks this attribute, since positions are read from the start of
  // the buffer.
  bool normalOn = normalOffset && enable(slot.normalAttribute, 3, normalOffset);
  bool textureCoordinateOn = textureCoordinateOffset && enable(slot.textureCoordinateAttribute, 2, textureCoordinateOffset);
  bool colorOn = colorOffset && enable(slot.colorAttribute, 4, colorOffset);
  // With an element buffer bound, the null pointer given to glDrawElements means offset 0 in that
  // buffer.
  if (elementCount) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);

  // Per vertex: 12 bytes of position, 12 of normal, 8 of texture coordinate and 16 of colour.
  const unsigned long bufferSize = 48 * capacity;
  GLuint output = KezGlPool_use(context, 0, bufferSize);
  bool drawn = false;
  unsigned long outputCount = capacity;
  // Without a buffer the draw is skipped, but the cleanup after this block still runs.
  if (output) {
    // Holds the buffer for the mesh made from it; the release further down balances this if that
    // mesh can't be made.
    KezGlPool_retain(output);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, output);
    // The four arrays lie one after another. With a capacity of 9 they start at bytes 0, 108, 216
    // and 288 and end at 432.
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output, 0, (GLsizeiptr)(12 * capacity));
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, output, (GLintptr)(12 * capacity), (GLsizeiptr)(12 * capacity));
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 2, output, (GLintptr)(24 * capacity), (GLsizeiptr)(8 * capacity));
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 3, output, (GLintptr)(32 * capacity), (GLsizeiptr)(16 * capacity));
    bool counting = slot.mayChangeOutputPrimitiveCount;
    if (counting) glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, r->primitivesWrittenQuery);
    glBeginTransformFeedback(family.feedbackPrimitive);
    // Unknown methods are drawn as points, the primitive their family captures.
    GLenum mode = method > KezMesh_Points ? GL_POINTS : KezMesh_getGlMode(mesh);
    if (elementCount)
      glDrawElements(mode, (GLsizei)completeCount, GL_UNSIGNED_INT, nullptr);
    else
      glDrawArrays(mode, 0, (GLsizei)completeCount);
    // Capture must end before the bindings change, because GL rejects changes to these binding
    // points while transform feedback is active.
    glEndTransformFeedback();
    if (counting) glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    for (GLuint i = 0; i < 4; ++i) glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, 0);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    if (counting) {
      GLuint primitives = 0;
      // Waits until the GPU has finished the query, a cost paid just by programs that may change
      // the count.
      glGetQueryObjectuiv(r->primitivesWrittenQuery, GL_QUERY_RESULT, &primitives);
      // The query counts primitives, not vertices: 4 triangles make 12 vertices.
      outputCount = (unsigned long)primitives * family.verticesPerOutput;
      if (outputCount > capacity) outputCount = capacity;
    }
    drawn = true;
  }
  if (elementCount) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  if (colorOn) glDisableVertexAttribArray((GLuint)slot.colorAttribute);
  if (textureCoordinateOn) glDisableVertexAttribArray((GLuint)slot.textureCoordinateAttribute);
  if (normalOn) glDisableVertexAttribArray((GLuint)slot.normalAttribute);
  if (positionOn) glDisableVertexAttribArray((GLuint)slot.positionAttribute);
  KezShader_deactivate(r->shader, family.programMode, context);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (!drawn) return;

  // The offsets use the capacity, not the output count, because the arrays were laid out for the
  // full capacity even if fewer vertices were written.
  KezMesh deformed = KezMesh_makeFromGPUBuffers((unsigned int)outputCount, output, (unsigned int)bufferSize,
                                                12 * capacity, 24 * capacity, 32 * capacity, 0, 0, 0,
                                                family.outputMethod);
  if (!deformed) {
    KezGlPool_release(0, bufferSize, output);
    return;
  }
  KezMesh_setFaceCulling(deformed, KezMesh_getFaceCulling(mesh));
  KezMesh_setPrimitiveSize(deformed, KezMesh_getPrimitiveSize(mesh));
  KezSceneObject_setMesh(object, deformed);
}

}  // namespace

extern "C" {

// A stored preference wins over the renderer name: 0 selects the CPU, any other value the GPU.
// Without one, a name starting with a listed prefix selects the CPU; a NULL or unlisted name
// selects the GPU.
bool KezSceneObjectRenderer_decideUsingGPU(bool hasPreference, long preference, const char *rendererName) {
  if (hasPreference) return preference != 0;
  const char *name = rendererName ? rendererName : "";
  for (const char *prefix : {"Intel", "AMD ", "NVIDIA GeForce 9400M", "ATI "})
    if (hasPrefix(name, prefix)) return false;
  return true;
}

bool KezSceneObjectRenderer_usingGPU(void) {
  static bool gpuTransformFeedback = true;
  static std::once_flag once;
  // Decided on the first call and kept for the life of the process, so a later change of the
  // preference has no effect. Concurrent first callers wait for the result.
  std::call_once(once, [] {
    long preference = 0;
    bool hasPreference = KezPlatformPreferences_getInteger("gpuTransformFeedback", &preference);
    const char *name = hasPreference ? "" : KezGlContext_getRendererName();
    gpuTransformFeedback = KezSceneObjectRenderer_decideUsingGPU(hasPreference, preference, name);
    if (KezIsDebugEnabled()) KEZ_LOG("gpuTransformFeedback = %d", gpuTransformFeedback ? 1 : 0);
  });
  return gpuTransformFeedback;
}

KezSceneObjectRenderer KezSceneObjectRenderer_make(KezShader shader) {
  if (!shader || !KezShader_isTransformFeedback(shader)) {
    KEZ_LOG("Error '%s' is not a transform feedback shader.", shader && shader->name ? shader->name : "(null)");
    return nullptr;
  }
  auto *r = new KezSceneObjectRendererInternal;
  r->gpu = KezSceneObjectRenderer_usingGPU();
  // The CPU path needs no GL objects and doesn't retain the shader.
  if (!r->gpu) {
    KezRegisterF(r, KezSceneObjectRenderer_destroy, __FILE__, __LINE__, __func__, "sceneObjectRenderer");
    return r;
  }
  bool ok = true;
  // The block writes to `ok` and `r` by reference, and both are read right after the call, so it
  // has to finish before the call returns.
  KezGlContext_perform([&](KezGlContextObj context) {
    const int modes[3] = {KezMesh_Points, KezMesh_IndividualLines, KezMesh_IndividualTriangles};
    bool present[3];
    for (int i = 0; i < 3; ++i) {
      KezSceneObjectRendererProgram &p = r->programFor(modes[i]);
      GLint position = -1, normal = -1, textureCoordinate = -1, color = -1;
      present[i] = KezShader_getAttributeLocations(shader, modes[i], context, &position, &normal, &textureCoordinate, &color);
      p.positionAttribute = position;
      p.normalAttribute = normal;
      p.textureCoordinateAttribute = textureCoordinate;
      p.colorAttribute = color;
    }
    // All three programs are required, because the mesh's method, known only at draw time, picks
    // the one to use.
    if (!present[0] || !present[1] || !present[2]) {
      KEZ_LOG("Error: '%s' is missing programs for: %s %s %s", shader->name ? shader->name : "",
              present[0] ? "" : "points", present[1] ? "" : "lines", present[2] ? "" : "triangles");
      ok = false;
      return;
    }
    // Building the programs tells whether one of them has a fragment stage after all.
    if (!KezShader_isTransformFeedback(shader)) {
      KEZ_LOG("Error '%s' is not a transform feedback shader.", shader->name ? shader->name : "");
      ok = false;
      return;
    }
    for (int mode : modes) {
      KezSceneObjectRendererProgram &p = r->programFor(mode);
      p.expectedOutputPrimitiveCount = KezShader_getExpectedOutputPrimitiveCount(shader, mode);
      // A count of 0 would make every capacity 0 and turn each mesh into an empty one.
      if (p.expectedOutputPrimitiveCount == 0) p.expectedOutputPrimitiveCount = 1;
      p.mayChangeOutputPrimitiveCount = KezShader_getMayChangeOutputPrimitiveCount(shader, mode);
    }
    // A 1 x 1 colour attachment makes the framebuffer complete; GL refuses draws into an
    // incomplete one even with rasterisation off.
    r->placeholderTexture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_BGRA, nullptr);
    if (!r->placeholderTexture) {
      ok = false;
      return;
    }
    // Nothing after this point can set `ok` to false, so the failure path below has no shader or
    // GL object to give back.
    KezShader_retain(shader);
    r->shader = shader;
    KezGlTexture_retain(r->placeholderTexture, nullptr, nullptr);
    glGenVertexArrays(1, &r->vertexArray);
    glGenFramebuffers(1, &r->placeholderFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, r->placeholderFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->placeholderTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGenQueries(1, &r->primitivesWrittenQuery);
  });
  if (!ok) {
    delete r;
    return nullptr;
  }
  KezRegisterF(r, KezSceneObjectRenderer_destroy, __FILE__, __LINE__, __func__, "sceneObjectRenderer");
  return r;
}

void KezSceneObjectRenderer_destroy(void *renderer) {
  auto *r = static_cast<KezSceneObjectRendererInternal *>(renderer);
  if (!r) return;
  // A set shader means that setup completed, so all the GL objects exist.
  if (r->gpu && r->shader) {
    KezGlContext_perform([&](KezGlContextObj) {
      KezShader_release(r->shader);
      glBindFramebuffer(GL_FRAMEBUFFER, r->placeholderFramebuffer);
      // Detaches the texture before its release, so the framebuffer no longer refers to it. The
      // release repeats the unit, target, format and size used to obtain it.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      KezGlTexture_release(1, GL_TEXTURE_2D, GL_RGBA, 1, 1, r->placeholderTexture);
      glDeleteFramebuffers(1, &r->placeholderFramebuffer);
      glDeleteVertexArrays(1, &r->vertexArray);
      glDeleteQueries(1, &r->primitivesWrittenQuery);
    });
  }
  delete r;
}

}  // extern "C"

// Replaces the object's mesh with the deformed one; if the deformation returns none, the present
// mesh stays.
void KezSceneObjectRenderer_drawSingleOnCPU(KezSceneObject object, const float modelviewMatrix[16],
                                            const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator) {
  KezMesh mesh = KezSceneObject_getMesh(object);
  if (!mesh) return;
  float matrix[16];
  // The deformation works on a local copy, so nothing it does to the matrix reaches the caller's.
  KezTransform_copyMatrix4x4(modelviewMatrix, matrix);
  if (KezMesh deformed = KezSceneObjectRenderer_deformMeshOnCPU(mesh, matrix, cpuGeometryOperator))
    KezSceneObject_setMesh(object, deformed);
}

// Returns the copy with its new meshes, or NULL for a NULL renderer. The function argument is used
// just on the CPU path; the GPU path relies on the shader.
KezSceneObject KezSceneObjectRenderer_draw(KezSceneObjectRenderer renderer, KezSceneObject object,
                                           const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator) {
  if (!renderer) return nullptr;
  KezSceneObject copy = KezSceneObject_copy(object);
  if (!renderer->gpu) {
    KezSceneObject_apply(copy, [&](KezSceneObject o, const float matrix[16]) {
      KezSceneObjectRenderer_drawSingleOnCPU(o, matrix, cpuGeometryOperator);
    });
    return copy;
  }
  KezGlContext_perform([&](KezGlContextObj context) {
    // Only the captured vertices matter, so primitives are dropped before rasterisation. This
    // state is shared by the whole tree and must be undone below, or later drawing in this context
    // would produce no pixels.
    glEnable(GL_RASTERIZER_DISCARD);
    glBindVertexArray(renderer->vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, renderer->placeholderFramebuffer);
    KezSceneObject_apply(copy, [&](KezSceneObject o, const float matrix[16]) { drawSingle(renderer, context, o, matrix); });
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDisable(GL_RASTERIZER_DISCARD);
    // Submits the queued commands, which has to happen before another context sharing these
    // buffers can rely on their contents.
    glFlush();
  });
  return copy;
}
