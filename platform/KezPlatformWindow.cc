// The output window's backend over GLFW and Xlib.
#include "KezPlatformWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "KezApp.h"
#include "KezHeap.h"

namespace {

// The user pointer set in create is the only link from a GLFW window to its object. The destructor
// clears it, so the callbacks test the result for null before they use it.
KezPlatformWindow *owner(GLFWwindow *window) { return static_cast<KezPlatformWindow *>(glfwGetWindowUserPointer(window)); }

/// The primary monitor's rectangle in root-window pixels (x, y top-left, width, height).
bool primaryPixels(int *x, int *y, int *width, int *height) {
  // The video mode's size is used together with the monitor's position, so a primary monitor that
  // doesn't start at root pixel 0,0 is still described correctly.
  GLFWmonitor *monitor = glfwGetPrimaryMonitor();
  if (monitor) {
    const GLFWvidmode *mode = glfwGetVideoMode(monitor);
    if (mode) {
      glfwGetMonitorPos(monitor, x, y);
      *width = mode->width;
      *height = mode->height;
      return true;
    }
  }
  // Without a monitor from GLFW, the whole default X screen stands in, with its origin at 0,0. On
  // false the outputs stay untouched, which is why callers start them at zero.
  Display *display = glfwGetX11Display();
  if (!display) return false;
  *x = *y = 0;
  *width = DisplayWidth(display, DefaultScreen(display));
  *height = DisplayHeight(display, DefaultScreen(display));
  return true;
}

/// Root pixels (top-left y down) of a y-up point rect, and back.
void toRoot(const KezPlatformRect &r, int *x, int *y, int *w, int *h) {
  // A root position names the top edge while the rect's y names the bottom one, so the flip needs
  // y + height. At scale 2 on a 1920×1080 primary at 0,0, the rect (100, 190, 400, 300) gives x
  // 200, y 1080 − 490 × 2 = 100, and size 800×600.
  float s = KezPlatformWindow::backingScaleFactor();
  int px = 0, py = 0, pw = 0, ph = 0;
  primaryPixels(&px, &py, &pw, &ph);
  *x = (int)lround(px + r.x * s);
  *y = (int)lround(py + ph - (r.y + r.height) * s);
  *w = (int)lround(r.width * s);
  *h = (int)lround(r.height * s);
}

KezPlatformRect fromRoot(int x, int y, int w, int h) {
  float s = KezPlatformWindow::backingScaleFactor();
  int px = 0, py = 0, pw = 0, ph = 0;
  primaryPixels(&px, &py, &pw, &ph);
  // The height has to be known before y, because the flipped top edge is lowered by it to reach
  // the bottom edge. With the numbers used in toRoot: (1080 − 100) / 2 − 300 = 190.
  KezPlatformRect r;
  r.width = w / s;
  r.height = h / s;
  r.x = (x - px) / s;
  r.y = (py + ph - y) / s - r.height;
  return r;
}

GLFWmonitor *monitorForWindow(GLFWwindow *window) {
  int count = 0;
  GLFWmonitor **monitors = glfwGetMonitors(&count);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  // The window belongs to the monitor that holds its centre. A window at x 1800 that is 400 wide
  // has its centre at 2000, so it counts for a monitor starting at 1920 although its left edge
  // lies on the one before.
  int cx = wx + ww / 2, cy = wy + wh / 2;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode *mode = glfwGetVideoMode(monitors[i]);
    if (!mode) continue;
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    // The right and bottom edges are excluded, so a centre on the border of two adjoining monitors
    // matches just one of them.
    if (cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) return monitors[i];
  }
  // A centre outside every monitor falls back to the primary one, which can itself be null when
  // GLFW knows no monitor.
  return glfwGetPrimaryMonitor();
}

/// The circle cursor's image: a white disc at 0.75 opacity with a faint black outline.
GLFWcursor *makeCircleCursor() {
  const int size = 48;
  std::vector<unsigned char> pixels((size_t)size * size * 4, 0);
  const double centre = size * 0.5, radius = size * 0.5 - 1;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Distances run from the pixel's middle, hence the 0.5. With centre 24 and radius 23, pixels
      // up to 22.5 away are white, those up to 23.5 form the one-pixel outline, and the rest stay
      // transparent.
      double d = hypot(x + 0.5 - centre, y + 0.5 - centre);
      unsigned char *p = &pixels[((size_t)y * size + x) * 4];
      if (d <= radius - 0.5) {
        p[0] = p[1] = p[2] = 255;
        // 191 of 255 is about 0.75. GLFW takes straight alpha, so the colour bytes stay at 255 and
        // are not scaled down.
        p[3] = 191;
      } else if (d <= radius + 0.5) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 38;
      }
    }
  GLFWimage image = {size, size, pixels.data()};
  // The hot spot is the disc's centre. GLFW copies the image, so the pixel vector may go when this
  // function returns.
  return glfwCreateCursor(&image, 24, 24);
}

