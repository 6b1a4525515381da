#pragma once
/**
 * KezPlatformWindow: the output window's backend, a GLFW window (no client API) on X11.
 *
 * Every function runs on the main thread. Geometry is given the way the window system keeps it:
 * in points, in global coordinates whose origin is the bottom-left corner of the primary screen,
 * y growing upwards. A point is `backingScaleFactor` pixels (1 on X11; the environment variable
 * `KEZ_BACKING_SCALE`, a whole number from 1 to 4, sets another for tests).
 *
 * Full screen: `enterFullScreen` puts the window on the monitor under it without changing the
 * monitor's mode. Under a window manager that is the EWMH full-screen state; without one the
 * window becomes a borderless (override-redirect) window covering the screen.
 */
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KezPlatformDragDestination.h"

struct GLFWwindow;
struct GLFWcursor;
struct GLFWmonitor;

/// A rectangle in points, origin bottom-left, y up.
struct KezPlatformRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const KezPlatformRect &) const = default;
};

/// What the backend reports, on the main thread.
struct KezPlatformWindowEvents {
  std::function<void()> resized;  ///< the content size changed (the new rect is `contentRect()`)
  std::function<void()> moved;
  std::function<void(bool pressed)> leftMouseButton;
  std::function<void()> needsDisplay;  ///< exposed or resized: draw again
  std::function<void(bool focused)> focusChanged;
  /// A key pressed (GLFW key and modifier bits; repeats are not reported).
  std::function<void(int key, int mods)> keyPressed;
  /// A file drag over the window (XDND, see KezPlatformDragDestination.h): its step, whether it
  /// carries local files and their paths (data only), and the pointer in the window's base
  /// coordinates. Answers whether the window takes the drag.
  std::function<bool(KezPlatformDragPhase phase, bool hasFileNames, const std::vector<std::string> &paths, double x,
                     double y)>
      dragged;
  /// Whether the window takes file drags now; while not, a drag's data is never read.
  std::function<bool()> acceptsDrags;
};

/// Pointer event types, numbered as the application's event monitors know them.
enum KezPlatformEventType : int {
  KezPlatformEvent_LeftMouseDown = 1,
  KezPlatformEvent_LeftMouseUp = 2,
  KezPlatformEvent_RightMouseDown = 3,
  KezPlatformEvent_RightMouseUp = 4,
  KezPlatformEvent_MouseMoved = 5,
  KezPlatformEvent_LeftMouseDragged = 6,
  KezPlatformEvent_RightMouseDragged = 7,
  KezPlatformEvent_ScrollWheel = 22,
  KezPlatformEvent_OtherMouseDown = 25,
  KezPlatformEvent_OtherMouseUp = 26,
  KezPlatformEvent_OtherMouseDragged = 27,
  KezPlatformEvent_Pressure = 34,
};

/// Modifier flag bits of pointer events.
enum : uint64_t {
  KezPlatformModifier_Shift = 1ull << 17,
  KezPlatformModifier_Control = 1ull << 18,
  KezPlatformModifier_Option = 1ull << 19,
  KezPlatformModifier_Command = 1ull << 20,
};

class KezPlatformWindow;

/// A pointer event as the local event monitors receive it.
struct KezPlatformMouseEvent {
  int type = 0;                          ///< a KezPlatformEventType
  KezPlatformWindow *window = nullptr;   ///< the window it was delivered to, or NULL
  /// With a window, in its base coordinates (points, origin at the content area's lower left,
  /// y up); without, in global screen coordinates.
  double x = 0, y = 0;
  double deltaX = 0, deltaY = 0;  ///< scroll amounts, or the pointer's movement (points, y down)
  uint64_t modifierFlags = 0;     ///< KezPlatformModifier bits
  int clickCount = 0;             ///< presses and releases: 1 for a single click, 2 for a double...
  float pressure = 0;             ///< pressure events
  int stage = 0;
};

typedef std::function<void(const KezPlatformMouseEvent &)> KezPlatformEventHandler;

class KezPlatformWindow {
 public:
  // ---- Local event monitors (main thread). The window callbacks turn GLFW's cursor, button and
  // scroll reports into KezPlatformMouseEvent values and hand each to every monitor whose mask
  // has the bit (1 << type), in the order the monitors were added. A monitor removed while an
  // event is handed out gets no more of it.

