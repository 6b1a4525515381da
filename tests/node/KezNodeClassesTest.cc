// The node classes that need no GL: events, data, time, math, the generated classes, the
// display-refresh trigger, the module texts and the noise and feedback arithmetic.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KezGradientNoiseCommon.h"
#include "KezHeap.h"
#include "KezPoint4d.h"
#include "kez.data/kez.data.hold2.KezInteger.h"
#include "kez.event/kez.event.allowChanges2.KezInteger.h"
#include "kez.event/kez.event.allowFirst.h"
#include "kez.event/kez.event.allowFirstValue.KezColor.h"
#include "kez.event/kez.event.allowFirstValue.KezInteger.h"
#include "kez.event/kez.event.allowFirstValue.KezReal.h"
#include "kez.event/kez.event.fireOnDisplayRefresh.h"
#include "kez.event/kez.event.fireOnReload.h"
#include "kez.event/kez.event.fireOnStart.h"
#include "kez.event/kez.event.spinOffEvent2.h"
#include "kez.image/kez.image.feedback.h"
#include "kez.in/kez.in.6.Rows.Columns.Color.NoiseScale.NoiseSpeed.TracerAmount.KezInteger.KezInteger.KezColor.KezReal.KezReal.KezReal.h"
#include "kez.list/kez.list.make.1.KezSceneObject.h"
#include "kez.math/kez.math.round.h"
#include "kez.out/kez.out.0.h"
#include "kez.scene/kez.scene.make.grid.points.KezShader.h"
#include "kez.scene/kez.scene.noise.h"
#include "kez.scene/kez.scene.render.image2.h"
#include "kez.scene/kez.scene.transform.h"
#include "kez.select/kez.select.latest.2.KezInteger.h"
#include "kez.shader/kez.shader.make.color.unlit.h"
#include "kez.time/kez.time.changeSpeed.h"
#include "KezNodeClassesTestSupport.h"

namespace {

// ---- Filters

TEST(AllowFirst, FirstEventAndFirstAfterReset) {
  Cell cell(kez_event_allowFirst__nodeInstanceInit(), kez_event_allowFirst__nodeInstanceFini);
  ASSERT_TRUE(KezHeap_isRegistered(cell.instance));
  struct Step {
    bool event, reset, passes;
  } steps[] = {{true, false, true}, {true, false, false}, {false, true, false},
               {true, false, true}, {true, false, false}, {true, true, true}, {true, true, true}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    bool passed = false;
    kez_event_allowFirst__nodeInstanceEvent(&cell, steps[i].event, steps[i].reset, &passed);
    EXPECT_EQ(passed, steps[i].passes) << "step " << i;
  }
}

TEST(AllowFirstValue, FirstValueAndFirstAfterReset) {
  Cell cell(kez_event_allowFirstValue_KezInteger__nodeInstanceInit(),
            kez_event_allowFirstValue_KezInteger__nodeInstanceFini);
  struct Step {
    KezInteger value;
    bool valueEvent, reset;
    bool passes;
    KezInteger held;
  } steps[] = {{5, true, false, true, 5}, {7, true, false, false, 5}, {0, false, true, false, 5},
               {9, true, false, true, 9}, {3, false, false, false, 9}};
  KezInteger firstValue = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    bool passed = false;
    kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(&cell, steps[i].value, steps[i].valueEvent,
                                                            steps[i].reset, &firstValue, &passed);
    EXPECT_EQ(passed, steps[i].passes) << "step " << i;
    EXPECT_EQ(firstValue, steps[i].held) << "step " << i;
  }
}

TEST(AllowFirstValue, RealAndColourClassesBehaveAlike) {
  {
    Cell cell(kez_event_allowFirstValue_KezReal__nodeInstanceInit(),
              kez_event_allowFirstValue_KezReal__nodeInstanceFini);
    KezReal out = 0;
    bool passed = false;
    kez_event_allowFirstValue_KezReal__nodeInstanceEvent(&cell, 0.32, true, false, &out, &passed);
    EXPECT_TRUE(passed);
    EXPECT_EQ(out, 0.32);
    passed = false;
    kez_event_allowFirstValue_KezReal__nodeInstanceEvent(&cell, 0.5, true, false, &out, &passed);
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, 0.32);
  }
  {
    Cell cell(kez_event_allowFirstValue_KezColor__nodeInstanceInit(),
              kez_event_allowFirstValue_KezColor__nodeInstanceFini);
    KezColor out = {0, 0, 0, 0};
    const KezColor cyan = {0.13333334f, 1, 0.97647059f, 1};
    bool passed = false;
    kez_event_allowFirstValue_KezColor__nodeInstanceEvent(&cell, cyan, true, false, &out, &passed);
    EXPECT_TRUE(passed);
    EXPECT_TRUE(KezColor_areEqual(out, cyan));
    passed = false;
    kez_event_allowFirstValue_KezColor__nodeInstanceEvent(&cell, {1, 0, 0, 1}, true, false, &out, &passed);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(KezColor_areEqual(out, cyan));
  }
}

