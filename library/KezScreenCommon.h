#pragma once
/**
 * KezScreenCommon: the displays attached to the machine as KezScreen values.
 *
 * Displays are the X server's RandR outputs that are connected and driven by a CRTC: the
 * primary display first, then the others in the server's order. A display's ID is its RandR output XID. Geometry follows the screen type:
 * `topLeft` is the display's origin in points relative to the top-left corner of the primary
 * display, y growing downwards; `width` and `height` are its size in points (a point is
 * `KezPlatformWindow::backingScaleFactor()` pixels). The name is built from the display's EDID
 * (the RandR output property "EDID"): the maker from the PNP ID registry, the product name
 * descriptor, then the serial number and the week and year of manufacture.
 *
 * The primary display is the output the server calls primary, else the first display. The
 * active display holds the centre of the window with keyboard focus, else it is the primary.
 *
 * Without an X display there are no displays: the list is empty (logged once), the primary
 * and the secondary are the unrealized placeholder (type match-name, id -1, no name).
 * An X server without RandR 1.2 (some VNC and nested servers) has one display, the X screen
 * itself: id 0, the screen's size, its DPI from its size in millimetres, no name; the missing
 * extension is logged once per process.
 *
 * The module asks the server on a connection of its own, under an error handler of that
 * connection for the duration of each read: an output that goes away between the resource
 * query and the questions about it (a hot-unplug) is taken as absent instead of reaching
 * Xlib's default handler, which would end the process.
 *
 * Reconfiguration: while `KezScreen_use` is in force, a thread watches RandR's screen, CRTC
 * and output notifications on a connection of its own and hands each one to
 * `KezScreen_reconfigurationCallback`; a burst of notices gives one call of the screen
 * triggers, 250 ms after the last notice, with a new screen list.
 *
 * Every function may be called from any thread; those that start the application module
 * (`KezApp_init`) or read window-system state wait for the main thread, so they must not be
 * called from work that the main thread waits for.
 */
#include <stdbool.h>
#include <stdint.h>

#include "KezScreen.h"

#ifdef __cplusplus
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KezDispatch.h"

extern "C" {
#endif

struct GLFWmonitor;

extern const char *KezScreenCommon__moduleDetails;

/// The platform's name of a display: its RandR output XID.
typedef int64_t KezScreenDisplayId;

/// The realized screen of the display; an ID that names no current display gives an unrealized
/// screen of type match-id with that id, no name and zero geometry.
KezScreen KezScreen_makeFromCGDirectDisplay(KezScreenDisplayId displayId);
/// The screen of a GLFW monitor (its RandR output); NULL gives the unrealized placeholder.
KezScreen KezScreen_makeFromNSScreen(struct GLFWmonitor *monitor);

/// A new list (count 0) of every display, the primary first; empty on failure.
KezList_KezScreen KezScreen_getList(void);
/// The display with the focused window (else the primary). Starts the application module.
KezScreen KezScreen_getActive(void);
KezScreen KezScreen_getPrimary(void);
/// The second display of the list (the first that is not the primary), or the placeholder with
/// fewer than two.
KezScreen KezScreen_getSecondary(void);
/// The GLFW monitor that the screen resolves to, or NULL. Starts the application module and
/// waits for the main thread.
struct GLFWmonitor *KezScreen_getNSScreen(KezScreen screen);

/// Start and stop watching display reconfiguration (counted; any thread).
void KezScreen_use(void);
void KezScreen_disuse(void);
/// Whether reconfiguration is being watched (the use count is above 0).
bool KezScreen_isWatchingReconfiguration(void);

typedef void (*KezScreenDevicesChangedTrigger)(KezList_KezScreen screens);
/// Adds the trigger to the screen trigger set, then calls it at once, on the calling thread,
/// with a new screen list (which the trigger retains as it needs).
void KezScreen_addDevicesChangedTriggers(KezScreenDevicesChangedTrigger trigger);
void KezScreen_removeDevicesChangedTriggers(KezScreenDevicesChangedTrigger trigger);

/// Change flags of a reconfiguration notice.
enum {
  KezScreenChange_BeginConfiguration = 1,
  KezScreenChange_Moved = 2,
  KezScreenChange_SetMain = 4,
  KezScreenChange_SetMode = 8,
  KezScreenChange_Add = 16,
  KezScreenChange_Remove = 32,
  KezScreenChange_Enabled = 256,
  KezScreenChange_Disabled = 512,
  KezScreenChange_Mirror = 1024,
  KezScreenChange_UnMirror = 2048,
  KezScreenChange_DesktopShapeChanged = 4096,
};
/// One reconfiguration notice: ignored when the flags are exactly the begin-configuration flag;
/// otherwise (re)starts the 250 ms debounce timer.
void KezScreen_reconfigurationCallback(KezScreenDisplayId displayId, uint32_t flags, void *context);

/// The refresh rate, in Hz, of the primary display's current mode; 0 when unknown (no X
/// display, no timing).
double KezScreen_getMainRefreshRate(void);

#ifdef __cplusplus
}

