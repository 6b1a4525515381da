// The displays of the X server (RandR) as KezScreen values, their names from the EDID, and the
// screen triggers fired after display reconfiguration.
#include "KezScreenCommon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezList_KezScreen.h"
#include "KezPlatformWindow.h"
#include "KezPnpId.h"
#include "KezTriggerSet.h"

// XESetError, an error handler of one connection, comes with Xlib's internals; last, since they
// define min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

const char *KezScreenCommon__moduleDetails =
    "{ \"title\" : \"KezScreenCommon\", \"dependencies\" : [ \"KezApp\", \"KezOsStatus\", \"KezPnpId\", "
    "\"KezScreen\", \"KezList_KezScreen\", \"IOKit.framework\", \"AppKit.framework\" ] }";

// ---------------------------------------------------------------------------------------------
// EDID, names and DPI.

bool KezScreen_parseEdid(const uint8_t *data, size_t size, KezScreenEdid *edid) {
  static const uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (!data || !edid || size < 18 || memcmp(data, kHeader, sizeof kHeader) != 0) return false;
  *edid = KezScreenEdid();
  edid->manufacturer = (uint16_t)((data[8] << 8) | data[9]);
  edid->serial = (int32_t)((uint32_t)data[12] | (uint32_t)data[13] << 8 | (uint32_t)data[14] << 16 |
                           (uint32_t)data[15] << 24);
  edid->week = data[16];
  edid->year = data[17] + 1990;

  // The descriptors are trusted only in a whole base block with a right checksum.
  if (size < 128) return true;
  uint8_t sum = 0;
  for (size_t i = 0; i < 128; ++i) sum = (uint8_t)(sum + data[i]);
  if (sum != 0) return true;
  for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
    const uint8_t *d = data + offset;
    if (d[0] != 0 || d[1] != 0 || d[3] != 0xfc) continue;
    std::string name;
    for (int i = 5; i < 18 && d[i] != 0x0a; ++i)
      if (d[i] >= 0x20 && d[i] < 0x7f) name += (char)d[i];
    while (!name.empty() && name.back() == ' ') name.pop_back();
    edid->productName = name;
    break;
  }
  return true;
}

std::string KezScreen_buildName(const char *vendor, const std::string &productName, const KezScreenEdid *edid) {
  std::string name;
  if (!productName.empty())
    name = vendor ? std::string(vendor) + ": " + productName : productName;
  else if (vendor)
    name = vendor;
  if (edid) {
    char suffix[64];
    if (edid->serial != 0)
      snprintf(suffix, sizeof suffix, " (%d, %d-W%02d)", edid->serial, edid->year, edid->week);
    else
      snprintf(suffix, sizeof suffix, " (%d-W%02d)", edid->year, edid->week);
    name += suffix;
  }
  return name;
}

int64_t KezScreen_dotsPerInch(double pixelWidth, double pointWidth) {
  if (pointWidth == 0 || !isfinite(pixelWidth) || !isfinite(pointWidth)) return 0;
  double ratio = trunc(pixelWidth / pointWidth);
  if (!(ratio >= 0 && ratio < 1e6)) return 0;
  return 72 * (int64_t)ratio;
}

KezScreen KezScreen_makePlaceholder(void) {
  KezScreen screen;
  memset(&screen, 0, sizeof screen);
  screen.type = KezScreenType_MatchName;
  screen.id = -1;
  screen.glDisplayMask = -1;
  return screen;
}

int64_t KezScreen_dotsPerInchFromMillimetres(double pixels, double millimetres) {
  if (!(millimetres > 0) || !(pixels > 0) || !isfinite(pixels) || !isfinite(millimetres)) return 0;
  double dpi = round(pixels * 25.4 / millimetres);
  return dpi < 1e6 ? (int64_t)dpi : 0;
}

