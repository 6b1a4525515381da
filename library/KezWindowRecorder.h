#pragma once
/**
 * KezWindowRecorder: records what an output window shows into a QuickTime movie with one H.264
 * track (KezPlatformMovieWriter), at the window's pixel size fixed when recording starts,
 * presentation times in 1/60 s, a movie fragment every second.
 *
 * - The window makes a recorder with a temporary file when recording starts (`initWithWindow`)
 *   and calls `finish` when it stops, then releases (deletes) the recorder and offers to save the
 *   movie (`KezWindowRecorder_promptToSaveMovie`).
 * - While the recorder exists, the window's layer hands it every frame it presents: right after
 *   the draw callback has returned a surface, on the draw queue, call `saveImage(surface)` with
 *   the pool item (outside any `KezGlContext_perform` block; the layer's own window-context
 *   block is fine). `saveImage` copies the frame on the GPU before it returns, so the layer may
 *   give the surface back at its next frame as usual.
 *
 * Threads: `initWithWindow` and `finish` on the main thread; `saveImage` on the layer's draw
 * queue; the recorder's serial queue ("org.kez.KezWindowRecorder") runs the synchronous step
 * (the caller waits for it) and, later, the background step of each frame; the writer encodes
 * on a thread of its own.
 * - Synchronous step (the rendering path): one GPU copy (or fit-resize) of the frame; the copy
 *   of the frame before is read back into a pixel-buffer object then, one frame later, so that
 *   nothing there waits for the GPU. `finish` reads back the last frame's copy itself.
 * - Background step: maps that pixel-buffer object and hands the rows, bottom first as they
 *   come, to the writer; its encoder thread flips and converts them (libswscale) and runs x264.
 *   While the encoder still has a frame waiting, `isReadyForMoreMediaData` is false and the
 *   frame is dropped with the warning.
 *
 * Finishing a recording synchronously: call `finish` (from any thread; the
 * window calls it on the main thread). It returns once every frame the writer accepted is
 * encoded and the file is closed: a complete, playable movie, or, after a write failure, the
 * movie up to its last complete fragment. It is idempotent: a call made while another is under
 * way (from another thread) waits for that one to end; later calls (and the destructor) return
 * at once. Then `delete` the recorder and offer the file
 * (`KezWindowRecorder_promptToSaveMovie`); `KezGraphicsWindow::stopRecording` does all three.
 *
 * Failures lose at most the last second: the movie is fragmented every second and every
 * complete fragment is on disk as soon as it is written. The first writer error (a full disk)
 * is logged once ("Error appending buffer: %s"); no frame is taken after it, and a recorder made
 * for a window stops that window's recording at once (from the main queue, as the user's stop
 * does), so the menu item reads "Start Recording" again and the movie is offered. `finish` then
 * reports the failure ("Error: %s") and cuts the file back to its last complete fragment.
 * A recording that ends without a frame in the file removes the file and logs so: there is
 * nothing to save. A writer that can't start leaves no file behind.
 */
#include <stdint.h>

#include "KezImage.h"

#ifdef __cplusplus
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "KezDispatch.h"
#include "KezImageResize.h"
#include "KezPlatformMovieWriter.h"

class KezGraphicsWindow;

class KezWindowRecorder {
 public:
  /// A movie time: value / timeScale seconds.
  struct Time {
    int64_t value;
    int32_t timeScale;
    uint32_t flags;
    int64_t epoch;
  };

  /// Main thread. Sets up the writer for the movie file `url` (a path or a file: URL) at the
  /// window's content size in pixels, and records the frame on screen now (taken on the layer's
  /// draw queue, so the layer can't give that surface back meanwhile). NULL when the writer can't
  /// start ("Error adding AVAssetWriterInput: %s" / "Error starting writing: %s") or the window
  /// is NULL, closed or has no content ("Error: ...").
  static KezWindowRecorder *initWithWindow(KezGraphicsWindow *window, const char *url);
  /// The same for frames of pixelsWide x pixelsHigh without a window (no first frame taken).
  static KezWindowRecorder *initWithSize(int pixelsWide, int pixelsHigh, const char *url);
  /// Frees the writer chain (after `finish`; a recorder deleted without `finish` finishes first).
  ~KezWindowRecorder();
  KezWindowRecorder(const KezWindowRecorder &) = delete;
  KezWindowRecorder &operator=(const KezWindowRecorder &) = delete;

  /// Takes one frame (an IOSurface pool item); see above.
  void saveImage(void *ioSurfacePoolItem);
  /// Encodes one frame of BGRA pixels, the first row the bottom of the picture (recorder's queue).
  void appendBuffer(const unsigned char *pixels, uint64_t width, uint64_t height);
  /// Stops taking frames, closes the movie file and waits for it (main thread).
  void finish();

