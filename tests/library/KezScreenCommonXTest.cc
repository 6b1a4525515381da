// Screens of a real X server with RandR (Xvfb in the test script: one output of 1920 x 1080),
// read through hot-plugs, and of an X server without RandR (an Xvfb of the test's own).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezWindow.h"
#include "KezHeap.h"
#include "KezList_KezScreen.h"
#include "kez.mouse/KezMouse.h"
#include "KezScreenCommon.h"
#include "KezLogCapture.h"
#include "KezWindowTestSupport.h"
#include "../runtime/KezRuntimeMainTestSupport.h"

namespace {

class ScreensX : public testing::Test {
 protected:
  void SetUp() override {
    const char *name = getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display";
    KezApp_init(false);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The one output that the server drives.
  RROutput firstOutput() {
    RROutput found = None;
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display_, root_);
    for (int i = 0; resources && i < resources->noutput && !found; ++i) {
      XRROutputInfo *info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
      if (info && info->connection == RR_Connected && info->crtc) found = resources->outputs[i];
      if (info) XRRFreeOutputInfo(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    return found;
  }

  Display *display_ = nullptr;
  Window root_ = None;
};

TEST_F(ScreensX, OneScreenWithItsBoundsIsThePrimary) {
  int width = DisplayWidth(display_, DefaultScreen(display_));
  int height = DisplayHeight(display_, DefaultScreen(display_));
  KezList_KezScreen list = KezScreen_getList();
  KezList_KezScreen_retain(list);
  ASSERT_EQ(KezListGetCount_KezScreen(list), 1u);
  KezScreen s = KezListGetValue_KezScreen(list, 1);
  EXPECT_TRUE(s.isRealized);
  EXPECT_EQ(s.type, KezScreenType_MatchId);
  EXPECT_EQ(s.id, (KezInteger)firstOutput());
  EXPECT_EQ(s.topLeft.x, 0);
  EXPECT_EQ(s.topLeft.y, 0);
  EXPECT_EQ(s.width, width);
  EXPECT_EQ(s.height, height);
  EXPECT_EQ(s.dpiHorizontal, 72);
  EXPECT_EQ(s.dpiVertical, 72);
  EXPECT_STREQ(s.name, "");  // Xvfb gives no EDID

  KezScreen primary = KezScreen_getPrimary();
  KezScreen active = KezScreen_getActive();
  KezScreen secondary = KezScreen_getSecondary();
  for (KezScreen *x : {&primary, &active, &secondary}) KezScreen_retain(*x);
  EXPECT_TRUE(KezScreen_areEqual(primary, s));
  EXPECT_TRUE(KezScreen_areEqual(active, s));
  EXPECT_FALSE(secondary.isRealized);
  EXPECT_EQ(secondary.id, -1);
  EXPECT_EQ(KezScreen_getNSScreen(secondary), nullptr);

  // The platform screen is the GLFW monitor of the same output; and back.
  GLFWmonitor *monitor = KezScreen_getNSScreen(primary);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ((KezInteger)glfwGetX11Monitor(monitor), s.id);
  KezScreen again = KezScreen_makeFromNSScreen(monitor);
  KezScreen_retain(again);
  EXPECT_TRUE(KezScreen_areEqual(again, s));
  KezScreen_release(again);

  // Rules resolve through the module.
  KezScreen byId = KezScreen_makeFromString(("{\"type\": \"match-id\", \"id\": " + std::to_string(s.id) + "}").c_str());
  KezScreen realized;
  ASSERT_TRUE(KezScreen_realize(byId, &realized));
  KezScreen_retain(realized);
  EXPECT_TRUE(KezScreen_areEqual(realized, s));
  KezScreen_release(realized);
  KezScreen_retain(byId);
  KezScreen_release(byId);
  KezScreen unknown = KezScreen_makeFromCGDirectDisplay(0x7fffffff);
  EXPECT_FALSE(unknown.isRealized);
  EXPECT_EQ(unknown.id, 0x7fffffff);

  for (KezScreen *x : {&primary, &active, &secondary}) KezScreen_release(*x);
  KezList_KezScreen_release(list);

  int64_t pixelsWide = 0, pixelsHigh = 0;
  KezMouse_GetScreenDimensions(&pixelsWide, &pixelsHigh);
  EXPECT_EQ(pixelsWide, width);
  EXPECT_EQ(pixelsHigh, height);
}

// The fixture EDID block: "DEL", serial 42, week 7 of 2015, product "Color LCD".
std::vector<uint8_t> edidFixture() {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  memcpy(e.data(), header, 8);
  e[8] = 0x10;
  e[9] = 0xac;
  e[12] = 42;
  e[16] = 7;
  e[17] = 25;
  e[18] = 1;
  e[19] = 4;
  const char *name = "Color LCD\n   ";
  e[72 + 3] = 0xfc;
  memcpy(&e[72 + 5], name, 13);
  uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = (uint8_t)(sum + e[i]);
  e[127] = (uint8_t)(256 - sum);
  return e;
}

TEST_F(ScreensX, NameFromTheOutputsEdidProperty) {
  RROutput output = firstOutput();
  ASSERT_NE(output, (RROutput)None);
  Atom edidAtom = XInternAtom(display_, "EDID", False);
  std::vector<uint8_t> edid = edidFixture();
  XRRChangeOutputProperty(display_, output, edidAtom, XA_INTEGER, 8, PropModeReplace, edid.data(), (int)edid.size());
  XSync(display_, False);

  KezScreen primary = KezScreen_getPrimary();
  KezScreen_retain(primary);
  EXPECT_STREQ(primary.name, "Dell Inc.: Color LCD (42, 2015-W07)");
  KezScreen_release(primary);

  // A name search finds the display by its product name.
  KezScreen byName = KezScreen_makeFromString("{\"type\": \"match-name\", \"name\": \"Color\"}");
  KezScreen realized;
  EXPECT_TRUE(KezScreen_realize(byName, &realized));
  KezScreen_retain(realized);
  EXPECT_EQ(realized.id, (KezInteger)output);
  KezScreen_release(realized);
  KezScreen_retain(byName);
  KezScreen_release(byName);

  // A malformed block gives a display without EDID.
  edid.resize(10);
  XRRChangeOutputProperty(display_, output, edidAtom, XA_INTEGER, 8, PropModeReplace, edid.data(), (int)edid.size());
  XSync(display_, False);
  primary = KezScreen_getPrimary();
  KezScreen_retain(primary);
  EXPECT_STREQ(primary.name, "");
  KezScreen_release(primary);

  XRRDeleteOutputProperty(display_, output, edidAtom);
  XSync(display_, False);
}

std::atomic<int> triggerCalls{0};
std::atomic<uint64_t> lastCount{0};
KezDispatchSemaphore triggerSemaphore = nullptr;
void screensChanged(KezList_KezScreen screens) {
  lastCount = KezListGetCount_KezScreen(screens);
  ++triggerCalls;
  if (triggerSemaphore) KezDispatchSemaphore_signal(triggerSemaphore);
}

TEST_F(ScreensX, ReconfigurationFiresTheTriggersOnceABurst) {
  triggerSemaphore = KezDispatchSemaphore_create(0);
  KezScreen_addDevicesChangedTriggers(screensChanged);  // called at once with the current list
  ASSERT_TRUE(KezDispatchSemaphore_wait(triggerSemaphore, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0)));
  EXPECT_EQ(triggerCalls.load(), 1);
  EXPECT_EQ(lastCount.load(), 1u);

  KezScreen_use();
  // A burst of notices: the begin-configuration notice alone is ignored; the others give one report.
  KezScreen_reconfigurationCallback(1, KezScreenChange_BeginConfiguration, nullptr);
  for (int i = 0; i < 5; ++i) KezScreen_reconfigurationCallback(1, KezScreenChange_SetMode, nullptr);
  ASSERT_TRUE(KezDispatchSemaphore_wait(triggerSemaphore, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 10000000000LL)));
  EXPECT_EQ(triggerCalls.load(), 2);
  EXPECT_EQ(lastCount.load(), 1u);