KezScreen KezScreen_makeFromDisplayInfo(const KezScreenDisplayInfo &display) {
  KezScreen screen;
  memset(&screen, 0, sizeof screen);
  screen.type = KezScreenType_MatchId;
  screen.id = display.id;
  screen.glDisplayMask = display.glDisplayMask;

  KezScreenEdid edid;
  bool hasEdid = KezScreen_parseEdid(display.edid.data(), display.edid.size(), &edid);
  char *vendor = hasEdid ? KezPnpId_getString(edid.manufacturer) : nullptr;
  std::string name = KezScreen_buildName(vendor, hasEdid ? edid.productName : std::string(), hasEdid ? &edid : nullptr);
  free(vendor);
  screen.name = KezText_make(name.c_str());

  screen.isRealized = true;
  screen.topLeft = KezPoint2d_make((float)display.x, (float)display.y);
  screen.width = (KezInteger)display.width;
  screen.height = (KezInteger)display.height;
  screen.dpiHorizontal = screen.dpiVertical = KezScreen_dotsPerInch(display.pixelWidth, display.width);
  if (display.millimetreWidth > 0 && display.millimetreHeight > 0) {
    screen.dpiHorizontal = KezScreen_dotsPerInchFromMillimetres(display.pixelWidth, display.millimetreWidth);
    screen.dpiVertical = KezScreen_dotsPerInchFromMillimetres(display.pixelHeight, display.millimetreHeight);
  }
  return screen;
}

void KezScreen_arrangeDisplays(std::vector<KezScreenDisplayInfo> *displays, std::vector<KezScreenPixelRect> *pixels,
                               size_t primary, double scale) {
  if (!displays || !pixels || displays->empty() || pixels->size() != displays->size()) return;
  if (primary >= displays->size()) primary = 0;
  if (!(scale > 0)) scale = 1;
  // The primary display comes first and the others keep their order, so that the second display
  // of the list is never the primary.
  std::rotate(displays->begin(), displays->begin() + (long)primary, displays->begin() + (long)primary + 1);
  std::rotate(pixels->begin(), pixels->begin() + (long)primary, pixels->begin() + (long)primary + 1);
  const KezScreenPixelRect origin = pixels->front();
  for (size_t i = 0; i < displays->size(); ++i) {
    const KezScreenPixelRect &p = (*pixels)[i];
    KezScreenDisplayInfo &d = (*displays)[i];
    d.x = (p.x - origin.x) / scale;
    d.y = (p.y - origin.y) / scale;
    d.width = p.width / scale;
    d.height = p.height / scale;
  }
}

// ---------------------------------------------------------------------------------------------
// The debounce of reconfiguration notices.

KezScreenDebounce::KezScreenDebounce(int64_t delayNanoseconds, std::function<KezDispatchTime()> now,
                                     std::function<void(KezDispatchTime)> arm, std::function<void()> report)
    : delay_(delayNanoseconds), now_(std::move(now)), arm_(std::move(arm)), report_(std::move(report)) {}

void KezScreenDebounce::notice() {
  std::lock_guard<std::mutex> lock(mutex_);
  deadline_ = now_() + delay_;
  if (pending_) return;  // the armed timer finds the later deadline when it fires
  pending_ = true;
  arm_(deadline_);
}

void KezScreenDebounce::timerFired() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_) return;
    if (now_() < deadline_) {
      arm_(deadline_);
      return;
    }
    pending_ = false;
  }
  report_();
}

bool KezScreenDebounce::isPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