  KezDispatchQueue queue() const { return queue_; }
  bool first() const { return first_; }
  bool stopping() const { return stopping_; }
  double startTime() const { return startTime_; }
  Time priorFrameTime() const;
  int32_t originalWidth() const { return originalWidth_; }
  int32_t originalHeight() const { return originalHeight_; }
  int32_t frameCount() const { return frameCount_; }
  double totalSyncTime() const { return totalSyncTime_; }
  double totalAsyncTime() const { return totalAsyncTime_; }
  /// Frames given to the writer successfully.
  int64_t framesWritten() const;
  /// The writer's status after `finish` (KezPlatformMovieWriterStatus).
  KezPlatformMovieWriterStatus writerStatus() const;
  /// True once the writer failed (no frame is taken any more).
  bool failed() const;
  /// Whether the writer would take a frame now (false while a frame waits for its encoder).
  bool isReadyForMoreMediaData() const;

  /// For tests: the clock the presentation times are read from (NULL: `KezLogGetTime`).
  static void setClock(double (*clock)(void));

 private:
  KezWindowRecorder() = default;
  bool setUp(const char *url);
  void synchronousStep(void *item, double syncStart);
  int queueReadBack(KezImage copy);
  void backgroundStep(int pixelBuffer, bool last);
  void encode(const unsigned char *pixels, uint64_t width, uint64_t height, bool last);
  static void writerFailed(void *context, const char *description);
  void finishWriting();

  static constexpr int kPixelBufferCount = 2;

  KezDispatchQueue queue_ = nullptr;
  std::atomic<bool> first_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::once_flag finishOnce_;
  double startTime_ = 0;
  mutable std::mutex priorFrameTimeMutex_;
  Time priorFrameTime_{-1, 60, 1, 0};
  int32_t originalWidth_ = 0, originalHeight_ = 0;
  std::atomic<int32_t> frameCount_{0};
  std::atomic<double> totalSyncTime_{0}, totalAsyncTime_{0};
  KezPlatformMovieWriter assetWriter_ = nullptr;
  bool writerStarted_ = false;
  std::atomic<bool> writerFailed_{false};  // frames are no longer taken
  std::atomic<bool> failureLogged_{false};
  KezImageResize resize_ = nullptr;
  KezGraphicsWindow *window_ = nullptr;  // the window recorded (initWithWindow), for a stop after a failure
  uint64_t number_ = 0;                  // in the table of live recorders
  std::string path_;                     // the movie file
  GLuint pixelBuffers_[kPixelBufferCount] = {0, 0};  // read-back buffers, on the queue
  int nextPixelBuffer_ = 0;
  KezImage pendingCopy_ = nullptr;  // the last frame's copy, read back at the next frame (queue)
};

/// The movie-saving side: where the movie goes and how the user is asked.
///
/// The save panel stand-in proposes `<application name>.mov` in the default movie folder:
/// $KEZ_MOVIE_FOLDER when set, else $XDG_VIDEOS_DIR, else ~/Videos when it exists, else the home
/// folder. With no panel installed it confirms at once; since no one is there to agree to
/// replacing a file, it then proposes the first name of "<name>.mov", "<name> 2.mov", ... that is
/// free. A program (or a test) may install a panel of its own.
struct KezMovieSavePanel {
  const char *title;             ///< "Save Movie"
  const char *nameFieldLabel;    ///< "Save Movie To:"
  const char *prompt;            ///< "Save"
  const char *allowedFileType;   ///< "mov"
  const char *directory;         ///< the default movie folder
  const char *proposedFileName;  ///< "<application name>.mov"
};
/// Runs the panel modally: true with the chosen path, false when cancelled.
typedef std::function<bool(const KezMovieSavePanel &panel, std::string &chosenPath)> KezMovieSavePanelRunner;
/// Shows an error to the user (modally); the stand-in logs it as an "Error:" line.
typedef std::function<void(const std::string &message)> KezMovieAlertRunner;

/// Installs a save panel and an alert (empty functions restore the stand-ins).
void KezWindowRecorder_setSavePanel(KezMovieSavePanelRunner panel, KezMovieAlertRunner alert);
/// The default movie folder (see above).
std::string KezWindowRecorder_getDefaultMovieFolder();
/// "<application name>.mov".
std::string KezWindowRecorder_getProposedMovieFileName();
/// A new temporary movie path (the user's temporary folder, a unique name, no extension).
std::string KezWindowRecorder_makeTemporaryMovieUrl();
/// Asks where to save the movie at `temporaryPath` and moves it there: an existing file at the
/// chosen path is replaced; when that fails, the error is shown and the panel opens again; any
/// other failed move is shown once. Cancelling keeps the temporary file. Returns the path the
/// movie was saved to, or "" (main thread).
std::string KezWindowRecorder_promptToSaveMovie(const std::string &temporaryPath);

extern "C" {
#endif

/// The free callback of the frame wrappers: the texture belongs to the surface pool.
void KezWindowRecorder_doNothingCallback(KezImage image);

#ifdef __cplusplus
}
#endif
