#pragma once
// kez.shader.make.color.unlit: a shader that paints every fragment in one colour.
#include "KezColor.h"
#include "KezShader.h"

extern "C" {
extern const char *kez_shader_make_color_unlit__moduleDetails;
void kez_shader_make_color_unlit__nodeEvent(KezColor color, KezShader *shader);
}