std::vector<std::string> KezScreen_describeReconfiguration(KezScreenDisplayId displayId, uint32_t flags) {
  static const struct {
    uint32_t flag;
    const char *name;
  } kFlags[] = {
      {KezScreenChange_BeginConfiguration, "kCGDisplayBeginConfigurationFlag"},
      {KezScreenChange_Moved, "kCGDisplayMovedFlag"},
      {KezScreenChange_SetMain, "kCGDisplaySetMainFlag"},
      {KezScreenChange_SetMode, "kCGDisplaySetModeFlag"},
      {KezScreenChange_Add, "kCGDisplayAddFlag"},
      {KezScreenChange_Remove, "kCGDisplayRemoveFlag"},
      {KezScreenChange_Enabled, "kCGDisplayEnabledFlag"},
      {KezScreenChange_Disabled, "kCGDisplayDisabledFlag"},
      {KezScreenChange_Mirror, "kCGDisplayMirrorFlag"},
      {KezScreenChange_UnMirror, "kCGDisplayUnMirrorFlag"},
      {KezScreenChange_DesktopShapeChanged, "kCGDisplayDesktopShapeChangedFlag"},
  };
  std::vector<std::string> lines;
  char line[64];
  snprintf(line, sizeof line, "display %x, flags %x", (unsigned)displayId, flags);
  lines.push_back(line);
  for (const auto &f : kFlags)
    if (flags & f.flag) lines.push_back(std::string("    ") + f.name);
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The X server's displays.

namespace {

std::mutex xMutex;            // guards what follows and every request on xDisplay
Display *xDisplay = nullptr;  // the module's own connection for queries
int xExtension = 0;           // its hook for an error handler of its own
bool xHasRandr = false;       // whether the server has RandR 1.2 or later
bool loggedNoDisplay = false;
std::vector<unsigned long> vanishedOutputs;  // the tests' outputs that name nothing

std::mutex noRandrMutex;
bool loggedNoRandr = false;

// Once per process: the reads, the secondary's and the watcher's alike.
void logNoRandr() {
  {
    std::lock_guard<std::mutex> lock(noRandrMutex);
    if (loggedNoRandr) return;
    loggedNoRandr = true;
  }
  KEZ_LOG("Error: Couldn't get display info: the X server has no RandR 1.2");
}

std::atomic<uint64_t> failedRequests{0};

// The module's connection's error handler: a failed request (BadRROutput for an output that was
// unplugged meanwhile, say) reports failure to its caller and goes no further.
int failRequest(Display *, xError *, XExtCodes *, int *returnCode) {
  failedRequests.fetch_add(1);
  *returnCode = 0;
  return 1;
}

// The module's handler on its connection for one read; the previous one is put back after.
// xMutex held.
class ReadErrorHandler {
 public:
  explicit ReadErrorHandler(Display *display)
      : display_(display), previous_(XESetError(display, xExtension, failRequest)) {}
  ~ReadErrorHandler() { XESetError(display_, xExtension, previous_); }
  ReadErrorHandler(const ReadErrorHandler &) = delete;
  ReadErrorHandler &operator=(const ReadErrorHandler &) = delete;

 private:
  Display *display_;
  int (*previous_)(Display *, xError *, XExtCodes *, int *);
};

struct XDisplay {
  KezScreenDisplayInfo info;
  KezScreenPixelRect pixels;
};

struct Snapshot {
  std::vector<XDisplay> displays;
  size_t primary = 0;
};

// Xlib has to be made thread-safe before the first connection: the application module does
// that. Started once; a call from another thread waits for the main thread the first time only.
bool startApplication() {
  static std::atomic<bool> started{false};
  if (!started.load()) {
    KezApp_init(false);
    started = true;
  }
  return KezApp_isWindowSystemAvailable();
}

// Asked of the server first: libXrandr keeps a record for a connection to a server without the
// extension that it never frees.
bool serverHasRandr(Display *display) {
  int opcode = 0, eventBase = 0, errorBase = 0;
  return XQueryExtension(display, RANDR_NAME, &opcode, &eventBase, &errorBase);
}

// xMutex held; the application module started.
Display *queryDisplay(std::string *error) {
  if (xDisplay) return xDisplay;
  if (!KezApp_isWindowSystemAvailable()) {
    *error = "no X display is available";
    return nullptr;
  }
  xDisplay = XOpenDisplay(nullptr);
  if (!xDisplay) {
    *error = "couldn't open the X display";
    return nullptr;
  }
  XExtCodes *codes = XAddExtension(xDisplay);
  if (!codes) {
    XCloseDisplay(xDisplay);
    xDisplay = nullptr;
    *error = "couldn't open the X display";
    return nullptr;
  }
  xExtension = codes->extension;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  xHasRandr = serverHasRandr(xDisplay) && XRRQueryExtension(xDisplay, &eventBase, &errorBase) &&
              XRRQueryVersion(xDisplay, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
  return xDisplay;
}

std::vector<uint8_t> readEdid(Display *display, RROutput output) {
  std::vector<uint8_t> edid;
  Atom edidAtom = XInternAtom(display, "EDID", True);
  if (edidAtom == None) return edid;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  // At most 1024 bytes: the base block and its extensions.
  if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
      data && format == 8)
    edid.assign(data, data + count);
  if (data) XFree(data);
  return edid;
}

double modeRate(const XRRModeInfo &mode) {
  double vTotal = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  if (!mode.hTotal || vTotal <= 0) return 0;
  double rate = (double)mode.dotClock / ((double)mode.hTotal * vTotal);
  return isfinite(rate) && rate >= 1 && rate <= 1000 ? rate : 0;
}

// xMutex held; the server has RandR.
bool readOutputs(Display *display, Snapshot *snapshot, std::string *error) {
  ReadErrorHandler handler(display);
  Window root = DefaultRootWindow(display);
  XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) {
    *error = "couldn't read the screen resources";
    return false;
  }
  std::vector<RROutput> outputs(resources->outputs, resources->outputs + resources->noutput);
  outputs.insert(outputs.end(), vanishedOutputs.begin(), vanishedOutputs.end());
  RROutput primaryOutput = XRRGetOutputPrimary(display, root);
  for (size_t i = 0; i < outputs.size(); ++i) {
    RROutput output = outputs[i];
    const uint64_t failedBefore = failedRequests.load();
    XRROutputInfo *outputInfo = XRRGetOutputInfo(display, resources, output);
    if (!outputInfo) continue;
    if (outputInfo->connection == RR_Connected && outputInfo->crtc) {
      XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, outputInfo->crtc);
      if (crtc && crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
        XDisplay d;
        d.info.id = (KezScreenDisplayId)output;
        d.info.glDisplayMask = (int64_t)1 << (i < 62 ? i : 62);
        d.pixels = KezScreenPixelRect{crtc->x, crtc->y, (int)crtc->width, (int)crtc->height};
        bool turned = crtc->rotation & (RR_Rotate_90 | RR_Rotate_270);
        d.info.pixelWidth = crtc->width;
        for (int m = 0; m < resources->nmode; ++m)
          if (resources->modes[m].id == crtc->mode) {
            d.info.pixelWidth = turned ? resources->modes[m].height : resources->modes[m].width;
            d.info.refreshRate = modeRate(resources->modes[m]);
          }
        d.info.edid = readEdid(display, output);
        if (failedRequests.load() == failedBefore) {
          if (output == primaryOutput) snapshot->primary = snapshot->displays.size();
          snapshot->displays.push_back(std::move(d));
        }
      }
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    XRRFreeOutputInfo(outputInfo);
  }
  XRRFreeScreenResources(resources);
  return true;
}

// Without RandR the X screen itself is the one display.
void readXScreen(Display *display, Snapshot *snapshot) {
  const int screen = DefaultScreen(display);
  XDisplay d;
  d.info.id = 0;
  d.info.glDisplayMask = 1;
  d.pixels = KezScreenPixelRect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  d.info.pixelWidth = d.pixels.width;
  d.info.pixelHeight = d.pixels.height;
  d.info.millimetreWidth = DisplayWidthMM(display, screen);
  d.info.millimetreHeight = DisplayHeightMM(display, screen);
  snapshot->displays.push_back(std::move(d));
}

// Every connected output with a CRTC, the primary first, then in the server's order; positions
// relative to the primary. An output whose questions fail (it was unplugged meanwhile) is absent.
bool readDisplays(Snapshot *snapshot, std::string *error) {
  startApplication();  // before the lock: the first call may wait for the main thread
  bool noRandr = false;
  {
    std::lock_guard<std::mutex> lock(xMutex);
    Display *display = queryDisplay(error);
    if (!display) return false;
    if (!xHasRandr) {
      readXScreen(display, snapshot);
      noRandr = true;
    } else if (!readOutputs(display, snapshot, error)) {
      return false;
    }
  }
  if (noRandr) logNoRandr();

  std::vector<KezScreenDisplayInfo> infos;
  std::vector<KezScreenPixelRect> pixels;
  for (XDisplay &d : snapshot->displays) {
    infos.push_back(std::move(d.info));
    pixels.push_back(d.pixels);
  }
  KezScreen_arrangeDisplays(&infos, &pixels, snapshot->primary, KezPlatformWindow::backingScaleFactor());
  for (size_t i = 0; i < infos.size(); ++i) {
    snapshot->displays[i].info = std::move(infos[i]);
    snapshot->displays[i].pixels = pixels[i];
  }
  snapshot->primary = 0;
  return true;
}
void logListError(const std::string &error) {
  bool permanent = error == "no X display is available";
  {
    std::lock_guard<std::mutex> lock(xMutex);
    if (permanent && loggedNoDisplay) return;
    if (permanent) loggedNoDisplay = true;
  }
  KEZ_LOG("Error: Couldn't get display info: %s", error.c_str());
}

// Reads the displays, logging why when that fails.
bool readDisplaysOrLog(Snapshot *snapshot) {
  std::string error;
  if (readDisplays(snapshot, &error)) return true;
  logListError(error);
  return false;
}

// The focused window's centre in root pixels, asked on the main thread: the window may be gone
// by the time it is asked about, and the error that gives is kept from Xlib's default handler
// (which would end the process) while the main thread, where the window system swaps error
// handlers, holds still.
Display *errorDisplay = nullptr;
XErrorHandler previousErrorHandler = nullptr;
int ignoreOurErrors(Display *display, XErrorEvent *event) {
  if (display == errorDisplay) return 0;
  return previousErrorHandler ? previousErrorHandler(display, event) : 0;
}

bool focusedWindowCentre(int *x, int *y) {
  bool found = false;
  KezApp_executeOnMainThread([&] {
    std::lock_guard<std::mutex> lock(xMutex);
    std::string error;
    Display *display = queryDisplay(&error);
    if (!display) return;
    XSync(display, False);
    errorDisplay = display;
    previousErrorHandler = XSetErrorHandler(ignoreOurErrors);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot) {
      XWindowAttributes attributes;
      Window child = None;
      int rootX = 0, rootY = 0;
      if (XGetWindowAttributes(display, focus, &attributes) &&
          XTranslateCoordinates(display, focus, DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child) &&
          attributes.map_state == IsViewable) {
        *x = rootX + attributes.width / 2;
        *y = rootY + attributes.height / 2;
        found = true;
      }
    }
    XSync(display, False);
    XSetErrorHandler(previousErrorHandler);
    errorDisplay = nullptr;
  });
  return found;
}

