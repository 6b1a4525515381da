// Text layout into records and text images, and the scene-unit measures of texts.
#include "KezImageText.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "KezApp.h"
#include "KezGlContext.h"
#include "KezHeap.h"
#include "KezImageTextCache.h"
#include "KezImageTextInternal.h"

const char *KezImageText__moduleDetails =
    "{ \"title\" : \"KezImageText\", \"dependencies\" : [ \"KezImage\", \"KezFont\", "
    "\"ApplicationServices.framework\" ] }";

namespace {

// A working rectangle in double precision, held by its minimum corner; `centred` turns it into the
// centre form that records store.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

/// The axis-aligned bounding box of the rectangle under the linear map m (a, b, c, d).
Rect transformRect(const Rect &r, const double m[4]) {
  const double xs[4] = {r.x, r.maxX(), r.maxX(), r.x}, ys[4] = {r.y, r.y, r.maxY(), r.maxY()};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    // The map is stored by columns: m[0], m[1] is where the x unit goes and m[2], m[3] where the y
    // unit goes. A quarter turn (0, -1, 1, 0) sends (x, y) to (y, -x), so a 10 x 4 rectangle at
    // the origin becomes 4 x 10 with its minimum corner at (0, -10).
    const double x = m[0] * xs[i] + m[2] * ys[i], y = m[1] * xs[i] + m[3] * ys[i];
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

KezRectangle centred(const Rect &r) {
  return KezRectangle_make((float)(r.x + r.width / 2), (float)(r.y + r.height / 2), (float)r.width, (float)r.height);
}

/// ceil(v) + 2 through an unsigned 32-bit integer (saturating; NaN gives 0).
double imageExtent(double v) {
  const double e = std::ceil(v) + 2;
  // Written as a negated test so that NaN, which fails every comparison, is caught before the
  // integer conversion, where it would be undefined. An ordinary 40.2 gives 43.
  if (!(e >= 0)) return 0;
  if (e >= 4294967295.0) return 4294967295.0;
  return (double)(uint32_t)e;
}

double defaultWidth() { return (double)KezGraphicsWindowDefaultWidth; }

/// The largest texture side of the GL context, asked once.
int maximumTextureSize() {
  // Threads that arrive before the first store may each ask the context; that only repeats the
  // query. The fallback of 16384 is cached as well, so a failed query is not tried again.
  static std::atomic<int> cached{0};
  int size = cached.load();
  if (size > 0) return size;
  GLint value = 0;
  KezGlContext_perform([&](KezGlContextObj) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value); });
  size = value > 0 ? value : 16384;
  cached.store(size);
  return size;
}

bool validFloat(double v) { return std::isfinite(v); }

}  // namespace

// Converts in two passes, the first only to learn the length. NULL and empty text succeed with no
// units, while invalid UTF-8 fails and also leaves `units` empty, so callers must look at the
// result to tell them apart.
bool KezImageText_toUtf16(const char *text, std::u16string &units) {
  units.clear();
  if (!text || !*text) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const size_t bytes = strlen(text);
  if (bytes > INT32_MAX) return false;
  u_strFromUTF8(nullptr, 0, &length, text, (int32_t)bytes, &status);
  // With no buffer to write to, ICU reports an overflow along with the needed length, so that one
  // error is expected. The status is reset before the second pass because ICU does nothing when
  // handed a failed status.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  units.resize((size_t)length);
  status = U_ZERO_ERROR;
  u_strFromUTF8((UChar *)units.data(), length, &length, text, (int32_t)bytes, &status);
  if (U_FAILURE(status)) {
    units.clear();
    return false;
  }
  return true;
}