// Declared ahead because create and the destructor call it, while the list it keeps is defined
// further down with the pointer's state.
void registerWindow(KezPlatformWindow *window, bool add);

// A single fully transparent pixel hides the pointer over the window while the cursor stays in its
// normal mode and keeps reporting positions.
GLFWcursor *makeInvisibleCursor() {
  unsigned char pixel[4] = {0, 0, 0, 0};
  GLFWimage image = {1, 1, pixel};
  return glfwCreateCursor(&image, 0, 0);
}

}  // namespace

float KezPlatformWindow::backingScaleFactor() {
  // The environment is read once, on the first call; later changes to the variable have no effect.
  // The scale therefore stays constant for the whole run, and every conversion between points and
  // pixels agrees on it.
  static const float scale = [] {
    const char *env = getenv("KEZ_BACKING_SCALE");
    if (!env || !*env) return 1.f;
    // Text that doesn't start with a number gives 0 here and so falls into the error branch, as
    // does 5. "3" gives a scale of 3.
    int value = atoi(env);
    if (value < 1 || value > 4) {
      KEZ_LOG("Error: KEZ_BACKING_SCALE \"%s\" is not a whole number from 1 to 4; using 1.", env);
      return 1.f;
    }
    return (float)value;
  }();
  return scale;
}

KezPlatformRect KezPlatformWindow::primaryScreenFrame() {
  KezPlatformRect r;
  // Without a window system the default rect is returned, and no GLFW call is made.
  if (!KezApp_isWindowSystemAvailable()) return r;
  int x = 0, y = 0, w = 0, h = 0;
  if (!primaryPixels(&x, &y, &w, &h)) return r;
  float s = backingScaleFactor();
  // Only the size is filled in. Global points are measured from the primary monitor's lower-left
  // corner, so its own origin needs no computation, wherever it lies in the root window.
  r.width = w / s;
  r.height = h / s;
  return r;
}

GLFWmonitor *KezPlatformWindow::monitor() const { return monitorForWindow(window_); }

KezPlatformRect KezPlatformWindow::monitorFrame(GLFWmonitor *monitor) {
  if (!monitor) return primaryScreenFrame();
  const GLFWvidmode *mode = glfwGetVideoMode(monitor);
  int x = 0, y = 0;
  glfwGetMonitorPos(monitor, &x, &y);
  // Other monitors are placed relative to the primary one. At scale 1, with a 1920×1080 primary at
  // 0,0, a 1280×1024 monitor at root (1920, 0) gets x 1920 and y 1080 − 1024 = 56.
  return mode ? fromRoot(x, y, mode->width, mode->height) : KezPlatformRect{};
}

KezPlatformRect KezPlatformWindow::monitorVisibleFrame(GLFWmonitor *monitor) {
  if (!monitor) return primaryScreenFrame();
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  // An empty work area is taken as unknown, and the monitor's full frame is used instead.
  if (w <= 0 || h <= 0) return monitorFrame(monitor);
  return fromRoot(x, y, w, h);
}

KezPlatformRect KezPlatformWindow::screenFrame() const { return monitorFrame(monitor()); }

KezPlatformRect KezPlatformWindow::visibleScreenFrame() const { return monitorVisibleFrame(monitor()); }

KezPlatformWindow *KezPlatformWindow::create(const KezPlatformRect &contentRect, const char *title) {
  KezApp_init(true);
  if (!KezApp_isWindowSystemAvailable()) {
    KEZ_LOG("Error: Couldn't open the output window: no X display is available.");
    return nullptr;
  }
  // Window hints are global to GLFW and persist between windows, so they are reset before this
  // window's own are set. They count only when set before glfwCreateWindow.
  glfwDefaultWindowHints();
  // GLFW creates no OpenGL context for this window, so the context and buffer-swap calls of GLFW
  // can't be used with it.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  // The window starts hidden, so it can be positioned and connected before show() makes it
  // visible.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  // A full-screen window stays up when it loses the focus instead of being iconified.
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  int x = 0, y = 0, w = 0, h = 0;
  toRoot(contentRect, &x, &y, &w, &h);
  // GLFW rejects sizes that aren't positive, so an empty rect still yields a 1×1 window.
  GLFWwindow *window = glfwCreateWindow(w > 0 ? w : 1, h > 0 ? h : 1, title ? title : "", nullptr, nullptr);
  if (!window) {
    KEZ_LOG("Error: Couldn't create the output window.");
    return nullptr;
  }
  auto *platform = new KezPlatformWindow;
  platform->window_ = window;
  platform->title_ = title ? title : "";
  // This has to come before events are handled, since the callbacks find their object through the
  // user pointer.
  glfwSetWindowUserPointer(window, platform);
  glfwSetWindowPos(window, x, y);
  glfwSetFramebufferSizeCallback(window, sizeCallback);
  glfwSetWindowPosCallback(window, posCallback);
  glfwSetMouseButtonCallback(window, buttonCallback);
  glfwSetWindowRefreshCallback(window, refreshCallback);
  glfwSetWindowFocusCallback(window, focusCallback);
  glfwSetWindowCloseCallback(window, closeCallback);
  glfwSetCursorPosCallback(window, cursorPosCallback);
  glfwSetScrollCallback(window, scrollCallback);
  glfwSetKeyCallback(window, keyCallback);
  // Needs window_ to be set already, because the drag destination is created for the X window's
  // id.
  platform->takeFileDrags();
  // From here on windowAtPoint, isLive and isApplicationActive know the window. The caller owns
  // the returned object, and deleting it closes the window.
  registerWindow(platform, true);
  return platform;
}

