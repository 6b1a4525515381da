// The scene renderer's frame step: upload, draw order and drawing one object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KezApp.h"
#include "KezFont.h"
#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezMesh.h"
#include "KezPoint2d.h"
#include "KezSceneRendererInternal.h"
#include "KezShader.h"
#include "KezTransform.h"

// The text modules are optional here: without them text objects are not drawn.
extern "C" {
// A weak function that nothing defines has a null address, which is why
// `KezSceneRenderer_drawSceneObject` tests both names before it calls either of them.
KezImage KezImage_makeText(KezText text, KezFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, KezPoint2d *corners) __attribute__((weak));
KezPoint2d KezSceneText_getAnchorOffset(KezSceneObject object, int viewportWidth, int backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth) __attribute__((weak));
}

// The state each frame is taken to start in and is brought back to at its end. The cache in
// `glState` starts as a copy of these values, so they must match what the GL context really holds;
// otherwise a needed call would be skipped as redundant.
const KezSceneRendererGlState KezSceneRenderer_defaultGlState = {
    true,         false,         true,    GL_BACK, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
    GL_FUNC_ADD, GL_FUNC_ADD, false, false,
};

namespace {

const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// Depth test, factors and equations of a blend mode.
struct BlendSetting {
  // With the depth test off GL writes no depth either, whatever the depth mask says. Objects in
  // such a mode are neither hidden by nearer surfaces nor hide later ones.
  bool depthTest;
  GLenum sourceRgb, destinationRgb, sourceAlpha, destinationAlpha;
  GLenum equationRgb, equationAlpha;
};

// The factors expect colours already multiplied by their alpha. Multiply gives source·destination
// + destination·(1 − alpha): an opaque 0.5 over 0.8 becomes 0.4, and a source of alpha 0 leaves
// 0.8.
BlendSetting blendSettingFor(KezBlendMode mode) {
  switch (mode) {
    case KezBlendMode_Normal:
      return {true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
    case KezBlendMode_Multiply:
      return {false, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
    case KezBlendMode_DarkerComponents:
      // GL_MIN, like GL_MAX below, compares the raw components and ignores the blend factors, so
      // the RGB factors given here have no effect. The alpha values are added.
      return {false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MIN, GL_FUNC_ADD};
    case KezBlendMode_LighterComponents:
      return {false, GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_MAX, GL_FUNC_ADD};
    case KezBlendMode_LinearDodge:
      return {false, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
    case KezBlendMode_Subtract:
      // The reversed equation computes destination − source for the colours: 0.3 drawn over 0.8
      // leaves 0.5. Alpha still blends as normal.
      return {false, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD};
    default:
      // The modes without factors of their own blend as normal (over), without depth testing,
      // so that the result does not depend on what was drawn before.
      return {false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
  }
}

void setEnabled(GLenum capability, bool enabled) {
  if (enabled)
    glEnable(capability);
  else
    glDisable(capability);
}

/// Sets the blend function and equation, each only where it differs from what `s` records.
void applyBlend(KezSceneRendererGlState &s, GLenum sourceRgb, GLenum destinationRgb, GLenum sourceAlpha,
                GLenum destinationAlpha, GLenum equationRgb, GLenum equationAlpha) {
  // Factors and equations are compared apart, so a change from normal to subtract, say, issues
  // both calls while two objects of the same mode issue none. Each call must be followed by
  // recording all its values in `s`, or later comparisons would go by stale ones.
  if (s.blendSourceRgb != sourceRgb || s.blendDestinationRgb != destinationRgb || s.blendSourceAlpha != sourceAlpha ||
      s.blendDestinationAlpha != destinationAlpha) {
    glBlendFuncSeparate(sourceRgb, destinationRgb, sourceAlpha, destinationAlpha);
    s.blendSourceRgb = sourceRgb, s.blendDestinationRgb = destinationRgb;
    s.blendSourceAlpha = sourceAlpha, s.blendDestinationAlpha = destinationAlpha;
  }
  if (s.blendEquationRgb != equationRgb || s.blendEquationAlpha != equationAlpha) {
    glBlendEquationSeparate(equationRgb, equationAlpha);
    s.blendEquationRgb = equationRgb, s.blendEquationAlpha = equationAlpha;
  }
}

// Maps 0 to 0 and 1 to 1, and darkens what lies between: 0.5 becomes about 0.218. A negative input
// gives NaN, as the exponent is not a whole number.
float linearised(float component) { return (float)pow((double)component, 2.2); }

/// Colour linearised with the exponent 2.2 and premultiplied by alpha.
void linearPremultiplied(KezColor c, float out[4]) {
  // The power comes before the alpha: 0.5 at alpha 0.5 gives 0.218 · 0.5, about 0.109. Alpha
  // itself stays linear.
  out[0] = (float)(pow((double)c.r, 2.2) * (double)c.a);
  out[1] = (float)(pow((double)c.g, 2.2) * (double)c.a);
  out[2] = (float)(pow((double)c.b, 2.2) * (double)c.a);
  out[3] = c.a;
}

// Writes the lights into an array of structs in the program, building names such as
// "pointLights[0].color" by rewriting only the part after the prefix. The program must be the one
// in use. Elements the program lacks have location −1, which glUniform ignores.
void setLightUniforms(KezGlProgram program, KezList_KezSceneObject lights, const char *prefix, bool spot) {
  char name[64];
  size_t prefixLength = strlen(prefix);
  // Copied without its terminator; `KezSceneRenderer_addUniformSuffix` ends the string whenever it
  // writes the index and suffix.
  memcpy(name, prefix, prefixLength);
  char *at = name + prefixLength;
  uint64_t count = KezListGetCount_KezSceneObject(lights);
  // The bound keeps the index to five digits, so the longest name,
  // "pointLights[99999].brightness", takes 30 bytes with its terminator and fits in `name`.
  for (uint64_t i = 0; i < count && i < 100000; ++i) {
    // Lists count from 1 and shader arrays from 0, hence the `i + 1` here and the plain `i` in the
    // names.
    KezSceneObject light = KezListGetValue_KezSceneObject(lights, i + 1);
    float color[4];
    linearPremultiplied(KezSceneObject_getLightColor(light), color);
    KezSceneRenderer_addUniformSuffix(at, (int)i, "].color");
    glUniform4fv(KezGlProgram_getUniformLocation(program, name), 1, color);
    KezSceneRenderer_addUniformSuffix(at, (int)i, "].brightness");
    glUniform1f(KezGlProgram_getUniformLocation(program, name), linearised(KezSceneObject_getLightBrightness(light)));
    KezPoint3d position = KezSceneObject_getTranslation(light);
    KezSceneRenderer_addUniformSuffix(at, (int)i, "].position");
    glUniform3f(KezGlProgram_getUniformLocation(program, name), position.x, position.y, position.z);
    // Direction and cone are sent for spot lights only; the other fields are common to both kinds.
    if (spot) {
      KezPoint3d direction = KezTransform_getDirection(KezSceneObject_getTransform(light));
      KezSceneRenderer_addUniformSuffix(at, (int)i, "].direction");
      glUniform3f(KezGlProgram_getUniformLocation(program, name), direction.x, direction.y, direction.z);
      KezSceneRenderer_addUniformSuffix(at, (int)i, "].cone");
      glUniform1f(KezGlProgram_getUniformLocation(program, name), KezSceneObject_getLightCone(light));
    }
    KezSceneRenderer_addUniformSuffix(at, (int)i, "].range");
    glUniform1f(KezGlProgram_getUniformLocation(program, name), KezSceneObject_getLightRange(light));
    KezSceneRenderer_addUniformSuffix(at, (int)i, "].sharpness");
    glUniform1f(KezGlProgram_getUniformLocation(program, name), KezSceneObject_getLightSharpness(light));
  }
}

/// The debug check of an object's vertex data against its buffers; only logs.
void checkDataBounds(KezGlContextObj context, KezMesh mesh, GLuint attribute) {
  GLint enabled = 0;
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  if (enabled != 1) {
    KEZ_LOG("Error: Vertex attrib array isn't enabled.");
    return;
  }
  unsigned int vertexCount = 0, elementCount = 0;
  GLuint combinedBuffer = 0;
  KezMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, nullptr, nullptr, nullptr, &elementCount, nullptr);
  GLint binding = 0;
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
  if ((GLuint)binding != combinedBuffer)
    KEZ_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding,
            (int)combinedBuffer);
  // Must be queried before this function binds a buffer of its own further down.
  GLint arrayBinding = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
  if (arrayBinding)
    KEZ_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).", arrayBinding);
  GLint elementBinding = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
  if (elementCount && !elementBinding)
    KEZ_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to draw elements).");
  GLint bufferSize = 0;
  // GL reports a buffer's size through a binding target, so the buffer is bound briefly. This
  // target is not part of the vertex array, whose attributes keep their own buffers.
  glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (bufferSize < 4) KEZ_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", bufferSize);
  GLint stride = 0, components = 0, type = 0;
  void *pointer = nullptr;
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_SIZE, &components);
  glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
  glGetVertexAttribPointerv(attribute, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  // Both accepted types are four bytes wide, which the `components * 4` in the range below relies
  // on.
  if (type != GL_FLOAT && type != GL_UNSIGNED_INT) {
    char *typeName = KezGl_stringForConstant((GLenum)type);
    KEZ_LOG("Error: Unknown combinedBuffer type %s.", typeName);
    free(typeName);
    return;
  }
  // Without an element buffer the draw reads vertices 0 to `vertexCount` − 1; with one, the
  // smallest and largest index replace these bounds.
  long long smallest = 0, largest = (long long)vertexCount - 1;
  if (elementCount) {
    if (KezMesh_getElementBufferSize(mesh) != 4 * elementCount)
      KEZ_LOG("Error: elementBufferSize doesn't match elementCount.");
    std::vector<GLuint> elements(elementCount);
    // Reads from the element buffer belonging to the bound vertex array. This makes the CPU wait
    // for the GPU, a cost paid only in debug mode.
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)(4 * elementCount), elements.data());
    auto range = std::minmax_element(elements.begin(), elements.end());
    smallest = *range.first;
    largest = *range.second;
  }
  long long offset = (long long)(uintptr_t)pointer;
  // The end is the first byte after the last vertex read. Four positions of three floats with
  // stride 12 and offset 0 start at 0 and end at 12 · 3 + 12 = 48, so a buffer of 48 bytes just
  // passes.
  long long start = offset + stride * smallest;
  long long end = offset + stride * largest + components * 4;
  if (start < 0) KEZ_LOG("Error: start < 0");
  if (end < 0) KEZ_LOG("Error: end < 0");
  if (start > end) KEZ_LOG("Error: start > end");
  if (end > bufferSize) KEZ_LOG("Error: end > combinedBufferSize");
  KEZ_GL_CHECK(context);
}

}  // namespace