bool KezImageText_createLines(const char *text, KezFont font, double backingScaleFactor, double verticalScale,
                              double rotation, double wrapWidth, bool includeTrailingWhiteSpace,
                              KezImageTextData record, KezImageTextLayout &layout) {
  // Every failing return comes before the first write to `record`, so a refused text leaves the
  // record as it was; `layout` may by then be partly filled.
  std::u16string units;
  if (!KezImageText_toUtf16(text, units)) {
    KEZ_LOG("Error: The text to lay out is not valid UTF-8.");
    return false;
  }
  if (units.empty() || !record) return false;
  const double b = backingScaleFactor;

  // Font, colour and spacing.
  layout.face = KezPlatformText_findFace(font.fontName);
  if (!layout.face) return false;
  layout.pixelSize = font.pointSize * b;
  layout.underline = font.underline;
  layout.color[0] = font.color.r;
  layout.color[1] = font.color.g;
  layout.color[2] = font.color.b;
  layout.color[3] = font.color.a;
  // A character spacing of 1 adds nothing. At 1.1, 20 points and two pixels per point, each
  // character gets 0.1 * 20 * 2 = 4 extra pixels.
  const float kern = (float)((font.characterSpacing - 1) * font.pointSize * b);

  // T: the vertical stretch, then the rotation by −θ.
  layout.transform[0] = std::cos(rotation);
  layout.transform[1] = -std::sin(rotation);
  layout.transform[2] = verticalScale * std::sin(rotation);
  layout.transform[3] = verticalScale * std::cos(rotation);

  // Half the wrap width is a fraction of the default window, as two scene units span it. With a
  // 1000 point window, a wrap width of 0.5 and b = 2 this gives 500 pixels. Infinity passes
  // through unchanged and is how callers ask for no wrapping.
  double wrapPixels = defaultWidth() * wrapWidth * 0.5 * b;
  if (std::isnan(wrapPixels) || wrapPixels < 1) wrapPixels = 1;

  if (!KezPlatformText_layout(layout.face, layout.pixelSize, units, kern, wrapPixels, layout.lines)) return false;
  if (layout.lines.empty()) return false;
  layout.metrics = KezPlatformText_getMetrics(layout.face, layout.pixelSize);
  const double ascent = layout.metrics.ascent;
  const double lineHeight = ascent + layout.metrics.descent + layout.metrics.leading;
  const double lineSpacing = font.lineSpacing;

  const size_t textBytes = strlen(text);
  // The text has at least one byte here, since `units` is not empty. A final newline counts as one
  // line more than `layout.lines` holds, so the loops must not index `layout.lines` by `lineCount`
  // alone.
  const unsigned lineCount = (unsigned)layout.lines.size() + (text[textBytes - 1] == '\n' ? 1 : 0);
  const unsigned charCount = (unsigned)units.size();

  auto *lineCharCounts = (unsigned *)calloc(lineCount, sizeof(unsigned));
  auto *lineInkWidths = (double *)calloc(lineCount, sizeof(double));
  auto *lineInkLefts = (double *)calloc(lineCount, sizeof(double));
  auto *charAdvances = (double *)calloc(charCount, sizeof(double));
  auto *lineRects = (KezRectangle *)calloc(lineCount, sizeof(KezRectangle));
  std::vector<Rect> rects(lineCount);

  // U: the union of the line rectangles with the origin horizontally; its height is the first
  // line's height plus lineHeight × lineSpacing for every further line.
  double minX = 0, maxX = 0, minY = 0, height = 0;
  for (unsigned i = 0; i < lineCount; ++i) {
    const bool exists = i < layout.lines.size();
    Rect ink;
    if (exists) {
      const KezPlatformTextLine &line = layout.lines[i];
      lineCharCounts[i] = line.length;
      // `location` is the line's start in the whole text, so advances land at text-wide indices.
      // Units that no line covers keep the 0 from `calloc`.
      for (uint32_t k = 0; k < line.length && line.location + k < charCount; ++k)
        charAdvances[line.location + k] = line.caretOffsets[k + 1] - line.caretOffsets[k];
      ink = Rect{line.inkX, line.inkY, line.inkWidth, line.inkHeight};
    }
    lineInkWidths[i] = ink.width;
    lineInkLefts[i] = ink.x;
    // The ink width is stored before trailing white space is added: the flag widens the line
    // rectangles and the bounds, but never the widths that alignment uses.
    double width = ink.width;
    if (exists && includeTrailingWhiteSpace) width += layout.lines[i].trailingWhitespaceWidth;
    rects[i] = Rect{ink.x, i * lineHeight - ascent, width, lineHeight};
    minX = std::min(minX, rects[i].x);
    maxX = std::max(maxX, rects[i].maxX());
    minY = std::min(minY, rects[i].y);
    // With a line height of 20 and a spacing of 1.5, three lines give 20 + 30 + 30 = 80. The line
    // rectangles above keep a pitch of 20 whatever the spacing is.
    height += i == 0 ? lineHeight : lineHeight * lineSpacing;
  }
  const Rect U{minX, minY, maxX - minX, height};
  const Rect TB = transformRect(U, layout.transform);

  record->imageWidth = imageExtent(TB.width);
  record->imageHeight = imageExtent(TB.height);
  record->lineHeight = lineHeight;
  record->layoutBounds = centred(U);
  record->placedBounds = centred(TB);
  const double cornersX[4] = {U.x, U.maxX(), U.maxX(), U.x}, cornersY[4] = {U.y, U.y, U.maxY(), U.maxY()};
  for (int i = 0; i < 4; ++i) {
    const double *m = layout.transform;
    // Subtracting the minimum corner of TB makes the corners relative to the placed box. For U at
    // (0, -15), 100 x 20, and a quarter turn, TB starts at (-15, -100), and the first corner, U's
    // (0, -15), ends up at (0, 100).
    record->placedCorners[i] = KezPoint2d_make((float)(m[0] * cornersX[i] + m[2] * cornersY[i] - TB.x),
                                               (float)(m[1] * cornersX[i] + m[3] * cornersY[i] - TB.y));
  }
  record->lineCount = lineCount;
  // The old arrays are freed before being replaced, so a record can be laid out again; in a new
  // record they are NULL, which `free` ignores.
  free(record->lineCharCounts);
  record->lineCharCounts = lineCharCounts;
  for (unsigned i = 0; i < lineCount; ++i) lineRects[i] = centred(transformRect(rects[i], layout.transform));
  free(record->lineRects);
  record->lineRects = lineRects;
  free(record->lineInkWidths);
  record->lineInkWidths = lineInkWidths;
  free(record->lineInkLefts);
  record->lineInkLefts = lineInkLefts;
  free(record->charAdvances);
  record->charAdvances = charAdvances;
  record->charCount = charCount;
  record->alignment = (int)font.alignment;
  return true;
}

