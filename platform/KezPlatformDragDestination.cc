// The XDND drag destination: a proxy window on a connection of our own, handled on the main thread.
#include "KezPlatformDragDestination.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "KezDispatch.h"
#include "KezHeap.h"

// For the per-connection error hook (XESetError); its min and max macros are not wanted.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Announced in each proxy's XdndAware property, and also the ceiling for sources: onEnter ignores
// an enter message with a higher version.
constexpr long kXdndVersion = 5;
/// The most types read from a source's XdndTypeList.
constexpr long kMaxTypes = 1024;

// One drag over one target, from XdndEnter until endDrag puts a fresh Drag in its place. Within a
// drag, data goes from NotAsked to Asked and then to Ready or Failed, never back, so the file list
// is requested at most once.
struct Drag {
  bool active = false;
  // Tells this drag from a later one over the same window. Code that resumes after a handler or a
  // timer compares it before touching the drag; 0 belongs to no real drag, since numbering starts
  // at 1.
  uint64_t id = 0;
  Window source = None;
  bool offersUriList = false;
  // True while this drag holds the event selection on the source window, which endDrag then has to
  // clear.
  bool watchingSource = false;
  bool entered = false;  // a position has been answered
  enum { NotAsked, Asked, Ready, Failed } data = NotAsked;
  // Set when the source answers with INCR. From then on the data comes through onPropertyNotify,
  // and a further SelectionNotify is not taken as this drag's answer.
  bool incremental = false;
  std::string buffer;
  std::vector<std::string> files;
  // Compared with the time in the SelectionNotify, so that a late answer to an earlier request is
  // not mistaken for this one. CurrentTime matches whatever time comes back.
  Time requestTime = CurrentTime;
  int lastX = 0, lastY = 0;
  Atom action = None;  // the action the source proposed last
  // A message that still needs a reply while the data is on its way. Several positions arriving
  // meanwhile share this flag and get one answer, with the latest coordinates.
  bool pendingPosition = false;
  bool pendingDrop = false;
};

// A destination window and the proxy that receives its XDND messages. Selection data is delivered
// to the proxy, while replies to the source name the window.
struct Target {
  Window window = None, proxy = None;
  KezPlatformDragHandlers handlers;
  Drag drag;
};

// Runs the XDND conversation for the registered windows over one X connection. A watcher thread
// only polls the socket and posts drain to the main queue; drain reads the events and handle
// passes them to the on... methods. A position or drop may start requestData, and its answer is
// held back until finishData or failData calls settle. Handlers can remove targets, so code that
// goes on after calling one looks the target up again by window and drag ID instead of keeping a
// reference.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> get();
  static void releaseIfUnused();

  Display *display = nullptr;
  Atom xdndAware = None, xdndProxy = None, xdndEnter = None, xdndPosition = None, xdndStatus = None,
       xdndLeave = None, xdndDrop = None, xdndFinished = None, xdndSelection = None, xdndTypeList = None,
       xdndActionCopy = None, uriList = None, incr = None, dataProperty = None;
  // A map keeps references to other entries valid when one is added or erased; only a reference to
  // the erased entry dangles.
  std::map<Window, Target> targets;  // by the destination window (main thread)
  // Accepted as the host part of file: URIs, besides an empty host and "localhost". Stays empty if
  // the name can't be read.
  std::string hostName;
  /// Errors absorbed so far (main thread).
  static inline unsigned long errorCount = 0;

  ~Connection();
  /// Handles every event the connection holds (main thread).
  void drain();
  bool addTarget(Window window, KezPlatformDragHandlers handlers, Window *proxy);
  void removeTarget(Window window);

 private:
  bool open();
  void watch();
  Target *targetForWindow(Window window);
  Target *targetForProxy(Window proxy);
  void handle(const XEvent &event);
  void onEnter(Target &t, const XClientMessageEvent &m);
  void onPosition(Target &t, const XClientMessageEvent &m);
  void onLeave(Target &t, const XClientMessageEvent &m);
  void onDrop(Target &t, const XClientMessageEvent &m);
  struct PropertyPiece {
    bool read = false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    std::string bytes;
  };
  PropertyPiece takeProperty(Window window, Atom property, size_t maxBytes);
  void onSelectionNotify(Target &t, const XSelectionEvent &e);
  void onPropertyNotify(Target &t, const XPropertyEvent &e);
  void onSourceDestroyed(Window source);
  void requestData(Target &t, Time time);
  void failData(Window window, uint64_t id, const char *why);
  void finishData(Window window, uint64_t id);
  /// Answers what waited for the data, now that it is there or has failed.
  void settle(Window window, uint64_t id);
  void answerPosition(Window window, uint64_t id);
  void answerDrop(Window window, uint64_t id);
  void endDrag(Target &t, bool exited);
  void sendToSource(Target &t, Atom type, long l1, long l2, long l3, long l4);
  KezPlatformDragData dataFor(const Drag &drag) const;
  static int absorbError(Display *, xError *, XExtCodes *, int *result);

  // A pipe whose only use is to end the watcher's poll: the destructor writes to [1], the watcher
  // polls [0].
  int wake_[2] = {-1, -1};
  std::thread watcher_;
  // Guards drainPending_ and stopping_, the two flags shared with the watcher. Targets and drags
  // belong to the main thread and are not covered by it.
  std::mutex mutex_;
  std::condition_variable handled_;
  bool drainPending_ = false, stopping_ = false;
  uint64_t nextDragId_ = 1;
};