KezPlatformWindow::~KezPlatformWindow() {
  // Leaves the list of live windows first, so the lookups stop handing out this object before its
  // parts are taken down.
  registerWindow(this, false);
  dragDestination_.reset();  // before the window goes
  if (window_) {
    // A callback that GLFW runs while destroying the window then finds no owner and returns.
    glfwSetWindowUserPointer(window_, nullptr);
    glfwDestroyWindow(window_);
  }
  // The cursor goes after the window that was showing it.
  if (cursor_) glfwDestroyCursor(cursor_);
}

unsigned long KezPlatformWindow::x11Window() const { return window_ ? glfwGetX11Window(window_) : 0; }

void KezPlatformWindow::show() { glfwShowWindow(window_); }
void KezPlatformWindow::focus() { glfwFocusWindow(window_); }
bool KezPlatformWindow::isFocused() const { return glfwGetWindowAttrib(window_, GLFW_FOCUSED); }
void KezPlatformWindow::setOpacity(float opacity) { glfwSetWindowOpacity(window_, opacity); }

void KezPlatformWindow::setTitle(const char *title) {
  title_ = title ? title : "";
  glfwSetWindowTitle(window_, title_.c_str());
}

KezPlatformRect KezPlatformWindow::contentRect() const {
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(window_, &x, &y);
  // On X11 the framebuffer size is the content size in pixels, the same unit as the window
  // position, so both can go through fromRoot together.
  glfwGetFramebufferSize(window_, &w, &h);
  return fromRoot(x, y, w, h);
}

void KezPlatformWindow::setContentRect(const KezPlatformRect &rect) {
  int x = 0, y = 0, w = 0, h = 0;
  toRoot(rect, &x, &y, &w, &h);
  glfwSetWindowPos(window_, x, y);
  glfwSetWindowSize(window_, w > 0 ? w : 1, h > 0 ? h : 1);
}

void KezPlatformWindow::setContentOrigin(double x, double y) {
  // The current size is needed even though only the origin changes: GLFW places the top edge, and
  // toRoot finds it from y + height.
  KezPlatformRect r = contentRect();
  r.x = x;
  r.y = y;
  int rx = 0, ry = 0, w = 0, h = 0;
  toRoot(r, &rx, &ry, &w, &h);
  glfwSetWindowPos(window_, rx, ry);
}

void KezPlatformWindow::frameExtents(double *left, double *right, double *top, double *bottom) const {
  int l = 0, t = 0, r = 0, b = 0;
  // In full screen the extents stay zero, as no frame is visible then.
  if (!fullScreen_) glfwGetWindowFrameSize(window_, &l, &t, &r, &b);
  float s = backingScaleFactor();
  *left = l / s;
  *right = r / s;
  *top = t / s;
  *bottom = b / s;
}