// Writes the index, the suffix and a terminator at `buffer`: 7 with "].color" gives "7].color".
// There is no length check, so the caller must leave enough room.
void KezSceneRenderer_addUniformSuffix(char *buffer, int index, const char *suffix) {
  int written = sprintf(buffer, "%d", index);
  strcpy(buffer + written, suffix);
}

// ---------------------------------------------------------------------------------------------
// Upload

void KezSceneRenderer_cleanupRenderLists(KezSceneRendererInternal *r) {
  for (auto *list : {&r->renderListOpaque, &r->renderListTransparent}) {
    for (auto &entry : *list) {
      // Gives back the reference that `KezSceneRenderer_uploadSceneObject` took for this record.
      if (entry.objectRecord && entry.objectRecord->overrideShader) KezShader_release(entry.objectRecord->overrideShader);
      delete entry.objectRecord;
    }
    list->clear();
  }
}

// The records in the render lists hold the same vertex array names, so those lists must be emptied
// as well before anything is drawn again.
void KezSceneRenderer_cleanupMeshShaderItems(KezSceneRendererInternal *r, KezGlContextObj) {
  // The vertex arrays are kept for the next upload (which sets every attribute and the element
  // binding again), up to a bound; the rest are deleted.
  for (auto &item : r->meshShaderItems) {
    if (r->freeVertexArrays.size() < 256)
      r->freeVertexArrays.push_back(item.second);
    else
      glDeleteVertexArrays(1, &item.second);
  }
  r->meshShaderItems.clear();
}