// The holder is allocated once and never deleted, so static destruction at process exit doesn't
// tear down the connection or join its thread.
std::shared_ptr<Connection> &current() {
  static auto *connection = new std::shared_ptr<Connection>;
  return *connection;
}

// Opens the connection on first use. It is stored only after open() succeeds, so a failed attempt
// leaves nothing behind and the next call tries again.
std::shared_ptr<Connection> Connection::get() {
  std::shared_ptr<Connection> &c = current();
  if (!c) {
    auto made = std::make_shared<Connection>();
    if (!made->open()) return nullptr;
    c = made;
    // The thread gets a raw pointer because a shared one would keep the connection alive for as
    // long as the thread ran. The destructor joins the thread before any member goes away, so the
    // pointer stays valid.
    c->watcher_ = std::thread([raw = c.get()] {
      pthread_setname_np(pthread_self(), "org.kez.xdnd");
      raw->watch();
    });
  }
  return c;
}

// Drops the shared owner once no target is left. A drain still on the stack holds its own
// reference, so in that case destruction waits until it returns.
void Connection::releaseIfUnused() {
  std::shared_ptr<Connection> &c = current();
  if (c && c->targets.empty()) c.reset();
}

int Connection::absorbError(Display *, xError *, XExtCodes *, int *result) {
  // Requests on other clients' windows fail when the window has gone: nothing to report. Only
  // this module's connection has the hook, and only the main thread uses it. Xlib offers the hook
  // only errors that arrive while it waits for a reply, so every request on another client's
  // window is followed by XSync (a round trip to the server, never to that client).
  ++errorCount;
  *result = 0;
  // Nonzero tells Xlib that the error has been dealt with, so its default handler, which ends the
  // process, is not called. The 0 stored in result makes the call that was waiting for a reply
  // report failure.
  return 1;
}

bool Connection::open() {
  display = XOpenDisplay(nullptr);
  if (!display) return false;
  // Registers an extension on the client side only, to get a number under which XESetError can
  // install a hook for this one connection. The process-wide error handler is left alone.
  XExtCodes *codes = XAddExtension(display);
  if (!codes || pipe2(wake_, O_CLOEXEC) != 0) {
    XCloseDisplay(display);
    display = nullptr;
    return false;
  }
  XESetError(display, codes->extension, absorbError);
  struct {
    Atom *atom;
    const char *name;
  } names[] = {{&xdndAware, "XdndAware"},       {&xdndProxy, "XdndProxy"},       {&xdndEnter, "XdndEnter"},
               {&xdndPosition, "XdndPosition"}, {&xdndStatus, "XdndStatus"},     {&xdndLeave, "XdndLeave"},
               {&xdndDrop, "XdndDrop"},         {&xdndFinished, "XdndFinished"}, {&xdndSelection, "XdndSelection"},
               {&xdndTypeList, "XdndTypeList"}, {&xdndActionCopy, "XdndActionCopy"},
               {&uriList, "text/uri-list"},     {&incr, "INCR"},                 {&dataProperty, "KEZ_XDND_DATA"}};
  // False creates an atom that doesn't exist yet, so later comparisons work even if no other
  // client has used the name before.
  for (auto &n : names) *n.atom = XInternAtom(display, n.name, False);
  // The zeroed buffer and the size less one keep the name terminated even when it is cut short.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) hostName = host;
  return true;
}