void KezPlatformWindow::setMinimumContentSize(int width, int height) {
  float s = backingScaleFactor();
  // The limits are given in pixels: 320×240 points at scale 2 become 640×480. No upper limit is
  // set.
  glfwSetWindowSizeLimits(window_, (int)(width * s), (int)(height * s), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void KezPlatformWindow::setContentAspectRatio(unsigned width, unsigned height) {
  // A zero in either place removes the constraint. Larger values are capped at the greatest int,
  // since the cast could otherwise turn them negative, which GLFW rejects.
  if (!width || !height)
    glfwSetWindowAspectRatio(window_, GLFW_DONT_CARE, GLFW_DONT_CARE);
  else
    glfwSetWindowAspectRatio(window_, (int)std::min(width, 0x7fffffffu), (int)std::min(height, 0x7fffffffu));
}

void KezPlatformWindow::setResizable(bool resizable) { glfwSetWindowAttrib(window_, GLFW_RESIZABLE, resizable); }

// Asks the window manager to add or remove one EWMH state. The request is a client message that
// names this window but is sent to the root window, where the window manager listens.
void KezPlatformWindow::sendNetWmState(bool add, const char *state) {
  Display *display = glfwGetX11Display();
  if (!display) return;
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.type = ClientMessage;
  event.xclient.window = x11Window();
  event.xclient.format = 32;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  // The message carries the action (1 adds, 0 removes), the state's atom, no second state, and 1
  // as the sign that a normal application is asking.
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = (long)XInternAtom(display, state, False);
  event.xclient.data.l[3] = 1;
  // The two substructure masks are what make the event reach the window manager; an empty mask
  // would deliver it elsewhere.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  // Xlib buffers its output, so without the flush the request could wait until some later call.
  XFlush(display);
}

void KezPlatformWindow::setLevel(int level) {
  // 0 is below other windows, 1 is normal and 2 floats above them; other values are ignored. Both
  // states are written on each accepted call, so going from 0 to 2 also removes the "below" state.
  if (level < 0 || level > 2) return;
  glfwSetWindowAttrib(window_, GLFW_FLOATING, level == 2);
  // GLFW knows no level below the others: the EWMH state does it.
  sendNetWmState(level == 0, "_NET_WM_STATE_BELOW");
}

void KezPlatformWindow::setCursor(int cursor) {
  // Stays null for an unknown number or when GLFW can't make the shape; glfwSetCursor then
  // restores the default arrow.
  GLFWcursor *made = nullptr;
  switch (cursor) {
    case 0: made = makeInvisibleCursor(); break;
    case 1: made = glfwCreateStandardCursor(GLFW_ARROW_CURSOR); break;
    case 2: made = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR); break;
    case 3:
    case 4: made = glfwCreateStandardCursor(GLFW_HAND_CURSOR); break;
    case 5: made = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR); break;
    case 6: made = makeCircleCursor(); break;
    default: break;  // the platform's cursor shows
  }
  glfwSetCursor(window_, made);
  // The old cursor is destroyed only after the new one is in place, since destroying the one in
  // use would first switch the window back to the default arrow.
  if (cursor_) glfwDestroyCursor(cursor_);
  cursor_ = made;
}

void KezPlatformWindow::enterFullScreen(GLFWmonitor *on) {
  // A window already in full screen stays where it is, even when another monitor is asked for.
  if (fullScreen_) return;
  GLFWmonitor *monitor = on ? on : monitorForWindow(window_);
  const GLFWvidmode *mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  fullScreen_ = true;
  if (mode) {
    // Asking for the monitor's current size and refresh rate keeps its video mode as it is.
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    return;
  }
  // No monitor known to GLFW: a borderless window the size of the screen.
  glfwSetWindowAttrib(window_, GLFW_DECORATED, GLFW_FALSE);
  Display *display = glfwGetX11Display();
  glfwSetWindowPos(window_, 0, 0);
  glfwSetWindowSize(window_, DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display)));
}

void KezPlatformWindow::leaveFullScreen(const KezPlatformRect &contentRect) {
  if (!fullScreen_) return;
  fullScreen_ = false;
  int x = 0, y = 0, w = 0, h = 0;
  toRoot(contentRect, &x, &y, &w, &h);
  // Tells the two ways of enterFullScreen apart: a window that holds a monitor gives it up, while
  // the borderless one gets its decoration back. The caller supplies the rect to return to, as
  // none is stored on entry.
  if (glfwGetWindowMonitor(window_)) {
    glfwSetWindowMonitor(window_, nullptr, x, y, w > 0 ? w : 1, h > 0 ? h : 1, 0);
  } else {
    glfwSetWindowAttrib(window_, GLFW_DECORATED, GLFW_TRUE);
    glfwSetWindowPos(window_, x, y);
    glfwSetWindowSize(window_, w > 0 ? w : 1, h > 0 ? h : 1);
  }
}

void KezPlatformWindow::sizeCallback(GLFWwindow *window, int, int) {
  KezPlatformWindow *self = owner(window);
  if (!self) return;
  // The owner hears of the new size before it is asked to redraw, so it can adapt its contents
  // first.
  if (self->events_.resized) self->events_.resized();
  if (self->events_.needsDisplay) self->events_.needsDisplay();
}

void KezPlatformWindow::posCallback(GLFWwindow *window, int, int) {
  KezPlatformWindow *self = owner(window);
  if (self && self->events_.moved) self->events_.moved();
}

