#pragma once
/**
 * KezImageText: text laid out in a font and drawn into images.
 *
 * Three unit systems meet here:
 * - points: the font's `pointSize`;
 * - pixels: everything the layout produces (every font size is multiplied by the backing scale
 *   factor b, pixels per point);
 * - scene units: two units span a window of the default width W (`KezGraphicsWindowDefaultWidth`
 *   points). Wrap widths are given in scene units and the measuring operations return them.
 *
 * Layout space is in pixels, x to the right and y downward from line to line: line i occupies
 * y from i × lineHeight − ascent to that plus lineHeight, and the first line's baseline starts
 * at the origin. The layout transform T (rotation θ, vertical scale v) maps (x, y) to
 * (x·cos θ + v·y·sin θ, −x·sin θ + v·y·cos θ).
 *
 * Text images are 8-bit RGBA with premultiplied alpha in sRGB, the first line at the top and
 * glyphs upright; pixels the text does not touch are transparent black. They are cached by text
 * and everything that shapes their pixels (see KezImageTextCache.h): `KezImage_makeText` does not
 * retain its result for the caller.
 *
 * Character indices and counts are UTF-16 code units. Text that is not valid UTF-8 counts as
 * empty. Faces come from fontconfig: a PostScript or full name when one matches, else the family
 * fontconfig substitutes ("sans-serif" for no name).
 */
#include <stdbool.h>

#include "KezAnchor.h"
#include "KezFont.h"
#include "KezImage.h"
#include "KezPoint2d.h"
#include "KezRectangle.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezImageText__moduleDetails;

/// How a text was laid out. Registered with the heap (count 0 when made); the five arrays belong
/// to the record. After `KezImageTextData_convertToKezCoordinates` the fields marked † hold scene
/// units instead of pixels.
typedef struct {
  double imageWidth;            ///< † ceil(placedBounds width) + 2
  double imageHeight;           ///< † ceil(placedBounds height) + 2
  double lineHeight;            ///< † ascent + descent + leading of the font in pixels
  KezRectangle layoutBounds;    ///< † U: the rectangle enclosing the lines in layout space
  KezRectangle placedBounds;    ///< the bounding box of T(U)
  KezPoint2d placedCorners[4];  ///< T(U's corners) − min corner of placedBounds: (minx, miny), (maxx, miny), (maxx, maxy), (minx, maxy)
  unsigned int lineCount;       ///< a text ending in a newline has one more, empty, line
  unsigned int *lineCharCounts;
  KezRectangle *lineRects;      ///< † bounding box of T(line rectangle), in transformed layout space
  double *lineInkWidths;        ///< never with trailing white space
  double *lineInkLefts;
  double *charAdvances;         ///< † per UTF-16 unit: caret distance to the next unit in its line
  unsigned int charCount;       ///< UTF-16 length of the text
  int alignment;                ///< the font's alignment
  KezAnchor anchor;             ///< set by the record's holder; read by the nearest-character query
} _KezImageTextData;
typedef _KezImageTextData *KezImageTextData;

/// The text image, from the cache or newly drawn (held by the cache, not retained for the
/// caller), and its four placed corners in `corners` (may be NULL). NULL, with `corners`
/// untouched, for an empty or invalid text, a point size or vertical scale below 0.00001, a
/// non-finite size, scale, rotation or backing scale factor, or an image larger than the
/// OpenGL limit (logged).
KezImage KezImage_makeText(KezText text, KezFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, KezPoint2d *corners);

/// A fresh layout record (count 0), laid out without wrapping; NULL for a text of UTF-16 length 0
/// or a font size the layout refuses.
KezImageTextData KezImage_getTextImageData(KezText text, bool includeTrailingWhiteSpace, double backingScaleFactor,
                                           double verticalScale, double rotation, KezFont font);

/// Centre (0, 0) and the extent of the four placed corners, in pixels. With the flag clear the
/// corners are those of `KezImage_makeText` (which makes or refreshes the cached image); with it
/// set, those of a layout whose line widths include trailing white space. The zero rectangle
/// when there are no corners (empty text, sizes the layout refuses).
KezRectangle KezImage_getTextRectangle(KezText text, KezFont font, bool includeTrailingWhiteSpace,
                                       double backingScaleFactor, double verticalScale, double rotation,
                                       float wrapWidth);

/// Width and height of the unwrapped, unrotated text in scene units.
KezPoint2d KezImageText_getTextSize(KezText text, KezFont font, float viewportWidth, double backingScaleFactor);
/// The font's line height in scene units.
double KezImageText_getLineHeight(KezFont font, double viewportWidth, double backingScaleFactor);
/// viewport width / backing scale factor / W.
double KezImageText_getVerticalScale(double viewportWidth, double backingScaleFactor);

/// A new record (count 0) with its five array pointers NULL and no other field set.
KezImageTextData KezImageTextData_make(void);
/// The heap free function of records.
void KezImageTextData_free(void *record);

// ---- Layout queries (KezImageTextQueries.cc)
//
// Positions have their origin at the centre of the text image, y upward. Lines are stacked from
// the image's bottom edge at a pitch of lineHeight, last line lowest; a line's position is the
// lower-left corner of its box, x by alignment (left: −imageWidth/2; centre: centred on 0 with
// its lineRects width; otherwise ending at +imageWidth/2). The queries work in whichever unit the
// record holds. Line indices passed in must be below lineCount; records have at least one line.

KezPoint2d KezImageTextData_getPositionForLineIndex(KezImageTextData record, unsigned int lineIndex);
/// The line holding the index (the last line for an index at or past the end) and its first
/// index in *lineStart (may be NULL).
unsigned int KezImageTextData_getLineWithCharIndex(KezImageTextData record, unsigned int charIndex,
                                                   unsigned int *lineStart);
/// The caret position before the index (indices past the end are positioned as the end), and
/// its line in *lineIndex (may be NULL).
KezPoint2d KezImageTextData_getPositionForCharIndex(KezImageTextData record, unsigned int charIndex,
                                                    unsigned int *lineIndex);
/// The first index of the line.
unsigned int KezImageTextData_getCharIndexForLine(KezImageTextData record, unsigned int lineIndex);
/// One rectangle (at least 0.01 wide) per line the selection touches, in a `malloc`'d array the
/// caller frees; their number in *count.
KezRectangle *KezImageTextData_getRectsForHighlight(KezImageTextData record, unsigned int selectionStart,
                                                    unsigned int selectionLength, unsigned int *count);
/// The rectangle from the caret at the index to the right edge of its line, one line high, and
/// in *charactersToRowEnd the number of indices from the index to the end of the line.
KezRectangle KezImageTextData_layoutRowAtIndex(KezImageTextData record, unsigned int charIndex,
                                               int *charactersToRowEnd);
/// The caret index nearest to the point, given relative to the image's anchor point (the
/// record's `anchor`); never more than charCount.
unsigned int KezImageTextData_getNearestCharToPoint(KezImageTextData record, KezPoint2d point);
/// Converts the record's pixel measures (the † fields) to scene units in place; converting
/// twice converts twice.
void KezImageTextData_convertToKezCoordinates(KezImageTextData record, double viewportWidth, double backingScaleFactor);

#ifdef __cplusplus
}
#endif
