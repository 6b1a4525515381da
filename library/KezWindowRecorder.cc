// The window recorder: frames copied on the rendering path, downloaded, flipped and encoded on
// the recorder's serial queue; the movie-saving side (save panel stand-in, moving the file).
#include "KezWindowRecorder.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "KezApp.h"
#include "KezGlContext.h"
#include "KezGlPool.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezImageRenderedCopies.h"

namespace {

std::atomic<double (*)(void)> gClock{nullptr};

double now() {
  double (*clock)(void) = gClock.load();
  return clock ? clock() : KezLogGetTime();
}

/// Runs a clean-up block when the scope ends.
class KezDeferCleanup {
 public:
  explicit KezDeferCleanup(std::function<void()> block) : block_(std::move(block)) {}
  ~KezDeferCleanup() {
    if (block_) block_();
  }
  KezDeferCleanup(const KezDeferCleanup &) = delete;
  KezDeferCleanup &operator=(const KezDeferCleanup &) = delete;

 private:
  std::function<void()> block_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// A file path from a path or a file: URL ("file:///a%20b" -> "/a b"); "" for other URLs.
std::string pathFromUrl(const char *url) {
  if (!url) return "";
  std::string text = url;
  if (text.rfind("file:", 0) != 0) return text.find("://") == std::string::npos ? text : "";
  text = text.substr(5);
  if (text.rfind("//", 0) == 0) {
    size_t slash = text.find('/', 2);
    std::string host = text.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") return "";
    text = slash == std::string::npos ? "/" : text.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      char c = (char)(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (c == '\0') return "";
      path += c;
      i += 2;
    } else {
      path += text[i];
    }
  }
  return path;
}

/// The recorders alive, by number, so that a block posted to the main queue after a writer
/// failure finds out whether its recorder is still there.
std::mutex gRecordersMutex;
std::map<uint64_t, KezWindowRecorder *> gRecorders;
uint64_t gNextRecorderNumber = 1;

/// A copy of a 2D texture lent to the window (the producer's own image), by a framebuffer blit
/// into a pooled texture: its sampling state is its owner's (mipmap filters without levels would
/// sample nothing), and a blit needs none. Inside a GL block; NULL on failure.
KezImage copyLentTexture(KezGlContextObj context, GLuint texture, unsigned short width, unsigned short height) {
  GLuint copy = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA8, width, height, GL_BGRA, nullptr);
  if (!copy) return nullptr;
  bool complete = KezIoSurface_blitTexture(GL_TEXTURE_2D, texture, GL_TEXTURE_2D, copy, width, height);
  KezImage image = complete ? KezImage_make(copy, GL_RGBA8, width, height) : nullptr;
  if (!image) KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA8, width, height, copy);
  return image;
}

}  // namespace

extern "C" void KezWindowRecorder_doNothingCallback(KezImage) {}

void KezWindowRecorder::setClock(double (*clock)(void)) { gClock = clock; }

KezWindowRecorder *KezWindowRecorder::initWithSize(int pixelsWide, int pixelsHigh, const char *url) {
  auto *recorder = new KezWindowRecorder;
  recorder->originalWidth_ = pixelsWide;
  recorder->originalHeight_ = pixelsHigh;
  if (!recorder->setUp(url)) {
    delete recorder;
    return nullptr;
  }
  return recorder;
}

KezWindowRecorder *KezWindowRecorder::initWithWindow(KezGraphicsWindow *window, const char *url) {
  if (!window || window->isClosed()) {
    KEZ_LOG("Error: Can't record a window that is closed.");
    return nullptr;
  }
  KezPlatformRect content = window->contentRect();
  double scale = window->backingScaleFactor();
  double w = trunc(content.width * scale), h = trunc(content.height * scale);
  if (!(w >= 1 && h >= 1 && w <= 16384 && h <= 16384)) {
    KEZ_LOG("Error: Can't record a window of %gx%g pixels.", w, h);
    return nullptr;
  }
  KezWindowRecorder *recorder = initWithSize((int)w, (int)h, url);
  if (!recorder) return nullptr;
  recorder->window_ = window;
  // The movie begins with the frame on screen now. It is taken on the draw queue, so that the
  // layer can't give the surface back to its pool while it is being copied.
  if (std::shared_ptr<KezGraphicsLayer> layer = window->layer())
    layer->performOnDrawQueue([&] { recorder->saveImage(layer->ioSurface()); });
  return recorder;
}