void KezPlatformWindow::buttonCallback(GLFWwindow *window, int button, int action, int mods) {
  KezPlatformWindow *self = owner(window);
  // The left button has this handler of its own, which runs before the local monitors. The other
  // buttons reach the monitors only.
  if (self && button == GLFW_MOUSE_BUTTON_LEFT && self->events_.leftMouseButton)
    self->events_.leftMouseButton(action == GLFW_PRESS);
  // The window may have been closed by the handler above.
  self = owner(window);
  if (self) self->sendButtonEvent(button, action, mods);
}

void KezPlatformWindow::refreshCallback(GLFWwindow *window) {
  KezPlatformWindow *self = owner(window);
  if (self && self->events_.needsDisplay) self->events_.needsDisplay();
}

void KezPlatformWindow::focusCallback(GLFWwindow *window, int focused) {
  KezPlatformWindow *self = owner(window);
  if (self && self->events_.focusChanged) self->events_.focusChanged(focused);
}

void KezPlatformWindow::closeCallback(GLFWwindow *window) {
  // The output window has no close button: its node closes it.
  glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void KezPlatformWindow::miniaturize() { glfwIconifyWindow(window_); }

void KezPlatformWindow::zoom() {
  if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED))
    glfwRestoreWindow(window_);
  else
    glfwMaximizeWindow(window_);
}

bool KezPlatformWindow::isMiniaturized() const { return glfwGetWindowAttrib(window_, GLFW_ICONIFIED); }

void KezPlatformWindow::keyCallback(GLFWwindow *window, int key, int, int action, int mods) {
  KezPlatformWindow *self = owner(window);
  // Releases and automatic repeats are dropped, so holding a key down reports it once.
  if (self && action == GLFW_PRESS && self->events_.keyPressed) self->events_.keyPressed(key, mods);
}

void KezPlatformWindow::takeFileDrags() {
  // Drags go to a proxy of our own (KezPlatformDragDestination), not to GLFW. Positions arrive in
  // root pixels and go to the window's base coordinates here.
  KezPlatformDragHandlers handlers;
  // The handlers capture this object, which is why the destructor drops the drag destination
  // before the window.
  handlers.acceptsDrags = [this] { return events_.acceptsDrags && events_.acceptsDrags(); };
  handlers.drag = [this](KezPlatformDragPhase phase, const KezPlatformDragData &data) {
    if (!events_.dragged) return false;
    float s = backingScaleFactor();
    int wx = 0, wy = 0, width = 0, height = 0;
    glfwGetWindowPos(window_, &wx, &wy);
    glfwGetFramebufferSize(window_, &width, &height);
    // Root y runs down and base y runs up from the content's bottom. With the window at (200,
    // 100), 800×600 pixels and scale 2, a drag at root (300, 400) arrives as x 50, y (100 + 600 −
    // 400) / 2 = 150.
    return events_.dragged(phase, data.hasFileNames, data.fileNames, (data.rootX - wx) / s,
                           (wy + height - data.rootY) / s);
  };
  dragDestination_ = KezPlatformDragDestination::create(x11Window(), std::move(handlers));
}

// ---- Local event monitors and the pointer's state ----------------------------------------------

