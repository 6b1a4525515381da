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
#include <vector>

#include "KezApp.h"
#include "KezHeap.h"

namespace {

KezPlatformWindow *owner(GLFWwindow *window) { return static_cast<KezPlatformWindow *>(glfwGetWindowUserPointer(window)); }

/// The primary monitor's rectangle in root-window pixels (x, y top-left, width, height).
bool primaryPixels(int *x, int *y, int *width, int *height) {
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
  Display *display = glfwGetX11Display();
  if (!display) return false;
  *x = *y = 0;
  *width = DisplayWidth(display, DefaultScreen(display));
  *height = DisplayHeight(display, DefaultScreen(display));
  return true;
}

/// Root pixels (top-left y down) of a y-up point rect, and back.
void toRoot(const KezPlatformRect &r, int *x, int *y, int *w, int *h) {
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
  int cx = wx + ww / 2, cy = wy + wh / 2;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode *mode = glfwGetVideoMode(monitors[i]);
    if (!mode) continue;
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    if (cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) return monitors[i];
  }
  return glfwGetPrimaryMonitor();
}

/// The circle cursor's image: a white disc at 0.75 opacity with a faint black outline.
GLFWcursor *makeCircleCursor() {
  const int size = 48;
  std::vector<unsigned char> pixels((size_t)size * size * 4, 0);
  const double centre = size * 0.5, radius = size * 0.5 - 1;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double d = hypot(x + 0.5 - centre, y + 0.5 - centre);
      unsigned char *p = &pixels[((size_t)y * size + x) * 4];
      if (d <= radius - 0.5) {
        p[0] = p[1] = p[2] = 255;
        p[3] = 191;
      } else if (d <= radius + 0.5) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 38;
      }
    }
  GLFWimage image = {size, size, pixels.data()};
  return glfwCreateCursor(&image, 24, 24);
}

GLFWcursor *makeInvisibleCursor() {
  unsigned char pixel[4] = {0, 0, 0, 0};
  GLFWimage image = {1, 1, pixel};
  return glfwCreateCursor(&image, 0, 0);
}

}  // namespace

