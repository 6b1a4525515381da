// The renderers' arithmetic and rules, without GL: memory estimate, camera projections, depth
// sorting, path and depth-attachment choices, preferences.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "KezGlTestSupport.h"
#include "KezPlatformPreferences.h"
#include "KezSceneObject.h"
#include "KezSceneObjectRenderer.h"
#include "KezSceneRenderer.h"
#include "KezSceneRendererInternal.h"

namespace {

// Takes its own reference and gives it up at the end of the scope, so a camera lives through the
// checks that use it and is released even when an ASSERT leaves the test early.
struct Held {
  KezSceneObject object;
  explicit Held(KezSceneObject o) : object(o) { KezSceneObject_retain(o); }
  ~Held() { KezSceneObject_release(object); }
};

KezTransform at(float x, float y, float z) {
  return KezTransform_makeEuler(KezPoint3d{x, y, z}, KezPoint3d{0, 0, 0}, KezPoint3d{1, 1, 1});
}

}  // namespace

TEST(SceneRendererMemory, RequirementAndMessage) {
  // The limit is 67108864 bytes. For llvmpipe without depth the required size is pixels × bytes ×
  // (samples + 1): 1920 × 1080 × 4 × 5 = 41472000 fits, while × 9 = 74649600 does not. For the
  // Intel name the factor at 4 samples is 11 instead of 5, so the same picture fails.
  const unsigned long mb64 = 64ul << 20;
  struct Case {
    unsigned width, height, bytes, depthBytes;
    int samples;
    const char *renderer;
    unsigned long available;
    uint64_t required;
    const char *message;  // NULL: the render fits
  } cases[] = {
      {1920, 1080, 4, 0, 4, "llvmpipe", mb64, 41472000, nullptr},
      {1920, 1080, 4, 0, 8, "llvmpipe", mb64, 74649600,
       "Not enough graphics memory for a 1920x1080 (4 bytes/pixel * 8 sample) render.  Requires 71 MB, have 64 MB."},
      {1920, 1080, 4, 0, 4, "Intel HD Graphics 3000", mb64, 91238400,
       "Not enough graphics memory for a 1920x1080 (4 bytes/pixel * 4 sample) render.  Requires 87 MB, have 64 MB."},
      // Unknown memory never fails.
      {1920, 1080, 4, 0, 8, "llvmpipe", 0, 74649600, nullptr},
      // Off counts the pixels once; 1 counts one extra sample.
      {100, 100, 4, 4, 0, "llvmpipe", mb64, 80000, nullptr},
      {100, 100, 4, 0, 1, "llvmpipe", mb64, 80000, nullptr},
      {100, 100, 4, 4, 0, "llvmpipe", 1000, 80000,
       "Not enough graphics memory for a 100x100 (4 bytes/pixel * 1 sample) render with depth buffer.  Requires 0 MB, "
       "have 0 MB."},
      // 16384² × 16 bytes is 4 GiB: it must not wrap around to 0 and pass.
      {16384, 16384, 16, 0, 0, "llvmpipe", mb64, 4294967296ull,
       "Not enough graphics memory for a 16384x16384 (16 bytes/pixel * 1 sample) render.  Requires 4096 MB, have 64 MB."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " S=" + std::to_string(c.samples));
    EXPECT_EQ(KezSceneRenderer_getRequiredBytes(c.width, c.height, c.bytes, c.depthBytes, c.samples, c.renderer),
              c.required);
    KezLogCapture log;
    bool fits = KezSceneRenderer_checkMemory(c.width, c.height, c.bytes, c.depthBytes, c.samples, c.renderer, c.available);
    // The message column also carries the verdict: a case without text must return true, one with
    // text must return false and log it.
    EXPECT_EQ(fits, c.message == nullptr);
    if (c.message) {
      // back() on an empty vector is undefined, so the failure text falls back to an empty string
      // when nothing was logged.
      EXPECT_TRUE(log.contains(c.message)) << (log.lines().empty() ? "" : log.lines().back());
    }
  }
}