bool KezWindowRecorder::setUp(const char *url) {
  queue_ = KezDispatchQueue_create("org.kez.KezWindowRecorder", KezDispatchQueueSerial);
  first_ = true;
  {
    std::lock_guard<std::mutex> lock(priorFrameTimeMutex_);
    priorFrameTime_ = Time{-1, 60, 1, 0};
  }
  resize_ = KezImageResize_make();
  KezRetain(resize_);

  {
    std::lock_guard<std::mutex> lock(gRecordersMutex);
    number_ = gNextRecorderNumber++;
    gRecorders[number_] = this;
  }
  std::string path = pathFromUrl(url);
  path_ = path;
  assetWriter_ = KezPlatformMovieWriter_create(path.c_str());
  if (!assetWriter_) {
    KEZ_LOG("Error adding AVAssetWriterInput: %s", "Invalid movie file URL");
    return false;
  }
  if (!KezPlatformMovieWriter_addVideoInput(assetWriter_, originalWidth_, originalHeight_)) {
    KEZ_LOG("Error adding AVAssetWriterInput: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    return false;
  }
  KezPlatformMovieWriter_setFailureHandler(assetWriter_, writerFailed, this);
  struct stat before;
  bool existed = lstat(path.c_str(), &before) == 0;
  if (!KezPlatformMovieWriter_startWriting(assetWriter_)) {
    KEZ_LOG("Error starting writing: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    // No movie: a file made for it goes too.
    KezPlatformMovieWriter_free(assetWriter_);
    assetWriter_ = nullptr;
    struct stat after;
    if (!existed && lstat(path.c_str(), &after) == 0 && S_ISREG(after.st_mode)) unlink(path.c_str());
    return false;
  }
  writerStarted_ = true;
  return true;
}

KezWindowRecorder::~KezWindowRecorder() {
  {
    std::lock_guard<std::mutex> lock(gRecordersMutex);
    gRecorders.erase(number_);
  }
  // A recorder deleted without `finish` finishes first, so that no queued step outlives it.
  if (writerStarted_) {
    finish();
  } else if (!finished_.exchange(true)) {
    KezRelease(resize_);
    resize_ = nullptr;
  }
  KezPlatformMovieWriter_free(assetWriter_);
  if (queue_) KezDispatchQueue_release(queue_);
}

void KezWindowRecorder::writerFailed(void *context, const char *description) {
  // On the writer's encoder thread, when a frame couldn't be encoded or written (a full disk).
  auto *recorder = static_cast<KezWindowRecorder *>(context);
  recorder->writerFailed_ = true;
  if (!recorder->failureLogged_.exchange(true)) KEZ_LOG("Error appending buffer: %s", description);
  // The recording stops at once, as when the user stops it: the window finishes the movie (what
  // is on disk up to the last complete fragment) and offers it.
  if (!recorder->window_) return;
  uint64_t number = recorder->number_;
  KezDispatch_async(KezDispatch_getMainQueue(), [number] {
    KezWindowRecorder *live = nullptr;
    {
      std::lock_guard<std::mutex> lock(gRecordersMutex);
      auto found = gRecorders.find(number);
      if (found != gRecorders.end()) live = found->second;
    }
    // Recorders are deleted on the main thread: one still registered here stays alive meanwhile.
    if (live && live->window_ && live->window_->recorder() == live) live->window_->stopRecording();
  });
}

bool KezWindowRecorder::failed() const { return writerFailed_; }

bool KezWindowRecorder::isReadyForMoreMediaData() const {
  return KezPlatformMovieWriter_isReadyForMoreMediaData(assetWriter_);
}

KezWindowRecorder::Time KezWindowRecorder::priorFrameTime() const {
  std::lock_guard<std::mutex> lock(priorFrameTimeMutex_);
  return priorFrameTime_;
}

int64_t KezWindowRecorder::framesWritten() const { return KezPlatformMovieWriter_getFrameCount(assetWriter_); }

KezPlatformMovieWriterStatus KezWindowRecorder::writerStatus() const {
  return KezPlatformMovieWriter_getStatus(assetWriter_);
}

void KezWindowRecorder::saveImage(void *item) {
  if (!item) {
    KEZ_LOG("Error: NULL IOSurface. Skipping frame.");
    return;
  }
  unsigned short width = KezIoSurfacePool_getWidth(item), height = KezIoSurfacePool_getHeight(item);
  if (width == 0 || height == 0) {
    KEZ_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", width, height);
    return;
  }
  double syncStart = KezLogGetElapsedTime();
  if (stopping_) return;
  // After a write failure (a full disk) the movie ends: no more copies or downloads.
  if (writerFailed_) return;
  // Waiting for the queue while holding the GL context would deadlock with a background step
  // that needs it; a caller inside a GL block (or on the queue itself) copies the frame at once.
  // A window's block (the layer's frame) gives the context's lock up while it waits.
  if (KezGlContext_isPerforming() || KezDispatch_getCurrentQueue() == queue_)
    synchronousStep(item, syncStart);
  else
    KezGlWindowContext_waitUnlocked([&] { KezDispatch_sync(queue_, [&] { synchronousStep(item, syncStart); }); });
}

int KezWindowRecorder::queueReadBack(KezImage copy) {
  // Inside a GL block, on the queue. The read into a pixel-buffer object is only queued in the
  // context's command stream; the background step maps the buffer. The copy's texture may go
  // back to its pool at once: the read comes first.
  int slot = -1;
  if (copy->pixelsWide == (unsigned long)originalWidth_ && copy->pixelsHigh == (unsigned long)originalHeight_) {
    int next = nextPixelBuffer_;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!pixelBuffers_[next]) {
      glGenBuffers(1, &pixelBuffers_[next]);
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers_[next]);
      glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)originalWidth_ * originalHeight_ * 4, nullptr, GL_STREAM_READ);
    } else {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers_[next]);
    }
    glBindTexture(copy->glTextureTarget, copy->glTextureName);
    glGetTexImage(copy->glTextureTarget, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(copy->glTextureTarget, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (glGetError() == GL_NO_ERROR) {
      slot = next;
      nextPixelBuffer_ = (next + 1) % kPixelBufferCount;
    }
  }
  if (slot < 0) KEZ_LOG("Error: Couldn't download image.");
  KezRelease(copy);
  return slot;
}