// ---------------------------------------------------------------------------------------------
// The realize provider, installed when the module is loaded and again on any use of it.

const KezScreenRealizeProvider kProvider = {KezScreen_getActive, KezScreen_getPrimary, KezScreen_getSecondary,
                                            KezScreen_getList};
void installProvider() {
  static std::once_flag once;
  std::call_once(once, [] { KezScreen_setRealizeProvider(&kProvider); });
}
const bool providerInstalledAtLoad = (installProvider(), true);

}  // namespace

KezScreen KezScreen_makeFromCGDirectDisplay(KezScreenDisplayId displayId) {
  installProvider();
  Snapshot snapshot;
  std::string error;
  if (readDisplays(&snapshot, &error))
    for (const XDisplay &d : snapshot.displays)
      if (d.info.id == displayId) return KezScreen_makeFromDisplayInfo(d.info);
  KezScreen screen = KezScreen_makePlaceholder();
  screen.type = KezScreenType_MatchId;
  screen.id = displayId;
  return screen;
}

KezScreen KezScreen_makeFromNSScreen(struct GLFWmonitor *monitor) {
  if (!monitor) return KezScreen_makePlaceholder();
  return KezScreen_makeFromCGDirectDisplay((KezScreenDisplayId)glfwGetX11Monitor(monitor));
}