TEST(SceneRendererProjection, CameraKinds) {
  // The matrices are column-major: elements 12 to 14 hold the translation, and p[11] = -1 puts the
  // distance in front of the camera into w.
  float p[16], inverse[16];
  {
    Held camera(KezSceneObject_makeDefaultCamera());
    ASSERT_TRUE(KezSceneRenderer_computeProjection(camera.object, 1920, 1080, true, p, inverse));
    EXPECT_FLOAT_EQ(p[0], 1);
    EXPECT_FLOAT_EQ(p[5], 1.7777778f);
    // Near 0.1 and far 10 give (10 + 0.1) / (0.1 - 10) = -1.020202 here and 2 × 10 × 0.1 / (0.1 -
    // 10) = -0.2020202 in p[14].
    EXPECT_NEAR(p[10], -1.020202, 1e-6);
    EXPECT_FLOAT_EQ(p[11], -1);
    EXPECT_NEAR(p[14], -0.2020202, 1e-6);
    EXPECT_FLOAT_EQ(p[15], 0);
    // The camera at (0, 0, 1) is undone by a translation of (0, 0, -1).
    EXPECT_FLOAT_EQ(inverse[12], 0);
    EXPECT_FLOAT_EQ(inverse[13], 0);
    EXPECT_FLOAT_EQ(inverse[14], -1);
    EXPECT_FLOAT_EQ(inverse[0], 1);
  }
  {
    Held camera(KezSceneObject_makeOrthographicCamera(KezText_make("ortho"), at(0, 0, 1), 2, 0.1f, 10));
    ASSERT_TRUE(KezSceneRenderer_computeProjection(camera.object, 1920, 1080, true, p, inverse));
    EXPECT_FLOAT_EQ(p[0], 1);
    EXPECT_FLOAT_EQ(p[5], 1920.f / 1080.f);
    // Without perspective the scale is -2 / (10 - 0.1) = -0.2020202 and the offset -(10 + 0.1) /
    // (10 - 0.1) = -1.020202. With p[15] = 1, w stays constant, so distance does not shrink
    // anything.
    EXPECT_NEAR(p[10], -0.2020202, 1e-6);
    EXPECT_NEAR(p[14], -1.020202, 1e-6);
    EXPECT_FLOAT_EQ(p[15], 1);
  }
  {
    Held camera(KezSceneObject_makeStereoCamera(KezText_make("stereo"), at(0, 0, 1), 90, 0.1, 10, 1, 0.2));
    float left[16], right[16];
    ASSERT_TRUE(KezSceneRenderer_computeProjection(camera.object, 800, 600, true, left, inverse));
    ASSERT_TRUE(KezSceneRenderer_computeProjection(camera.object, 800, 600, false, right, inverse));
    // The eyes may differ only in the two elements that move x, 8 in proportion to depth and 12 by
    // a constant, and there they mirror each other.
    for (int i = 0; i < 16; ++i) {
      if (i == 8 || i == 12) {
        EXPECT_NE(left[i], 0) << i;
        EXPECT_FLOAT_EQ(left[i], -right[i]) << i;
      } else {
        EXPECT_FLOAT_EQ(left[i], right[i]) << i;
      }
    }
    EXPECT_FLOAT_EQ(left[12], 0.1f);
  }
  {
    // Fisheye: 1 over half the horizontal field of view in radians.
    Held camera(KezSceneObject_makeFisheyeCamera(KezText_make("fish"), at(0, 0, 1), 180, 1, 0.5));
    ASSERT_TRUE(KezSceneRenderer_computeProjection(camera.object, 200, 100, true, p, inverse));
    // Half of 180 degrees is 1.5708 radians, so p[0] is 0.63662. The frame is twice as wide as
    // high, which doubles p[5] to 1.27324.
    EXPECT_NEAR(p[0], 1 / (M_PI / 2), 1e-5);
    EXPECT_NEAR(p[5], 2 / (M_PI / 2), 1e-5);
  }
  {
    // Not a camera: logged, the previous projection kept.
    Held notCamera(KezSceneObject_makeEmpty());
    float kept[16];
    // Sixteen different values, so an element that is overwritten or moved shows up.
    for (int i = 0; i < 16; ++i) kept[i] = p[i] = (float)i;
    KezLogCapture log;
    EXPECT_FALSE(KezSceneRenderer_computeProjection(notCamera.object, 100, 100, true, p, inverse));
    EXPECT_TRUE(log.contains("Unknown type 0"));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], kept[i]);
  }
}

