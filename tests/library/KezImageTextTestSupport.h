#pragma once
// Shared helpers of the text tests: the DejaVu Sans face and its own metrics, read with FreeType
// in font units, so that expected layout numbers follow from the font rather than from pixels.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>

#include "KezFont.h"
#include "KezHeap.h"
#include "KezImageText.h"

/// The font every text test uses.
inline constexpr const char *kTestFontName = "DejaVuSans";

/// Metrics of the test font in font units.
class TestFontMetrics {
 public:
  TestFontMetrics();
  ~TestFontMetrics();
  bool valid() const { return face_ != nullptr; }
  const std::string &path() const { return path_; }
  /// ascent + descent + line gap at a pixel size.
  double lineHeight(double pixelSize) const;
  double ascent(double pixelSize) const;
  /// The unhinted advance of a character at a pixel size.
  double advance(char32_t c, double pixelSize) const;

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::string path_;
};

/// A font of the test face: the name is a registered text owned by the fixture.
KezFont testFont(KezText name, double pointSize, KezHorizontalAlignment alignment = KezHorizontalAlignment_Left);

/// Releases a record made by the layout.
inline void releaseRecord(KezImageTextData record) {
  if (!record) return;
  KezRetain(record);
  KezRelease(record);
}