// The watcher may be blocked in poll or waiting on handled_, so it is woken both ways: by the flag
// with a notify, and by a byte in the pipe. The display and the pipe are closed only after the
// join, because the thread polls both descriptors.
Connection::~Connection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  handled_.notify_all();
  char byte = 1;
  if (wake_[1] >= 0 && write(wake_[1], &byte, 1) != 1) KEZ_LOG("Error: Couldn't stop the drag watcher.");
  if (watcher_.joinable()) watcher_.join();
  if (display) XCloseDisplay(display);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void Connection::watch() {
  // Only waits: the main thread reads the connection. The next wait starts once the main thread
  // has handled what arrived, so the socket is not reported again before it is read.
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  // A posted block can still be queued when the connection is destroyed; with a weak pointer it
  // then does nothing.
  std::weak_ptr<Connection> weak = weak_from_this();
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so that stopping wins when both are ready.
    if (fds[1].revents) return;
    // A broken socket would make poll return at once each time, so the thread ends instead of
    // spinning.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Set under the lock before the block is posted. drain needs the same lock to clear the flag,
    // so its clearing can't be overwritten by a late set, which would leave the watcher waiting.
    drainPending_ = true;
    KezDispatch_async(KezDispatch_getMainQueue(), [weak] {
      if (std::shared_ptr<Connection> self = weak.lock()) self->drain();
    });
    handled_.wait(lock, [&] { return !drainPending_ || stopping_; });
    if (stopping_) return;
  }
}

void Connection::drain() {
  std::shared_ptr<Connection> keep = shared_from_this();  // a handler may remove the last target
  // Goes round again when XSync has read further events into Xlib's queue. The watcher sees only
  // the socket, so events left in the queue would lie there until something else arrived.
  do {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
    // The errors of what the handlers asked for (a property atom that a source made up, a window
    // that has gone) arrive here, where the error hook takes them.
    XSync(display, False);
  } while (XPending(display));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drainPending_ = false;
  }
  handled_.notify_all();
}

Target *Connection::targetForWindow(Window window) {
  auto it = targets.find(window);
  return it == targets.end() ? nullptr : &it->second;
}

Target *Connection::targetForProxy(Window proxy) {
  for (auto &[window, t] : targets)
    if (t.proxy == proxy) return &t;
  return nullptr;
}