extern "C" {

KezImageTextData KezImageTextData_make(void) {
  auto *record = (KezImageTextData)calloc(1, sizeof(_KezImageTextData));
  if (!record) return nullptr;
  record->anchor = 5;  // center-center: points are taken relative to the image's centre
  KezRegisterF(record, KezImageTextData_free, __FILE__, __LINE__, __func__, "i");
  return record;
}

void KezImageTextData_free(void *r) {
  auto *record = (KezImageTextData)r;
  if (!record) return;
  free(record->lineCharCounts);
  free(record->lineRects);
  free(record->lineInkWidths);
  free(record->lineInkLefts);
  free(record->charAdvances);
  free(record);
}

// Looks in the cache first and only on a miss lays the text out, draws it line by line into a
// pixel buffer and hands the resulting image to the cache. An infinite wrap width is valid, so it
// is not among the values checked for being finite.
KezImage KezImage_makeText(KezText text, KezFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, KezPoint2d *corners) {
  if (!text || !*text || font.pointSize < 0.00001 || verticalScale < 0.00001) return nullptr;
  // NaN passes the `<` tests above, so it is caught here.
  if (!validFloat(font.pointSize) || !validFloat(verticalScale) || !validFloat(rotation) ||
      !validFloat(backingScaleFactor) || backingScaleFactor <= 0) {
    KEZ_LOG("Error: Can't draw text at point size %g, backing scale factor %g, vertical scale %g, rotation %g.",
            font.pointSize, backingScaleFactor, verticalScale, rotation);
    return nullptr;
  }
  KezImageTextCache_init();
  if (KezImageTextCache_isTornDown()) return nullptr;

  const KezFontClass fontClass = KezFontClass_make(font, backingScaleFactor, verticalScale, rotation, wrapWidth);
  // A hit skips layout and drawing, so no record exists to take the corners from; the lookup is
  // given `corners` for that reason.
  if (KezImage image = KezImageTextCache_lookup(text, fontClass, corners)) return image;

  KezImageTextData record = KezImageTextData_make();
  KezRetain(record);
  // Drops the record on every way out from here on, including the early returns for a refused
  // layout or an oversized image.
  struct ReleaseRecord {
    KezImageTextData record;
    ~ReleaseRecord() { KezRelease(record); }
  } releaseRecord{record};

  KezImageTextLayout layout;
  if (!KezImageText_createLines(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth, false, record,
                                layout))
    return nullptr;

  const int maximum = maximumTextureSize();
  // Compared as doubles before the casts below, because an extent can be as large as 4294967295,
  // which does not fit an `int`.
  if (record->imageWidth > maximum || record->imageHeight > maximum) {
    KEZ_LOG("Error: The text image would be %.0fx%.0f pixels, larger than the OpenGL limit of %d.",
            record->imageWidth, record->imageHeight, maximum);
    return nullptr;
  }
  const int width = (int)record->imageWidth, height = (int)record->imageHeight;
  auto *pixels = (uint8_t *)calloc((size_t)width * (size_t)height, 4);
  if (!pixels) {
    KEZ_LOG("Error: Out of memory for a %dx%d text image.", width, height);
    return nullptr;
  }

  if (corners) memcpy(corners, record->placedCorners, sizeof record->placedCorners);

  // Drawing space: origin at the bitmap's lower left, y upward toward the first row in memory. A
  // layout point p lands at T(p) + placedCorners[0] + (|cos θ|, |sin θ|); glyphs are drawn with
  // their y flipped, so that the image (whose first memory row is its bottom row) shows them
  // upright with the first line at the top.
  const double *T = layout.transform;
  // The first placed corner is where U's minimum corner landed, and line positions below are
  // measured from that corner. The cosine and sine move the text one pixel along the margin that
  // `imageExtent` added: by (1, 0) without rotation, by (0, 1) at a quarter turn.
  const double offsetX = record->placedCorners[0].x + std::fabs(std::cos(rotation));
  const double offsetY = record->placedCorners[0].y + std::fabs(std::sin(rotation));
  const KezRectangle &bounds = record->layoutBounds;
  const double left = bounds.center.x - bounds.size.x / 2.0;
  const double top = bounds.center.y - bounds.size.y / 2.0;
  KezPlatformTextBitmap bitmap{pixels, width, height};
  // Runs over the lines that were laid out, not `lineCount`: the empty line after a final newline
  // has nothing to draw.
  for (size_t k = 0; k < layout.lines.size(); ++k) {
    // `left` is never above 0, as U includes the origin. Ink that starts at -3 makes it -3, and
    // the shift of 3 brings that ink to the edge of U. In a 100 pixel wide U, a line with 60
    // pixels of ink starting at 0 then moves by 20 when centred and by 40 when aligned right.
    double x = -left;
    if (font.alignment == KezHorizontalAlignment_Center)
      x += (bounds.size.x - record->lineInkWidths[k] - record->lineInkLefts[k]) / 2;
    else if (font.alignment == KezHorizontalAlignment_Right)
      x += bounds.size.x - record->lineInkWidths[k] - record->lineInkLefts[k];
    // `-top` is the ascent, so the first baseline lies that far below U's top. With an ascent of
    // 15, a line height of 20 and a spacing of 1.5, the baselines are at 15, 45 and 75.
    const double y = -top + (double)k * record->lineHeight * font.lineSpacing;
    const float xk = (float)x, yk = (float)y;
    // Only the y column is negated, which flips the glyphs themselves; the translation applies T
    // unflipped, because (x, y) is a point in layout space.
    const double m[6] = {T[0], T[1], -T[2], -T[3], T[0] * xk + T[2] * yk + offsetX, T[1] * xk + T[3] * yk + offsetY};
    KezPlatformText_drawLine(layout.face, layout.pixelSize, layout.lines[k], m, layout.underline, layout.color,
                             bitmap);
  }

  KezImage image = KezImage_makeFromBuffer(pixels, GL_RGBA, (unsigned long)width, (unsigned long)height,
                                           KezImageColorDepth_8, [](void *p) { free(p); });
  // The image frees the buffer through the callback once it has been made; if making it fails, the
  // buffer still belongs to this function.
  if (!image) {
    free(pixels);
    return nullptr;
  }
  return KezImageTextCache_insert(text, fontClass, image, record->placedCorners, corners);
}

KezImageTextData KezImage_getTextImageData(KezText text, bool includeTrailingWhiteSpace, double backingScaleFactor,
                                           double verticalScale, double rotation, KezFont font) {
  if (KezText_length(text) == 0) return nullptr;
  KezImageTextData record = KezImageTextData_make();
  KezImageTextLayout layout;
  if (!KezImageText_createLines(text, font, backingScaleFactor, verticalScale, rotation, INFINITY,
                                includeTrailingWhiteSpace, record, layout)) {
    // A new record has a count of 0, so it is retained and released once to make the heap free it.
    KezRetain(record);
    KezRelease(record);
    return nullptr;
  }
  return record;
}

KezRectangle KezImage_getTextRectangle(KezText text, KezFont font, bool includeTrailingWhiteSpace,
                                       double backingScaleFactor, double verticalScale, double rotation,
                                       float wrapWidth) {
  // Narrowed to float up front so that both branches lay out with the same values, as
  // `KezImage_makeText` takes floats.
  const float b = (float)backingScaleFactor, v = (float)verticalScale, r = (float)rotation;
  KezPoint2d corners[4];
  bool haveCorners = false;
  if (!includeTrailingWhiteSpace) {
    haveCorners = KezImage_makeText(text, font, b, v, r, wrapWidth, corners) != nullptr;
  } else if (KezText_length(text) > 0) {
    KezImageTextData record = KezImageTextData_make();
    KezRetain(record);
    KezImageTextLayout layout;
    if (KezImageText_createLines(text, font, b, v, r, wrapWidth, true, record, layout)) {
      memcpy(corners, record->placedCorners, sizeof corners);
      haveCorners = true;
    }
    KezRelease(record);
  }
  if (!haveCorners) return KezRectangle_make(0, 0, 0, 0);
  // Rotation can put any of the four corners at an extreme, so all are compared. The result is the
  // exact extent, without the rounding and the two extra pixels of the image size.
  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, corners[i].x);
    maxX = std::max(maxX, corners[i].x);
    minY = std::min(minY, corners[i].y);
    maxY = std::max(maxY, corners[i].y);
  }
  return KezRectangle_make(0, 0, maxX - minX, maxY - minY);
}