// Needs the GL context current, as the names are deleted in GL and not just forgotten.
void KezSceneRenderer_deleteFreeVertexArrays(KezSceneRendererInternal *r) {
  for (GLuint name : r->freeVertexArrays) glDeleteVertexArrays(1, &name);
  r->freeVertexArrays.clear();
}

// Prepares one object for drawing and fills in its record. False means there is nothing to draw;
// the record may even then hold a reference to `overrideShader`, which the caller gives back. With
// `cache` false the vertex array is made anew and kept in no table, so it is the caller's to
// delete.
bool KezSceneRenderer_uploadSceneObject(KezSceneRendererInternal *r, KezSceneObject object,
                                        KezSceneRendererInternal_object *objectRecord, KezGlContextObj context,
                                        bool cache) {
  objectRecord->isText = 0;
  objectRecord->overrideShader = nullptr;
  // Text that is not empty is drawn as an image through the renderer's text shader, in place of
  // any shader of the object's own. An empty text object is treated like any other object.
  if (KezSceneObject_getType(object) == KezSceneObjectSubType_Text && !KezText_isEmpty(KezSceneObject_getText(object))) {
    objectRecord->isText = 1;
    if (!r->textShader) {
      r->textShader = KezShader_makeUnlitImageShader(nullptr, 1);
      // The renderer's own reference keeps the shader for later uploads; the retain further down
      // is a second one, for the record.
      KezShader_retain(r->textShader);
    }
    objectRecord->overrideShader = r->textShader;
    KezShader_retain(r->textShader);
  }
  KezShader shader = objectRecord->overrideShader ? objectRecord->overrideShader : KezSceneObject_getShader(object);
  // An object without a shader or a mesh, such as one that only groups others, is not drawn, but
  // the caller still walks its children.
  if (!shader) return false;
  KezMesh mesh = KezSceneObject_getMesh(object);
  if (!mesh) return false;
  if (cache) {
    // Objects that share mesh and shader share one vertex array: a hundred copies of a pair cost
    // one upload and ninety-nine lookups. The shader is part of the key because attribute
    // locations differ between shaders.
    auto found = r->meshShaderItems.find({mesh, shader});
    if (found != r->meshShaderItems.end()) {
      objectRecord->vertexArray = found->second;
      return true;
    }
  }

  // −1 marks an attribute the shader does not have, and its array is then left disabled. If the
  // lookup fails all four go back to −1, so no half-filled set is used.
  GLint position = -1, normal = -1, textureCoordinate = -1, vertexColor = -1;
  if (!KezShader_getAttributeLocations(shader, KezMesh_getElementAssemblyMethod(mesh), context, &position, &normal,
                                       &textureCoordinate, &vertexColor)) {
    KEZ_LOG("Error: Couldn't fetch the shader's attribute locations.");
    position = normal = textureCoordinate = vertexColor = -1;
  }
  unsigned int vertexCount = 0, elementCount = 0;
  GLuint combinedBuffer = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  KezMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);

  GLuint vertexArray = 0;
  bool reused = false;
  // Only cached uploads take from the free list, since only names in `meshShaderItems` find their
  // way back to it.
  if (cache && !r->freeVertexArrays.empty()) {
    vertexArray = r->freeVertexArrays.back();
    r->freeVertexArrays.pop_back();
    reused = true;
  } else {
    glGenVertexArrays(1, &vertexArray);
  }
  glBindVertexArray(vertexArray);
  // A reused vertex array still has the attributes of its former mesh enabled. One the new mesh
  // lacks would go on reading the old buffer, so locations 0 to 3 are switched off first.
  if (reused)
    for (GLuint i = 0; i < 4; ++i) glDisableVertexAttribArray(i);
  // `glVertexAttribPointer` records the buffer bound at the time of the call, so this has to come
  // before the attributes are set.
  glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
  auto point = [](GLint location, int components, unsigned long offset) {
    glEnableVertexAttribArray((GLuint)location);
    // Every attribute is a block of its own with no gaps, so the stride is just its size: 12 bytes
    // for a position, 8 for a texture coordinate.
    glVertexAttribPointer((GLuint)location, components, GL_FLOAT, GL_FALSE, components * 4, (const void *)offset);
  };
  // Positions fill the start of the buffer. That is why an offset of 0 can mean "no such data" for
  // the other attributes: with four vertices, the normals could begin at byte 48 at the earliest.
  if (position >= 0) point(position, 3, 0);
  if (normalOffset && normal >= 0) point(normal, 3, normalOffset);
  if (textureCoordinateOffset && textureCoordinate >= 0) point(textureCoordinate, 2, textureCoordinateOffset);
  if (colorOffset && vertexColor >= 0) point(vertexColor, 4, colorOffset);
  // The element binding is stored in the vertex array, so it is set while that is bound, and set
  // to 0 for a mesh without elements so that a reused array keeps no old one.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementCount ? elementBuffer : 0);
  glBindVertexArray(0);
  objectRecord->vertexArray = vertexArray;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (cache) r->meshShaderItems[{mesh, shader}] = vertexArray;
  return true;
}

