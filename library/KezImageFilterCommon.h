#pragma once
// Helpers shared by the image filters that render an image through a fragment shader.
#include "KezMesh.h"
#include "KezShader.h"

namespace kez::imagefilter {

// A shader of the given name drawing triangles with the default vertex stage and this fragment
// stage, retained once for the caller (who releases it with KezShader_release).
inline KezShader makeFragmentShader(const char *name, const char *fragmentSource) {
  KezShader shader = KezShader_make(name);
  KezShader_addSource(shader, KezMesh_IndividualTriangles, nullptr, nullptr, fragmentSource);
  KezShader_retain(shader);
  return shader;
}

}  // namespace kez::imagefilter
