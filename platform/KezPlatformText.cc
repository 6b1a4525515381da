// The text engine: fontconfig, HarfBuzz, ICU and FreeType behind one lock.
#include "KezPlatformText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <harfbuzz/hb.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include "KezHeap.h"

// One font file opened twice: FreeType supplies the outlines and the font-wide measures, HarfBuzz
// does the shaping. The size set on both handles is shared by every user of the face, so they are
// used only with the engine's lock held. The path and the measures are filled in when the face is
// made, and reading them needs no lock.
struct KezPlatformTextFace {
  std::string path;
  int index = 0;
  FT_Face ftFace = nullptr;
  hb_blob_t *hbBlob = nullptr;
  hb_face_t *hbFace = nullptr;
  hb_font_t *hbFont = nullptr;
  double unitsPerEm = 1;
  double ascender = 0, descender = 0, height = 0;  // font units; descender positive
  double underlinePosition = 0, underlineThickness = 0;
};

namespace {

/// The engine's state. Faces are kept for the life of the process (there are only as many as
/// font files), and the engine itself is never destroyed, so that text work racing process exit
/// finds it intact.
struct Engine {
  // Guards the tables below and also the FreeType and HarfBuzz objects inside the faces, which
  // change while text is laid out or drawn.
  std::mutex mutex;
  FT_Library library = nullptr;
  FcConfig *config = nullptr;
  bool initialised = false;
  bool failed = false;
  // Holds the result of the whole search for a requested name, substitutes included, so several
  // names may share one face.
  std::map<std::string, KezPlatformTextFaceRef> facesByName;
  std::map<std::pair<std::string, int>, KezPlatformTextFaceRef> facesByFile;
};

Engine &engine() {
  static Engine *e = new Engine;
  return *e;
}

/// Called with the lock held.
bool initialise(Engine &e) {
  if (e.initialised) return !e.failed;
  // Set before the attempt, so a failed start is remembered and neither retried nor logged again.
  e.initialised = true;
  if (FT_Init_FreeType(&e.library)) {
    KEZ_LOG("Error: The font rasteriser could not be started.");
    e.failed = true;
    return false;
  }
  e.config = FcInitLoadConfigAndFonts();
  if (!e.config) {
    KEZ_LOG("Error: The font configuration could not be loaded.");
    e.failed = true;
    return false;
  }
  return true;
}

/// Opens (or finds) the face of a file; NULL when FreeType cannot use it. Lock held.
KezPlatformTextFaceRef faceForFile(Engine &e, const std::string &path, int index) {
  // The index is part of the key because one font collection file can hold several faces.
  auto key = std::make_pair(path, index);
  auto found = e.facesByFile.find(key);
  if (found != e.facesByFile.end()) return found->second;
  FT_Face ft = nullptr;
  if (FT_New_Face(e.library, path.c_str(), index, &ft) || !ft) return nullptr;
  // Bitmap-only fonts have no outlines to transform, and a zero em size would later be a divisor.
  if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) {
    FT_Done_Face(ft);
    return nullptr;
  }
  auto face = std::make_shared<KezPlatformTextFace>();
  face->path = path;
  face->index = index;
  face->ftFace = ft;
  face->hbBlob = hb_blob_create_from_file(path.c_str());
  face->hbFace = hb_face_create(face->hbBlob, (unsigned)index);
  face->hbFont = hb_font_create(face->hbFace);
  face->unitsPerEm = ft->units_per_EM;
  face->ascender = ft->ascender;
  // FreeType gives the descender as a negative number below the baseline: -200 is stored as 200.
  face->descender = -(double)ft->descender;
  face->height = ft->height;
  face->underlinePosition = ft->underline_position;
  face->underlineThickness = ft->underline_thickness;
  e.facesByFile[key] = face;
  return face;
}

