// Sends the recording key equivalent (Ctrl+Alt+E) to the top-level window of a process, as the
// X server delivers a key press and release. Waits (up to the time-out) for the window to appear.
//
//   KezSendRecordingKey <pid> [timeout-seconds]
//
// Exit status 0 when sent, 1 when no window of that process appeared, 2 for bad arguments or no
// X display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

/// The window's _NET_WM_PID, or -1.
long windowPid(Display *display, Window window, Atom pidAtom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long *)data;
  if (data) XFree(data);
  return pid;
}

/// A viewable window under `parent` whose process is `pid`, or 0.
Window findWindow(Display *display, Window parent, long pid, Atom pidAtom) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (windowPid(display, children[i], pidAtom) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    else
      found = findWindow(display, children[i], pid, pidAtom);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || atol(argv[1]) <= 0) {
    fprintf(stderr, "usage: %s pid [timeout-seconds]\n", argv[0]);
    return 2;
  }
  long pid = atol(argv[1]);
  double timeout = argc > 2 ? atof(argv[2]) : 60;
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "Error: no X display.\n");
    return 2;
  }
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  Window window = 0;
  for (;;) {
    window = findWindow(display, DefaultRootWindow(display), pid, pidAtom);
    if (window) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) / 1e9 > timeout) {
      fprintf(stderr, "Error: no window of process %ld appeared.\n", pid);
      XCloseDisplay(display);
      return 1;
    }
    usleep(50000);
  }
  XKeyEvent event = {};
  event.display = display;
  event.window = window;
  event.root = DefaultRootWindow(display);
  event.time = CurrentTime;
  event.same_screen = True;
  event.keycode = XKeysymToKeycode(display, XK_e);
  event.state = ControlMask | Mod1Mask;
  event.type = KeyPress;
  XSendEvent(display, window, True, KeyPressMask, (XEvent *)&event);
  event.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, (XEvent *)&event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
