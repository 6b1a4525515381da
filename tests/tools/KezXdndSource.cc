// A file-drag source for tests (see KezXdndSource.h).
#include "KezXdndSource.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace {

// Plays the source side of a drag: aimAt picks the target and the window that receives messages,
// and enter, position, drop and leave then send client messages there. The waiting calls run turn,
// which passes each X event to handle; that records the answers and serves selection requests, so
// data is delivered only while such a call is running. aimAt has to come before the messages,
// because they take their destination from it. The state has no lock, so one thread at a time may
// use a source.
constexpr size_t kPieceBytes = 64 * 1024;

}  // namespace

KezXdndSource::KezXdndSource(std::vector<std::string> types, std::string data, Serve serve)
    : data_(std::move(data)), serve_(serve) {
  display_ = XOpenDisplay(nullptr);
  // Without a server display_ stays null, which isOpen reports and which vanish, aimAt and turn
  // check before they touch X.
  if (!display_) return;
  root_ = DefaultRootWindow(display_);
  source_ = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
  for (const std::string &type : types) types_.push_back(XInternAtom(display_, type.c_str(), False));
  // Format 32 data is handed to Xlib as an array of longs, whatever their width, so the Atom
  // vector can be passed as it is.
  if (types_.size() > 3)
    XChangeProperty(display_, source_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                    (const unsigned char *)types_.data(), (int)types_.size());
  // Owning the selection makes the server send the target's conversion requests to source_, where
  // handle picks them up as SelectionRequest events.
  XSetSelectionOwner(display_, atom("XdndSelection"), source_, CurrentTime);
  XSync(display_, False);
}

KezXdndSource::~KezXdndSource() { vanish(); }

// Clearing display_ makes a second call do nothing, so a test may vanish early and still let the
// destructor run. The counters and last answers stay readable.
void KezXdndSource::vanish() {
  if (!display_) return;
  XDestroyWindow(display_, source_);
  XCloseDisplay(display_);
  display_ = nullptr;
}

Atom KezXdndSource::atom(const char *name) const { return XInternAtom(display_, name, False); }

// Tests the window before its child, so an aware top-level window wins over an aware window inside
// it. Starting at depth 0, the search looks at the root and at most nine levels below it.
Window KezXdndSource::findAware(Window window, int depth) {
  // The topmost XDND-aware window under the pointer, down from `window`.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  // Only the presence of the property matters here, not the version it holds: with
  // AnyPropertyType, a returned type of None means that the window has no such property.
  if (XGetWindowProperty(display_, window, atom("XdndAware"), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    XFree(data);
    if (type != None) return window;
  }
  if (depth > 8) return None;
  Window rootReturn = None, child = None;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display_, window, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask) || child == None)
    return None;
  return findAware(child, depth + 1);
}

bool KezXdndSource::aimAt(int rootX, int rootY) {
  if (!display_) return false;
  // findAware asks the server where the pointer is, so the pointer really has to move before the
  // search.
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, rootX, rootY);
  XSync(display_, False);
  target_ = findAware(root_, 0);
  messageWindow_ = target_;
  if (!target_) return false;
  // A proxy counts when it names itself.
  auto proxyOf = [&](Window w) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window proxy = None;
    if (XGetWindowProperty(display_, w, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
      proxy = (Window)((unsigned long *)data)[0];
    if (data) XFree(data);
    return proxy;
  };
  Window proxy = proxyOf(target_);
  // If window 10 names 20 as its proxy, messages go to 20 only when 20 also names 20; otherwise
  // they stay with 10.
  if (proxy && proxyOf(proxy) == proxy) messageWindow_ = proxy;
  return true;
}

void KezXdndSource::send(const char *type, long l1, long l2, long l3, long l4, Window fromWindow) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  // The event names the target even when it is delivered to a proxy, so that the proxy can tell
  // which window is meant.
  event.xclient.window = target_;
  event.xclient.message_type = atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)(fromWindow ? fromWindow : source_);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events that client selected.
  XSendEvent(display_, messageWindow_, False, NoEventMask, &event);
  // Handled by the server on return: messages of several sources reach the target in the order
  // they were sent.
  XSync(display_, False);
}

void KezXdndSource::forgeSelectionNotify(Atom property) {
  XEvent event = {};
  event.xselection.type = SelectionNotify;
  event.xselection.requestor = messageWindow_;
  event.xselection.selection = atom("XdndSelection");
  event.xselection.target = atom("text/uri-list");
  // Nothing is written to the property here, so a receiver that reads it finds whatever was there
  // before.
  event.xselection.property = property;
  event.xselection.time = CurrentTime;
  XSendEvent(display_, messageWindow_, False, NoEventMask, &event);
  XSync(display_, False);
}

void KezXdndSource::enter() {
  long types[3] = {0, 0, 0};
  for (size_t i = 0; i < types_.size() && i < 3; ++i) types[i] = (long)types_[i];
  // The top byte carries the protocol version and bit 0 says that the full list is in
  // XdndTypeList: four types give 0x05000001. Unused type slots stay 0, which is None.
  send("XdndEnter", (5L << 24) | (types_.size() > 3 ? 1 : 0), types[0], types[1], types[2]);
}