/// The first font of a list query whose file opens. Lock held.
KezPlatformTextFaceRef listedFace(Engine &e, const char *object, const char *name) {
  // A list query returns only fonts that really carry the name, without substitution, so an
  // unknown name gives an empty set and a null face. That lets the caller try another kind of name
  // before accepting a substitute.
  FcPattern *pattern = FcPatternCreate();
  FcPatternAddString(pattern, object, (const FcChar8 *)name);
  FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet *set = FcFontList(e.config, pattern, objects);
  KezPlatformTextFaceRef face;
  if (set) {
    // The listing order is not defined: take the files in name order so that a name always
    // gives the same face.
    std::vector<std::pair<std::string, int>> files;
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8 *file = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      files.emplace_back((const char *)file, index);
    }
    std::sort(files.begin(), files.end());
    for (auto &f : files)
      if ((face = faceForFile(e, f.first, f.second))) break;
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return face;
}

/// The face fontconfig substitutes for a family name. Lock held.
KezPlatformTextFaceRef matchedFace(Engine &e, const char *family) {
  FcPattern *pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)family);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitution steps have to precede FcFontMatch: the first applies the configuration's
  // rules and aliases to the pattern, the second fills in the properties still unset.
  FcConfigSubstitute(e.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(e.config, pattern, &result);
  KezPlatformTextFaceRef face;
  if (match) {
    FcChar8 *file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      face = faceForFile(e, (const char *)file, index);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return face;
}

// Gives both libraries the same size in 1/64 pixel: 12.5 pixels becomes 800. At 72 dpi a point
// equals a pixel, so FreeType's size is the pixel size, and HarfBuzz's advances and offsets come
// out in 1/64 pixel too. Call it with the lock held before measuring or loading glyphs, since the
// previous user of the face may have left another size.
void setSize(const KezPlatformTextFaceRef &face, double pixelSize) {
  FT_F26Dot6 size = (FT_F26Dot6)llround(pixelSize * 64);
  if (size < 1) size = 1;
  FT_Set_Char_Size(face->ftFace, 0, size, 72, 72);
  hb_font_set_scale(face->hbFont, (int)size, (int)size);
}

bool isLineSeparator(char16_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// White space that hangs at the end of a line (no-break spaces do not).
bool isTrailingWhiteSpace(char16_t c) {
  if (isLineSeparator(c) || c == 0x09) return true;
  if (c == 0xA0 || c == 0x2007 || c == 0x202F) return false;
  // Half of a surrogate pair is not a character by itself, and no white space lies outside the
  // 16-bit range.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return u_isUWhiteSpace(c);
}

/// Boundaries of an ICU break iterator over the text, with their "hard" flag for line breaks.
std::vector<std::pair<int32_t, bool>> boundaries(UBreakIteratorType type, const std::u16string &text) {
  std::vector<std::pair<int32_t, bool>> result;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator *it = ubrk_open(type, "", (const UChar *)text.data(), (int32_t)text.size(), &status);
  if (U_FAILURE(status) || !it) {
    // Without ICU's rules every unit is a boundary (and a character boundary).
    for (size_t i = 1; i <= text.size(); ++i) result.emplace_back((int32_t)i, false);
    return result;
  }
  // Positions are UTF-16 offsets. The iterator starts at 0 and is advanced before the first use,
  // so offset 0 is not reported.
  for (int32_t p = ubrk_next(it); p != UBRK_DONE; p = ubrk_next(it)) {
    bool hard = false;
    if (type == UBRK_LINE) {
      int32_t rule = ubrk_getRuleStatus(it);
      hard = rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT;
    }
    result.emplace_back(p, hard);
  }
  ubrk_close(it);
  // Guarantees that the end of the text is a boundary, which line breaking relies on to reach the
  // last character.
  if (result.empty() || result.back().first != (int32_t)text.size()) result.emplace_back((int32_t)text.size(), false);
  return result;
}

// Marks a glyph that keeps its place in the text but is left out of the line's glyph list, as for
// tabs and control characters.
constexpr uint32_t invisibleGlyph = UINT32_MAX;

// The cluster is the UTF-16 index, in the whole text, of the first unit the glyph stands for; it
// later decides which line gets the glyph.
struct ShapedGlyph {
  uint32_t glyph;
  uint32_t cluster;
  double x, y;  // absolute pen position in the text, y upward
};

struct SpanTarget {
  const KezPlatformTextBitmap *bitmap;
  float premultiplied[4];
};

// FreeType calls this with the covered spans of one scan line. Its y grows upward while the
// bitmap's first row is the top, so with height 100, y = 0 writes row 99. Each pixel is blended
// source-over with premultiplied colour: a black opaque source at coverage 51 (0.2) over a channel
// of 255 leaves 0.8 of it, 204.
void paintSpans(int y, int count, const FT_Span *spans, void *user) {
  auto *target = (SpanTarget *)user;
  const KezPlatformTextBitmap &b = *target->bitmap;
  if (y < 0 || y >= b.height) return;
  uint8_t *row = b.pixels + (size_t)(b.height - 1 - y) * (size_t)b.width * 4;
  for (int s = 0; s < count; ++s) {
    const float coverage = spans[s].coverage / 255.f;
    const float sourceAlpha = target->premultiplied[3] * coverage;
    for (int x = std::max(0, (int)spans[s].x); x < std::min(b.width, spans[s].x + (int)spans[s].len); ++x) {
      uint8_t *p = row + (size_t)x * 4;
      for (int k = 0; k < 4; ++k) {
        float value = target->premultiplied[k] * coverage + (p[k] / 255.f) * (1 - sourceAlpha);
        p[k] = (uint8_t)std::lround(std::clamp(value, 0.f, 1.f) * 255);
      }
    }
  }
}

// Direct mode sends the spans to paintSpans instead of filling a FreeType bitmap, which allows
// blending onto existing pixels. The clip box limits the work to the bitmap however far the
// outline reaches.
void renderOutline(Engine &e, FT_Outline *outline, SpanTarget &target) {
  FT_Raster_Params params = {};
  params.source = outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = paintSpans;
  params.user = &target;
  params.clip_box.xMin = 0;
  params.clip_box.yMin = 0;
  params.clip_box.xMax = target.bitmap->width;
  params.clip_box.yMax = target.bitmap->height;
  FT_Outline_Render(e.library, outline, &params);
}

/// Whether every point of the outline, once placed, stays within a range the rasteriser takes.
bool transformOutline(FT_Outline *outline, const double m[6], double dx, double dy) {
  // Points are changed in place, so after a false return the outline is partly transformed and
  // must not be drawn. Only the first four matrix entries are read here; the translation comes in
  // through dx and dy, in pixels. The limit of 1e9 is in 1/64 pixel, about 15.6 million pixels.
  for (int i = 0; i < outline->n_points; ++i) {
    const double x = outline->points[i].x / 64.0, y = outline->points[i].y / 64.0;
    const double tx = (m[0] * x + m[2] * y + dx) * 64, ty = (m[1] * x + m[3] * y + dy) * 64;
    if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx) > 1e9 || std::fabs(ty) > 1e9) return false;
    outline->points[i].x = (FT_Pos)std::lround(tx);
    outline->points[i].y = (FT_Pos)std::lround(ty);
  }
  return true;
}

}  // namespace