// Walks the tree from the root, parents before children, with a stack of its own instead of
// recursion, so deep trees do not use up the call stack. The root must not be NULL;
// `KezSceneRenderer_draw` checks that.
void KezSceneRenderer_uploadSceneObjects(KezSceneRendererInternal *r, KezGlContextObj context) {
  struct StackEntry {
    KezSceneObject object;
    float parentMatrix[16];
  };
  std::vector<StackEntry> stack;
  stack.push_back({r->uploadedRootSceneObject, {}});
  KezTransform_copyMatrix4x4(identityMatrix, stack.back().parentMatrix);
  while (!stack.empty()) {
    // Copied, not referenced: the pop and the later pushes would leave a reference into the vector
    // dangling.
    StackEntry top = stack.back();
    stack.pop_back();
    KezSceneRenderer_TreeRenderState entry;
    entry.sceneObject = top.object;
    float own[16];
    KezTransform_getMatrix(KezSceneObject_getTransform(top.object), own);
    // Parent on the left: the object's own matrix applies first.
    KezTransform_multiplyMatrices4x4(own, top.parentMatrix, entry.modelviewMatrix);
    // One record per object, owned by the render list it ends up in and deleted by
    // `KezSceneRenderer_cleanupRenderLists`.
    entry.objectRecord = new KezSceneRendererInternal_object;
    if (KezSceneRenderer_uploadSceneObject(r, top.object, entry.objectRecord, context, true)) {
      // Without a depth buffer the order of drawing alone decides what covers what, so everything
      // goes into one list in tree order. With one, blended objects are set apart to be drawn
      // last.
      if (r->useDepthBuffer && !KezShader_isOpaque(KezSceneObject_getShader(top.object)))
        r->renderListTransparent.push_back(entry);
      else
        r->renderListOpaque.push_back(entry);
    } else {
      if (entry.objectRecord->overrideShader) KezShader_release(entry.objectRecord->overrideShader);
      delete entry.objectRecord;
    }
    KezList_KezSceneObject children = KezSceneObject_getChildObjects(top.object);
    uint64_t count = KezListGetCount_KezSceneObject(children);
    // Pushed last to first, so that they are popped first to last: for children A and B, B is
    // pushed, then A, and A with its whole subtree is handled before B.
    for (uint64_t i = count; i >= 1; --i) {
      StackEntry child;
      child.object = KezListGetValue_KezSceneObject(children, i);
      KezTransform_copyMatrix4x4(entry.modelviewMatrix, child.parentMatrix);
      stack.push_back(child);
    }
  }
}

