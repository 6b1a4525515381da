// Queries over a text layout record: lines, carets, selections, hit tests, and the conversion of
// its measures to scene units.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KezApp.h"
#include "KezImageText.h"

namespace {

// The sum of the line counts. Loops over charAdvances also check charCount, so they don't depend
// on the two totals being equal.
unsigned totalCharCount(KezImageTextData r) {
  unsigned total = 0;
  for (unsigned i = 0; i < r->lineCount; ++i) total += r->lineCharCounts[i];
  return total;
}

/// The caret x after adding the advances of [from, to) to x, narrowing after each addition.
float addAdvances(KezImageTextData r, float x, unsigned from, unsigned to) {
  for (unsigned k = from; k < to && k < r->charCount; ++k) x = (float)(x + r->charAdvances[k]);
  return x;
}

}  // namespace

extern "C" {

KezPoint2d KezImageTextData_getPositionForLineIndex(KezImageTextData r, unsigned int lineIndex) {
  const float lineWidth = r->lineRects[lineIndex].size.x;
  float x;
  if (r->alignment == 0)
    x = (float)(-r->imageWidth / 2);
  else if (r->alignment == 1)
    x = -lineWidth / 2;
  else
    x = (float)(r->imageWidth / 2 - lineWidth);
  const float y = (float)(r->lineHeight * ((double)r->lineCount - 1 - lineIndex) - r->imageHeight / 2);
  return KezPoint2d_make(x, y);
}

unsigned int KezImageTextData_getLineWithCharIndex(KezImageTextData r, unsigned int charIndex,
                                                   unsigned int *lineStart) {
  unsigned start = 0;
  for (unsigned i = 0; i < r->lineCount; ++i) {
    if (start + r->lineCharCounts[i] > charIndex) {
      if (lineStart) *lineStart = start;
      return i;
    }
    start += r->lineCharCounts[i];
  }
  const unsigned last = r->lineCount - 1;
  if (lineStart) *lineStart = totalCharCount(r) - r->lineCharCounts[last];
  return last;
}

KezPoint2d KezImageTextData_getPositionForCharIndex(KezImageTextData r, unsigned int charIndex,
                                                    unsigned int *lineIndex) {
  // An index past the end is treated as the end, which puts the caret after the last advance of
  // the last line.
  const unsigned c = std::min(charIndex, r->charCount);
  unsigned start = 0;
  const unsigned line = KezImageTextData_getLineWithCharIndex(r, c, &start);
  KezPoint2d p = KezImageTextData_getPositionForLineIndex(r, line);
  p.x = addAdvances(r, p.x, start, c);
  if (lineIndex) *lineIndex = line;
  return p;
}

// The index of the line's first character; a line index at or past lineCount gives the total of
// all line counts.
unsigned int KezImageTextData_getCharIndexForLine(KezImageTextData r, unsigned int lineIndex) {
  unsigned index = 0;
  for (unsigned i = 0; i < std::min(lineIndex, r->lineCount); ++i) index += r->lineCharCounts[i];
  return index;
}

// Builds one rectangle for each line the selection touches, in an array from malloc that passes to
// the caller. With line counts 3 and 2, start 1 and length 3, the first row takes characters 1 and
// 2 and the second takes character 3.
KezRectangle *KezImageTextData_getRectsForHighlight(KezImageTextData r, unsigned int selectionStart,
                                                    unsigned int selectionLength, unsigned int *count) {
  std::vector<KezRectangle> rects;
  unsigned s = 0;
  unsigned L = KezImageTextData_getLineWithCharIndex(r, selectionStart, &s);
  KezPoint2d p = KezImageTextData_getPositionForLineIndex(r, L);
  p.x = addAdvances(r, p.x, s, std::min(selectionStart, r->charCount));
  const unsigned end = selectionStart + selectionLength;  // unsigned 32-bit, as callers pass it
  unsigned c = selectionStart;
  const float h = (float)r->lineHeight;
  while (c < end) {
    float width = 0;
    do {
      width += c < r->charCount ? (float)r->charAdvances[c] : 0.f;
      ++c;
    } while (c < s + r->lineCharCounts[L] && c < end);
    // A selection whose characters have no advance still gets a rectangle of positive width.
    const float w = std::max(0.01f, width);
    rects.push_back(KezRectangle_make(p.x + w / 2, p.y + h / 2, w, h));
    s += r->lineCharCounts[L];
    // A selection running past the text ends with the last line.
    if (++L >= r->lineCount) break;
    p = KezImageTextData_getPositionForLineIndex(r, L);
  }
  if (count) *count = (unsigned)rects.size();
  // For an empty selection malloc(0) may give NULL or a pointer to no items, so the count is what
  // tells callers there are no rectangles.
  auto *result = (KezRectangle *)malloc(rects.size() * sizeof(KezRectangle));
  if (result && !rects.empty()) memcpy(result, rects.data(), rects.size() * sizeof(KezRectangle));
  return result;
}

KezRectangle KezImageTextData_layoutRowAtIndex(KezImageTextData r, unsigned int charIndex, int *charactersToRowEnd) {
  unsigned line = 0;
  const KezPoint2d p = KezImageTextData_getPositionForCharIndex(r, charIndex, &line);
  // For a line starting at 3 with 2 characters, index 4 gives 3 - 4 + 2 = 1. The unsigned
  // difference wraps below zero, and adding the count brings it back.
  if (charactersToRowEnd)
    *charactersToRowEnd = (int)(KezImageTextData_getCharIndexForLine(r, line) - charIndex + r->lineCharCounts[line]);
  // From the caret to the line's right edge, at the line's own height.
  const KezPoint2d lineStart = KezImageTextData_getPositionForLineIndex(r, line);
  const float w = lineStart.x + r->lineRects[line].size.x - p.x;
  const float h = (float)r->lineHeight;
  return KezRectangle_make(p.x + w * 0.5f, p.y + h * 0.5f, w, h);
}

unsigned int KezImageTextData_getNearestCharToPoint(KezImageTextData r, KezPoint2d point) {
  float x = point.x, y = point.y;
  // The two low bits hold the horizontal anchor and the next two the vertical: 9 gives 1 and 2.
  // The shifts below turn a point relative to the anchor into one relative to the image's centre,
  // where the line positions are measured.
  const int64_t horizontal = r->anchor & 3, vertical = (r->anchor >> 2) & 3;
  if (horizontal == 0)
    x = (float)(x - r->imageWidth / 2);
  else if (horizontal == 2)
    x = (float)(x + r->imageWidth / 2);
  if (vertical == 0)
    y = (float)(y + r->imageHeight / 2);
  else if (vertical == 2)
    y = (float)(y - r->imageHeight / 2);

  if (r->lineCount == 0) return r->charCount;
  unsigned s = 0;
  for (unsigned i = 0; i < r->lineCount; ++i) {
    const KezPoint2d p = KezImageTextData_getPositionForLineIndex(r, i);
    const float lw = r->lineRects[i].size.x;
    const unsigned n = r->lineCharCounts[i];
    const bool last = i == r->lineCount - 1;
    if (y > p.y || last) {
      unsigned answer;
      if (p.x > x) {
        answer = s;
      } else if (x > p.x + lw) {
        // Before a line's last index (its break), except on the last line.
        answer = last || n == 0 ? s + n : s + n - 1;
      } else {
        answer = s + n;
        float cx = p.x;
        for (unsigned j = 0; j < n; ++j) {
          const float advance = s + j < r->charCount ? (float)r->charAdvances[s + j] : 0.f;
          // The caret goes before a character when the point is left of its middle. With an
          // advance of 10 starting at 0, x = 4 gives the index before it, while x = 6 moves on to
          // the next.
          if (cx + advance / 2 > x) {
            answer = s + j;
            break;
          }
          cx += advance;
        }
      }
      return std::min(answer, r->charCount);
    }
    s += n;
  }
  return r->charCount;
}

// Rescales the record in place, so a second call would scale it again. The viewport width cancels
// out apart from rounding: a measure v becomes 2 * v / (backingScaleFactor *
// KezGraphicsWindowDefaultWidth).
void KezImageTextData_convertToKezCoordinates(KezImageTextData r, double viewportWidth, double backingScaleFactor) {
  const double a = viewportWidth;
  const double s = a / backingScaleFactor / (double)KezGraphicsWindowDefaultWidth;
  auto convert = [&](double v) { return (s * v) / a * 2; };
  // Both old sizes are kept because imageWidth is overwritten before the height is worked out from
  // their ratio.
  const double oldWidth = r->imageWidth, oldHeight = r->imageHeight;
  r->imageWidth = convert(oldWidth);
  r->imageHeight = r->imageWidth * ((s * oldHeight) / (s * oldWidth));
  r->lineHeight = convert(r->lineHeight);
  KezRectangle &b = r->layoutBounds;
  b = KezRectangle_make((float)convert(b.center.x), (float)convert(b.center.y), (float)convert(b.size.x),
                        (float)convert(b.size.y));
  for (unsigned i = 0; i < r->lineCount; ++i) {
    KezRectangle &l = r->lineRects[i];
    l = KezRectangle_make((float)convert(l.center.x), (float)convert(l.center.y), (float)convert(l.size.x),
                          (float)convert(l.size.y));
  }
  // Advances are narrowed to float after the first scaling, unlike the other measures, so their
  // rounding differs slightly from convert.
  for (unsigned k = 0; k < r->charCount; ++k) r->charAdvances[k] = (double)(float)(s * r->charAdvances[k]) / a * 2;
}

}  // extern "C"
