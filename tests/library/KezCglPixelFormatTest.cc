// Pixel-format attribute names, GPU family names, the difference log (with a reader over fixed
// tables) and the projection plane chosen from a normal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KezCglPixelFormat.h"
#include "KezGlTestSupport.h"
#include "KezMeshUtility.h"

namespace {

std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

TEST(CglPixelFormatNames, AttributeTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "kCGLPFAAllRenderers"},
      {12, "kCGLPFADepthSize"},
      {56, "kCGLPFASamples"},
      {99, "kCGLPFAOpenGLProfile"},
      {101, "kCGLPFASupportsAutomaticGraphicsSwitching"},
      {128, "kCGLPFAVirtualScreenCount"},
      {2, "unknown (2)"},
      {0, "unknown (0)"},
      {-7, "unknown (-7)"},
      {129, "unknown (129)"},
  };
  for (const auto &[attribute, text] : cases) EXPECT_EQ(take(KezCglPixelFormat_getAttributeText(attribute)), text) << attribute;

  // Every code of the context module's enumeration has a name, and exactly those 41 do.
  int named = 0;
  for (int value = -1; value <= 300; ++value)
    if (take(KezCglPixelFormat_getAttributeText(value)).rfind("kCGLPFA", 0) == 0) ++named;
  EXPECT_EQ(named, 41);
}

TEST(CglPixelFormatNames, RendererFamiliesMatchOnTheMaskedID) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0x24300, "Intel HD 3000"},
      {0x24301, "Intel HD 3000"},
      {0x1024300, "Intel HD 3000"},
      {0x20400, "Apple Software Renderer (GenericFloat)"},
      {0x22600, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},
      {0x21A00, "ATI Radeon HD 2xxx/4xxx"},
      {0x40000, "Mesa 3DFX"},
      {0x24600, "unknown (0x24600)"},
      // The unknown text shows the masked ID, not the raw one.
      {0x1024601, "unknown (0x24600)"},
      {0, "unknown (0x0)"},
      {-1, "unknown (0xfe7f00)"},
  };
  for (const auto &[id, text] : cases) EXPECT_EQ(take(KezCglRenderer_getText(id)), text) << std::hex << id;
}

// Fake pixel formats: the pointer names one of these tables of attribute values.
std::map<int, int> gFormatA, gFormatB;
int gFailingAttribute = -1;

int readFake(KezGlPixelFormatObj format, int attribute, int *value) {
  const std::map<int, int> &table = (void *)format == (void *)&gFormatA ? gFormatA : gFormatB;
  if (attribute == gFailingAttribute && (void *)format == (void *)&gFormatB) return KezCglPixelFormatError_badAttribute;
  auto it = table.find(attribute);
  *value = it == table.end() ? 0 : it->second;
  return 0;
}

std::vector<std::string> logDiff(const std::map<int, int> &a, const std::map<int, int> &b, int failing = -1) {
  gFormatA = a, gFormatB = b, gFailingAttribute = failing;
  KezLogCapture capture;
  KezCglPixelFormat_logDiffWithReader((KezGlPixelFormatObj)(void *)&gFormatA, (KezGlPixelFormatObj)(void *)&gFormatB,
                                      readFake);
  return capture.lines();
}

TEST(CglPixelFormatDiff, SameFormatsLogTheHeadingAndNone) {
  std::map<int, int> format = {{8, 32}, {12, 24}, {5, 1}};
  EXPECT_EQ(logDiff(format, format), (std::vector<std::string>{"CGLPixelFormat differences:", "\t(none)"}));
}

TEST(CglPixelFormatDiff, DifferencesInTableOrderRightAligned) {
  // The table compares 12 (depth) before 7 (aux buffers) and never the virtual screen count.
  std::vector<std::string> lines = logDiff({{7, 1}, {12, 0}, {128, 1}}, {{7, 2}, {12, 24}, {128, 3}});
  EXPECT_EQ(lines, (std::vector<std::string>{"CGLPixelFormat differences:",
                                             "\t              kCGLPFADepthSize: 0 vs 24",
                                             "\t             kCGLPFAAuxBuffers: 1 vs 2"}));
}

TEST(CglPixelFormatDiff, AnAttributeThatFailsIsReportedAndNotCountedAsADifference) {
  std::vector<std::string> lines = logDiff({{56, 4}}, {{56, 1}}, 56);
  EXPECT_EQ(lines, (std::vector<std::string>{"CGLPixelFormat differences:",
                                             "\tError retrieving PFA kCGLPFASamples: invalid pixel format attribute",
                                             "\t(none)"}));
}

TEST(MeshUtilityBestPlane, DominantAxisAndSign) {
  const float nan = NAN;
  const std::vector<std::pair<KezPoint3d, int>> cases = {
      {KezPoint3d_make(1, 0, 0), 0},    {KezPoint3d_make(0, 1, 0), 1},   {KezPoint3d_make(0, 0, 1), 2},
      {KezPoint3d_make(-1, 0, 0), 3},   {KezPoint3d_make(0, -1, 0), 4},  {KezPoint3d_make(0, 0, -1), 5},
      {KezPoint3d_make(1, 1, 0.5), 2},  // x and y tie: Z
      {KezPoint3d_make(-2, 1, 1), 3},   {KezPoint3d_make(0.2f, -0.9f, 0.3f), 4},
      {KezPoint3d_make(1, 0, -1), 5},   // x and z tie: the sign of z
      {KezPoint3d_make(0, 0, 0), 2},    {KezPoint3d_make(nan, 1, 0), 2},
      {KezPoint3d_make(5, nan, -1), 5},
  };
  for (const auto &[normal, plane] : cases)
    EXPECT_EQ(KezMeshUtility_calculateBestPlane(normal), plane) << normal.x << ", " << normal.y << ", " << normal.z;
}

}  // namespace
