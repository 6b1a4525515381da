// The window recorder: frames copied on the rendering path, downloaded, flipped and encoded on
// the recorder's serial queue; the movie-saving side (save panel stand-in, moving the file).
#include "KezWindowRecorder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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

  std::string path = pathFromUrl(url);
  assetWriter_ = KezPlatformMovieWriter_create(path.c_str());
  if (!assetWriter_) {
    KEZ_LOG("Error adding AVAssetWriterInput: %s", "Invalid movie file URL");
    return false;
  }
  if (!KezPlatformMovieWriter_addVideoInput(assetWriter_, originalWidth_, originalHeight_)) {
    KEZ_LOG("Error adding AVAssetWriterInput: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    return false;
  }
  if (!KezPlatformMovieWriter_startWriting(assetWriter_)) {
    KEZ_LOG("Error starting writing: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    return false;
  }
  writerStarted_ = true;
  return true;
}

KezWindowRecorder::~KezWindowRecorder() {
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

void KezWindowRecorder::synchronousStep(void *item, double syncStart) {
  if (stopping_) return;
  unsigned short width = KezIoSurfacePool_getWidth(item), height = KezIoSurfacePool_getHeight(item);
  GLuint texture = KezIoSurfacePool_getTexture(item);
  KezImage copy = nullptr;
  bool failed = false;
  KezGlContext_perform([&](KezGlContextObj) {
    KezImage wrapper = KezImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA8, width, height,
                                                                  KezWindowRecorder_doNothingCallback, nullptr);
    if (!wrapper) {
      KEZ_LOG("Error: Couldn't wrap the frame's surface. Skipping frame.");
      failed = true;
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
    failed = !copy;
  });
  if (failed || !copy) return;
  KezDispatch_async(queue_, [this, copy] { backgroundStep(copy); });
  totalSyncTime_ = totalSyncTime_ + (KezLogGetElapsedTime() - syncStart);
}

void KezWindowRecorder::backgroundStep(KezImage image) {
  double start = KezLogGetElapsedTime();
  KezDeferCleanup release([&] {
    KezRelease(image);
    totalAsyncTime_ = totalAsyncTime_ + (KezLogGetElapsedTime() - start);
    ++frameCount_;
  });
  // Frames still queued when recording stops never reach the file: don't download them.
  if (stopping_) return;
  const unsigned char *buffer = KezImage_getBuffer(image, GL_BGRA);
  if (!buffer) {
    KEZ_LOG("Error: Couldn't download image.");
    return;
  }
  appendBuffer(buffer, (uint64_t)originalWidth_, (uint64_t)originalHeight_);
}

void KezWindowRecorder::appendBuffer(const unsigned char *pixels, uint64_t width, uint64_t height) {
  double current = now();
  Time t{0, 60, 1, 0};
  if (first_) {
    first_ = false;
    startTime_ = now();
  } else {
    t.value = (int64_t)trunc((current - startTime_) * 60.);
  }
  if (stopping_) return;
  if (KezPlatformMovieWriter_getStatus(assetWriter_) == KezPlatformMovieWriterStatus_Failed) {
    // The writer's failure was reported when it happened; the movie ends there.
    return;
  }
  if (!KezPlatformMovieWriter_isReadyForMoreMediaData(assetWriter_)) {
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
  uint8_t *base = KezPlatformMovieWriter_getPixelBuffer(assetWriter_, &bytesPerRow);
  if (!base) {
    KEZ_LOG("Error: Couldn't get buffer from pool: %d", (int)KezPlatformMovieWriter_getStatus(assetWriter_));
    return;
  }
  // Downloads are bottom row first; the movie's rows are top first.
  uint32_t stride = (uint32_t)bytesPerRow;
  size_t rowBytes = (size_t)width * 4;
  for (uint64_t y = 0; y < height; ++y)
    memcpy(base + (size_t)(height - 1 - y) * stride, pixels + (size_t)y * rowBytes, rowBytes);

  // Times strictly increase: a frame on the same tick as the one before goes one tick later.
  Time prior = priorFrameTime();
  if (t.value <= prior.value) t.value = prior.value + 1;
  if (!KezPlatformMovieWriter_appendPixelBuffer(assetWriter_, t.value)) {
    KEZ_LOG("Error appending buffer: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
    if (KezPlatformMovieWriter_getStatus(assetWriter_) == KezPlatformMovieWriterStatus_Failed) writerFailed_ = true;
  }
  std::lock_guard<std::mutex> lock(priorFrameTimeMutex_);
  priorFrameTime_ = t;
}

void KezWindowRecorder::finish() {
  if (finished_.exchange(true)) return;
  stopping_ = true;
  auto finishWriting = [this] {
    KezPlatformMovieWriter_finish(assetWriter_);
    if (KezPlatformMovieWriter_getStatus(assetWriter_) != KezPlatformMovieWriterStatus_Completed)
      KEZ_LOG("Error: %s", KezPlatformMovieWriter_getErrorDescription(assetWriter_));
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
    if (code == 0) return chosen;
    if (code != KezPlatformMovieFile_fileExistsError) {
      alertRunner(text);
      return "";
    }
    code = KezPlatformMovieFile_move(temporaryPath.c_str(), chosen.c_str(), true, &message);
    text = message ? message : "";
    free(message);
    if (code == 0) return chosen;
    alertRunner(text);  // then ask again: the temporary file is still there
  }
}