// Makes an unmapped 1 x 1 input-only window as the proxy and points the destination window's
// XdndProxy at it. Returns false, with nothing registered, if no window could be made.
bool Connection::addTarget(Window window, KezPlatformDragHandlers handlers, Window *proxy) {
  Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes = {};
  // Needed for transfers by pieces: each new piece is announced by a PropertyNotify on the proxy.
  attributes.event_mask = PropertyChangeMask;
  Window p = XCreateWindow(display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
  if (!p) return false;
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so a 32-bit
  // integer would not do here.
  long version = kXdndVersion;
  XChangeProperty(display, p, xdndAware, XA_ATOM, 32, PropModeReplace, (const unsigned char *)&version, 1);
  // The proxy's own XdndProxy names the proxy itself. Sources check this to tell a live proxy from
  // a stale property left on the destination window.
  long self = (long)p;
  XChangeProperty(display, p, xdndProxy, XA_WINDOW, 32, PropModeReplace, (const unsigned char *)&self, 1);
  XChangeProperty(display, window, xdndProxy, XA_WINDOW, 32, PropModeReplace, (const unsigned char *)&self, 1);
  XSync(display, False);
  Target &t = targets[window];
  t.window = window;
  t.proxy = p;
  t.handlers = std::move(handlers);
  *proxy = p;
  // The XSync above may have moved events from the socket into Xlib's queue, where the watcher
  // can't see them.
  drain();
  return true;
}

// Ends a running drag without telling the handler. That has to come before the proxy is destroyed,
// since endDrag may delete a property on it, and before the erase, which invalidates t.
void Connection::removeTarget(Window window) {
  Target *t = targetForWindow(window);
  if (!t) return;
  endDrag(*t, false);
  XDeleteProperty(display, window, xdndProxy);
  XDestroyWindow(display, t->proxy);
  XSync(display, False);
  targets.erase(window);
  drain();
}

void Connection::handle(const XEvent &event) {
  switch (event.type) {
    case ClientMessage: {
      const XClientMessageEvent &m = event.xclient;
      // XDND messages carry five 32-bit values; in other formats data.l would be meaningless.
      if (m.format != 32) return;
      // The message names the destination window; a source may also name the proxy.
      Target *t = targetForWindow(m.window);
      if (!t) t = targetForProxy(m.window);
      if (!t) return;
      if (m.message_type == xdndEnter)
        onEnter(*t, m);
      else if (m.message_type == xdndPosition)
        onPosition(*t, m);
      else if (m.message_type == xdndLeave)
        onLeave(*t, m);
      else if (m.message_type == xdndDrop)
        onDrop(*t, m);
      return;
    }
    case SelectionNotify:
      if (Target *t = targetForProxy(event.xselection.requestor)) onSelectionNotify(*t, event.xselection);
      return;
    case PropertyNotify:
      if (Target *t = targetForProxy(event.xproperty.window)) onPropertyNotify(*t, event.xproperty);
      return;
    case DestroyNotify:
      onSourceDestroyed(event.xdestroywindow.window);
      return;
    default: return;
  }
}

void Connection::onEnter(Target &target, const XClientMessageEvent &m) {
  Window source = (Window)m.data.l[0];
  // The top byte of l[1] is the version and bit 0 says that there are more than three types. For
  // example, 0x05000001 means version 5 with the types in XdndTypeList.
  long version = (m.data.l[1] >> 24) & 0xff;
  if (!source || version > kXdndVersion) return;
  // Told when the source goes away, so that its drag ends; one that has gone already changes
  // nothing.
  unsigned long errorsBefore = errorCount;
  XSelectInput(display, source, StructureNotifyMask);
  XSync(display, False);
  if (errorCount != errorsBefore) return;
  // A new drag replaces one that never ended.
  Window window = target.window;
  if (target.drag.active) {
    // The selection made above already serves the new drag. This client has one event mask per
    // window, so if endDrag cleared it for the old drag, the new one would not notice its source
    // going away.
    bool sameSource = target.drag.source == source;
    if (sameSource) target.drag.watchingSource = false;  // still wanted for the new drag
    endDrag(target, true);
  }
  Target *found = targetForWindow(window);  // the handler may have removed it
  if (!found) return;
  Target &t = *found;
  Drag drag;
  drag.active = true;
  drag.id = nextDragId_++;
  drag.source = source;
  drag.watchingSource = true;
  std::vector<Atom> types;
  // With more than three types the full list is a property on the source window; otherwise up to
  // three atoms are in l[2] to l[4], unused places being 0.
  if (m.data.l[1] & 1) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, source, xdndTypeList, 0, kMaxTypes, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success) {
      // The source has gone already.
      if (data) XFree(data);
      XSelectInput(display, source, NoEventMask);
      return;
    }
    // Format 32 data comes back as unsigned longs, whatever their size, hence the cast.
    if (data && format == 32)
      for (unsigned long i = 0; i < count; ++i) types.push_back((Atom)((unsigned long *)data)[i]);
    if (data) XFree(data);
  } else {
    for (int i = 2; i < 5; ++i)
      if (m.data.l[i]) types.push_back((Atom)m.data.l[i]);
  }
  // Only a file list is of interest. A drag without one is still tracked and its positions go to
  // the handler, with hasFileNames false.
  for (Atom a : types)
    if (a == uriList) drag.offersUriList = true;
  t.drag = std::move(drag);
}