  // The server's own notice of a change (the screen set to its own size) goes the same way.
  int width = DisplayWidth(display_, DefaultScreen(display_));
  int height = DisplayHeight(display_, DefaultScreen(display_));
  XRRSetScreenSize(display_, root_, width, height, DisplayWidthMM(display_, DefaultScreen(display_)),
                   DisplayHeightMM(display_, DefaultScreen(display_)));
  XSync(display_, False);
  if (KezDispatchSemaphore_wait(triggerSemaphore, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 3000000000LL))) {
    EXPECT_EQ(triggerCalls.load(), 3);
  } else {
    printf("The server sent no notice for a screen set to its own size.\n");
  }

  KezScreen_disuse();
  KezScreen_removeDevicesChangedTriggers(screensChanged);
  KezDispatchSemaphore_release(triggerSemaphore);
  triggerSemaphore = nullptr;
  EXPECT_FALSE(KezScreen_isWatchingReconfiguration());
}

// ---- Kez coordinates of a real output window (1024 x 768 points, backing scale 1).

TEST_F(ScreensX, WindowPointsInKezCoordinates) {
  if (getenv("KEZ_BACKING_SCALE")) GTEST_SKIP() << "the sizes below are for a backing scale of 1";
  KezGraphicsWindow *window = KezWindowTestNoFrames::make();
  ASSERT_NE(window, nullptr);
  KezRetain(window);
  // The layer stores the viewport before it asks for the frame.
  int draws = KezWindowTestNoFrames::draws;
  KezWindowOpenGl_redraw(window);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return KezWindowTestNoFrames::draws > draws; }));
  ASSERT_EQ(window->view()->viewport(), (KezPlatformRect{0, 0, 1024, 768}));

  struct Case {
    double x, y;
    float kx, ky;
    bool inside;
  } cases[] = {
      {0, 1, -1, -0.75f, true},      // y is lowered by one point: the bottom row
      {10, 1, 10 * 2.f / 1023 - 1, -0.75f, true},
      {1023, 768, 1, 0.75f, true},   // the top right point
      {1024, 400, 1 + 2.f / 1023, (399 - 383.5f) * 2 / 1023 / (1024.f / 1023 * 767 / 768), false},
      {-5, 0.4f, -1 - 10.f / 1023, -0.75f - 2.f / 1023 / (1024.f / 1023 * 767 / 768), false},
  };
  for (const Case &c : cases) {
    bool inside = !c.inside;
    KezPoint2d p = KezMouse_convertWindowToKezCoordinates(c.x, c.y, window, &inside);
    EXPECT_NEAR(p.x, c.kx, 1e-5) << c.x << ", " << c.y;
    EXPECT_NEAR(p.y, c.ky, 1e-5) << c.x << ", " << c.y;
    EXPECT_EQ(inside, c.inside) << c.x << ", " << c.y;
  }
  KezPoint2d centre = KezMouse_convertViewToKezCoordinates(511.5, 383.5, window);
  EXPECT_NEAR(centre.x, 0, 1e-6);
  EXPECT_NEAR(centre.y, 0, 1e-6);
  KezPoint2d delta = KezMouse_convertDeltaToKezCoordinates(4, 2, window);
  EXPECT_FLOAT_EQ(delta.x, 8.f / 1024);
  EXPECT_FLOAT_EQ(delta.y, -4.f / 1024);

  std::atomic<bool> closed{false};
  KezWindowOpenGl_disableTriggers(window);
  KezWindowOpenGl_close(window, [&] { closed = true; });
  KezRelease(window);
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return closed.load(); }));
}