namespace {

// Copies of a monitor share the handler and the installed flag through their pointers, so a copy
// taken for delivery notices a removal that happens later.
struct Monitor {
  uint64_t token;
  uint64_t mask;
  std::shared_ptr<KezPlatformEventHandler> handler;
  std::shared_ptr<std::atomic<bool>> installed;
};

struct PointerState {
  // Guards all the fields below. It isn't recursive, so functions that take it must not be called
  // while it is held, and handlers run without it.
  std::mutex mutex;
  std::vector<Monitor> monitors;
  uint64_t nextToken = 1;
  std::vector<KezPlatformWindow *> windows;  // the live windows, in order of creation
  bool overridden = false;
  double overrideX = 0, overrideY = 0;
  uint64_t overrideFlags = 0;
  unsigned overrideButtons = 0;
  // What the window callbacks track (main thread).
  unsigned heldButtons = 0;  // bit 0 left, 1 right, 2 middle
  bool hasLastRoot = false;
  double lastRootX = 0, lastRootY = 0;
  int lastPressButton = -1;
  double lastPressX = 0, lastPressY = 0;
  std::chrono::steady_clock::time_point lastPressTime;
  int clickCount = 0;
};

PointerState &pointerState() {
  // Allocated once and not deleted, so the state stays usable for code that runs while static
  // objects are being destroyed.
  static PointerState *state = new PointerState;
  return *state;
}

/// The longest pause between the presses of one multiple click, and how far apart they may be.
constexpr double kMultipleClickSeconds = 0.5;
// Applied to x and y separately, so the second press may lie anywhere in a square around the
// first.
constexpr double kMultipleClickPoints = 4;

void registerWindow(KezPlatformWindow *window, bool add) {
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = std::find(state.windows.begin(), state.windows.end(), window);
  // Adding a window twice keeps one entry, and removing an unknown one does nothing.
  if (add && it == state.windows.end()) state.windows.push_back(window);
  if (!add && it != state.windows.end()) state.windows.erase(it);
}

bool hasMonitors() {
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return !state.monitors.empty();
}

uint64_t flagsFromGlfwMods(int mods) {
  uint64_t flags = 0;
  if (mods & GLFW_MOD_SHIFT) flags |= KezPlatformModifier_Shift;
  if (mods & GLFW_MOD_CONTROL) flags |= KezPlatformModifier_Control;
  if (mods & GLFW_MOD_ALT) flags |= KezPlatformModifier_Option;
  if (mods & GLFW_MOD_SUPER) flags |= KezPlatformModifier_Command;
  return flags;
}

/// The pointer as the X server has it now: root pixels, modifier flags, held buttons.
bool queryPointer(int *rootX, int *rootY, uint64_t *flags, unsigned *buttons) {
  if (!KezApp_isWindowSystemAvailable()) return false;
  Display *display = glfwGetX11Display();
  if (!display) return false;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // X reports failure when the pointer is on another screen. The outputs are left alone then, so
  // callers keep the values they started with.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  if (rootX) *rootX = rx;
  if (rootY) *rootY = ry;
  if (flags) {
    uint64_t f = 0;
    if (mask & ShiftMask) f |= KezPlatformModifier_Shift;
    if (mask & ControlMask) f |= KezPlatformModifier_Control;
    // By the usual X keyboard setup, Mod1 is Alt and Mod4 is the Super key.
    if (mask & Mod1Mask) f |= KezPlatformModifier_Option;
    if (mask & Mod4Mask) f |= KezPlatformModifier_Command;
    *flags = f;
  }
  if (buttons) {
    unsigned b = 0;
    if (mask & Button1Mask) b |= 1;
    // X numbers the middle button 2 and the right one 3, while the result uses 1 for left, 2 for
    // right and 4 for middle; the last two therefore cross over.
    if (mask & Button3Mask) b |= 2;
    if (mask & Button2Mask) b |= 4;
    *buttons = b;
  }
  return true;
}

/// A root-window pixel position as a global y-up point.
void rootToGlobal(double rootX, double rootY, double *x, double *y) {
  float s = KezPlatformWindow::backingScaleFactor();
  int px = 0, py = 0, pw = 0, ph = 0;
  primaryPixels(&px, &py, &pw, &ph);
  *x = (rootX - px) / s;
  *y = (py + ph - rootY) / s;
}

/// A cursor position of GLFW's (pixels from the content's top left) in the window's base
/// coordinates.
void cursorToBase(GLFWwindow *window, double cx, double cy, double *x, double *y) {
  float s = KezPlatformWindow::backingScaleFactor();
  int width = 0, height = 0;
  // The height turns GLFW's downward y around. In content 600 pixels high at scale 2, a cursor 100
  // pixels from the top has base y 250.
  glfwGetFramebufferSize(window, &width, &height);
  *x = cx / s;
  *y = (height - cy) / s;
}

}  // namespace

uint64_t KezPlatformWindow::addLocalMonitor(uint64_t mask, KezPlatformEventHandler handler) {
  // Returns 0 when nothing is installed. Tokens start at 1, so 0 can't name a monitor, and
  // removeLocalMonitor ignores it.
  if (!mask || !handler) return 0;
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  uint64_t token = state.nextToken++;
  state.monitors.push_back(Monitor{token, mask, std::make_shared<KezPlatformEventHandler>(std::move(handler)),
                                   std::make_shared<std::atomic<bool>>(true)});
  return token;
}

void KezPlatformWindow::removeLocalMonitor(uint64_t token) {
  if (!token) return;
  std::shared_ptr<KezPlatformEventHandler> handler;  // destroyed after the lock is released
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.monitors.begin(); it != state.monitors.end(); ++it)
    if (it->token == token) {
      *it->installed = false;
      // Moved out so that the handler's destructor, which may run code of its captured objects,
      // doesn't run under the lock. A delivery in progress may still hold the handler and release
      // it later.
      handler = std::move(it->handler);
      state.monitors.erase(it);
      break;
    }
}