void Connection::onPosition(Target &t, const XClientMessageEvent &m) {
  Drag &drag = t.drag;
  if (!drag.active || (Window)m.data.l[0] != drag.source) return;
  // Both root coordinates are packed in one value, x in the upper 16 bits. The cast to short
  // restores the sign: 0x0064FFF6 gives x = 100 and y = -10.
  drag.lastX = (short)((m.data.l[2] >> 16) & 0xffff);
  drag.lastY = (short)(m.data.l[2] & 0xffff);
  drag.action = (Atom)m.data.l[4];
  drag.pendingPosition = true;
  // Asks for the data at the first message for which the handler accepts drags. If it says no, the
  // state stays NotAsked and the next message asks again.
  if (drag.data == Drag::NotAsked && drag.offersUriList && t.handlers.acceptsDrags && t.handlers.acceptsDrags())
    requestData(t, (Time)m.data.l[3]);
  if (drag.data == Drag::Asked) return;  // answered when the data is there
  answerPosition(t.window, drag.id);
}

void Connection::onLeave(Target &t, const XClientMessageEvent &m) {
  if (!t.drag.active || (Window)m.data.l[0] != t.drag.source) return;
  endDrag(t, true);
}

// Works like onPosition, except that the timestamp is in l[2]. While the data is outstanding only
// pendingDrop is recorded, and settle answers later.
void Connection::onDrop(Target &t, const XClientMessageEvent &m) {
  Drag &drag = t.drag;
  if (!drag.active || (Window)m.data.l[0] != drag.source) return;
  drag.pendingDrop = true;
  if (drag.data == Drag::NotAsked && drag.offersUriList && t.handlers.acceptsDrags && t.handlers.acceptsDrags())
    requestData(t, (Time)m.data.l[2]);
  if (drag.data == Drag::Asked) return;
  answerDrop(t.window, drag.id);
}

void Connection::onSourceDestroyed(Window source) {
  // The windows are collected first because endDrag calls handlers, which may change targets while
  // it is being walked.
  std::vector<Window> windows;
  for (auto &[window, t] : targets)
    if (t.drag.active && t.drag.source == source) windows.push_back(window);
  for (Window window : windows) {
    Target *t = targetForWindow(window);  // an earlier handler may have removed it
    if (!t || !t->drag.active || t->drag.source != source) continue;
    t->drag.watchingSource = false;  // nothing left to stop watching
    if (KezIsDebugEnabled()) KEZ_LOG("The drag source went away during a drag; the drag ends.");
    endDrag(*t, true);
  }
}

// Starts the transfer of the file list to the proxy and sets its time limit. The answer comes as a
// SelectionNotify, so this returns at once with the state Asked.
void Connection::requestData(Target &t, Time time) {
  Drag &drag = t.drag;
  drag.data = Drag::Asked;
  drag.requestTime = time;
  drag.buffer.clear();
  drag.incremental = false;
  // Removes what an earlier transfer may have left, so that it can't be read as this drag's data.
  XDeleteProperty(display, t.proxy, dataProperty);
  XConvertSelection(display, xdndSelection, uriList, dataProperty, t.proxy, time);
  XFlush(display);
  std::weak_ptr<Connection> weak = weak_from_this();
  Window window = t.window;
  uint64_t id = drag.id;
  // The timer is never cancelled. When it fires after the data has arrived or the drag has ended,
  // the ID and state checks make it do nothing. It runs from the request and is not restarted by
  // pieces, so it limits the whole transfer.
  KezDispatch_after(KezDispatch_time(0, (int64_t)(KezPlatformDragDestination::kSelectionTimeoutSeconds * 1e9)),
                    KezDispatch_getMainQueue(), [weak, window, id] {
                      std::shared_ptr<Connection> self = weak.lock();
                      if (!self) return;
                      Target *t = self->targetForWindow(window);
                      if (t && t->drag.active && t->drag.id == id && t->drag.data == Drag::Asked)
                        self->failData(window, id, "the drag source did not hand over its file list within 2 s");
                      self->drain();
                    });
}

/// Reads a property of this connection's window and deletes it (which, in a transfer by pieces,
/// asks for the next one): at most `maxBytes` of it and a little more, so that a larger value
/// shows as `after` or as more than `maxBytes`. The bytes are kept for 8-bit values only.
Connection::PropertyPiece Connection::takeProperty(Window window, Atom property, size_t maxBytes) {
  PropertyPiece piece;
  unsigned char *data = nullptr;
  // The length counts units of 4 bytes. With maxBytes 10 this reads 3 units, or 12 bytes: an
  // 11-byte value shows by its size, and a 20-byte one leaves 8 in after.
  long longs = (long)(maxBytes / 4 + 1);
  // Although deletion is asked for, the server deletes the property only when it was read to the
  // end. Callers delete it themselves when after is not 0.
  piece.read = XGetWindowProperty(display, window, property, 0, longs, True, AnyPropertyType, &piece.type,
                                  &piece.format, &piece.count, &piece.after, &data) == Success;
  if (piece.read && piece.format == 8 && data) piece.bytes.assign((const char *)data, piece.count);
  if (data) XFree(data);
  return piece;
}

