#pragma once
/**
 * The text engine under the text-image module: fontconfig chooses a face for a font name,
 * HarfBuzz shapes, ICU finds line-break opportunities and grapheme boundaries, FreeType gives
 * outlines, ink bounds and the anti-aliased coverage that is painted into RGBA bitmaps.
 *
 * All sizes are in pixels (one point of the font size is one pixel here; callers multiply by
 * the backing scale factor first). Indices and lengths count UTF-16 code units.
 *
 * Any thread may call these functions; the engine serialises its FreeType and fontconfig work
 * behind one lock of its own.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A face chosen for a font name; shared, valid while held.
struct KezPlatformTextFace;
typedef std::shared_ptr<KezPlatformTextFace> KezPlatformTextFaceRef;

/// Vertical metrics of a face at a pixel size (ascent and descent both positive).
struct KezPlatformTextMetrics {
  double ascent = 0;
  double descent = 0;
  double leading = 0;
  double underlinePosition = 0;   ///< centre of the underline, below the baseline when negative
  double underlineThickness = 0;
};

/// One glyph of a line: its id and where it sits, relative to the line's origin on the baseline
/// (x to the right, y upward).
struct KezPlatformTextGlyph {
  uint32_t glyph = 0;
  double x = 0;
  double y = 0;
};

/// One laid-out line.
struct KezPlatformTextLine {
  uint32_t location = 0;                 ///< first UTF-16 index of the line
  uint32_t length = 0;                   ///< UTF-16 units in the line (a line break it ends with included)
  std::vector<double> caretOffsets;      ///< length + 1 caret x positions, from the line's start
  double inkX = 0, inkY = 0;             ///< ink bounds of the glyphs (y upward from the baseline);
  double inkWidth = 0, inkHeight = 0;    ///< all zero for a line without ink
  double trailingWhitespaceWidth = 0;    ///< advance of the white space that ends the line
  double width = 0;                      ///< advance of the line without its trailing white space
  std::vector<KezPlatformTextGlyph> glyphs;
};

/// The largest pixel size the engine lays out.
constexpr double KezPlatformText_maximumPixelSize = 32768;

/// The face for a font name: a PostScript name or a full name when one matches, else the family
/// fontconfig substitutes for the name ("sans-serif" for NULL or ""). NULL only when the machine
/// has no usable font (logged).
KezPlatformTextFaceRef KezPlatformText_findFace(const char *fontName);

/// The face's file (for diagnostics and tests).
std::string KezPlatformText_getFacePath(const KezPlatformTextFaceRef &face);

/// Metrics at a pixel size (linear in the size).
KezPlatformTextMetrics KezPlatformText_getMetrics(const KezPlatformTextFaceRef &face, double pixelSize);

/// Lays the UTF-16 text out in lines no wider than wrapPixels (trailing white space hangs past
/// the width; a word wider than the width is broken between characters; line separators always
/// break). kern is added after every character. False (logged) for a size outside
/// (0, KezPlatformText_maximumPixelSize] or an engine failure.
bool KezPlatformText_layout(const KezPlatformTextFaceRef &face, double pixelSize, const std::u16string &text,
                            double kern, double wrapPixels, std::vector<KezPlatformTextLine> &lines);

/// A bitmap of premultiplied RGBA bytes, rows `width × 4` bytes apart. Device coordinates have
/// their origin at the bitmap's lower-left corner and y growing upward, toward the first row in
/// memory: device row y is memory row height − 1 − y.
struct KezPlatformTextBitmap {
  uint8_t *pixels = nullptr;
  int width = 0;
  int height = 0;
};

/// Paints a line's glyphs (and its underline when asked) over the bitmap, source-over, in the
/// colour (straight alpha, each component clamped to 0…1). `transform` (a, b, c, d, tx, ty)
/// maps a point (x, y) of the line's glyph space to the device point
/// (a·x + c·y + tx, b·x + d·y + ty).
void KezPlatformText_drawLine(const KezPlatformTextFaceRef &face, double pixelSize, const KezPlatformTextLine &line,
                              const double transform[6], bool underline, const float color[4],
                              const KezPlatformTextBitmap &bitmap);
