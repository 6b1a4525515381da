#pragma once
// The text-image module's own layout step, shared by its sources and the scene-text module.
#include <string>
#include <vector>

#include "KezImageText.h"
#include "KezPlatformText.h"

/// What a layout leaves besides the record: the face, the lines and what drawing needs.
struct KezImageTextLayout {
  KezPlatformTextFaceRef face;
  double pixelSize = 0;
  KezPlatformTextMetrics metrics;
  std::vector<KezPlatformTextLine> lines;
  double transform[4] = {1, 0, 0, 1};  ///< T as (a, b, c, d): (x, y) ↦ (a·x + c·y, b·x + d·y)
  bool underline = false;
  float color[4] = {1, 1, 1, 1};
};

/// The UTF-16 form of a UTF-8 text (NULL and "" give an empty one); false for invalid UTF-8.
bool KezImageText_toUtf16(const char *text, std::u16string &units);

/// Lays the text out and fills the record (its arrays replaced). False, with the record left as
/// it was, for an empty or invalid text or a font size the engine refuses.
bool KezImageText_createLines(const char *text, KezFont font, double backingScaleFactor, double verticalScale,
                              double rotation, double wrapWidth, bool includeTrailingWhiteSpace,
                              KezImageTextData record, KezImageTextLayout &layout);