double KezImageText_getVerticalScale(double viewportWidth, double backingScaleFactor) {
  return viewportWidth / backingScaleFactor / defaultWidth();
}

double KezImageText_getLineHeight(KezFont font, double viewportWidth, double backingScaleFactor) {
  KezPlatformTextFaceRef face = KezPlatformText_findFace(font.fontName);
  if (!face) return 0;
  const KezPlatformTextMetrics m = KezPlatformText_getMetrics(face, font.pointSize * backingScaleFactor);
  const double h = m.ascent + m.descent + m.leading;
  const double a = viewportWidth;
  return h * (a / backingScaleFactor / defaultWidth()) / a * 2;
}

KezPoint2d KezImageText_getTextSize(KezText text, KezFont font, float viewportWidth, double backingScaleFactor) {
  // Measured with vertical scale 1 and no rotation, so the extent is that of the text itself.
  // Trailing white space is left out, and this route draws and caches the text image if it is not
  // there yet.
  const KezRectangle r = KezImage_getTextRectangle(text, font, false, backingScaleFactor, 1, 0, INFINITY);
  const double a = viewportWidth;
  const double s = a / backingScaleFactor / defaultWidth();
  const float width = (float)(s * r.size.x / a * 2);
  // The height in the same units as the width (not through the aspect ratio, which has no value
  // for a text without ink, such as a space).
  const float height = (float)(s * r.size.y / a * 2);
  return KezPoint2d_make(width, height);
}

}  // extern "C"