TEST(AllowChanges, PassesTheFirstValueAndEachChangeOnEveryRun) {
  Cell cell(kez_event_allowChanges2_KezInteger__nodeInstanceInit(),
            kez_event_allowChanges2_KezInteger__nodeInstanceFini);
  // The value event is not consulted: runs without it act too.
  struct Step {
    KezInteger value;
    bool valueEvent;
    bool passes;
  } steps[] = {{0, false, true}, {4, true, true}, {4, true, false}, {5, false, true}, {5, true, false}, {4, true, true}};
  KezInteger out = -1;
  for (size_t i = 0; i < std::size(steps); ++i) {
    bool passed = false;
    kez_event_allowChanges2_KezInteger__nodeInstanceEvent(&cell, steps[i].value, steps[i].valueEvent, &out, &passed);
    EXPECT_EQ(passed, steps[i].passes) << "step " << i;
    if (steps[i].passes) {
      EXPECT_EQ(out, steps[i].value) << "step " << i;
    }
  }
}

// ---- Data, math, time

TEST(SelectLatest, Option2OnlyWhenItAloneHasAnEvent) {
  struct Case {
    bool event1, event2;
    KezInteger latest;
  } cases[] = {{true, false, 1}, {false, true, 2}, {true, true, 1}, {false, false, 1}};
  for (const Case &c : cases) {
    KezInteger latest = 0;
    kez_select_latest_2_KezInteger__nodeEvent(1, c.event1, 2, c.event2, &latest);
    EXPECT_EQ(latest, c.latest) << c.event1 << c.event2;
  }
}

TEST(HoldValue, CopiesOnlyOnUpdate) {
  KezInteger held = 3;
  kez_data_hold2_KezInteger__nodeEvent(false, 8, true, &held);
  EXPECT_EQ(held, 3);
  kez_data_hold2_KezInteger__nodeEvent(true, 8, false, &held);
  EXPECT_EQ(held, 8);
}

TEST(Round, HalfwayAwayFromZero) {
  struct Case {
    double real;
    KezInteger rounded;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4, 2}, {0.49999999999999994, 0}, {-0.5, -1}, {1e15 + 0.5, 1000000000000001}};
  for (const Case &c : cases) {
    KezInteger rounded = 99;
    kez_math_round__nodeEvent(c.real, &rounded);
    EXPECT_EQ(rounded, c.rounded) << c.real;
  }
  // Not-a-number and values beyond the integer range give some value, without trapping.
  for (double real : {(double)NAN, (double)INFINITY, -(double)INFINITY, 1e300}) {
    KezInteger rounded = 0;
    kez_math_round__nodeEvent(real, &rounded);
  }
}

TEST(ChangeSpeed, AccumulatesScaledDeltas) {
  struct Step {
    double time;
    bool timeEvent;
    double speed;
    bool reset;
    bool writes;
    double changed;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  } cases[] = {
      {"steady", {{1, true, 0.5, false, true, 0.5}, {2, true, 0.5, false, true, 1.0}, {4, true, 0.5, false, true, 2.0}}},
      // The reset restarts the accumulated time; the last time is kept.
      {"reset",
       {{1, true, 0.5, false, true, 0.5},
        {2, true, 0.5, false, true, 1.0},
        {0, false, 0.5, true, false, 1.0},
        {4, true, 0.5, false, true, 1.0}}},
      {"reset with time", {{2, true, 1, false, true, 2}, {3, true, 1, true, true, 1}}},
      // A new speed scales only the deltas after it.
      {"speed change", {{1, true, 1, false, true, 1}, {2, true, 2, false, true, 3}, {2.5, true, -1, false, true, 2.5}}},
      // A step past the largest number is not taken, so a later speed can bring the time back.
      {"overflow", {{1, true, 1e308, false, true, 1e308}, {2, true, 1e308, false, true, 1e308},
                    {3, true, -1e308, false, true, 0}}},
  };
  for (const Case &c : cases) {
    Cell cell(kez_time_changeSpeed__nodeInstanceInit(), kez_time_changeSpeed__nodeInstanceFini);
    double out = 1.0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      bool event = false;
      kez_time_changeSpeed__nodeInstanceEvent(&cell, s.time, s.timeEvent, s.speed, true, s.reset, &out, &event);
      EXPECT_EQ(event, s.writes) << c.name << " step " << i;
      EXPECT_DOUBLE_EQ(out, s.changed) << c.name << " step " << i;
    }
  }
}