KezList_KezScreen KezScreen_getList(void) {
  installProvider();
  KezList_KezScreen list = KezListCreate_KezScreen();
  Snapshot snapshot;
  if (!readDisplaysOrLog(&snapshot)) return list;
  for (const XDisplay &d : snapshot.displays) KezListAppendValue_KezScreen(list, KezScreen_makeFromDisplayInfo(d.info));
  return list;
}

KezScreen KezScreen_getPrimary(void) {
  installProvider();
  Snapshot snapshot;
  if (!readDisplaysOrLog(&snapshot)) return KezScreen_makePlaceholder();
  if (snapshot.displays.empty()) return KezScreen_makePlaceholder();
  return KezScreen_makeFromDisplayInfo(snapshot.displays[snapshot.primary].info);
}

KezScreen KezScreen_getSecondary(void) {
  installProvider();
  Snapshot snapshot;
  if (!readDisplaysOrLog(&snapshot)) return KezScreen_getPrimary();
  if (snapshot.displays.size() < 2) return KezScreen_makePlaceholder();
  return KezScreen_makeFromDisplayInfo(snapshot.displays[1].info);
}

KezScreen KezScreen_getActive(void) {
  installProvider();
  if (!startApplication()) return KezScreen_getPrimary();
  int x = 0, y = 0;
  bool focused = focusedWindowCentre(&x, &y);
  Snapshot snapshot;
  if (!readDisplaysOrLog(&snapshot)) return KezScreen_makePlaceholder();
  if (snapshot.displays.empty()) return KezScreen_makePlaceholder();
  if (focused)
    for (const XDisplay &d : snapshot.displays)
      if (x >= d.pixels.x && x < d.pixels.x + d.pixels.width && y >= d.pixels.y && y < d.pixels.y + d.pixels.height)
        return KezScreen_makeFromDisplayInfo(d.info);
  return KezScreen_makeFromDisplayInfo(snapshot.displays[snapshot.primary].info);
}