// ---- Hot-plugs.

// The screen list, read over and over on other threads while the server's displays change,
// never ends the process: an output that is gone by the time it is asked about is absent.
TEST_F(ScreensX, ReadsSurviveDisplaysComingAndGoing) {
  int major = 0, minor = 0;
  ASSERT_TRUE(XRRQueryVersion(display_, &major, &minor));
  if (major == 1 && minor < 5) GTEST_SKIP() << "the server has no RandR monitors";
  RROutput output = firstOutput();
  ASSERT_NE(output, (RROutput)None);

  // An output that the server listed and then unplugged: asking about it fails (BadRROutput,
  // which Xlib's default handler answers by ending the process) and the display is left out.
  const RROutput vanished = (RROutput)0x1fffff0;
  uint64_t failedBefore = KezScreen_failedRequestCount();
  KezScreen_setVanishedOutputsForTesting({vanished, vanished + 1});
  KezList_KezScreen list = KezScreen_getList();
  KezList_KezScreen_retain(list);
  ASSERT_EQ(KezListGetCount_KezScreen(list), 1u);
  EXPECT_EQ(KezListGetValue_KezScreen(list, 1).id, (KezInteger)output);
  KezList_KezScreen_release(list);
  EXPECT_GE(KezScreen_failedRequestCount(), failedBefore + 2);
  KezScreen unknown = KezScreen_makeFromCGDirectDisplay((KezScreenDisplayId)vanished);
  EXPECT_FALSE(unknown.isRealized);

  // Monitors added and removed in a loop while readers (and the reconfiguration watcher's
  // reports) ask for the displays; the reads keep asking about the vanished outputs too.
  KezScreen_use();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, wrongCounts{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        KezList_KezScreen screens = KezScreen_getList();
        KezList_KezScreen_retain(screens);
        if (KezListGetCount_KezScreen(screens) != 1) ++wrongCounts;
        KezList_KezScreen_release(screens);
        KezScreen primary = KezScreen_getPrimary();
        KezScreen_retain(primary);
        KezScreen_release(primary);
        ++reads;
      }
    });
  Atom name = XInternAtom(display_, "KEZ-TEST-MONITOR", False);
  int width = DisplayWidth(display_, DefaultScreen(display_));
  int height = DisplayHeight(display_, DefaultScreen(display_));
  for (int i = 0; i < 200; ++i) {
    XRRMonitorInfo *monitor = XRRAllocateMonitor(display_, 1);
    ASSERT_NE(monitor, nullptr);
    monitor->name = name;
    monitor->x = 0;
    monitor->y = 0;
    monitor->width = width / 2;
    monitor->height = height;
    monitor->mwidth = 100;
    monitor->mheight = 100;
    monitor->outputs[0] = output;
    XRRSetMonitor(display_, root_, monitor);
    XRRFreeMonitors(monitor);
    XSync(display_, False);
    XRRDeleteMonitor(display_, root_, name);
    XSync(display_, False);
  }
  // Enough reads overlapped the changes (each one is a few round trips).
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return reads.load() >= 50; }, 60));
  stop = true;
  for (auto &reader : readers) reader.join();
  KezScreen_disuse();
  KezScreen_setVanishedOutputsForTesting({});
  EXPECT_EQ(wrongCounts.load(), 0);
  EXPECT_GT(KezScreen_failedRequestCount(), failedBefore + 2);
}

