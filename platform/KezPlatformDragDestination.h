#pragma once
/**
 * KezPlatformDragDestination: an X window as the destination of file drags (the XDND protocol,
 * version 5).
 *
 * The window gets an `XdndProxy` property that points to an unmapped InputOnly window on a
 * connection of this module's own, so drag sources send their XdndEnter, XdndPosition,
 * XdndLeave and XdndDrop messages there and the window system's library never sees them. A
 * watcher thread only waits for that connection's socket; every message is handled on the main
 * thread, when the main queue is drained, and so are the handlers' calls.
 *
 * Per drag:
 * - A drag that does not offer `text/uri-list` never has its data asked for: it carries no files.
 * - Otherwise the list is read from the source's `XdndSelection` once, at the first position (or
 *   the drop) at which the destination takes drags at all (`acceptsDrags`). Until it arrives the
 *   pending position or drop is not answered. The read is bounded: when the source has not
 *   handed over the list within `kSelectionTimeoutSeconds`, refuses to, or hands over more than
 *   `kSelectionMaxBytes` (also through INCR), an "Error:" line says so and the drag carries no
 *   files.
 * - Only `file:` URIs of this host count, percent-decoded to absolute paths; other schemes, other
 *   hosts and malformed URIs are left out. A list without any counts as no files.
 * - The first position reports `Entered`, later ones `Updated`, the drop `Dropped` and a leave
 *   `Exited` (with the last position; only after an `Entered`). A source that vanishes during a
 *   drag counts as leaving. Positions are answered with XdndStatus (accept with the action the
 *   source proposes, or refuse with no action), the drop with XdndFinished.
 * - Messages of a drag that never entered, or of another source than the current drag's, are
 *   ignored. Errors of requests on other clients' windows (a source that has gone) are absorbed
 *   by this connection alone; the process's X error handler is not touched.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class KezPlatformDragPhase { Entered, Updated, Dropped, Exited };

/// What a drag carries, as the destination's handler sees it.
struct KezPlatformDragData {
  /// Whether it carries local files: a list was read and holds at least one.
  bool hasFileNames = false;
  std::vector<std::string> fileNames;  ///< absolute paths, in the source's order
  int rootX = 0, rootY = 0;            ///< the pointer, in root-window pixels (origin top left)
};

struct KezPlatformDragHandlers {
  /// Whether the window takes drags now; when not, the drag's data is not read.
  std::function<bool()> acceptsDrags;
  /// A step of the drag; answers whether the window takes it (ignored for `Exited`).
  std::function<bool(KezPlatformDragPhase phase, const KezPlatformDragData &data)> drag;
};

class KezPlatformDragDestination {
 public:
  static constexpr double kSelectionTimeoutSeconds = 2;
  static constexpr size_t kSelectionMaxBytes = 1u << 20;

  /// Makes the X window `window` a drag destination (main thread). NULL when there is no X
  /// display or the proxy cannot be made (logged as an "Error:" line).
  static std::unique_ptr<KezPlatformDragDestination> create(unsigned long window, KezPlatformDragHandlers handlers);
  /// Removes the proxy (main thread); a drag under way ends without further calls.
  ~KezPlatformDragDestination();

  KezPlatformDragDestination(const KezPlatformDragDestination &) = delete;
  KezPlatformDragDestination &operator=(const KezPlatformDragDestination &) = delete;

  unsigned long window() const { return window_; }
  /// The proxy window that the sources talk to.
  unsigned long proxyWindow() const { return proxy_; }

  /// The local file paths of a `text/uri-list` text, in order: `file:` URIs without a host, with
  /// "localhost" or with `hostName`, percent-decoded. Comment lines, other schemes, other hosts,
  /// relative paths and malformed escapes (or an escaped NUL) are left out.
  static std::vector<std::string> filePathsFromUriList(const std::string &text, const std::string &hostName);

 private:
  KezPlatformDragDestination() = default;
  unsigned long window_ = 0, proxy_ = 0;
};