void KezPlatformWindow::sendLocalEvent(const KezPlatformMouseEvent &event) {
  // The type is used as a bit number in a 64-bit mask, so values outside 1 to 63 are dropped
  // before the shift.
  if (event.type <= 0 || event.type >= 64) return;
  std::vector<Monitor> monitors;
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The matching monitors are copied under the lock and called after it is released, so a
    // handler may add or remove monitors. One added during delivery doesn't get the current event.
    for (const Monitor &m : state.monitors)
      if (m.mask & (1ull << event.type)) monitors.push_back(m);
  }
  // The flag is read just before each call, so a monitor that an earlier handler removed is
  // skipped for this same event.
  for (const Monitor &m : monitors)
    if (*m.installed) (*m.handler)(event);
}

void KezPlatformWindow::overridePointerState(bool enabled, double x, double y, uint64_t modifierFlags,
                                             unsigned buttons) {
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // While enabled, these values replace the X server's answers in mouseLocation,
  // currentModifierFlags and pressedMouseButtons. Events sent to monitors don't use them. The
  // position is in global y-up points.
  state.overridden = enabled;
  state.overrideX = x;
  state.overrideY = y;
  state.overrideFlags = modifierFlags;
  state.overrideButtons = buttons;
}

bool KezPlatformWindow::mouseLocation(double *x, double *y) {
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.overridden) {
      *x = state.overrideX;
      *y = state.overrideY;
      return true;
    }
  }
  *x = *y = 0;
  int rx = 0, ry = 0;
  if (!queryPointer(&rx, &ry, nullptr, nullptr)) return false;
  rootToGlobal(rx, ry, x, y);
  return true;
}

uint64_t KezPlatformWindow::currentModifierFlags() {
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.overridden) return state.overrideFlags;
  }
  uint64_t flags = 0;
  queryPointer(nullptr, nullptr, &flags, nullptr);
  return flags;
}

unsigned KezPlatformWindow::pressedMouseButtons() {
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.overridden) return state.overrideButtons;
  }
  unsigned buttons = 0;
  // Asks the server instead of using heldButtons, which knows only of presses delivered to our own
  // windows.
  queryPointer(nullptr, nullptr, nullptr, &buttons);
  return buttons;
}

KezPlatformWindow *KezPlatformWindow::windowAtPoint(double x, double y) {
  if (!KezApp_isWindowSystemAvailable() || !isfinite(x) || !isfinite(y)) return nullptr;
  Display *display = glfwGetX11Display();
  if (!display) return nullptr;
  std::vector<KezPlatformWindow *> windows;
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    windows = state.windows;
  }
  if (windows.empty()) return nullptr;
  float s = backingScaleFactor();
  int px = 0, py = 0, pw = 0, ph = 0;
  primaryPixels(&px, &py, &pw, &ph);
  double rx = px + x * s, ry = py + ph - y * s;
  // Keeps the rounded coordinates well within the range of int for the X call.
  if (fabs(rx) > 1e6 || fabs(ry) > 1e6) return nullptr;
  // Down the stack of windows at the point, from the root, until one of ours.
  Window root = DefaultRootWindow(display), current = root;
  for (int depth = 0; depth < 8; ++depth) {
    int dx = 0, dy = 0;
    Window child = 0;
    // The point is always given in root coordinates; only the window searched changes. X returns
    // the child of that window holding the point, and no child means the search ended without
    // meeting one of ours.
    if (!XTranslateCoordinates(display, root, current, (int)lround(rx), (int)lround(ry), &dx, &dy, &child) || !child)
      return nullptr;
    for (KezPlatformWindow *w : windows)
      if (w->x11Window() == child) return w;
    // A window manager usually wraps a window in a frame of its own, so ours is often not a direct
    // child of the root. The search goes down one level, at most eight times.
    current = child;
  }
  return nullptr;
}

bool KezPlatformWindow::isLive(const KezPlatformWindow *window) {
  if (!window) return false;
  PointerState &state = pointerState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Compares addresses only and never reads through the pointer, so a pointer to a window already
  // deleted may be passed.
  return std::find(state.windows.begin(), state.windows.end(), window) != state.windows.end();
}

bool KezPlatformWindow::isApplicationActive() {
  std::vector<KezPlatformWindow *> windows;
  {
    PointerState &state = pointerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    windows = state.windows;
  }
  for (KezPlatformWindow *w : windows)
    if (w->window_ && w->isFocused()) return true;
  return false;
}