// Searches from the most exact name to the least: PostScript name, full name, fontconfig's
// substitute for the name as a family, then its sans-serif font. A null name is treated as empty
// and goes straight to the last. Only a successful result is remembered, so a name that found
// nothing is searched again next time.
KezPlatformTextFaceRef KezPlatformText_findFace(const char *fontName) {
  Engine &e = engine();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!initialise(e)) return nullptr;
  std::string name = fontName ? fontName : "";
  auto found = e.facesByName.find(name);
  if (found != e.facesByName.end()) return found->second;

  KezPlatformTextFaceRef face;
  if (!name.empty()) {
    face = listedFace(e, FC_POSTSCRIPT_NAME, name.c_str());
    if (!face) face = listedFace(e, FC_FULLNAME, name.c_str());
    if (!face) face = matchedFace(e, name.c_str());
  }
  if (!face) face = matchedFace(e, "sans-serif");
  if (!face) {
    KEZ_LOG("Error: No font is available for \"%s\".", name.c_str());
    return nullptr;
  }
  // Names come from outside: keep the table from growing without bound.
  if (e.facesByName.size() >= 256) e.facesByName.clear();
  e.facesByName[name] = face;
  return face;
}

std::string KezPlatformText_getFacePath(const KezPlatformTextFaceRef &face) { return face ? face->path : ""; }

