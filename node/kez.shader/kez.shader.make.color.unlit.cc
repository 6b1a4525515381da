// kez.shader.make.color.unlit
#include "kez.shader/kez.shader.make.color.unlit.h"

extern "C" {

// Wraps a single library call that turns the colour into a new unlit shader; no state is kept, so
// each event makes its shader afresh.
const char *kez_shader_make_color_unlit__moduleDetails =
    "{\"title\": \"Make Unlit Color Shader\", \"keywords\": [\"paint\", \"draw\", \"opengl\", \"glsl\", \"scenegraph\", "
    "\"graphics\", \"solid\", \"self illumination\", \"tone\", \"chroma\"], \"version\": \"2.0.0\", "
    "\"dependencies\": []}";

void kez_shader_make_color_unlit__nodeEvent(KezColor color, KezShader *shader) {
  *shader = KezShader_makeUnlitColorShader(color);
}

}  // extern "C"