void KezPlatformWindow::cursorPosCallback(GLFWwindow *window, double cx, double cy) {
  KezPlatformWindow *self = owner(window);
  // With no monitors installed, motion ends here and costs no round trip to the X server.
  if (!self || !hasMonitors()) return;
  KezPlatformMouseEvent event;
  event.window = self;
  cursorToBase(window, cx, cy, &event.x, &event.y);
  // GLFW reports no modifier keys with motion: the X server has them.
  int rootX = 0, rootY = 0;
  bool known = queryPointer(&rootX, &rootY, &event.modifierFlags, nullptr);
  PointerState &state = pointerState();
  unsigned held;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    held = state.heldButtons;
    if (known) {
      float s = backingScaleFactor();
      if (state.hasLastRoot) {
        // Deltas come from root positions, so a window that moves along with the pointer during a
        // drag doesn't distort them. The first known motion has no predecessor and adds none.
        // Positive y means downward here, unlike the event's position.
        event.deltaX = (rootX - state.lastRootX) / s;
        event.deltaY = (rootY - state.lastRootY) / s;
      }
      state.hasLastRoot = true;
      state.lastRootX = rootX;
      state.lastRootY = rootY;
    }
  }
  // With several buttons held, left wins over right and right over the others.
  event.type = (held & 1)   ? KezPlatformEvent_LeftMouseDragged
               : (held & 2) ? KezPlatformEvent_RightMouseDragged
               : (held & 4) ? KezPlatformEvent_OtherMouseDragged
                            : KezPlatformEvent_MouseMoved;
  sendLocalEvent(event);
}

void KezPlatformWindow::scrollCallback(GLFWwindow *window, double xoffset, double yoffset) {
  KezPlatformWindow *self = owner(window);
  if (!self || !hasMonitors()) return;
  KezPlatformMouseEvent event;
  event.type = KezPlatformEvent_ScrollWheel;
  event.window = self;
  double cx = 0, cy = 0;
  glfwGetCursorPos(window, &cx, &cy);
  cursorToBase(window, cx, cy, &event.x, &event.y);
  // The offsets are passed on as GLFW gives them, not divided by the scale, since they count
  // scroll steps and not pixels.
  event.deltaX = xoffset;
  event.deltaY = yoffset;
  queryPointer(nullptr, nullptr, &event.modifierFlags, nullptr);
  sendLocalEvent(event);
}

void KezPlatformWindow::sendButtonEvent(int button, int action, int mods) {
  bool pressed = action == GLFW_PRESS;
  // Every button other than left and right shares the value 4 and is reported as an "other"
  // button.
  unsigned bit = button == GLFW_MOUSE_BUTTON_LEFT ? 1 : button == GLFW_MOUSE_BUTTON_RIGHT ? 2 : 4;
  KezPlatformMouseEvent event;
  event.window = this;
  if (button == GLFW_MOUSE_BUTTON_LEFT)
    event.type = pressed ? KezPlatformEvent_LeftMouseDown : KezPlatformEvent_LeftMouseUp;
  else if (button == GLFW_MOUSE_BUTTON_RIGHT)
    event.type = pressed ? KezPlatformEvent_RightMouseDown : KezPlatformEvent_RightMouseUp;
  else
    event.type = pressed ? KezPlatformEvent_OtherMouseDown : KezPlatformEvent_OtherMouseUp;
  event.modifierFlags = flagsFromGlfwMods(mods);
  double cx = 0, cy = 0;
  glfwGetCursorPos(window_, &cx, &cy);
  cursorToBase(window_, cx, cy, &event.x, &event.y);
  KezPlatformRect content = contentRect();
  // Clicks are compared in global points, so a window that moved between two presses doesn't make
  // distant presses look close.
  double globalX = content.x + event.x, globalY = content.y + event.y;
  PointerState &state = pointerState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (pressed) {
      state.heldButtons |= bit;
      auto now = std::chrono::steady_clock::now();
      // A repeat needs the same button, at most 0.5 seconds since the last press and at most 4
      // points on each axis. A press at (100, 100) followed 0.3 seconds later by one at (102, 101)
      // counts 2; the next is measured from that second press.
      bool again = state.lastPressButton == button &&
                   std::chrono::duration<double>(now - state.lastPressTime).count() <= kMultipleClickSeconds &&
                   fabs(globalX - state.lastPressX) <= kMultipleClickPoints &&
                   fabs(globalY - state.lastPressY) <= kMultipleClickPoints;
      state.clickCount = again ? state.clickCount + 1 : 1;
      state.lastPressButton = button;
      state.lastPressTime = now;
      state.lastPressX = globalX;
      state.lastPressY = globalY;
    } else {
      state.heldButtons &= ~bit;
    }
    // A release carries the count of its press, so a double click ends with a release that also
    // says 2. Releasing a button that wasn't the last one pressed gives 1.
    event.clickCount = state.lastPressButton == button ? state.clickCount : 1;
  }
  // Checked only now, after the lock is released and the state updated, so held buttons and click
  // counts are already right when a monitor is added later.
  if (hasMonitors()) sendLocalEvent(event);
}