// ---- The parts that need no X server, for the module itself and its tests.

/// What a display's EDID block says about it.
struct KezScreenEdid {
  uint16_t manufacturer = 0;  ///< bytes 8-9, big-endian
  int32_t serial = 0;         ///< bytes 12-15, little-endian
  int week = 0;               ///< byte 16
  int year = 0;               ///< byte 17 + 1990
  std::string productName;    ///< the display product name descriptor (0xFC), when present
};

/// Reads an EDID block. False (no EDID) for data shorter than 18 bytes or without the fixed
/// header 00 FF FF FF FF FF FF 00. The product name is read from the four descriptors only from
/// a whole 128-byte base block whose checksum is right; printable ASCII only, up to the line
/// feed, trailing spaces dropped.
bool KezScreen_parseEdid(const uint8_t *data, size_t size, KezScreenEdid *edid);

/// A display's name: "vendor: product", the product alone, or the vendor (NULL vendor: none),
/// followed with an EDID by " (serial, year-Wweek)" or, with serial 0, " (year-Wweek)".
std::string KezScreen_buildName(const char *vendor, const std::string &productName, const KezScreenEdid *edid);

/// 72 times the whole part of the pixel width over the width in points; 0 for a width of 0.
int64_t KezScreen_dotsPerInch(double pixelWidth, double pointWidth);

/// One display as the server describes it.
struct KezScreenDisplayInfo {
  KezScreenDisplayId id = 0;
  int64_t glDisplayMask = 0;
  double x = 0, y = 0;           ///< points, from the primary's top-left corner, y down
  double width = 0, height = 0;  ///< points
  double pixelWidth = 0;         ///< width of the current mode in pixels
  double refreshRate = 0;        ///< Hz, 0 when unknown
  std::vector<uint8_t> edid;
  /// The X screen's size in millimetres and pixels when it is the one display (no RandR); the
  /// DPI then comes from them. 0 otherwise, and the DPI comes from the mode.
  double millimetreWidth = 0, millimetreHeight = 0, pixelHeight = 0;
};
/// A display's rectangle in root-window pixels (top-left origin, y down).
struct KezScreenPixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};
/// Puts the display at `primary` first (the others keep their order) and sets every display's
/// rectangle in points, relative to the primary's top-left corner, from its pixel rectangle
/// (reordered alike).
void KezScreen_arrangeDisplays(std::vector<KezScreenDisplayInfo> *displays, std::vector<KezScreenPixelRect> *pixels,
                               size_t primary, double scale);
/// A realized screen (type match-id; its name a new text) of the display.
KezScreen KezScreen_makeFromDisplayInfo(const KezScreenDisplayInfo &display);
/// The unrealized placeholder: type match-name, id -1, display mask -1, no name, zeros.
KezScreen KezScreen_makePlaceholder(void);
/// Dots per inch of `pixels` over `millimetres`, rounded; 0 for a size of 0 or one that is not a
/// finite positive number.
int64_t KezScreen_dotsPerInchFromMillimetres(double pixels, double millimetres);

/// For tests: outputs that every later read asks about after the server's own, as if the server
/// had listed them and then unplugged them (they name no output). Empty to stop.
void KezScreen_setVanishedOutputsForTesting(std::vector<unsigned long> outputs);
/// For tests: how many of the module's requests the server has failed so far.
uint64_t KezScreen_failedRequestCount(void);

/// Gathers bursts of reconfiguration notices into one report, a fixed delay after the last
/// notice. The clock and the timer are given, so that the logic runs on a fake clock in tests.
class KezScreenDebounce {
 public:
  /// `arm` asks for `timerFired` at the given time (one-shot); `report` is the burst's report.
  KezScreenDebounce(int64_t delayNanoseconds, std::function<KezDispatchTime()> now,
                    std::function<void(KezDispatchTime when)> arm, std::function<void()> report);
  /// A notice: pushes the report back to `delay` from now, arming a timer when none is pending.
  void notice();
  /// The armed timer fired: reports when the deadline has passed, else arms again for it.
  void timerFired();
  bool isPending();

 private:
  std::mutex mutex_;
  int64_t delay_;
  std::function<KezDispatchTime()> now_;
  std::function<void(KezDispatchTime)> arm_;
  std::function<void()> report_;
  bool pending_ = false;
  KezDispatchTime deadline_ = 0;
};

/// The debug lines of a reconfiguration notice: "display %x, flags %x", then "    <name>" for
/// each flag that is set.
std::vector<std::string> KezScreen_describeReconfiguration(KezScreenDisplayId displayId, uint32_t flags);
#endif