void KezWindowRecorder::synchronousStep(void *item, double syncStart) {
  if (stopping_) return;
  unsigned short width = KezIoSurfacePool_getWidth(item), height = KezIoSurfacePool_getHeight(item);
  // A texture lent to the window (the producer's own 2D image) of the movie's size is copied as it
  // is: its rectangle form would cost one full-frame copy more.
  GLenum target = GL_TEXTURE_RECTANGLE;
  GLuint lent = KezIoSurfacePool_getDrawTexture(item, &target);
  bool copyLent = target == GL_TEXTURE_2D && width == originalWidth_ && height == originalHeight_;
  GLuint texture = copyLent ? lent : KezIoSurfacePool_getTexture(item);
  int pixelBuffer = -1;
  KezGlContext_perform([&](KezGlContextObj context) {
    KezImage copy = nullptr;
    if (copyLent) {
      copy = copyLentTexture(context, texture, width, height);
      if (copy)
        KezRetain(copy);
      else
        KEZ_LOG("Error: Couldn't copy image. Skipping frame.");
    } else {
      KezImage wrapper = KezImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA8, width, height,
                                                                    KezWindowRecorder_doNothingCallback, nullptr);
      if (!wrapper) {
        KEZ_LOG("Error: Couldn't wrap the frame's surface. Skipping frame.");
        return;
      }
      KezRetain(wrapper);
      if (width == originalWidth_ && height == originalHeight_) {
        copy = KezImage_makeCopy(wrapper, false, 0, 0, false);
        if (!copy) KEZ_LOG("Error: Couldn't copy image. Skipping frame.");
      } else {
        // A window resized while recording: the frame is fitted into the movie's size.
        copy = KezImageResize_resize(wrapper, resize_, KezSizingMode_Fit, originalWidth_, originalHeight_);
        if (!copy) KEZ_LOG("Error: Failed to resize image.");
      }
      if (copy) KezRetain(copy);
      KezRelease(wrapper);
    }
    if (!copy) return;
    // The previous frame's copy is read back now, one frame later, when the renderer has long
    // finished it: nothing on the rendering path waits for the GPU. This one waits its turn.
    if (pendingCopy_) pixelBuffer = queueReadBack(pendingCopy_);
    pendingCopy_ = copy;
  });
  if (pixelBuffer >= 0) KezDispatch_async(queue_, [this, pixelBuffer] { backgroundStep(pixelBuffer, false); });
  totalSyncTime_ = totalSyncTime_ + (KezLogGetElapsedTime() - syncStart);
}