float KezPlatformWindow::backingScaleFactor() {
  static const float scale = [] {
    const char *env = getenv("KEZ_BACKING_SCALE");
    if (!env || !*env) return 1.f;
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
  if (!KezApp_isWindowSystemAvailable()) return r;
  int x = 0, y = 0, w = 0, h = 0;
  if (!primaryPixels(&x, &y, &w, &h)) return r;
  float s = backingScaleFactor();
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
  return mode ? fromRoot(x, y, mode->width, mode->height) : KezPlatformRect{};
}

KezPlatformRect KezPlatformWindow::monitorVisibleFrame(GLFWmonitor *monitor) {
  if (!monitor) return primaryScreenFrame();
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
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
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  int x = 0, y = 0, w = 0, h = 0;
  toRoot(contentRect, &x, &y, &w, &h);
  GLFWwindow *window = glfwCreateWindow(w > 0 ? w : 1, h > 0 ? h : 1, title ? title : "", nullptr, nullptr);
  if (!window) {
    KEZ_LOG("Error: Couldn't create the output window.");
    return nullptr;
  }
  auto *platform = new KezPlatformWindow;
  platform->window_ = window;
  platform->title_ = title ? title : "";
  glfwSetWindowUserPointer(window, platform);
  glfwSetWindowPos(window, x, y);
  glfwSetFramebufferSizeCallback(window, sizeCallback);
  glfwSetWindowPosCallback(window, posCallback);
  glfwSetMouseButtonCallback(window, buttonCallback);
  glfwSetWindowRefreshCallback(window, refreshCallback);
  glfwSetWindowFocusCallback(window, focusCallback);
  glfwSetWindowCloseCallback(window, closeCallback);
  glfwSetKeyCallback(window, keyCallback);
  glfwSetDropCallback(window, dropCallback);
  return platform;
}

KezPlatformWindow::~KezPlatformWindow() {
  if (window_) {
    glfwSetWindowUserPointer(window_, nullptr);
    glfwDestroyWindow(window_);
  }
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
  KezPlatformRect r = contentRect();
  r.x = x;
  r.y = y;
  int rx = 0, ry = 0, w = 0, h = 0;
  toRoot(r, &rx, &ry, &w, &h);
  glfwSetWindowPos(window_, rx, ry);
}

void KezPlatformWindow::frameExtents(double *left, double *right, double *top, double *bottom) const {
  int l = 0, t = 0, r = 0, b = 0;
  if (!fullScreen_) glfwGetWindowFrameSize(window_, &l, &t, &r, &b);
  float s = backingScaleFactor();
  *left = l / s;
  *right = r / s;
  *top = t / s;
  *bottom = b / s;
}

void KezPlatformWindow::setMinimumContentSize(int width, int height) {
  float s = backingScaleFactor();
  glfwSetWindowSizeLimits(window_, (int)(width * s), (int)(height * s), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void KezPlatformWindow::setContentAspectRatio(unsigned width, unsigned height) {
  if (!width || !height)
    glfwSetWindowAspectRatio(window_, GLFW_DONT_CARE, GLFW_DONT_CARE);
  else
    glfwSetWindowAspectRatio(window_, (int)std::min(width, 0x7fffffffu), (int)std::min(height, 0x7fffffffu));
}

void KezPlatformWindow::setResizable(bool resizable) { glfwSetWindowAttrib(window_, GLFW_RESIZABLE, resizable); }

void KezPlatformWindow::sendNetWmState(bool add, const char *state) {
  Display *display = glfwGetX11Display();
  if (!display) return;
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.type = ClientMessage;
  event.xclient.window = x11Window();
  event.xclient.format = 32;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = (long)XInternAtom(display, state, False);
  event.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  XFlush(display);
}

void KezPlatformWindow::setLevel(int level) {
  if (level < 0 || level > 2) return;
  glfwSetWindowAttrib(window_, GLFW_FLOATING, level == 2);
  // GLFW knows no level below the others: the EWMH state does it.
  sendNetWmState(level == 0, "_NET_WM_STATE_BELOW");
}

void KezPlatformWindow::setCursor(int cursor) {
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
  if (cursor_) glfwDestroyCursor(cursor_);
  cursor_ = made;
}

void KezPlatformWindow::enterFullScreen(GLFWmonitor *on) {
  if (fullScreen_) return;
  GLFWmonitor *monitor = on ? on : monitorForWindow(window_);
  const GLFWvidmode *mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  fullScreen_ = true;
  if (mode) {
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
  if (self->events_.resized) self->events_.resized();
  if (self->events_.needsDisplay) self->events_.needsDisplay();
}

void KezPlatformWindow::posCallback(GLFWwindow *window, int, int) {
  KezPlatformWindow *self = owner(window);
  if (self && self->events_.moved) self->events_.moved();
}

void KezPlatformWindow::buttonCallback(GLFWwindow *window, int button, int action, int) {
  KezPlatformWindow *self = owner(window);
  if (self && button == GLFW_MOUSE_BUTTON_LEFT && self->events_.leftMouseButton)
    self->events_.leftMouseButton(action == GLFW_PRESS);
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
  if (self && action == GLFW_PRESS && self->events_.keyPressed) self->events_.keyPressed(key, mods);
}

void KezPlatformWindow::dropCallback(GLFWwindow *window, int count, const char **paths) {
  KezPlatformWindow *self = owner(window);
  if (!self || !self->events_.filesDropped || count <= 0 || !paths) return;
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i)
    if (paths[i]) list.emplace_back(paths[i]);
  // The pointer in content pixels, top-left origin, to window points, y up.
  double cx = 0, cy = 0;
  int width = 0, height = 0;
  glfwGetCursorPos(window, &cx, &cy);
  glfwGetFramebufferSize(window, &width, &height);
  float s = backingScaleFactor();
  self->events_.filesDropped(list, cx / s, (height - cy) / s);
}