struct GLFWmonitor *KezScreen_getNSScreen(KezScreen screen) {
  installProvider();
  KezScreen realized;
  if (!KezScreen_realize(screen, &realized)) return nullptr;
  KezScreen_retain(realized);
  GLFWmonitor *found = nullptr;
  if (realized.isRealized && startApplication()) {
    RROutput wanted = (RROutput)realized.id;
    KezApp_executeOnMainThread([&] {
      int count = 0;
      GLFWmonitor **monitors = glfwGetMonitors(&count);
      for (int i = 0; i < count && !found; ++i)
        if (glfwGetX11Monitor(monitors[i]) == wanted) found = monitors[i];
    });
  }
  KezScreen_release(realized);
  return found;
}

void KezScreen_setVanishedOutputsForTesting(std::vector<unsigned long> outputs) {
  std::lock_guard<std::mutex> lock(xMutex);
  vanishedOutputs = std::move(outputs);
}

uint64_t KezScreen_failedRequestCount(void) { return failedRequests.load(); }

double KezScreen_getMainRefreshRate(void) {
  Snapshot snapshot;
  std::string error;
  if (!readDisplays(&snapshot, &error) || snapshot.displays.empty()) return 0;
  return snapshot.displays[snapshot.primary].info.refreshRate;
}

// ---------------------------------------------------------------------------------------------
// Triggers and reconfiguration.

namespace {

// Made on first use (it makes a dispatch queue, which must not happen before the dispatch
// layer's own statics exist) and destroyed at exit.
KezTriggerSet<KezList_KezScreen> &KezScreen_callbacks() {
  static KezTriggerSet<KezList_KezScreen> callbacks;
  return callbacks;
}

void fireScreenTriggers() {
  KezList_KezScreen list = KezScreen_getList();
  KezRetain(list);
  KezScreen_callbacks().fire(list);
  KezRelease(list);
}

constexpr int64_t kDebounceNanoseconds = 250 * 1000000LL;

KezScreenDebounce &reconfigurationDebounce();

// One-shot timers on the global queue; each releases itself once its handler has run. The
// debounce calls this with its lock held, and the handler takes that lock first, so the handle
// is stored before the handler reads it.
void armTimer(KezDispatchTime when) {
  auto handle = std::make_shared<std::atomic<KezDispatchTimer>>(nullptr);
  KezDispatchTimer timer = KezDispatchTimer_create(KezDispatch_getGlobalQueue(), when, 0, [handle] {
    reconfigurationDebounce().timerFired();
    KezDispatchTimer_release(handle->load());
  });
  handle->store(timer);
}

KezScreenDebounce &reconfigurationDebounce() {
  static KezScreenDebounce *debounce = new KezScreenDebounce(
      kDebounceNanoseconds, [] { return KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0); }, armTimer, fireScreenTriggers);
  return *debounce;
}

// The watcher: RandR notifications on a connection of its own, read on a thread of its own.
struct Watcher {
  Display *display = nullptr;
  int eventBase = 0;
  int wake[2] = {-1, -1};
  std::thread thread;
};

std::mutex useMutex;  // serialises starting and stopping the watcher
std::atomic<int32_t> KezScreen_useCount{0};
Watcher *watcher = nullptr;
bool loggedNoWatch = false;