void Connection::onSelectionNotify(Target &t, const XSelectionEvent &e) {
  Drag &drag = t.drag;
  bool ours = drag.active && drag.data == Drag::Asked && !drag.incremental && e.selection == xdndSelection &&
              e.target == uriList && (e.time == drag.requestTime || drag.requestTime == CurrentTime);
  if (!ours) {
    // An answer to a drag that has ended: its data is not wanted.
    if (e.property != None) XDeleteProperty(display, t.proxy, e.property);
    return;
  }
  // A refusing source answers with None as the property.
  if (e.property != dataProperty) {
    if (e.property != None) XDeleteProperty(display, t.proxy, e.property);
    failData(t.window, drag.id, "the drag source refused to hand over its file list");
    return;
  }
  PropertyPiece piece = takeProperty(t.proxy, e.property, KezPlatformDragDestination::kSelectionMaxBytes);
  Window window = t.window;
  uint64_t id = drag.id;
  if (!piece.read) {
    failData(window, id, "the drag source's file list couldn't be read");
    return;
  }
  // Tested before the format, because the INCR marker is not 8-bit text and would otherwise be
  // turned down.
  if (piece.type == incr) {
    // Deleting the property (done by the read) asks for the first piece.
    drag.incremental = true;
    return;
  }
  bool text = piece.format == 8;
  bool tooLarge = piece.after > 0 || (text && piece.bytes.size() > KezPlatformDragDestination::kSelectionMaxBytes);
  if (text && !tooLarge) drag.buffer = std::move(piece.bytes);
  if (piece.after > 0) XDeleteProperty(display, t.proxy, e.property);
  if (tooLarge)
    failData(window, id, "the drag source's file list is larger than 1 MB");
  else if (!text)
    failData(window, id, "the drag source's file list is not text");
  else
    finishData(window, id);
}

void Connection::onPropertyNotify(Target &t, const XPropertyEvent &e) {
  Drag &drag = t.drag;
  // Deleting the property raises an event too, with the state PropertyDelete; only new values are
  // pieces.
  if (e.atom != dataProperty || e.state != PropertyNewValue) return;
  // The INCR marker itself also arrives as a new value, before incremental is set, and is left for
  // onSelectionNotify.
  if (!drag.active || drag.data != Drag::Asked || !drag.incremental) return;
  // Can't wrap below zero: a piece is appended only if it fits in the room left, so the buffer
  // never exceeds the limit.
  size_t room = KezPlatformDragDestination::kSelectionMaxBytes - drag.buffer.size();
  PropertyPiece piece = takeProperty(t.proxy, dataProperty, room);
  Window window = t.window;
  uint64_t id = drag.id;
  if (!piece.read) {
    failData(window, id, "the drag source's file list couldn't be read");
    return;
  }
  unsigned long count = piece.count;
  // The closing piece has no bytes and counts as text whatever its format, so that it reaches
  // finishData.
  bool text = piece.format == 8 || count == 0;
  bool tooLarge = piece.after > 0 || (text && count > room);
  if (text && !tooLarge) drag.buffer.append(piece.bytes);
  if (tooLarge) {
    XDeleteProperty(display, t.proxy, dataProperty);
    failData(window, id, "the drag source's file list is larger than 1 MB");
  } else if (!text) {
    failData(window, id, "the drag source's file list is not text");
  } else if (count == 0) {
    finishData(window, id);  // the empty piece ends the transfer
  }
}

// Ends the transfer as failed, then lets a waiting position or drop go ahead. The handler is still
// asked, with hasFileNames false. An ID that is no longer current is ignored.
void Connection::failData(Window window, uint64_t id, const char *why) {
  Target *t = targetForWindow(window);
  if (!t || t->drag.id != id) return;
  KEZ_LOG("Error: Refusing the file drag: %s.", why);
  t->drag.data = Drag::Failed;
  t->drag.buffer.clear();
  t->drag.buffer.shrink_to_fit();
  settle(window, id);
}

