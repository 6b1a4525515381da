#pragma once
// A file-drag source for tests: the XDND protocol (version 5) on an X connection of its own, as a
// real application's drag would speak it. It finds the target under a root point the way sources
// do (the XdndAware window there, then its XdndProxy), sends the protocol's messages one at a time,
// waits for the answers (XdndStatus, XdndFinished) with a deadline, and meanwhile serves the
// target's requests for its XdndSelection in one of several ways, well-behaved or not.
//
// Run it on a thread of its own while the main thread turns the event loop.
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

class KezXdndSource {
 public:
  enum class Serve {
    Data,         ///< the data in one property
    Incremental,  ///< the data through INCR, in pieces of 64 KiB
    Refuse,       ///< answers with no property
    Silent,       ///< never answers
  };
  struct Answer {
    bool received = false;
    bool accepted = false;
    Atom action = None;
  };

  /// `types`: the target names offered (more than three go through XdndTypeList).
  KezXdndSource(std::vector<std::string> types, std::string data, Serve serve = Serve::Data);
  ~KezXdndSource();
  KezXdndSource(const KezXdndSource &) = delete;
  KezXdndSource &operator=(const KezXdndSource &) = delete;

  bool isOpen() const { return display_ != nullptr; }
  /// Moves the pointer there and finds the target under it; false when no XDND-aware window is
  /// there.
  bool aimAt(int rootX, int rootY);
  Window target() const { return target_; }
  /// Where messages go: the target's proxy, or the target itself.
  Window messageWindow() const { return messageWindow_; }
  Window sourceWindow() const { return source_; }
  Atom atom(const char *name) const;

  void enter();
  /// Sends XdndPosition and waits for the XdndStatus that answers it.
  Answer position(int rootX, int rootY, double seconds = 10);
  /// Sends XdndDrop and waits for XdndFinished.
  Answer drop(double seconds = 10);
  void leave();
  /// A raw XDND message (l[0] is this source's window unless `fromWindow` is given).
  void send(const char *type, long l1, long l2, long l3, long l4, Window fromWindow = None);
  /// Sends the target's proxy a SelectionNotify that it never asked for, naming `property`.
  void forgeSelectionNotify(Atom property);
  /// Turns the source's events for that long (serving selection requests), collecting answers.
  void serveFor(double seconds);
  /// Turns the source's events until `count` selection requests have come, or the deadline.
  bool waitForSelectionRequests(int count, double seconds = 10);
  /// Destroys the source window and closes the connection, as a crashing application would.
  void vanish();

  int selectionRequests() const { return selectionRequests_; }
  /// The XdndStatus and XdndFinished messages received so far.
  int statusCount() const { return statusCount_; }
  int finishedCount() const { return finishedCount_; }

 private:
  bool turn(double seconds, const std::function<bool()> &done);
  void handle(XEvent &event);
  void serveRequest(const XSelectionRequestEvent &request);
  void sendPiece();
  Window findAware(Window window, int depth);

  Display *display_ = nullptr;
  Window root_ = None, source_ = None, target_ = None, messageWindow_ = None;
  std::vector<Atom> types_;
  std::string data_;
  Serve serve_;
  int selectionRequests_ = 0;
  int statusCount_ = 0, finishedCount_ = 0;
  Answer lastStatus_, lastFinished_;
  // An INCR transfer under way.
  Window incrRequestor_ = None;
  Atom incrProperty_ = None;
  size_t incrOffset_ = 0;
  bool incrDone_ = true;
};