// ---- An X server without RandR.

// The checks run in a child process on the test's own server (an Xvfb started with RandR off):
// the application module of this process is bound to the test script's display.
TEST(ScreensWithoutRandr, TheXScreenIsTheOneDisplayAndTheMissingExtensionIsLoggedOnce) {
  if (getenv("KEZ_SCREENS_NO_RANDR_CHILD")) {
    KezLogCapture log;
    KezApp_init(false);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int opcode = 0, eventBase = 0, errorBase = 0;
    ASSERT_FALSE(XQueryExtension(display, RANDR_NAME, &opcode, &eventBase, &errorBase)) << "the server has RandR";
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const double mmWidth = DisplayWidthMM(display, screen), mmHeight = DisplayHeightMM(display, screen);
    XCloseDisplay(display);

    for (int i = 0; i < 3; ++i) {
      KezList_KezScreen list = KezScreen_getList();
      KezList_KezScreen_retain(list);
      ASSERT_EQ(KezListGetCount_KezScreen(list), 1u);
      KezScreen s = KezListGetValue_KezScreen(list, 1);
      EXPECT_TRUE(s.isRealized);
      EXPECT_EQ(s.type, KezScreenType_MatchId);
      EXPECT_EQ(s.id, 0);
      EXPECT_EQ(s.topLeft.x, 0);
      EXPECT_EQ(s.topLeft.y, 0);
      EXPECT_EQ(s.width, width);
      EXPECT_EQ(s.height, height);
      EXPECT_EQ(s.dpiHorizontal, llround(width * 25.4 / mmWidth));
      EXPECT_EQ(s.dpiVertical, llround(height * 25.4 / mmHeight));
      EXPECT_STREQ(s.name, "");
      KezList_KezScreen_release(list);
    }
    KezScreen primary = KezScreen_getPrimary(), secondary = KezScreen_getSecondary();
    KezScreen_retain(primary);
    KezScreen_retain(secondary);
    EXPECT_TRUE(primary.isRealized);
    EXPECT_EQ(primary.id, 0);
    EXPECT_EQ(primary.width, width);
    EXPECT_FALSE(secondary.isRealized);
    EXPECT_EQ(secondary.id, -1);
    // The window system's one monitor is the platform screen of the one display.
    EXPECT_NE(KezScreen_getNSScreen(primary), nullptr);
    KezScreen_release(primary);
    KezScreen_release(secondary);
    KezScreen_use();
    KezScreen_disuse();
    KezScreen_use();
    KezScreen_disuse();

    int logged = 0;
    for (const std::string &line : log.lines()) {
      EXPECT_EQ(line.find("RandR connection"), std::string::npos) << line;
      if (line.find("Error: Couldn't get display info: the X server has no RandR 1.2") != std::string::npos)
        ++logged;
    }
    EXPECT_EQ(logged, 1);
    return;
  }

  // An Xvfb with RandR off, on a display number it picks and writes to its standard output.
  kez_test::Subprocess server;
  ASSERT_TRUE(server.start({"/usr/bin/Xvfb", "-displayfd", "1", "-extension", "RANDR", "-screen", "0",
                            "1280x1024x24", "-nolisten", "tcp"}));
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {server.outFd, POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buffer[64];
    ssize_t n = read(server.outFd, buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, (size_t)n);
  }
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
  number.resize(number.find('\n'));

  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  kez_test::Subprocess child = kez_test::run({"/proc/self/exe", filter},
                                             {"DISPLAY=:" + number, "KEZ_SCREENS_NO_RANDR_CHILD=1"});
  kill(server.pid, SIGTERM);
  server.finish();
  EXPECT_EQ(child.exitCode(), 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;
}

}  // namespace