void KezWindowRecorder::backgroundStep(int pixelBuffer, bool last) {
  double start = KezLogGetElapsedTime();
  KezDeferCleanup count([&] {
    totalAsyncTime_ = totalAsyncTime_ + (KezLogGetElapsedTime() - start);
    ++frameCount_;
  });
  // Frames still queued when recording stops never reach the file: don't download them.
  if ((stopping_ && !last) || writerFailed_) return;
  KezGlContext_perform([&](KezGlContextObj) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers_[pixelBuffer]);
    const void *pixels =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)originalWidth_ * originalHeight_ * 4, GL_MAP_READ_BIT);
    if (!pixels) {
      KEZ_LOG("Error: Couldn't download image.");
    } else {
      encode(static_cast<const unsigned char *>(pixels), (uint64_t)originalWidth_, (uint64_t)originalHeight_, last);
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  });
}

void KezWindowRecorder::appendBuffer(const unsigned char *pixels, uint64_t width, uint64_t height) {
  encode(pixels, width, height, false);
}

void KezWindowRecorder::encode(const unsigned char *pixels, uint64_t width, uint64_t height, bool last) {
  double current = now();
  Time t{0, 60, 1, 0};
  if (first_) {
    first_ = false;
    startTime_ = now();
  } else {
    t.value = (int64_t)trunc((current - startTime_) * 60.);
  }
  if (stopping_ && !last) return;
  if (KezPlatformMovieWriter_getStatus(assetWriter_) == KezPlatformMovieWriterStatus_Failed) {
    // The writer's failure was reported when it happened; the movie ends there.
    return;
  }
  // The last frame, read back by `finish`, waits for the encoder instead: nothing comes after it.
  if (!last && !KezPlatformMovieWriter_isReadyForMoreMediaData(assetWriter_)) {
    KEZ_LOG("Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.");
    return;
  }
  if (!pixels) {
    KEZ_LOG("Error: NULL pixels. Skipping frame.");
    return;
  }
  if (width != (uint64_t)originalWidth_ || height != (uint64_t)originalHeight_) {
    KEZ_LOG("Error: Frame of %llux%llu pixels doesn't fit the movie's %dx%d. Skipping frame.",
            (unsigned long long)width, (unsigned long long)height, originalWidth_, originalHeight_);
    return;
  }
  size_t bytesPerRow = 0;
  // Downloads are bottom row first; the movie's rows are top first. The writer's buffer takes the
  // rows as they come, and the encoder thread turns the picture upright while converting it.
  uint8_t *base = KezPlatformMovieWriter_getPixelBufferWithRowOrder(assetWriter_, false, &bytesPerRow);
  if (!base) {
    KEZ_LOG("Error: Couldn't get buffer from pool: %d", (int)KezPlatformMovieWriter_getStatus(assetWriter_));
    return;
  }
  uint32_t stride = (uint32_t)bytesPerRow;
  size_t rowBytes = (size_t)width * 4;
  if (stride == rowBytes)
    memcpy(base, pixels, rowBytes * height);
  else
    for (uint64_t y = 0; y < height; ++y) memcpy(base + (size_t)y * stride, pixels + (size_t)y * rowBytes, rowBytes);

  // Times strictly increase: a frame on the same tick as the one before goes one tick later.
  Time prior = priorFrameTime();
  if (t.value <= prior.value) t.value = prior.value + 1;
  if (!KezPlatformMovieWriter_appendPixelBuffer(assetWriter_, t.value)) {
    if (KezPlatformMovieWriter_getStatus(assetWriter_) == KezPlatformMovieWriterStatus_Failed) {
      // Reported once, by the failure handler, when it happened.
      writerFailed_ = true;
      if (!failureLogged_.exchange(true))
        KEZ_LOG("Error appending buffer: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    } else {
      KEZ_LOG("Error appending buffer: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    }
  }
  std::lock_guard<std::mutex> lock(priorFrameTimeMutex_);
  priorFrameTime_ = t;
}

void KezWindowRecorder::finish() {
  // Callers that come meanwhile (another stop path, the destructor) wait for the first to end.
  std::call_once(finishOnce_, [this] { finishWriting(); });
}

void KezWindowRecorder::finishWriting() {
  finished_ = true;
  stopping_ = true;
  auto finishWriting = [this] {
    // The last frame taken is still waiting for its read-back: it ends the movie.
    // (The copy is taken under the GL lock, like every use of it.)
    int pixelBuffer = -1;
    KezGlContext_perform([&](KezGlContextObj) {
      KezImage copy = pendingCopy_;
      pendingCopy_ = nullptr;
      if (copy && writerFailed_)
        KezRelease(copy);
      else if (copy)
        pixelBuffer = queueReadBack(copy);
    });
    if (pixelBuffer >= 0) backgroundStep(pixelBuffer, true);
    KezPlatformMovieWriter_finish(assetWriter_);
    bool completed = KezPlatformMovieWriter_getStatus(assetWriter_) == KezPlatformMovieWriterStatus_Completed;
    if (!completed) KEZ_LOG("Error: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    KezGlContext_perform([&](KezGlContextObj) {
      for (GLuint &buffer : pixelBuffers_)
        if (buffer) glDeleteBuffers(1, &buffer), buffer = 0;
    });
    // A movie without a frame is no movie any player opens: nothing is kept.
    if (KezPlatformMovieWriter_getCompleteFrameCount(assetWriter_) == 0 && !path_.empty()) {
      if (unlink(path_.c_str()) == 0 || errno == ENOENT)
        KEZ_LOG("No frame was recorded, so there is no movie to save.");
      else
        KEZ_LOG("Error: No frame was recorded, and the empty movie \"%s\" couldn't be removed: %s", path_.c_str(),
                strerror(errno));
    }
  };
  if (KezDispatch_getCurrentQueue() == queue_)
    finishWriting();
  else
    KezDispatch_sync(queue_, finishWriting);
  // The queue itself goes with the recorder, so that a frame arriving meanwhile finds it.
  KezRelease(resize_);
  resize_ = nullptr;
  if (KezIsDebugEnabled()) {
    KEZ_LOG("Average render-blocking record time per frame: %g", totalSyncTime_ / frameCount_);
    KEZ_LOG("Average background      record time per frame: %g", totalAsyncTime_ / frameCount_);
  }
}

// ---------------------------------------------------------------------------------------------
// Saving the movie

namespace {

std::mutex gPanelMutex;
KezMovieSavePanelRunner gPanel;
KezMovieAlertRunner gAlert;

bool isDirectory(const std::string &path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

/// The recording's temporary file is the user's alone; the saved movie gets the mode any file the
/// user makes would get (the umask, read without changing it: other threads may be making files).
void giveSavedMovieTheUsualMode(const std::string &path) {
  mode_t mask = 022;
  if (FILE *status = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (sscanf(line, "Umask: %o", &value) == 1) {
        mask = (mode_t)(value & 0777);
        break;
      }
    }
    fclose(status);
  }
  if (chmod(path.c_str(), 0666 & ~mask) != 0)
    KEZ_LOG("Warning: couldn't set the mode of the saved movie \"%s\": %s", path.c_str(), strerror(errno));
}

/// No one to ask: confirm the proposed name, or the first numbered variant that is free.
bool standInPanel(const KezMovieSavePanel &panel, std::string &chosen) {
  std::string folder = panel.directory ? panel.directory : "";
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';
  std::string name = panel.proposedFileName ? panel.proposedFileName : "Movie.mov";
  std::string extension = std::string(".") + (panel.allowedFileType ? panel.allowedFileType : "mov");
  std::string stem = name;
  if (stem.size() > extension.size() && stem.compare(stem.size() - extension.size(), extension.size(), extension) == 0)
    stem.resize(stem.size() - extension.size());
  for (int i = 1; i < 10000; ++i) {
    std::string candidate = folder + (i == 1 ? stem : stem + " " + std::to_string(i)) + extension;
    if (!exists(candidate)) {
      chosen = candidate;
      KEZ_LOG("%s: %s %s", panel.title, panel.nameFieldLabel, chosen.c_str());
      return true;
    }
  }
  KEZ_LOG("Error: No free file name for the movie in \"%s\".", folder.c_str());
  return false;
}

void standInAlert(const std::string &message) { KEZ_LOG("Error: %s", message.c_str()); }

}  // namespace

void KezWindowRecorder_setSavePanel(KezMovieSavePanelRunner panel, KezMovieAlertRunner alert) {
  std::lock_guard<std::mutex> lock(gPanelMutex);
  gPanel = std::move(panel);
  gAlert = std::move(alert);
}

std::string KezWindowRecorder_getDefaultMovieFolder() {
  for (const char *variable : {"KEZ_MOVIE_FOLDER", "XDG_VIDEOS_DIR"}) {
    const char *value = getenv(variable);
    if (value && *value) return value;
  }
  const char *home = getenv("HOME");
  if (home && *home) {
    std::string videos = std::string(home) + "/Videos";
    return isDirectory(videos) ? videos : home;
  }
  const char *temporary = getenv("TMPDIR");
  return temporary && *temporary ? temporary : "/tmp";
}

std::string KezWindowRecorder_getProposedMovieFileName() {
  char *name = KezApp_getName();
  std::string proposed = name && *name ? name : "Movie";
  free(name);
  return proposed + ".mov";
}

std::string KezWindowRecorder_makeTemporaryMovieUrl() {
  char *path = KezPlatformMovieFile_makeTemporaryPath();
  std::string result = path ? path : "";
  free(path);
  return result;
}

std::string KezWindowRecorder_promptToSaveMovie(const std::string &temporaryPath) {
  // A recording that wrote no frame removed its file (and said so): nothing to offer.
  if (temporaryPath.empty() || !exists(temporaryPath)) return "";
  KezMovieSavePanelRunner panelRunner;
  KezMovieAlertRunner alertRunner;
  {
    std::lock_guard<std::mutex> lock(gPanelMutex);
    panelRunner = gPanel ? gPanel : KezMovieSavePanelRunner(standInPanel);
    alertRunner = gAlert ? gAlert : KezMovieAlertRunner(standInAlert);
  }
  for (;;) {
    std::string folder = KezWindowRecorder_getDefaultMovieFolder();
    std::string proposed = KezWindowRecorder_getProposedMovieFileName();
    KezMovieSavePanel panel{"Save Movie", "Save Movie To:", "Save", "mov", folder.c_str(), proposed.c_str()};
    std::string chosen;
    if (!panelRunner(panel, chosen) || chosen.empty()) return "";  // the temporary file stays
    if (chosen.size() < 4 || chosen.compare(chosen.size() - 4, 4, ".mov") != 0) chosen += ".mov";
    char *message = nullptr;
    int code = KezPlatformMovieFile_move(temporaryPath.c_str(), chosen.c_str(), false, &message);
    std::string text = message ? message : "";
    free(message);
    if (code == 0) {
      giveSavedMovieTheUsualMode(chosen);
      return chosen;
    }
    if (code != KezPlatformMovieFile_fileExistsError) {
      alertRunner(text);
      return "";
    }
    code = KezPlatformMovieFile_move(temporaryPath.c_str(), chosen.c_str(), true, &message);
    text = message ? message : "";
    free(message);
    if (code == 0) {
      giveSavedMovieTheUsualMode(chosen);
      return chosen;
    }
    alertRunner(text);  // then ask again: the temporary file is still there
  }
}