// Distance is measured to each object's origin, the translation in elements 12 to 14. With the
// camera at (0, 0, 1), objects at z = 0 and z = −3 lie 1 and 4 away: opaque ones draw in that
// order, transparent ones in reverse. Equal distances keep tree order. The order then holds until
// the next upload.
void KezSceneRenderer_sortRenderLists(KezSceneRendererInternal *r, KezPoint3d cameraPosition) {
  auto distance = [&](const KezSceneRenderer_TreeRenderState &e) {
    float dx = e.modelviewMatrix[12] - cameraPosition.x, dy = e.modelviewMatrix[13] - cameraPosition.y,
          dz = e.modelviewMatrix[14] - cameraPosition.z;
    return sqrtf(dx * dx + dy * dy + dz * dz);
  };
  std::stable_sort(r->renderListOpaque.begin(), r->renderListOpaque.end(),
                   [&](const auto &a, const auto &b) { return distance(a) < distance(b); });
  std::stable_sort(r->renderListTransparent.begin(), r->renderListTransparent.end(),
                   [&](const auto &a, const auto &b) { return distance(a) > distance(b); });
}

// ---------------------------------------------------------------------------------------------
// The frame step

void KezSceneRenderer_draw(KezSceneRendererInternal *r, KezGlContextObj context) {
  if (!r->rootSceneObjectValid && !r->uploadedRootSceneObjectValid) return;
  if (r->rootSceneObjectPending) {
    if (r->uploadedRootSceneObjectValid) {
      // The lists point at objects of the old tree without retaining them, so they are emptied
      // before the old root is released.
      KezSceneRenderer_cleanupRenderLists(r);
      KezSceneRenderer_cleanupMeshShaderItems(r, context);
      // Setting the same root again does not destroy it here, because `rootSceneObject` holds a
      // reference of its own.
      KezSceneObject_release(r->uploadedRootSceneObject);
      KezRelease(r->pointLights);
      KezRelease(r->spotLights);
      r->pointLights = r->spotLights = nullptr;
    }
    r->uploadedRootSceneObject = r->rootSceneObject;
    KezSceneObject_retain(r->uploadedRootSceneObject);
    r->uploadedRootSceneObjectValid = true;
    ++r->uploadCount;
    // Comes before sorting, which needs the camera's position.
    KezSceneRenderer_findCameraOrDefault(r);
    KezPoint3d cameraPosition = KezSceneObject_getTranslation(r->camera);
    if (r->uploadedRootSceneObject) KezSceneRenderer_uploadSceneObjects(r, context);
    if (r->useDepthBuffer) KezSceneRenderer_sortRenderLists(r, cameraPosition);
    KezSceneObject_findLights(r->uploadedRootSceneObject, &r->ambientColor, &r->ambientBrightness, &r->pointLights,
                              &r->spotLights);
    // Keeps the light lists for the frames until the next upload; the releases above are the
    // counterpart.
    KezRetain(r->pointLights);
    KezRetain(r->spotLights);
    r->rootSceneObjectPending = false;
  }

  r->glState = KezSceneRenderer_defaultGlState;
  // Supplies the projection and the inverse camera matrix that the objects below are drawn with.
  KezSceneRenderer_regenerateProjectionMatrixInternal(r);
  KezSceneRenderer_drawSceneObjects(r, context, r->renderListOpaque);
  // Drawn second, so that blended surfaces mix with the finished opaque picture and are hidden
  // where an opaque surface lies in front.
  if (!r->renderListTransparent.empty()) KezSceneRenderer_drawSceneObjects(r, context, r->renderListTransparent);

  // Back to the shared context's default state, touching only what differs.
  KezSceneRendererGlState &s = r->glState;
  const KezSceneRendererGlState &d = KezSceneRenderer_defaultGlState;
  // `glClear` obeys the depth mask, so a mask left off by a transparent object would keep the next
  // clear from resetting the depth buffer.
  if (s.depthMask != d.depthMask) glDepthMask(GL_TRUE), s.depthMask = true;
  if (s.depthTest != d.depthTest) glDisable(GL_DEPTH_TEST), s.depthTest = false;
  if (s.cullFace != d.cullFace) glEnable(GL_CULL_FACE), s.cullFace = true;
  if (s.cullFaceMode != d.cullFaceMode) glCullFace(GL_BACK), s.cullFaceMode = GL_BACK;
  applyBlend(s, d.blendSourceRgb, d.blendDestinationRgb, d.blendSourceAlpha, d.blendDestinationAlpha,
             d.blendEquationRgb, d.blendEquationAlpha);
  if (s.sampleAlphaToCoverage) glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE), s.sampleAlphaToCoverage = false;
  if (s.sampleAlphaToOne) glDisable(GL_SAMPLE_ALPHA_TO_ONE), s.sampleAlphaToOne = false;

  // The fisheye vignette pass has nothing to draw: the shaders' fisheye projection covers the
  // frame and no vignette is applied.
  glFlush();
  if (KezIsDebugEnabled()) {
    const GLubyte *name = glGetString(GL_RENDERER);
    unsigned id = 0;  // unsigned: the hash wraps around
    // A small hash of the renderer's name, so a change can be noticed without keeping the string:
    // "AB" gives 65 · 31 + 66 = 2081.
    for (const GLubyte *c = name; c && *c; ++c) id = id * 31 + *c;
    id &= 0x7fffffff;
    static thread_local unsigned lastLogged = 0;
    // 0 means that this thread has not looked yet, so the first frame logs nothing.
    if (lastLogged && id != lastLogged)
      KEZ_LOG("OpenGL context %p's renderer changed to %s", (void *)context, name ? (const char *)name : "");
    lastLogged = id;
  }
}