// Scales the font's own units to pixels. With 1000 units per em, ascender 800, descender 200 and
// height 1100, a size of 20 gives ascent 16, descent 4 and leading 2. It must not take the
// engine's lock, because drawLine calls it while holding that lock and the mutex is not recursive.
KezPlatformTextMetrics KezPlatformText_getMetrics(const KezPlatformTextFaceRef &face, double pixelSize) {
  KezPlatformTextMetrics m;
  if (!face) return m;
  const double s = pixelSize / face->unitsPerEm;
  m.ascent = face->ascender * s;
  m.descent = face->descender * s;
  // Some fonts state a height smaller than ascender plus descender; the leading is then 0, not
  // negative.
  m.leading = std::max(0.0, face->height - face->ascender - face->descender) * s;
  m.underlinePosition = face->underlinePosition * s;
  m.underlineThickness = std::max(1.0, face->underlineThickness * s);
  return m;
}

// Shapes the text once, turns the advances into running positions, then cuts lines by comparing
// differences of those positions. Lines are not shaped again after a break, so a glyph keeps the
// form it got in the unbroken text. Empty text succeeds with no lines.
bool KezPlatformText_layout(const KezPlatformTextFaceRef &face, double pixelSize, const std::u16string &text,
                            double kern, double wrapPixels, std::vector<KezPlatformTextLine> &lines) {
  lines.clear();
  if (!face) return false;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(pixelSize > 0) || pixelSize > KezPlatformText_maximumPixelSize) {
    KEZ_LOG("Error: A font size of %g pixels is outside what text layout accepts (up to %g).", pixelSize,
            KezPlatformText_maximumPixelSize);
    return false;
  }
  if (!std::isfinite(kern)) kern = 0;
  const size_t n = text.size();
  if (n == 0) return true;

  Engine &e = engine();
  std::lock_guard<std::mutex> lock(e.mutex);
  setSize(face, pixelSize);

  // Grapheme starts, so that a cluster's advance is shared by the characters it holds.
  std::vector<bool> graphemeStart(n + 1, false);
  // The table has one entry more than the text because the last boundary equals the text length.
  graphemeStart[0] = true;
  for (auto &b : boundaries(UBRK_CHARACTER, text)) graphemeStart[(size_t)b.first] = true;

  double spaceAdvance = 0;
  {
    hb_codepoint_t space = 0;
    if (hb_font_get_nominal_glyph(face->hbFont, ' ', &space))
      spaceAdvance = hb_font_get_glyph_h_advance(face->hbFont, space) / 64.0;
  }

  // Shape each run between line separators; separators have no glyph and no advance.
  std::vector<double> advances(n, 0.0);
  std::vector<ShapedGlyph> glyphs;
  // prefix[i] is the pen position before unit i, so the advance of units a up to b is prefix[b] -
  // prefix[a]. Carets, line widths and glyph positions all come from it.
  std::vector<double> prefix(n + 1, 0.0);
  size_t runStart = 0;
  hb_buffer_t *buffer = hb_buffer_create();
  while (runStart < n) {
    if (isLineSeparator(text[runStart])) {
      // The position is carried over the separator unchanged, so the next run continues where this
      // one ended.
      prefix[runStart + 1] = prefix[runStart];
      ++runStart;
      continue;
    }
    size_t runEnd = runStart;
    while (runEnd < n && !isLineSeparator(text[runEnd])) ++runEnd;

    hb_buffer_clear_contents(buffer);
    // The whole text is passed with the run marked inside it: HarfBuzz can see the neighbouring
    // characters, and cluster values are indices into the whole text, not into the run.
    hb_buffer_add_utf16(buffer, (const uint16_t *)text.data(), (int)n, (unsigned)runStart, (int)(runEnd - runStart));
    // Left to right is forced for every script. The loops below need cluster values that never
    // fall from one glyph to the next, which this direction and the monotone cluster level
    // provide.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    hb_shape(face->hbFont, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t *positions = hb_buffer_get_glyph_positions(buffer, &count);

    // Each cluster's advance, with tabs as four spaces and other control characters invisible.
    std::vector<double> glyphAdvance(count);
    std::vector<uint32_t> glyphId(count);
    for (unsigned g = 0; g < count; ++g) {
      glyphAdvance[g] = positions[g].x_advance / 64.0;
      glyphId[g] = infos[g].codepoint;
      const char16_t c = infos[g].cluster < n ? text[infos[g].cluster] : 0;
      if (c == 0x09) {
        glyphAdvance[g] = 4 * spaceAdvance;
        glyphId[g] = invisibleGlyph;
      } else if (u_charType(c) == U_CONTROL_CHAR) {
        glyphAdvance[g] = 0;
        glyphId[g] = invisibleGlyph;
      }
    }
    // Clusters in order (left to right): [start, next start).
    unsigned g = 0;
    double pen = prefix[runStart];
    while (g < count) {
      const uint32_t clusterStart = std::max<uint32_t>(infos[g].cluster, (uint32_t)runStart);
      unsigned h = g;
      double clusterAdvance = 0;
      // One cluster can have several glyphs, such as a base letter and its mark; they are placed
      // one after another from the cluster's pen position.
      while (h < count && infos[h].cluster == infos[g].cluster) {
        glyphs.push_back({glyphId[h], infos[h].cluster, pen + clusterAdvance + positions[h].x_offset / 64.0,
                          positions[h].y_offset / 64.0});
        clusterAdvance += glyphAdvance[h];
        ++h;
      }
      // A cluster reaches to the start of the next one, or to the end of the run for the last.
      const uint32_t clusterEnd = h < count ? std::max<uint32_t>(infos[h].cluster, clusterStart + 1) : (uint32_t)runEnd;
      unsigned graphemes = 0;
      for (uint32_t u = clusterStart; u < clusterEnd && u < runEnd; ++u) graphemes += graphemeStart[u] ? 1 : 0;
      if (graphemes == 0) graphemes = 1;
      for (uint32_t u = clusterStart; u < clusterEnd && u < runEnd; ++u) {
        const bool first = graphemeStart[u] || u == clusterStart;
        // The cluster's advance is divided among its graphemes, so a caret can stand inside a
        // ligature. For an "ffi" ligature 18 pixels wide with kern 1, each letter gets 18 / 3 + 1
        // = 7, 21 in all. Units that continue a grapheme, such as a combining mark, get 0.
        advances[u] = first ? clusterAdvance / graphemes + kern : 0;
        prefix[u + 1] = prefix[u] + advances[u];
      }
      // Read back from the positions rather than adding clusterAdvance, because they also contain
      // the kern.
      pen = prefix[std::min<size_t>(clusterEnd, runEnd)];
      g = h;
    }
    // Done again over the whole run so that units no cluster covered still carry the position
    // forward. If shaping returned no glyphs, the run's positions would otherwise stay at 0 and
    // the next run would start from there.
    for (size_t u = runStart; u < runEnd; ++u) prefix[u + 1] = prefix[u] + advances[u];
    runStart = runEnd;
  }
  hb_buffer_destroy(buffer);

  auto trimmedEnd = [&](size_t start, size_t end) {
    while (end > start && isTrailingWhiteSpace(text[end - 1])) --end;
    return end;
  };
  // White space at the end does not count towards the width, so a word that just fits is not
  // pushed to the next line by the space after it.
  auto widthOf = [&](size_t start, size_t end) { return prefix[trimmedEnd(start, end)] - prefix[start]; };
  // A NaN width becomes 1 pixel; an infinite width leaves only the hard breaks. The tolerance
  // absorbs rounding in the differences, so text exactly as wide as the limit still fits.
  const double wrap = std::isnan(wrapPixels) ? 1 : wrapPixels;
  const double tolerance = 1e-6;

  // Greedy breaking at ICU's opportunities.
  const auto opportunities = boundaries(UBRK_LINE, text);
  // Half-open ranges that follow each other without a gap, since each line starts where the last
  // ended. A separator belongs to the line it ends, and one at the very end of the text adds no
  // empty line.
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t start = 0, next = 0;
  while (start < n) {
    while (next < opportunities.size() && (size_t)opportunities[next].first <= start) ++next;
    if (next >= opportunities.size()) {
      ranges.emplace_back(start, n);
      break;
    }
    long best = -1;
    for (size_t j = next; j < opportunities.size(); ++j) {
      // Takes the last opportunity that fits: with widths 30, 62 and 95 and a wrap width of 70,
      // the second is chosen. A hard break ends the search even when more would fit.
      if (widthOf(start, (size_t)opportunities[j].first) > wrap + tolerance) break;
      best = (long)j;
      if (opportunities[j].second) break;
    }
    size_t end;
    if (best >= 0) {
      end = (size_t)opportunities[(size_t)best].first;
    } else {
      // The next word alone is wider than the wrap width: break it between characters, keeping at
      // least one character on the line.
      const size_t limit = (size_t)opportunities[next].first;
      // Starting one unit ahead guarantees progress even for a zero or negative width. The step
      // after it extends to a whole grapheme, so a surrogate pair or a letter with its marks is
      // not split.
      end = start + 1;
      while (end < limit && !graphemeStart[end]) ++end;
      for (size_t g = end + 1; g <= limit; ++g) {
        if (!graphemeStart[g] && g != limit) continue;
        // With five characters of 10 pixels each and a width of 35, three fit (30) and the fourth
        // (40) stops the loop; the remaining two start the next line.
        if (widthOf(start, g) > wrap + tolerance) break;
        end = g;
      }
      // White space after the last character that fits hangs past the width, as it does at a
      // break opportunity.
      while (end < limit && isTrailingWhiteSpace(text[end])) ++end;
    }
    ranges.emplace_back(start, end);
    start = end;
  }

  // The lines, their carets, glyphs and ink.
  size_t glyphIndex = 0;
  for (auto &range : ranges) {
    KezPlatformTextLine line;
    line.location = (uint32_t)range.first;
    line.length = (uint32_t)(range.second - range.first);
    // One caret before each unit and one after the last, measured from the line's start.
    line.caretOffsets.resize(line.length + 1);
    for (uint32_t k = 0; k <= line.length; ++k) line.caretOffsets[k] = prefix[range.first + k] - prefix[range.first];
    const size_t trimmed = trimmedEnd(range.first, range.second);
    line.width = prefix[trimmed] - prefix[range.first];
    line.trailingWhitespaceWidth = prefix[range.second] - prefix[trimmed];
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // Glyphs are in cluster order, so a single index moves forward through all lines. When a line
    // is broken inside a ligature, the whole glyph goes to the line holding its cluster's start.
    while (glyphIndex < glyphs.size() && glyphs[glyphIndex].cluster < range.second) {
      const ShapedGlyph &sg = glyphs[glyphIndex++];
      if (sg.cluster < range.first || sg.glyph == invisibleGlyph) continue;
      KezPlatformTextGlyph glyph{sg.glyph, sg.x - prefix[range.first], sg.y};
      line.glyphs.push_back(glyph);
      // A nonzero result is an error: the glyph stays in the line but adds nothing to the ink box.
      // The flags are those drawLine uses, so the box is measured on the same unhinted outlines
      // that are drawn.
      if (FT_Load_Glyph(face->ftFace, glyph.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) continue;
      FT_GlyphSlot slot = face->ftFace->glyph;
      if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
      FT_BBox box;
      FT_Outline_Get_BBox(&slot->outline, &box);
      minX = std::min(minX, glyph.x + box.xMin / 64.0);
      maxX = std::max(maxX, glyph.x + box.xMax / 64.0);
      minY = std::min(minY, glyph.y + box.yMin / 64.0);
      maxY = std::max(maxY, glyph.y + box.yMax / 64.0);
    }
    // False when no glyph had an outline, as in a line of spaces; the infinities must not reach
    // the caller, so the ink fields keep their initial values.
    if (minX <= maxX) {
      line.inkX = minX;
      line.inkY = minY;
      line.inkWidth = maxX - minX;
      line.inkHeight = maxY - minY;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

// Blends one laid-out line onto the bitmap without clearing it. The transform takes line
// coordinates (origin at the line's start on the baseline, y upward) to pixels counted upward from
// the bitmap's bottom left. The face and pixelSize should be those given to layout, because the
// glyph indices and positions in the line depend on them.
void KezPlatformText_drawLine(const KezPlatformTextFaceRef &face, double pixelSize, const KezPlatformTextLine &line,
                              const double transform[6], bool underline, const float color[4],
                              const KezPlatformTextBitmap &bitmap) {
  if (!face || !bitmap.pixels || bitmap.width <= 0 || bitmap.height <= 0) return;
  if (!(pixelSize > 0) || pixelSize > KezPlatformText_maximumPixelSize) return;
  SpanTarget target{&bitmap, {0, 0, 0, 0}};
  auto unit = [](float v) { return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f); };
  const float alpha = unit(color[3]);
  // Colour is premultiplied here once, after clamping to 0 to 1 with NaN taken as 0, as paintSpans
  // expects.
  for (int k = 0; k < 3; ++k) target.premultiplied[k] = unit(color[k]) * alpha;
  target.premultiplied[3] = alpha;
  if (alpha <= 0) return;

  Engine &e = engine();
  std::lock_guard<std::mutex> lock(e.mutex);
  setSize(face, pixelSize);
  const double *m = transform;
  for (const KezPlatformTextGlyph &glyph : line.glyphs) {
    if (FT_Load_Glyph(face->ftFace, glyph.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) continue;
    FT_GlyphSlot slot = face->ftFace->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
    // The pen position goes through the full matrix, and the result becomes the offset for the
    // glyph's own points. With a scale of 2 and a translation of (10, 5), a glyph at x = 4, y = 0
    // gets the offset (18, 5).
    const double dx = m[0] * glyph.x + m[2] * glyph.y + m[4], dy = m[1] * glyph.x + m[3] * glyph.y + m[5];
    if (!transformOutline(&slot->outline, m, dx, dy)) continue;
    renderOutline(e, &slot->outline, target);
  }
  // The width excludes trailing white space, so the underline stops at the last visible character.
  if (underline && line.width > 0) {
    const KezPlatformTextMetrics metrics = KezPlatformText_getMetrics(face, pixelSize);
    // The font's underline position is the middle of the stroke: at -2 with thickness 1 it runs
    // from -2.5 to -1.5.
    const double y0 = metrics.underlinePosition - metrics.underlineThickness / 2;
    const double y1 = y0 + metrics.underlineThickness;
    // The underline is a rectangle in 1/64 pixel, drawn as an outline so that it follows rotation
    // and scaling and is smoothed like the glyphs.
    FT_Vector points[4] = {{0, (FT_Pos)std::lround(y0 * 64)},
                           {(FT_Pos)std::lround(line.width * 64), (FT_Pos)std::lround(y0 * 64)},
                           {(FT_Pos)std::lround(line.width * 64), (FT_Pos)std::lround(y1 * 64)},
                           {0, (FT_Pos)std::lround(y1 * 64)}};
    char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
    // FreeType stores the index of each contour's last point, not a count.
    short contours[1] = {3};
    FT_Outline outline = {};
    outline.n_points = 4;
    outline.n_contours = 1;
    outline.points = points;
    outline.tags = tags;
    outline.contours = contours;
    outline.flags = FT_OUTLINE_NONE;
    if (transformOutline(&outline, m, m[4], m[5])) renderOutline(e, &outline, target);
  }
}