// Stores the paths and the Ready state before settle, because dataFor reads both when the answers
// are made. A list without local files is still Ready, but is presented as having no file names.
void Connection::finishData(Window window, uint64_t id) {
  Target *t = targetForWindow(window);
  if (!t || t->drag.id != id) return;
  t->drag.files = KezPlatformDragDestination::filePathsFromUriList(t->drag.buffer, hostName);
  t->drag.buffer.clear();
  t->drag.buffer.shrink_to_fit();
  t->drag.data = Drag::Ready;
  if (t->drag.files.empty() && KezIsDebugEnabled()) KEZ_LOG("The drag offers no local files.");
  settle(window, id);
}

void Connection::settle(Window window, uint64_t id) {
  Target *t = targetForWindow(window);
  // The position goes first: answerDrop passes a drop to the handler only after a position has set
  // entered.
  if (t && t->drag.active && t->drag.id == id && t->drag.pendingPosition) answerPosition(window, id);
  t = targetForWindow(window);  // the handler may have removed it
  if (t && t->drag.active && t->drag.id == id && t->drag.pendingDrop) answerDrop(window, id);
}

KezPlatformDragData Connection::dataFor(const Drag &drag) const {
  KezPlatformDragData data;
  data.hasFileNames = drag.data == Drag::Ready && !drag.files.empty();
  if (data.hasFileNames) data.fileNames = drag.files;
  data.rootX = drag.lastX;
  data.rootY = drag.lastY;
  return data;
}

void Connection::answerPosition(Window window, uint64_t id) {
  Target *t = targetForWindow(window);
  if (!t || t->drag.id != id) return;
  t->drag.pendingPosition = false;
  // The handler sees Entered for the first position answered and Updated for those after it.
  KezPlatformDragPhase phase = t->drag.entered ? KezPlatformDragPhase::Updated : KezPlatformDragPhase::Entered;
  t->drag.entered = true;
  KezPlatformDragData data = dataFor(t->drag);
  KezPlatformDragHandlers handlers = t->handlers;  // the handler may remove the target
  bool accepted = handlers.drag && handlers.drag(phase, data);
  // The handler may have removed the target or ended the drag, in which case there is nobody left
  // to answer.
  t = targetForWindow(window);
  if (!t || !t->drag.active || t->drag.id != id) return;
  // The source's proposed action is echoed back; copy stands in when it named none.
  Atom action = t->drag.action ? t->drag.action : xdndActionCopy;
  // No rectangle: a position for every movement.
  sendToSource(*t, xdndStatus, accepted ? 1 : 0, 0, 0, accepted ? (long)action : (long)None);
}

void Connection::answerDrop(Window window, uint64_t id) {
  Target *t = targetForWindow(window);
  if (!t || t->drag.id != id) return;
  t->drag.pendingDrop = false;
  bool accepted = false;
  // A drop with no position before it is refused without asking the handler, which has not been
  // told of the drag.
  if (t->drag.entered) {
    KezPlatformDragData data = dataFor(t->drag);
    KezPlatformDragHandlers handlers = t->handlers;
    accepted = handlers.drag && handlers.drag(KezPlatformDragPhase::Dropped, data);
    t = targetForWindow(window);
    if (!t || !t->drag.active || t->drag.id != id) return;
  }
  Atom action = t->drag.action ? t->drag.action : xdndActionCopy;
  sendToSource(*t, xdndFinished, accepted ? 1 : 0, accepted ? (long)action : (long)None, 0, 0);
  // Not reported as an exit, since Dropped was the handler's last word on this drag.
  endDrag(*t, false);
}