void KezSceneRenderer_drawSceneObjects(KezSceneRendererInternal *r, KezGlContextObj context,
                                       std::vector<KezSceneRenderer_TreeRenderState> &renderList) {
  for (auto &entry : renderList) {
    float modelview[16];
    // Drawing a text object shifts the matrix it is given. Working on a copy keeps that shift from
    // adding up frame after frame.
    KezTransform_copyMatrix4x4(entry.modelviewMatrix, modelview);
    KezSceneRenderer_drawSceneObject(entry.sceneObject, entry.objectRecord, r->projectionMatrix, modelview, r, context);
  }
}

// ---------------------------------------------------------------------------------------------
// One object

void KezSceneRenderer_drawSceneObject(KezSceneObject sceneObject, KezSceneRendererInternal_object *objectRecord,
                                      const float *projectionMatrix, float *modelviewMatrix,
                                      KezSceneRendererInternal *r, KezGlContextObj context) {
  // Such objects are sized by their image's pixels instead of by the scene, using the billboard
  // matrix further down. Text is handled this way whatever its own setting.
  const bool realSize = KezSceneObject_isRealSize(sceneObject) || objectRecord->isText == 1;
  KezShader shader = objectRecord->overrideShader ? objectRecord->overrideShader : KezSceneObject_getShader(sceneObject);
  if (!shader) return;

  if (KezSceneObject_getType(sceneObject) == KezSceneObjectSubType_Text &&
      !KezText_isEmpty(KezSceneObject_getText(sceneObject))) {
    if (!KezImage_makeText || !KezSceneText_getAnchorOffset) return;
    float wrapWidth = KezSceneObject_getTextWrapWidth(sceneObject);
    KezFont font = KezSceneObject_getTextFont(sceneObject);
    float verticalScale = 1, rotation = 0;
    if (KezSceneObject_shouldTextScaleWithScene(sceneObject)) {
      // The viewport's width relative to the default window at this scale factor. At twice that
      // width `s` is 2, so a 12-point font becomes 24 points and a wrap width of 100 becomes 200.
      double s = (double)r->viewportWidth / (double)((float)KezGraphicsWindowDefaultWidth * r->backingScaleFactor);
      font.pointSize *= s;
      wrapWidth = (float)(wrapWidth * s);
      KezTransform decomposed = KezTransform_makeFromMatrix4x4(modelviewMatrix);
      font.pointSize *= decomposed.scale.x;
      wrapWidth *= decomposed.scale.x;
      // The horizontal scale is already in the font size, so only the ratio is left to apply:
      // scale (2, 3) doubles the points and stretches the height by 1.5. A horizontal scale of 0
      // would divide by zero and gives 1 instead.
      verticalScale = decomposed.scale.x != 0 ? decomposed.scale.y / decomposed.scale.x : 1;
      rotation = KezTransform_getEuler(decomposed).z;
    }
    KezPoint2d corners[4];
    KezImage textImage = KezImage_makeText(KezSceneObject_getText(sceneObject), font, r->backingScaleFactor,
                                           verticalScale, rotation, wrapWidth, corners);
    KezPoint2d offset = KezSceneText_getAnchorOffset(sceneObject, (int)r->viewportWidth, (int)r->backingScaleFactor,
                                                     verticalScale, rotation, wrapWidth);
    // The billboard matrix takes its position from these two elements, so the anchor shift has to
    // be added before it is computed.
    modelviewMatrix[12] += offset.x;
    modelviewMatrix[13] += offset.y;
    // All text objects of a renderer share one shader, so the texture has to be set for each of
    // them, before the shader is activated for its draw.
    KezShader_setUniform_KezImage(shader, "texture", textImage);
  }

  KezMesh mesh = KezSceneObject_getMesh(sceneObject);
  if (!mesh) return;
  KezImage image = KezShader_getUniform_KezImage(shader, "texture");
  // Without an image there is no size to draw at.
  if (realSize && !image) return;
  const KezMesh_ElementAssemblyMethod method = KezMesh_getElementAssemblyMethod(mesh);

  // Looked up in debug mode only; left at −1 it turns off the bounds check before the draw.
  GLint positionAttribute = -1;
  const bool debug = KezIsDebugEnabled();
  if (debug && !KezShader_getAttributeLocations(shader, method, context, &positionAttribute, nullptr, nullptr, nullptr))
    KEZ_LOG("Error: Couldn't fetch the 'position' attribute, needed to check data bounds.");

  KezGlProgram program;
  if (!KezShader_activate(shader, method, context, &program)) {
    KEZ_LOG("Shader activation failed.");
    return;
  }

  glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, projectionMatrix);
  const bool fisheye = KezSceneObject_getType(r->camera) == KezSceneObjectSubType_FisheyeCamera;
  // Location −1 means that the shader does not use the uniform. Testing for it saves working out
  // values such as the light arrays for shaders that ignore them.
  GLint location = KezGlProgram_getUniformLocation(program, "useFisheyeProjection");
  if (location != -1) glUniform1i(location, fisheye ? 1 : 0);
  if (realSize) {
    float billboard[16];
    float *positions = nullptr;
    KezMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The x and y of the mesh's first vertex, or the origin when the mesh has no positions in main
    // memory.
    KezPoint2d first = positions ? KezPoint2d{positions[0], positions[1]} : KezPoint2d{0, 0};
    // Only the translation of the modelview matrix goes in. The object's rotation and scale do not
    // reach the billboard; scaling text has them in its image already.
    KezTransform_getBillboardMatrix(image->pixelsWide, image->pixelsHigh, image->scaleFactor,
                                    KezSceneObject_shouldPreservePhysicalSize(sceneObject), modelviewMatrix[12],
                                    modelviewMatrix[13], (int)r->viewportWidth, (int)r->viewportHeight,
                                    r->backingScaleFactor, first, billboard);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, billboard);
  } else {
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, modelviewMatrix);
  }
  if ((location = KezGlProgram_getUniformLocation(program, "cameraMatrixInverse")) != -1)
    glUniformMatrix4fv(location, 1, GL_FALSE, r->cameraMatrixInverse);
  if ((location = KezGlProgram_getUniformLocation(program, "cameraPosition")) != -1) {
    KezPoint3d p = KezSceneObject_getTranslation(r->camera);
    glUniform3f(location, p.x, p.y, p.z);
  }
  if ((location = KezGlProgram_getUniformLocation(program, "aspectRatio")) != -1)
    glUniform1f(location, (float)r->viewportWidth / (float)r->viewportHeight);
  if ((location = KezGlProgram_getUniformLocation(program, "viewportSize")) != -1)
    glUniform2f(location, (float)r->viewportWidth, (float)r->viewportHeight);
  if ((location = KezGlProgram_getUniformLocation(program, "ambientColor")) != -1) {
    float color[4];
    linearPremultiplied(r->ambientColor, color);
    glUniform4fv(location, 1, color);
  }
  if ((location = KezGlProgram_getUniformLocation(program, "ambientBrightness")) != -1)
    glUniform1f(location, linearised(r->ambientBrightness));
  // The lights are sent only to shaders that declare the count.
  if ((location = KezGlProgram_getUniformLocation(program, "pointLightCount")) != -1) {
    glUniform1i(location, (GLint)KezListGetCount_KezSceneObject(r->pointLights));
    setLightUniforms(program, r->pointLights, "pointLights[", false);
  }
  if ((location = KezGlProgram_getUniformLocation(program, "spotLightCount")) != -1) {
    glUniform1i(location, (GLint)KezListGetCount_KezSceneObject(r->spotLights));
    setLightUniforms(program, r->spotLights, "spotLights[", true);
  }

  // Depth writes, coverage, blending and depth testing through the state cache.
  KezSceneRendererGlState &s = r->glState;
  const bool transparent = shader->isTransparent;
  // Transparent surfaces are tested against the depth buffer but do not write to it, so one of
  // them cannot cut out another drawn after it.
  if (s.depthMask != !transparent) {
    glDepthMask(transparent ? GL_FALSE : GL_TRUE);
    s.depthMask = !transparent;
  }
  const bool coverage = shader->useAlphaAsCoverage;
  // The two switches go together: alpha first decides how many samples are covered and is then
  // replaced by 1, so that blending does not apply it a second time.
  if (s.sampleAlphaToCoverage != coverage) setEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, coverage), s.sampleAlphaToCoverage = coverage;
  if (s.sampleAlphaToOne != coverage) setEnabled(GL_SAMPLE_ALPHA_TO_ONE, coverage), s.sampleAlphaToOne = coverage;
  BlendSetting blend = blendSettingFor(KezSceneObject_getBlendMode(sceneObject));
  if (s.depthTest != blend.depthTest) setEnabled(GL_DEPTH_TEST, blend.depthTest), s.depthTest = blend.depthTest;
  applyBlend(s, blend.sourceRgb, blend.destinationRgb, blend.sourceAlpha, blend.destinationAlpha, blend.equationRgb,
             blend.equationAlpha);

  // Brings back the attribute pointers and the element buffer recorded at upload.
  glBindVertexArray(objectRecord->vertexArray);
  const GLenum mode = KezMesh_getGlMode(mesh);
  unsigned int vertexCount = 0, elementCount = 0;
  unsigned long textureCoordinateOffset = 0, colorOffset = 0;
  KezMesh_getGPUBuffers(mesh, &vertexCount, nullptr, nullptr, &textureCoordinateOffset, &colorOffset, &elementCount,
                        nullptr);
  // An offset of 0 means the mesh has no such data, the same rule the upload follows.
  if ((location = KezGlProgram_getUniformLocation(program, "hasTextureCoordinates")) != -1)
    glUniform1i(location, textureCoordinateOffset ? 1 : 0);
  if ((location = KezGlProgram_getUniformLocation(program, "hasVertexColors")) != -1)
    glUniform1i(location, colorOffset ? 1 : 0);
  if ((location = KezGlProgram_getUniformLocation(program, "primitiveHalfSize")) != -1)
    glUniform1f(location, (float)(KezMesh_getPrimitiveSize(mesh) * 0.5));

  const GLenum cullFace = KezMesh_getFaceCullingGL(mesh);
  // Transparent objects show their back faces too, whatever the mesh asks for.
  const bool cull = cullFace != 0 && !transparent;
  if (s.cullFace != cull) setEnabled(GL_CULL_FACE, cull), s.cullFace = cull;
  // The face is recorded only when GL is really told, so the cache stays true while culling is
  // off.
  if (cull && s.cullFaceMode != cullFace) glCullFace(cullFace), s.cullFaceMode = cullFace;

  if (debug && positionAttribute >= 0) {
    KEZ_GL_CHECK(context);
    checkDataBounds(context, mesh, (GLuint)positionAttribute);
  }

  const unsigned long count = KezMesh_getCompleteElementCount(mesh);
  // With an element buffer bound the last argument is a byte offset into it, so `nullptr` starts
  // at the first index. A mesh with neither elements nor vertices draws nothing.
  if (elementCount)
    glDrawElements(mode, (GLsizei)count, GL_UNSIGNED_INT, nullptr);
  else if (vertexCount)
    glDrawArrays(mode, 0, (GLsizei)count);

  // Left bound, the vertex array would take up the next change of the element buffer binding.
  glBindVertexArray(0);
  KezShader_deactivate(shader, method, context);
}