TEST(SceneRendererOrder, StableSortByDistance) {
  // Objects at distances 5, 2 and 5 from the camera, in tree order A, B, C.
  KezSceneRendererInternal r;
  const float z[3] = {-4, -1, -4};
  // These handles are bare numbers, not objects. The test works only while sorting takes the
  // position from the matrix and leaves the object alone.
  KezSceneObject names[3] = {(KezSceneObject)0xA, (KezSceneObject)0xB, (KezSceneObject)0xC};
  for (int i = 0; i < 3; ++i) {
    KezSceneRenderer_TreeRenderState entry;
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z[i], 1};
    KezTransform_copyMatrix4x4(m, entry.modelviewMatrix);
    entry.sceneObject = names[i];
    // Both lists get the same entries, so the different results below come from the direction of
    // each sort.
    r.renderListOpaque.push_back(entry);
    r.renderListTransparent.push_back(entry);
  }
  KezSceneRenderer_sortRenderLists(&r, KezPoint3d{0, 0, 1});
  auto order = [](const std::vector<KezSceneRenderer_TreeRenderState> &list) {
    std::string s;
    for (auto &e : list) s += (char)('A' + ((uintptr_t)e.sceneObject - 0xA));
    return s;
  };
  // Nearest first. A and C tie at distance 5 and keep their tree order, here and in the
  // far-to-near list, where a plain reversal would give CAB.
  EXPECT_EQ(order(r.renderListOpaque), "BAC");
  EXPECT_EQ(order(r.renderListTransparent), "ACB");
  // Drops the made-up handles before r is destroyed.
  r.renderListOpaque.clear();
  r.renderListTransparent.clear();
}

TEST(SceneRendererRules, LightUniformNames) {
  // The prefix is 12 characters long, and index and suffix are written over whatever follows it.
  // The caller provides the room: the longest name here needs 26 bytes with its terminator.
  char name[64] = "pointLights[";
  struct Case {
    int index;
    const char *suffix, *expected;
  } cases[] = {{0, "].color", "pointLights[0].color"},
               {11, "].sharpness", "pointLights[11].sharpness"},
               {24, "].position", "pointLights[24].position"}};
  for (const Case &c : cases) {
    // The buffer is not reset between cases. The last name is one character shorter than the one
    // before, so without a new terminator it would read "pointLights[24].positions".
    KezSceneRenderer_addUniformSuffix(name + 12, c.index, c.suffix);
    EXPECT_STREQ(name, c.expected);
  }
}

