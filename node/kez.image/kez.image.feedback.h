#pragma once
// kez.image.feedback: blends each new image over the node's previous output, so that what moves
// leaves a fading trail.
#include "KezBlendMode.h"
#include "KezBoolean.h"
#include "KezImage.h"
#include "KezImageColorDepth.h"
#include "KezInteger.h"
#include "KezReal.h"
#include "KezTransform2d.h"

extern "C" {
extern const char *kez_image_feedback__moduleDetails;
void *kez_image_feedback__nodeInstanceInit(void);
void kez_image_feedback__nodeInstanceEvent(void **instance, KezImage image, KezTransform2d imageTransform,
                                           KezTransform2d feedbackTransform, KezReal feedbackOpacity,
                                           KezBlendMode feedbackBlendMode, KezBoolean pixelAligned,
                                           KezBoolean imageInForeground, KezInteger width, KezInteger height,
                                           KezImageColorDepth colorDepth, KezImage *feedbackImage);
void kez_image_feedback__nodeInstanceFini(void **instance);
}

/// The alpha of the previous output's layer for a feedback opacity o: 1 - (1 - o)³.
double kez_image_feedback__feedbackAlpha(double feedbackOpacity);
/// The placement of the previous output's layer: the feedback transform, or with pixel alignment
/// its translation snapped to whole pixels of an output `outputWidth` pixels (2 units) wide, its
/// rotation to quarter turns and its scale reset to (1, 1).
KezTransform2d kez_image_feedback__feedbackPlacement(KezTransform2d feedbackTransform, bool pixelAligned,
                                                     KezInteger outputWidth);