// Clears the target's drag first and works on the moved-out copy, so a handler that calls back in
// finds no active drag. The handler comes last because it may remove the target; callers must not
// use t afterwards without looking it up again.
void Connection::endDrag(Target &t, bool exited) {
  Drag drag = std::move(t.drag);
  t.drag = Drag();
  if (!drag.active) return;
  bool sourceInUse = false;  // by another window's drag (a source enters the next before leaving)
  for (auto &[window, other] : targets)
    if (&other != &t && other.drag.active && other.drag.source == drag.source) sourceInUse = true;
  if (drag.watchingSource && !sourceInUse) XSelectInput(display, drag.source, NoEventMask);
  // The source may have written its answer, or part of it, already; nobody would read it now.
  if (drag.data == Drag::Asked) XDeleteProperty(display, t.proxy, dataProperty);
  XSync(display, False);
  // Exited is sent only to a handler that has seen Entered.
  if (exited && drag.entered) {
    KezPlatformDragHandlers handlers = t.handlers;
    if (handlers.drag) handlers.drag(KezPlatformDragPhase::Exited, dataFor(drag));
  }
}

void Connection::sendToSource(Target &t, Atom type, long l1, long l2, long l3, long l4) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = t.drag.source;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  // Names the destination window, not the proxy, because that is the window the source is dealing
  // with.
  event.xclient.data.l[0] = (long)t.window;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // With an empty event mask the server delivers the event to the client that created the source
  // window.
  XSendEvent(display, t.drag.source, False, NoEventMask, &event);
  XSync(display, False);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, which a plain char can hold, hence the casts.
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

/// The path of one file: URI, or "" when it names no local file.
std::string pathFromFileUri(std::string uri, const std::string &hostName) {
  if (uri.size() < 5 || !equalsIgnoringCase(uri.substr(0, 5), "file:")) return "";
  std::string rest = uri.substr(5);
  // A query or fragment is not part of the path.
  size_t end = rest.find_first_of("?#");
  if (end != std::string::npos) rest.resize(end);
  // Splits off the host. In "//host/a%20b" the next slash is at 6, so the host is "host" and the
  // rest "/a%20b", which decodes to "/a b". With "///tmp" the slash is at 2 and the host is empty,
  // which counts as local. Without a slash there is no path.
  if (rest.rfind("//", 0) == 0) {
    size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) return "";
    std::string host = rest.substr(2, slash - 2);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost") && !equalsIgnoringCase(host, hostName)) return "";
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return "";
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Two characters must follow the percent sign: in "/a%2" it is at 2 and the size is 4, so
      // the URI is refused.
      if (i + 2 >= rest.size()) return "";
      int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
      if (high < 0 || low < 0) return "";
      char decoded = (char)(high * 16 + low);
      // An encoded zero byte would end the path early wherever it is used as a C string.
      if (decoded == '\0') return "";
      path.push_back(decoded);
      i += 2;
    } else if ((unsigned char)c < 0x20 || c == 0x7f) {
      return "";  // not allowed in a URI
    } else {
      path.push_back(c);
    }
  }
  return path;
}

}  // namespace

std::vector<std::string> KezPlatformDragDestination::filePathsFromUriList(const std::string &text,
                                                                          const std::string &hostName) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string path = pathFromFileUri(line.substr(first), hostName);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::unique_ptr<KezPlatformDragDestination> KezPlatformDragDestination::create(unsigned long window,
                                                                               KezPlatformDragHandlers handlers) {
  if (!window) return nullptr;
  std::shared_ptr<Connection> connection = Connection::get();
  if (!connection) {
    KEZ_LOG("Error: Couldn't take file drags: no X display is available.");
    return nullptr;
  }
  Window proxy = None;
  if (!connection->addTarget((Window)window, std::move(handlers), &proxy)) {
    KEZ_LOG("Error: Couldn't take file drags: the drag proxy window couldn't be made.");
    // The connection may have been opened for this call alone; without a target it would stay open
    // with its thread.
    Connection::releaseIfUnused();
    return nullptr;
  }
  std::unique_ptr<KezPlatformDragDestination> destination(new KezPlatformDragDestination);
  destination->window_ = window;
  destination->proxy_ = proxy;
  return destination;
}

KezPlatformDragDestination::~KezPlatformDragDestination() {
  // Uses current() and not Connection::get(), which would open a new connection just to remove
  // something from it.
  std::shared_ptr<Connection> connection = current();
  if (!connection) return;
  connection->removeTarget((Window)window_);
  // Gives up the local reference first, so that the release below can really close the connection
  // when this was the last target.
  connection.reset();
  Connection::releaseIfUnused();
}
