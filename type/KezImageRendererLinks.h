#pragma once
// The image renderer's entry points as seen from the type library. They are made by the
// rendering library and are weak here: in programs that do not link it they are NULL, so callers
// check them before use.
#include "KezImage.h"
#include "KezShader.h"

extern "C" KezImage KezImageRenderer_render(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                            KezImageColorDepth colorDepth) __attribute__((weak));
extern "C" unsigned int KezImageRenderer_draw_internal(KezShader shader, unsigned int pixelsWide,
                                                       unsigned int pixelsHigh, KezImageColorDepth imageColorDepth,
                                                       bool outputToIOSurface, bool outputToGlTextureRectangle,
                                                       unsigned int outputToSpecificTexture,
                                                       GLuint *outputInternalFormat) __attribute__((weak));