// ---- Generated classes

TEST(ListMaker, NewListOfTheItemWithoutEvent) {
  KezList_KezSceneObject list = nullptr;
  bool event = false;
  kez_list_make_1_KezSceneObject__nodeEvent(nullptr, true, &list, &event);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(event);
  EXPECT_EQ(KezListGetCount_KezSceneObject(list), 1u);
  EXPECT_EQ(KezListGetValue_KezSceneObject(list, 0), nullptr);
  KezRetain(list);
  KezRelease(list);
}

TEST(PublishedInputs, CopiesOnlyFlaggedInputs) {
  const KezColor cyan = {0.13333334f, 1, 0.97647059f, 1}, red = {1, 0, 0, 1};
  KezInteger rows = 1, columns = 2;
  KezColor color = red;
  KezReal scale = 0.1, speed = 0.2, tracer = 0.3;
  bool e[6] = {};
  kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
      24, true, 230, false, cyan, true, 0.32, false, 0.22, false, 0.2, true, &rows, &e[0], &columns, &e[1], &color,
      &e[2], &scale, &e[3], &speed, &e[4], &tracer, &e[5]);
  EXPECT_EQ(rows, 24);
  EXPECT_EQ(columns, 2);
  EXPECT_TRUE(KezColor_areEqual(color, cyan));
  EXPECT_EQ(scale, 0.1);
  EXPECT_EQ(speed, 0.2);
  EXPECT_EQ(tracer, 0.2);
  const bool expected[6] = {true, false, true, false, false, true};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i], expected[i]) << i;
}

// ---- Triggers

std::atomic<int> startedCount{0};
void countStart() { ++startedCount; }

TEST(StartTriggers, StartFiresOnceReloadFiresEveryTime) {
  startedCount = 0;
  {
    Cell cell(kez_event_fireOnStart__nodeInstanceInit(), kez_event_fireOnStart__nodeInstanceFini);
    kez_event_fireOnStart__nodeInstanceTriggerStart(&cell, countStart);
    kez_event_fireOnStart__nodeInstanceTriggerStart(&cell, countStart);
    EXPECT_EQ(startedCount, 1);
  }
  startedCount = 0;
  void *reload = kez_event_fireOnReload__nodeInstanceInit();
  EXPECT_EQ(reload, nullptr);
  kez_event_fireOnReload__nodeInstanceTriggerStart(&reload, countStart);
  kez_event_fireOnReload__nodeInstanceTriggerStart(&reload, countStart);
  EXPECT_EQ(startedCount, 2);
  startedCount = 0;
  kez_event_spinOffEvent2__nodeEvent(false, countStart);
  EXPECT_EQ(startedCount, 1);
}

std::atomic<int> frames{0};
std::atomic<bool> badTime{false};
void countFrame(KezReal seconds) {
  if (!(seconds >= 0)) badTime = true;
  ++frames;
}

bool waitForFrames(int count) {
  for (int i = 0; i < 2000 && frames < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return frames >= count;
}

class DisplayRefresh : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KEZ_DISPLAY_REFRESH_HZ", "500", 1);
    frames = 0;
    badTime = false;
  }
  void TearDown() override { unsetenv("KEZ_DISPLAY_REFRESH_HZ"); }
};

TEST_F(DisplayRefresh, FiresBetweenStartAndStop) {
  Cell cell(kez_event_fireOnDisplayRefresh__nodeInstanceInit(), kez_event_fireOnDisplayRefresh__nodeInstanceFini);
  ASSERT_NE(cell.instance, nullptr);
  kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(&cell, countFrame);
  EXPECT_TRUE(waitForFrames(3));
  kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(&cell);
  const int stopped = frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(frames, stopped) << "a frame after the trigger stop returned";
  EXPECT_FALSE(badTime);
  // Started again, it fires again.
  kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(&cell, countFrame);
  EXPECT_TRUE(waitForFrames(stopped + 2));
  kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(&cell);
}