KezXdndSource::Answer KezXdndSource::position(int rootX, int rootY, double seconds) {
  // The count is taken before sending, so only a status handled after this point ends the wait; an
  // earlier one cannot pass for the answer. On a time-out the returned Answer has received false.
  int before = statusCount_;
  // The point is packed as x in the high and y in the low 16 bits: (300, 200) becomes 0x012C00C8.
  // The mask keeps a negative y from spilling into x.
  send("XdndPosition", 0, ((long)rootX << 16) | (rootY & 0xffff), CurrentTime, (long)atom("XdndActionCopy"));
  if (!turn(seconds, [&] { return statusCount_ > before; })) return Answer();
  return lastStatus_;
}

KezXdndSource::Answer KezXdndSource::drop(double seconds) {
  int before = finishedCount_;
  send("XdndDrop", 0, CurrentTime, 0, 0);
  // The target's request for the data is served inside this wait, before its XdndFinished arrives.
  if (!turn(seconds, [&] { return finishedCount_ > before; })) return Answer();
  return lastFinished_;
}

void KezXdndSource::leave() { send("XdndLeave", 0, 0, 0, 0); }

void KezXdndSource::serveFor(double seconds) {
  if (!display_) return;
  XSync(display_, False);  // what was sent to this source before now is here
  // The condition is never true, so this runs for the whole time and its result means nothing.
  turn(seconds, [] { return false; });
}

bool KezXdndSource::waitForSelectionRequests(int count, double seconds) {
  // The count is the total since construction, not since this call, so it returns true at once if
  // enough requests were already handled.
  return turn(seconds, [&] { return selectionRequests_ >= count; });
}

bool KezXdndSource::turn(double seconds, const std::function<bool()> &done) {
  if (!display_) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // XPending also flushes output and reads the socket. The queue has to be empty before poll,
    // which sees only the socket and not events Xlib has already read.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    // Asked after the queue is drained and before the deadline, so an answer that has already
    // arrived counts even with a time of 0.
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, (int)std::min<long long>(left, 100));
  }
}

void KezXdndSource::handle(XEvent &event) {
  if (event.type == ClientMessage) {
    Answer answer;
    answer.received = true;
    if (event.xclient.message_type == atom("XdndStatus")) {
      answer.accepted = event.xclient.data.l[1] & 1;
      // The two answers keep the action in different places: l[4] in XdndStatus, l[2] in
      // XdndFinished.
      answer.action = (Atom)event.xclient.data.l[4];
      lastStatus_ = answer;
      ++statusCount_;
    } else if (event.xclient.message_type == atom("XdndFinished")) {
      answer.accepted = event.xclient.data.l[1] & 1;
      answer.action = (Atom)event.xclient.data.l[2];
      lastFinished_ = answer;
      ++finishedCount_;
    }
  } else if (event.type == SelectionRequest) {
    serveRequest(event.xselectionrequest);
  } else if (event.type == PropertyNotify && event.xproperty.window == incrRequestor_ &&
             event.xproperty.atom == incrProperty_ && event.xproperty.state == PropertyDelete && !incrDone_) {
    // Writing a piece raises a notification on the same property too, but as a new value; only a
    // deletion gets here. incrDone_ keeps the deletion of the closing empty piece from starting
    // another.
    sendPiece();
  }
}

void KezXdndSource::serveRequest(const XSelectionRequestEvent &request) {
  // Counted before the mode is looked at, so waitForSelectionRequests also works with a silent
  // source.
  ++selectionRequests_;
  if (serve_ == Serve::Silent) return;
  XEvent reply = {};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // None tells the requestor that the conversion failed. It stays so for Refuse and for a target
  // that was not offered.
  reply.xselection.property = None;
  bool offered = std::find(types_.begin(), types_.end(), request.target) != types_.end();
  if (offered && serve_ == Serve::Data) {
    XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                    (const unsigned char *)data_.data(), (int)data_.size());
    reply.xselection.property = request.property;
  } else if (offered && serve_ == Serve::Incremental) {
    // Selected before INCR is announced, or the requestor's first deletion could be missed and the
    // transfer would never start. The mask belongs to this connection and leaves the requestor's
    // own selection alone.
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    long size = (long)data_.size();
    XChangeProperty(display_, request.requestor, request.property, atom("INCR"), 32, PropModeReplace,
                    (const unsigned char *)&size, 1);
    incrRequestor_ = request.requestor;
    incrProperty_ = request.property;
    incrOffset_ = 0;
    incrDone_ = false;
    reply.xselection.property = request.property;
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

void KezXdndSource::sendPiece() {
  // Each deletion of the property asks for the next piece; an empty one ends the transfer.
  size_t n = std::min(kPieceBytes, data_.size() - incrOffset_);
  XChangeProperty(display_, incrRequestor_, incrProperty_, atom("text/uri-list"), 8, PropModeReplace,
                  (const unsigned char *)data_.data() + incrOffset_, (int)n);
  incrOffset_ += n;
  if (n == 0) {
    incrDone_ = true;
    XSelectInput(display_, incrRequestor_, NoEventMask);
  }
  XFlush(display_);
}