void translateEvent(Watcher *w, XEvent *event) {
  XRRUpdateConfiguration(event);
  if (event->type == w->eventBase + RRScreenChangeNotify) {
    KezScreen_reconfigurationCallback(0, KezScreenChange_DesktopShapeChanged, nullptr);
  } else if (event->type == w->eventBase + RRNotify) {
    auto *notify = reinterpret_cast<XRRNotifyEvent *>(event);
    if (notify->subtype == RRNotify_CrtcChange) {
      auto *crtc = reinterpret_cast<XRRCrtcChangeNotifyEvent *>(event);
      uint32_t flags = crtc->mode == None ? KezScreenChange_Disabled : KezScreenChange_Moved | KezScreenChange_SetMode;
      KezScreen_reconfigurationCallback((KezScreenDisplayId)crtc->crtc, flags, nullptr);
    } else if (notify->subtype == RRNotify_OutputChange) {
      auto *output = reinterpret_cast<XRROutputChangeNotifyEvent *>(event);
      uint32_t flags = output->connection == RR_Connected ? KezScreenChange_Add : KezScreenChange_Remove;
      KezScreen_reconfigurationCallback((KezScreenDisplayId)output->output, flags, nullptr);
    }
  }
}

void watch(Watcher *w) {
  pollfd fds[2] = {{ConnectionNumber(w->display), POLLIN, 0}, {w->wake[0], POLLIN, 0}};
  for (;;) {
    while (XPending(w->display)) {
      XEvent event;
      XNextEvent(w->display, &event);
      translateEvent(w, &event);
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
  }
}

// useMutex held.
void startWatcher() {
  if (!startApplication()) {
    if (!loggedNoWatch) KEZ_LOG("Error: Couldn't watch display reconfiguration: no X display is available.");
    loggedNoWatch = true;
    return;
  }
  auto *w = new Watcher;
  int errorBase = 0;
  w->display = XOpenDisplay(nullptr);
  if (w->display && (!serverHasRandr(w->display) || !XRRQueryExtension(w->display, &w->eventBase, &errorBase))) {
    // The X screen is the one display and never changes.
    logNoRandr();
    XCloseDisplay(w->display);
    delete w;
    return;
  }
  if (!w->display || pipe(w->wake) != 0) {
    KEZ_LOG("Error: Couldn't watch display reconfiguration: no RandR connection.");
    if (w->display) XCloseDisplay(w->display);
    delete w;
    return;
  }
  XRRSelectInput(w->display, DefaultRootWindow(w->display),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XFlush(w->display);
  w->thread = std::thread(watch, w);
  watcher = w;
}

// useMutex held.
void stopWatcher() {
  Watcher *w = watcher;
  watcher = nullptr;
  if (!w) return;
  char byte = 1;
  if (write(w->wake[1], &byte, 1) != 1) KEZ_LOG("Error: Couldn't stop watching display reconfiguration.");
  w->thread.join();
  XCloseDisplay(w->display);
  close(w->wake[0]);
  close(w->wake[1]);
  delete w;
}

}  // namespace

void KezScreen_use(void) {
  installProvider();
  startApplication();  // before the lock: it may wait for the main thread
  std::lock_guard<std::mutex> lock(useMutex);
  if (KezScreen_useCount.fetch_add(1) == 0) startWatcher();
}

void KezScreen_disuse(void) {
  std::lock_guard<std::mutex> lock(useMutex);
  int32_t count = KezScreen_useCount.load();
  do {
    if (count <= 0) {
      KEZ_LOG("Error: Unbalanced KezScreen_use() / _disuse() calls.");
      return;
    }
  } while (!KezScreen_useCount.compare_exchange_weak(count, count - 1));
  if (count == 1) stopWatcher();
}

bool KezScreen_isWatchingReconfiguration(void) { return KezScreen_useCount.load() > 0; }

void KezScreen_addDevicesChangedTriggers(KezScreenDevicesChangedTrigger trigger) {
  if (!trigger) return;
  installProvider();
  KezScreen_callbacks().addTrigger(trigger);
  KezList_KezScreen list = KezScreen_getList();
  KezRetain(list);
  trigger(list);
  KezRelease(list);
}

void KezScreen_removeDevicesChangedTriggers(KezScreenDevicesChangedTrigger trigger) {
  KezScreen_callbacks().removeTrigger(trigger);
}

void KezScreen_reconfigurationCallback(KezScreenDisplayId displayId, uint32_t flags, void *) {
  if (flags == KezScreenChange_BeginConfiguration) return;
  if (KezIsDebugEnabled())
    for (const std::string &line : KezScreen_describeReconfiguration(displayId, flags)) KEZ_LOG("%s", line.c_str());
  reconfigurationDebounce().notice();
}