TEST_F(DisplayRefresh, ReleasedWhileRunningStopsTheDriver) {
  {
    Cell cell(kez_event_fireOnDisplayRefresh__nodeInstanceInit(), kez_event_fireOnDisplayRefresh__nodeInstanceFini);
    kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(&cell, countFrame);
    EXPECT_TRUE(waitForFrames(2));
  }  // fini and release without a trigger stop
  const int released = frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(frames, released);
}

// ---- Arithmetic of the scene and feedback classes

TEST(NoiseScale, ReciprocalOfTheNonzeroScale) {
  struct Case {
    double scale, nonzero;
  } cases[] = {{0, 1e-6}, {-0.0, -1e-6}, {5e-7, 1e-6}, {-5e-7, -1e-6}, {1e-6, 1e-6}, {0.32, 0.32}};
  for (const Case &c : cases) EXPECT_EQ(KezReal_makeNonzero(c.scale), c.nonzero) << c.scale;
  EXPECT_TRUE(std::isnan(KezReal_makeNonzero(NAN)));
  EXPECT_DOUBLE_EQ(1 / KezReal_makeNonzero(0.32), 3.125);
  EXPECT_DOUBLE_EQ(1 / KezReal_makeNonzero(0), 1e6);
  EXPECT_DOUBLE_EQ(1 / KezReal_makeNonzero(-0.0), -1e6);
}

TEST(NoiseDeform, PositionPlusAmountTimesNoise) {
  const KezPoint3d position = KezPoint3d_make(0.25f, -0.5f, 0.1f);
  const double s = 3.125, time = 7.3;
  KezPoint3d noise = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(
      KezPoint4d_make((float)(0.25f * s), (float)(-0.5f * s), (float)(0.1f * s), (float)time));
  ASSERT_TRUE(noise.x != 0 || noise.y != 0 || noise.z != 0);
  KezPoint3d d = kez_scene_noise__deform(position, KezPoint3d_make(0.2f, 0.3f, 0.4f), s, time);
  EXPECT_FLOAT_EQ(d.x, 0.25f + 0.2f * noise.x);
  EXPECT_FLOAT_EQ(d.y, -0.5f + 0.3f * noise.y);
  EXPECT_FLOAT_EQ(d.z, 0.1f + 0.4f * noise.z);
  KezPoint3d still = kez_scene_noise__deform(position, KezPoint3d_make(0, 0, 0), s, time);
  EXPECT_EQ(still.x, position.x);
  EXPECT_EQ(still.y, position.y);
  EXPECT_EQ(still.z, position.z);
  // A NaN scale reaches the noise as NaN: no crash.
  kez_scene_noise__deform(position, KezPoint3d_make(1, 1, 1), 1 / KezReal_makeNonzero(NAN), time);
}

TEST(NoiseShader, VertexSource) {
  EXPECT_EQ(strlen(kez_scene_noise__vertexSource), 296u);
  const std::string head = "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount;";
  EXPECT_EQ(std::string(kez_scene_noise__vertexSource).substr(0, head.size()), head);
}

TEST(Feedback, AlphaOfTheFeedbackLayer) {
  struct Case {
    double opacity, alpha;
  } cases[] = {{0, 0}, {0.2, 0.488}, {0.5, 0.875}, {1, 1}};
  for (const Case &c : cases) EXPECT_NEAR(kez_image_feedback__feedbackAlpha(c.opacity), c.alpha, 1e-12) << c.opacity;
}

TEST(Feedback, PixelAlignedPlacement) {
  const KezTransform2d t = KezTransform2d_make(KezPoint2d_make(0.013f, -0.004f), 1.0, KezPoint2d_make(2, 2));
  KezTransform2d snapped = kez_image_feedback__feedbackPlacement(t, true, 100);
  EXPECT_NEAR(snapped.translation.x, 0.02f, 1e-7);
  EXPECT_NEAR(snapped.translation.y, 0.f, 1e-7);
  EXPECT_DOUBLE_EQ(snapped.rotation, M_PI / 2);
  EXPECT_EQ(snapped.scale.x, 1.f);
  EXPECT_EQ(snapped.scale.y, 1.f);
  // Halfway rounds away from zero.
  snapped = kez_image_feedback__feedbackPlacement(KezTransform2d_make(KezPoint2d_make(0.01f, -0.01f), 0, t.scale),
                                                  true, 100);
  EXPECT_NEAR(snapped.translation.x, 0.02f, 1e-7);
  EXPECT_NEAR(snapped.translation.y, -0.02f, 1e-7);
  // Without alignment the transform is used as it is.
  KezTransform2d same = kez_image_feedback__feedbackPlacement(t, false, 100);
  EXPECT_EQ(same.translation.x, t.translation.x);
  EXPECT_EQ(same.rotation, 1.0);
  EXPECT_EQ(same.scale.x, 2.f);
  // Huge and not-a-number values snap without undefined conversions.
  for (double r : {1e10, -1e300, (double)NAN}) {
    KezTransform2d odd = KezTransform2d_make(KezPoint2d_make((float)r, 3e38f), r, t.scale);
    kez_image_feedback__feedbackPlacement(odd, true, 100);
  }
}

