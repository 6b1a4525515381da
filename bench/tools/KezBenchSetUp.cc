// Sets up a running application for a frame-rate run: the grid's Rows and Columns through the
// control channel, and the output window's size through the X server (a resize from outside,
// as a user's).
//
// Usage: KezBenchSetUp <control address> <pid> <rows> <columns> [<width> <height>]
// A rows or columns of 0 keeps the composition's own. Exits 0 when every step was done, 1 when
// one failed (with an "Error:" line on stderr), 2 on bad arguments.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool parseCount(const char *text, long maximum, long *out) {
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (!end || *end || value < 0 || value > maximum) return false;
  *out = value;
  return true;
}

/// One request and its reply; false (logged unless `quiet`) unless the reply says "ok" true.
bool request(void *socket, const std::string &json, bool quiet = false) {
  if (zmq_send(socket, json.data(), json.size(), 0) < 0) {
    fprintf(stderr, "Error: couldn't send %s: %s\n", json.c_str(), zmq_strerror(zmq_errno()));
    return false;
  }
  char reply[4096];
  int n = zmq_recv(socket, reply, sizeof reply - 1, 0);
  if (n < 0) {
    fprintf(stderr, "Error: no reply to %s: %s\n", json.c_str(), zmq_strerror(zmq_errno()));
    return false;
  }
  reply[n < (int)sizeof reply - 1 ? n : (int)sizeof reply - 1] = 0;
  if (!strstr(reply, "\"ok\": true") && !strstr(reply, "\"ok\":true")) {
    if (!quiet) fprintf(stderr, "Error: %s was refused: %s\n", json.c_str(), reply);
    return false;
  }
  return true;
}

/// The top-level window whose _NET_WM_PID is pid (searched down to the second level).
Window findWindow(Display *display, Window parent, unsigned long pid, int depth) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!pidAtom || !XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 && format == 32 && *(unsigned long *)data == pid) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
    }
    if (data) XFree(data);
    if (!found && depth > 0) found = findWindow(display, children[i], pid, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

bool resizeWindow(unsigned long pid, unsigned width, unsigned height) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "Error: no X display to resize the window on.\n");
    return false;
  }
  Window window = 0;
  for (int i = 0; i < 200 && !window; ++i) {
    window = findWindow(display, DefaultRootWindow(display), pid, 1);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool done = false;
  if (!window) {
    fprintf(stderr, "Error: no mapped window of process %lu.\n", pid);
  } else {
    XResizeWindow(display, window, width, height);
    XSync(display, False);
    // The window may keep an aspect ratio: wait until the server reports the new width.
    for (int i = 0; i < 200 && !done; ++i) {
      XWindowAttributes attributes;
      done = XGetWindowAttributes(display, window, &attributes) && (unsigned)attributes.width == width;
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) fprintf(stderr, "Error: the window did not take the width %u.\n", width);
  }
  XCloseDisplay(display);
  return done;
}

}  // namespace

int main(int argc, char **argv) {
  long pid = 0, rows = 0, columns = 0, width = 0, height = 0;
  if ((argc != 5 && argc != 7) || !parseCount(argv[2], 1 << 30, &pid) || !parseCount(argv[3], 100000, &rows) ||
      !parseCount(argv[4], 100000, &columns) ||
      (argc == 7 && (!parseCount(argv[5], 16384, &width) || !parseCount(argv[6], 16384, &height)))) {
    fprintf(stderr, "Error: usage: %s <control address> <pid> <rows> <columns> [<width> <height>]\n", argv[0]);
    return 2;
  }
  bool ok = true;
  if (rows || columns) {
    void *context = zmq_ctx_new();
    void *socket = zmq_socket(context, ZMQ_REQ);
    int timeout = 20000, linger = 0;
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_connect(socket, argv[1]) != 0) {
      fprintf(stderr, "Error: couldn't connect to %s: %s\n", argv[1], zmq_strerror(zmq_errno()));
      ok = false;
    } else {
      // The control channel answers at once; the composition takes requests once it runs.
      bool running = false;
      for (int i = 0; i < 300 && !running; ++i) {
        running = request(socket, "{\"request\": \"getPublishedInputs\"}", true);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!running) fprintf(stderr, "Error: the composition did not start running within 30 s.\n");
      ok = running;
      std::string names;
      if (rows) {
        ok = ok && request(socket, "{\"request\": \"setPublishedInput\", \"name\": \"Rows\", \"value\": " +
                                       std::to_string(rows) + "}");
        names = "\"Rows\"";
      }
      if (columns) {
        ok = ok && request(socket, "{\"request\": \"setPublishedInput\", \"name\": \"Columns\", \"value\": " +
                                       std::to_string(columns) + "}");
        names += std::string(names.empty() ? "" : ", ") + "\"Columns\"";
      }
      ok = ok && request(socket, "{\"request\": \"firePublishedInputs\", \"names\": [" + names + "]}");
    }
    zmq_close(socket);
    zmq_ctx_term(context);
  }
  if (ok && width && height) ok = resizeWindow((unsigned long)pid, (unsigned)width, (unsigned)height);
  return ok ? 0 : 1;
}