TEST(RendererPaths, GpuDeformationAndDepthTarget) {
  struct Case {
    bool hasPreference;
    long preference;
    const char *renderer;
    bool gpu;
  } cases[] = {
      {false, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {false, 0, "Intel HD Graphics 3000 OpenGL Engine", false},
      {false, 0, "AMD Radeon Pro 560 OpenGL Engine", false},
      {false, 0, "AMDRadeon", true},
      {false, 0, "ATI Radeon HD 5770", false},
      {false, 0, "NVIDIA GeForce 9400M OpenGL Engine", false},
      // Shares the first fifteen characters only.
      {false, 0, "NVIDIA GeForce GT 650M OpenGL Engine", true},
      {false, 0, nullptr, true},
      {true, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {true, 1, "Intel Iris", true},
  };
  // A stored preference decides alone, whatever the renderer is called: 0 turns llvmpipe off and 1
  // turns Intel on. Otherwise the name decides, and the space counts: "AMD Radeon" is refused,
  // "AMDRadeon" is not.
  for (const Case &c : cases)
    EXPECT_EQ(KezSceneObjectRenderer_decideUsingGPU(c.hasPreference, c.preference, c.renderer), c.gpu)
        << (c.renderer ? c.renderer : "(null)") << " preference " << c.hasPreference << "/" << c.preference;

  EXPECT_FALSE(KezSceneRenderer_decideForce2DDepth(false, 0, "NVIDIA GeForce GT 650M OpenGL Engine"));
  EXPECT_FALSE(KezSceneRenderer_decideForce2DDepth(false, 0, "NVIDIA GeForce 9400M OpenGL Engine"));
  // Here the whole name has to match, since a longer string that starts with a listed name is
  // treated as unlisted.
  EXPECT_TRUE(KezSceneRenderer_decideForce2DDepth(false, 0, "NVIDIA GeForce 9400M OpenGL Engine (copy)"));
  EXPECT_TRUE(KezSceneRenderer_decideForce2DDepth(false, 0, "llvmpipe (LLVM 15.0.6, 256 bits)"));
  // Any non-zero preference would do for true; 7 shows that it is not compared with 1.
  EXPECT_TRUE(KezSceneRenderer_decideForce2DDepth(true, 7, "NVIDIA GeForce 9400M OpenGL Engine"));
  EXPECT_FALSE(KezSceneRenderer_decideForce2DDepth(true, 0, "llvmpipe"));
}

TEST(PlatformPreferences, EnvironmentThenFile) {
  struct Case {
    const char *text;
    bool valid;
    long value;
  } numbers[] = {{"0", true, 0}, {" 12 ", true, 12}, {"-3", true, -3}, {"", false, 0},
                 {"1x", false, 0}, {"yes", false, 0}, {"99999999999999999999", false, 0}};
  // Blanks around the number are accepted, but trailing letters, empty text and a value beyond the
  // range of long are not. The output is checked only for valid text.
  for (const Case &c : numbers) {
    long value = 42;
    EXPECT_EQ(KezPlatformPreferences_parseInteger(c.text, &value), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }

  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char directory[] = "/tmp/kez-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string folder = std::string(directory) + "/kez";
  ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
  {
    std::ofstream file(folder + "/preferences");
    // Covers a comment, an empty line, blanks around the equals sign, a value that is no number,
    // and a key given twice, where the last one wins.
    file << "# renderer settings\n\nforce2DDepth = 0\ngpuTransformFeedback=junk\nsomethingElse = 5\nsomethingElse=6\n";
  }
  const char *previous = getenv("XDG_CONFIG_HOME");
  // A later setenv may invalidate the pointer from getenv, so the text is copied now. Afterwards
  // the pointer only tells whether the variable was set at all.
  std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", directory, 1);
  // An inherited value would hide the one in the file.
  unsetenv("KEZ_PREFERENCE_force2DDepth");
  long value = -1;
  EXPECT_TRUE(KezPlatformPreferences_getInteger("force2DDepth", &value));
  EXPECT_EQ(value, 0);
  // A key with an unreadable value is reported just like a missing key.
  EXPECT_FALSE(KezPlatformPreferences_getInteger("gpuTransformFeedback", &value));
  EXPECT_TRUE(KezPlatformPreferences_getInteger("somethingElse", &value));
  EXPECT_EQ(value, 6);
  EXPECT_FALSE(KezPlatformPreferences_getInteger("missing", &value));
  // The environment comes first.
  setenv("KEZ_PREFERENCE_force2DDepth", "1", 1);
  EXPECT_TRUE(KezPlatformPreferences_getInteger("force2DDepth", &value));
  EXPECT_EQ(value, 1);
  unsetenv("KEZ_PREFERENCE_force2DDepth");
  if (previous)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(system(("rm -rf " + std::string(directory)).c_str()), 0);
}

// Only a regular file of at most 64 KB is read, and never waited on: a FIFO without a writer or
// a link to an endless device would otherwise hang the start-up.
TEST(PlatformPreferences, OnlyASmallRegularFileIsRead) {
  char directory[] = "/tmp/kez-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string folder = std::string(directory) + "/kez";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/preferences";
  const std::string setting = "force2DDepth = 3\n";
  // The setting takes 17 bytes and 65519 '#' characters fill the file up to exactly 65536. They
  // form a comment line, so the setting stays readable; one more character crosses the limit.
  const std::string atLimit = setting + std::string(64 * 1024 - setting.size(), '#');
  struct Case {
    const char *name;
    std::function<void()> make;
    bool read;
  } cases[] = {
      {"a small regular file", [&] { std::ofstream(path) << setting; }, true},
      {"a file of exactly 64 KB", [&] { std::ofstream(path) << atLimit; }, true},
      {"a link to a small regular file",
       [&] {
         std::ofstream(folder + "/real") << setting;
         ASSERT_EQ(symlink((folder + "/real").c_str(), path.c_str()), 0);
       },
       true},
      {"a file over 64 KB", [&] { std::ofstream(path) << atLimit << "#"; }, false},
      {"a FIFO without a writer", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, false},
      {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, false},
  };
  const char *previous = getenv("XDG_CONFIG_HOME");
  std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", directory, 1);
  unsetenv("KEZ_PREFERENCE_force2DDepth");
  for (const Case &c : cases) {
    // Each case needs a free path. A link left behind would send the next write to its target, and
    // mkdir, mkfifo and symlink fail on an existing name.
    ASSERT_EQ(system(("rm -rf '" + path + "' '" + folder + "/real'").c_str()), 0);
    c.make();
    long value = -1;
    EXPECT_EQ(KezPlatformPreferences_getInteger("force2DDepth", &value), c.read) << c.name;
    // A refused file must also leave the caller's value alone, so -1 has to survive.
    EXPECT_EQ(value, c.read ? 3 : -1) << c.name;
  }
  if (previous)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(system(("rm -rf " + std::string(directory)).c_str()), 0);
}
