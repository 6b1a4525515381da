/*
 * Reads a font face with FreeType and scales its font units to pixel sizes, so that layout tests
 * can derive the numbers they expect; the face may fail to load, so valid() has to be checked
 * before asking for a metric.
 */
#include "KezImageTextTestSupport.h"

#include <algorithm>

#include "KezHeap.h"
#include "KezPlatformText.h"

TestFontMetrics::TestFontMetrics() {
  path_ = KezPlatformText_getFacePath(KezPlatformText_findFace(kTestFontName));
  if (path_.empty() || FT_Init_FreeType(&library_)) return;
  if (FT_New_Face(library_, path_.c_str(), 0, &face_)) face_ = nullptr;
}

TestFontMetrics::~TestFontMetrics() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

double TestFontMetrics::lineHeight(double pixelSize) const {
  // The descender is negative, so this is what the line height adds beyond ascent and descent; a
  // negative rest counts as 0.
  const double gap = std::max(0, face_->height - face_->ascender + face_->descender);
  return (face_->ascender - face_->descender + gap) * pixelSize / face_->units_per_EM;
}

double TestFontMetrics::ascent(double pixelSize) const { return face_->ascender * pixelSize / face_->units_per_EM; }

double TestFontMetrics::advance(char32_t c, double pixelSize) const {
  FT_Fixed units = 0;
  FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &units);
  return units * pixelSize / face_->units_per_EM;
}

KezFont testFont(KezText name, double pointSize, KezHorizontalAlignment alignment) {
  KezFont font = KezFont_makeDefault();
  font.fontName = name;
  font.pointSize = pointSize;
  font.alignment = alignment;
  return font;
}