  /// A token (never 0) for removing the monitor; 0 for an empty mask or handler.
  static uint64_t addLocalMonitor(uint64_t mask, KezPlatformEventHandler handler);
  static void removeLocalMonitor(uint64_t token);
  /// Hands an event to the monitors now (the window callbacks use it; tests may too).
  static void sendLocalEvent(const KezPlatformMouseEvent &event);
  /// The pointer's location in global screen coordinates; false (and 0, 0) without a display.
  static bool mouseLocation(double *x, double *y);
  /// The modifier keys held now (KezPlatformModifier bits).
  static uint64_t currentModifierFlags();
  /// The buttons held now: bit 0 left, bit 1 right, bit 2 middle.
  static unsigned pressedMouseButtons();
  /// Replaces the three answers above with fixed values (tests without pointer hardware);
  /// `enabled` false goes back to the X server's.
  static void overridePointerState(bool enabled, double x = 0, double y = 0, uint64_t modifierFlags = 0,
                                   unsigned buttons = 0);
  /// The topmost of the application's windows at a global point, or NULL.
  static KezPlatformWindow *windowAtPoint(double x, double y);
  /// Whether one of the application's windows has the keyboard focus.
  static bool isApplicationActive();
  /// Whether the pointer is a window of this backend that has not been deleted.
  static bool isLive(const KezPlatformWindow *window);
  /// The object that owns the window (the output window sets itself), or NULL.
  void *userObject() const { return owner_; }
  void setUserObject(void *object) { owner_ = object; }

  /// A hidden window with that content rect and title; NULL when no window can be made (no X
  /// display: logged as an "Error:" line).
  static KezPlatformWindow *create(const KezPlatformRect &contentRect, const char *title);
  ~KezPlatformWindow();

  static float backingScaleFactor();
  /// The primary screen's frame (origin 0, 0); a zero rect without screens.
  static KezPlatformRect primaryScreenFrame();
  /// The frame of the screen with the window's centre (else the primary's), and its work area.
  KezPlatformRect screenFrame() const;
  KezPlatformRect visibleScreenFrame() const;
  /// The monitor with the window's centre (else the primary), or NULL.
  GLFWmonitor *monitor() const;
  /// A monitor's frame and work area.
  static KezPlatformRect monitorFrame(GLFWmonitor *monitor);
  static KezPlatformRect monitorVisibleFrame(GLFWmonitor *monitor);

  void setEvents(KezPlatformWindowEvents events) { events_ = std::move(events); }

  unsigned long x11Window() const;
  GLFWwindow *glfwWindow() const { return window_; }

  void show();
  void focus();
  bool isFocused() const;
  void setOpacity(float opacity);
  void setTitle(const char *title);
  std::string title() const { return title_; }

  /// The content rect as the X server has it now (y-up points).
  KezPlatformRect contentRect() const;
  /// Moves and resizes the content area (asynchronous on X11: the server reports the change later).
  void setContentRect(const KezPlatformRect &rect);
  void setContentOrigin(double x, double y);
  /// The window manager's frame around the content, in points (0 without a window manager).
  void frameExtents(double *left, double *right, double *top, double *bottom) const;

  void setMinimumContentSize(int width, int height);
  /// (0, 0) releases the lock.
  void setContentAspectRatio(unsigned width, unsigned height);
  void setResizable(bool resizable);
  /// 0 below the other windows, 1 normal, 2 above them.
  void setLevel(int level);
  /// A KezCursor value; other values give the default cursor.
  void setCursor(int cursor);

  /// On the given monitor (NULL: the window's own).
  void enterFullScreen(GLFWmonitor *monitor = nullptr);
  void leaveFullScreen(const KezPlatformRect &contentRect);
  bool isFullScreen() const { return fullScreen_; }

  /// Window commands: iconify, maximize or restore, whether iconified.
  void miniaturize();
  void zoom();
  bool isMiniaturized() const;

 private:
  KezPlatformWindow() = default;
  static void sizeCallback(GLFWwindow *, int, int);
  static void posCallback(GLFWwindow *, int, int);
  static void buttonCallback(GLFWwindow *, int, int, int);
  static void refreshCallback(GLFWwindow *);
  static void focusCallback(GLFWwindow *, int);
  static void closeCallback(GLFWwindow *);
  static void cursorPosCallback(GLFWwindow *, double, double);
  static void scrollCallback(GLFWwindow *, double, double);
  void sendButtonEvent(int button, int action, int mods);
  static void keyCallback(GLFWwindow *, int, int, int, int);
  void sendNetWmState(bool add, const char *state);
  void takeFileDrags();

  GLFWwindow *window_ = nullptr;
  GLFWcursor *cursor_ = nullptr;
  std::string title_;
  bool fullScreen_ = false;
  KezPlatformWindowEvents events_;
  void *owner_ = nullptr;
  std::unique_ptr<KezPlatformDragDestination> dragDestination_;  // GLFW's own drop handling is off
};