// ---- Module texts

TEST(ModuleDetails, JsonWithMembersInOrder) {
  struct Case {
    const char *details;
    const char *title;
    const char *version;
    std::vector<std::string> members;
  } cases[] = {
      {kez_event_fireOnDisplayRefresh__moduleDetails, "Fire on Display Refresh", "1.0.0", {"title", "keywords", "version", "dependencies"}},
      {kez_event_fireOnReload__moduleDetails, "Fire on Live-Editing Reload", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_fireOnStart__moduleDetails, "Fire on Start", "1.0.0", {"title", "keywords", "version"}},
      {kez_event_spinOffEvent2__moduleDetails, "Spin Off Event", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_allowFirst__moduleDetails, "Allow First Event", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_allowFirstValue_KezInteger__moduleDetails, "Allow First Value", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_allowFirstValue_KezReal__moduleDetails, "Allow First Value", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_allowFirstValue_KezColor__moduleDetails, "Allow First Value", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_event_allowChanges2_KezInteger__moduleDetails, "Allow Changes", "2.0.0", {"title", "keywords", "version", "genericTypes"}},
      {kez_select_latest_2_KezInteger__moduleDetails, "Select Latest (2)", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_data_hold2_KezInteger__moduleDetails, "Hold Value", "3.0.0", {"title", "keywords", "version", "node"}},
      {kez_math_round__moduleDetails, "Round", "2.0.0", {"title", "keywords", "version"}},
      {kez_time_changeSpeed__moduleDetails, "Change Speed", "1.0.0", {"title", "keywords", "version", "node"}},
      {kez_shader_make_color_unlit__moduleDetails, "Make Unlit Color Shader", "2.0.0", {"title", "keywords", "version", "dependencies"}},
      {kez_scene_make_grid_points_KezShader__moduleDetails, "Make Grid Points Object", "1.1.1", {"title", "keywords", "version", "genericTypes", "node"}},
      {kez_scene_transform__moduleDetails, "Transform 3D Object", "1.0.0", {"title", "keywords", "version"}},
      {kez_scene_noise__moduleDetails, "Add Noise to 3D Object", "1.0.1", {"title", "keywords", "version", "node", "dependencies"}},
      {kez_scene_render_image2__moduleDetails, "Render Scene to Image", "2.0.0", {"title", "keywords", "version", "dependencies", "node"}},
      {kez_image_feedback__moduleDetails, "Blend Image with Feedback", "1.1.0", {"title", "keywords", "version", "dependencies", "node"}},
  };
  for (const Case &c : cases) {
    json_object *js = json_tokener_parse(c.details);
    ASSERT_NE(js, nullptr) << c.details;
    std::vector<std::string> members;
    json_object_object_foreach(js, key, value) {
      (void)value;
      members.push_back(key);
    }
    EXPECT_EQ(members, c.members) << c.title;
    EXPECT_STREQ(json_object_get_string(json_object_object_get(js, "title")), c.title);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(js, "version")), c.version);
    json_object *node = json_object_object_get(js, "node");
    json_object *examples = node ? json_object_object_get(node, "exampleCompositions") : nullptr;
    for (size_t i = 0; examples && i < json_object_array_length(examples); ++i) {
      std::string name = json_object_get_string(json_object_array_get_idx(examples, i));
      EXPECT_EQ(name.substr(name.size() - 4), ".kez") << c.title;
    }
    json_object_put(js);
  }
  json_object *changes = json_tokener_parse(kez_event_allowChanges2_KezInteger__moduleDetails);
  json_object *types = json_object_object_get(
      json_object_object_get(json_object_object_get(changes, "genericTypes"), "KezInteger"), "compatibleTypes");
  EXPECT_EQ(json_object_array_length(types), 54u);
  json_object_put(changes);
  for (const char *generated : {kez_list_make_1_KezSceneObject__moduleDetails, kez_out_0__moduleDetails,
                                kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__moduleDetails})
    EXPECT_STREQ(generated, "{}");
}

}  // namespace
