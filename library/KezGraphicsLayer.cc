// The output window's layer: the frame step on the draw queue and the blit of the frame's surface.
#include "KezGraphicsLayer.h"

#include <math.h>

#include <limits>
#include <mutex>
#include <set>

#include "KezApp.h"
#include "KezEventLoop.h"
#include "KezGlPool.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezIoSurface.h"
#include "KezWindowRecorder.h"

namespace {

// The positions are already clip-space coordinates, so they pass through untransformed, and
// glViewport alone decides which window pixels the triangle reaches.
const char *const kVertexShader =
    "#version 120\nattribute vec2 position; void main() { gl_Position = vec4(position.x, position.y, 0., 1.); }";
// gl_FragCoord counts window pixels and sampler2DRect takes unnormalised texel coordinates, so
// subtracting the viewport's corner maps pixels to texels one to one. With the viewport at x =
// 240, the fragment at 240.5 samples 0.5, the centre of the first texel.
const char *const kFragmentShader =
    "#version 120\nuniform sampler2DRect t; uniform vec2 textureOrigin; void main() { gl_FragColor = "
    "texture2DRect(t, gl_FragCoord.xy - textureOrigin); }";

// The same for a lent 2D texture (the producer's own image), one texel per pixel.
const char *const kVertexShader2D =
    "#version 130\nin vec2 position; void main() { gl_Position = vec4(position.x, position.y, 0., 1.); }";
// texelFetch wants integer texel indices: with textureOrigin.x = 240, the fragment at 240.5 gives
// 0.5, which ivec2 truncates to texel 0.
const char *const kFragmentShader2D =
    "#version 130\nuniform sampler2D t; uniform vec2 textureOrigin; void main() { gl_FragColor = "
    "texelFetch(t, ivec2(gl_FragCoord.xy - textureOrigin), 0); }";

// Stored in renderScheduled_ to open the redraw gate: now minus this is infinite, which exceeds
// any interval.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The layers that are open (made and not closed), for the frame pacing.
std::mutex &openLayersMutex() {
  // A function-local static is built on first use, so it exists whenever the first layer needs it,
  // whatever the order of static initialisation.
  static std::mutex mutex;
  return mutex;
}
std::set<const KezGraphicsLayer *> &openLayers() {
  // Read and changed under openLayersMutex(). The pointers own nothing: the constructor inserts a
  // layer and close(), which the destructor also runs, erases it before it can dangle.
  static std::set<const KezGraphicsLayer *> layers;
  return layers;
}

// Process-wide pacing counts for the debug frame-rate line.
std::atomic<uint64_t> framesAdmitted{0};
std::atomic<uint64_t> framesHeldBack{0};
// A subset of framesAdmitted: the frames let through because a running frame or an unhandled
// request had outlasted its maximum hold.
std::atomic<uint64_t> framesAdmittedAfterHold{0};

}  // namespace

extern "C" {

// Measured on the KezLogGetElapsedTime clock. A producer frame that runs longer than this no
// longer holds the next one back.
const double KezGraphicsLayer_runningFrameMaximumHold = 1.0;
// Shorter than the limit for a running frame: a window that doesn't get round to its redraw
// request stops the producers for at most this long per request.
const double KezGraphicsLayer_unpresentedFrameMaximumHold = 0.1;

// True as soon as one open layer has an unhandled request no older than maximumAge. The mutex
// keeps close() from removing a layer during the walk.
bool KezGraphicsLayer_isPresentPending(double maximumAge) {
  double now = KezLogGetElapsedTime();
  std::lock_guard<std::mutex> lock(openLayersMutex());
  for (const KezGraphicsLayer *layer : openLayers())
    if (layer->isPresentPending(now, maximumAge)) return true;
  return false;
}

// Decides whether a producer may start its next frame. With no open window the answer is yes.
// Otherwise a frame still running since 10.0 holds the next back at 10.5, but at 11.2 the limit of
// 1.0 is past and the frame is admitted as overdue.
bool KezGraphicsLayer_admitFrame(bool previousFrameRunning, double previousFrameStarted) {
  double now = KezLogGetElapsedTime();
  bool anyWindow = false, pending = false, overdue = false;
  {
    std::lock_guard<std::mutex> lock(openLayersMutex());
    anyWindow = !openLayers().empty();
    for (const KezGraphicsLayer *layer : openLayers()) {
      // The same question is asked twice with different limits. A request 0.05 old is pending and
      // holds the frame back; one 0.3 old fails the first test, passes the one without limit and
      // counts as overdue. One pending layer is enough to hold back, even if another is overdue.
      if (layer->isPresentPending(now, KezGraphicsLayer_unpresentedFrameMaximumHold))
        pending = true;
      else if (layer->isPresentPending(now, std::numeric_limits<double>::infinity()))
        overdue = true;
    }
  }
  if (anyWindow) {
    // A running frame is judged by its own age alone: once it exceeds the limit, the next is
    // admitted even if some layer still has a pending request.
    if (previousFrameRunning) {
      if (now - previousFrameStarted <= KezGraphicsLayer_runningFrameMaximumHold) {
        ++framesHeldBack;
        return false;
      }
      overdue = true;
    } else if (pending) {
      ++framesHeldBack;
      return false;
    }
  }
  ++framesAdmitted;
  if (overdue) ++framesAdmittedAfterHold;
  return true;
}

}  // extern "C"

// Computes in pixels where the frame goes inside a w by h window. Windowed, it fills the content;
// in full screen, a fixed-size window keeps its pixel size and is centred, otherwise an aspect
// ratio gives bars on two sides.
KezPlatformRect KezGraphicsLayer_computeViewport(double w, double h, bool fullScreen, unsigned aspectWidth,
                                                 unsigned aspectHeight, bool fixedSize,
                                                 const KezPlatformRect &windowedPixels) {
  KezPlatformRect viewport;
  viewport.width = trunc(w);
  viewport.height = trunc(h);
  if (!fullScreen) return viewport;
  // Fixed size takes precedence over an aspect ratio. An 800 by 600 window on 1920 by 1080 lands
  // at x = 960 - 400 = 560 and y = 540 - 300 = 240; one larger than the screen gets a negative
  // origin and is cropped evenly.
  if (fixedSize) {
    long W = (long)trunc(windowedPixels.width), H = (long)trunc(windowedPixels.height);
    viewport.width = (double)W;
    viewport.height = (double)H;
    viewport.x = trunc(w * 0.5 - (double)(W / 2));
    viewport.y = trunc(h * 0.5 - (double)(H / 2));
    return viewport;
  }
  // Zero for both means that no aspect ratio was set, and it must be caught before the division
  // below.
  if (aspectWidth == 0 && aspectHeight == 0) return viewport;
  // Both ratios are rounded to float before they are compared, so 16:9 on 1920 by 1080 compares
  // equal and takes the second branch, where the width comes out as 1920 again.
  float a = (float)aspectWidth / (float)aspectHeight;
  float f = (float)(w / h);
  // Content wider than the screen keeps the full width: 2:1 on 1920 by 1080 gives a height of 960
  // and y = 540 - 480 = 60. Narrower content keeps the full height: 4:3 gives a width of 1440 and
  // x = 960 - 720 = 240.
  if (a > f) {
    long H = (long)trunc(w / a);
    viewport.height = (double)H;
    viewport.y = trunc(h * 0.5 - (double)(H / 2));
  } else {
    long W = (long)trunc(h * a);
    viewport.width = (double)W;
    viewport.x = trunc(w * 0.5 - (double)(W / 2));
  }
  return viewport;
}

// Lets one caller through per interval of 0.4 and records its time. The interval is a fallback:
// drawInContext() normally reopens the gate earlier, but if a scheduled draw doesn't come, a later
// request can schedule another.
bool KezGraphicsLayer_passRedrawGate(double now, std::atomic<double> &renderScheduled) {
  double scheduled = renderScheduled.load();
  while (now - scheduled > 0.4) {
    // A failed exchange reloads scheduled. If another thread has just won, the difference is now
    // small and the loop ends with false; after a spurious failure it tries again.
    if (renderScheduled.compare_exchange_weak(scheduled, now)) return true;
  }
  return false;
}

KezGraphicsLayer::KezGraphicsLayer(KezGraphicsWindow *window, KezGraphicsWindowInitCallback initCallback,
                                   KezGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                   float backingScaleFactor, KezGraphicsWindowResizeCallback resizeCallback,
                                   KezGraphicsWindowDrawCallback drawCallback, void *userData)
    : window_(window),
      initCallback_(initCallback),
      updateBackingCallback_(updateBackingCallback),
      resizeCallback_(resizeCallback),
      drawCallback_(drawCallback),
      userData_(userData) {
  // Without a platform window the id is 0, which makes setUpContext() fail for good.
  x11Window_ = window->platform() ? window->platform()->x11Window() : 0;
  drawQueue_ = KezDispatchQueue_create("org.kez.KezGraphicsLayer", KezEventLoop_getDispatchInteractiveAttribute());
  // The gate starts closed: until 0.4 has passed or a frame has run, draw() counts requests
  // without scheduling a frame.
  renderScheduled_ = KezLogGetElapsedTime();
  firstFrame_ = true;
  if (initCallback_) initCallback_(userData_, backingScaleFactor);
  displayRefresh_ = KezDisplayRefresh_make(this);
  // Balanced by the KezRelease in close().
  KezRetain(displayRefresh_);
  lastProfileLoggedTime_ = KezLogGetTime();
  // The pacing counters are shared by the whole process and not reset, so each layer remembers
  // where they stood and logs differences.
  renderedAtProfileLogged_ = framesAdmitted;
  heldAtProfileLogged_ = framesHeldBack;
  passedAtProfileLogged_ = framesAdmittedAfterHold;
  std::lock_guard<std::mutex> lock(openLayersMutex());
  // Comes last, so the pacing functions on other threads can't see a layer whose fields are still
  // being set.
  openLayers().insert(this);
}

bool KezGraphicsLayer::isPresentPending(double now, double maximumAge) const {
  // The time is read before the counts: a request made in between has a newer time.
  double since = unhandledSince_;
  // An unhandled request exists when the counts differ, and unhandledSince_ is its age's start.
  // With 5 requests, 4 handled, since 10.0 and now 10.05, the answer is true for a maximum age of
  // 0.1.
  return redrawRequests_ > redrawRequestsHandled_ && now - since <= maximumAge;
}

KezGraphicsLayer::~KezGraphicsLayer() {
  if (!closed_) close();
  KezDispatchQueue_release(drawQueue_);
}

void KezGraphicsLayer::enableTriggers() {
  // close() clears displayRefresh_, so both trigger methods do nothing on a closed layer.
  if (!displayRefresh_) return;
  // Without a requestedFrame trigger a running driver would call nothing: none runs.
  if (KezGraphicsWindowRequestedFrameTrigger trigger = window_->requestedFrame())
    KezDisplayRefresh_enableTriggers(displayRefresh_, trigger, nullptr);
  else
    KezDisplayRefresh_disableTriggers(displayRefresh_);
}

void KezGraphicsLayer::disableTriggers() {
  if (displayRefresh_) KezDisplayRefresh_disableTriggers(displayRefresh_);
}

// Starts the path of a redraw: the request is counted, the gate thins out the calls,
// setNeedsDisplay() runs on the main queue and drawInContext() on the draw queue.
void KezGraphicsLayer::draw() {
  if (closed_) return;
  // The oldest unhandled request's time first, then the count that makes it unhandled.
  if (redrawRequests_ == redrawRequestsHandled_) unhandledSince_ = KezLogGetElapsedTime();
  // Counted even when the gate then refuses: the frame already scheduled reads this count when it
  // starts and so serves this request too.
  ++redrawRequests_;
  if (!KezGraphicsLayer_passRedrawGate(KezLogGetElapsedTime(), renderScheduled_)) return;
  // A weak pointer, so a queued block neither keeps a released layer alive nor touches a destroyed
  // one.
  std::weak_ptr<KezGraphicsLayer> weak = weak_from_this();
  KezDispatch_async(KezDispatch_getMainQueue(), [weak] {
    if (auto layer = weak.lock()) layer->setNeedsDisplay();
  });
}

void KezGraphicsLayer::setNeedsDisplay() {
  // The exchange allows one waiting block on the draw queue; further calls before it starts are
  // merged into it.
  if (closed_ || drawPending_.exchange(true)) return;
  std::weak_ptr<KezGraphicsLayer> weak = weak_from_this();
  KezDispatch_async(drawQueue_, [weak] {
    if (auto layer = weak.lock()) {
      // Cleared before drawing, so a call made while this frame is in progress queues another
      // frame and is not lost.
      layer->drawPending_ = false;
      layer->drawInContext();
    }
  });
}

// Runs up to twice per step: frameStep() calls it as soon as it has the producer's frame, and
// drawInContext() afterwards covers the steps that returned before that point. stepHandled_ makes
// the second call a no-op.
void KezGraphicsLayer::markRequestsHandled() {
  if (stepHandled_) return;
  stepHandled_ = true;
  if (stepSeen_ > redrawRequestsHandled_) redrawRequestsHandled_ = stepSeen_;
  // Requests that arrived during the step remain open: 7 made with stepSeen_ at 5 leaves 2. draw()
  // didn't set a time for them because the counts already differed, so their age starts now; the
  // old time belongs to a request already served.
  if (redrawRequests_ > stepSeen_) unhandledSince_ = KezLogGetElapsedTime();
}

// For callers outside the draw queue; close() runs its block directly when it is already there.
void KezGraphicsLayer::performOnDrawQueue(const std::function<void()> &block) { KezDispatch_sync(drawQueue_, block); }

void KezGraphicsLayer::drawInContext() {
  // Must come before the request count is read. The other way round, a request between the two
  // steps would be refused by the gate and also missed by this frame, leaving it with no frame at
  // all.
  renderScheduled_ = kMinusInfinity;
  if (closed_) return;
  // Every request made before the draw callback runs is served by this frame: the callback draws
  // the newest content.
  stepSeen_ = redrawRequests_;
  stepHandled_ = false;
  uint64_t presentedBefore = framesPresented_;
  frameStep();
  // Without this, a step that found no context would leave its requests unhandled and hold the
  // producers back.
  markRequestsHandled();
  presentsSinceProfileLogged_ += framesPresented_ - presentedBefore;
  if (KezIsDebugEnabled()) {
    ++framesRenderedSinceProfileLogged_;
    double now = KezLogGetTime();
    if (now - lastProfileLoggedTime_ > 10) {
      KEZ_LOG("%4.1f fps", (double)framesRenderedSinceProfileLogged_ / 10.);
      // With it, how the frames moved: the producer's frames admitted (all windows' producers),
      // the presents, and the refreshes held back by the pacing.
      uint64_t rendered = framesAdmitted, held = framesHeldBack, passed = framesAdmittedAfterHold;
      // Renders are counted for the whole process but presents for this layer alone: 1200 renders
      // and 600 presents give 2.000, and a second window's producer raises the figure.
      uint64_t presents = presentsSinceProfileLogged_, renders = rendered - renderedAtProfileLogged_;
      KEZ_LOG("frames: %.3f renders per present (%llu renders, %llu presents, %llu refreshes held back, %llu "
              "admitted after a hold)",
              presents ? (double)renders / (double)presents : 0., (unsigned long long)renders,
              (unsigned long long)presents, (unsigned long long)(held - heldAtProfileLogged_),
              (unsigned long long)(passed - passedAtProfileLogged_));
      presentsSinceProfileLogged_ = 0;
      renderedAtProfileLogged_ = rendered;
      heldAtProfileLogged_ = held;
      passedAtProfileLogged_ = passed;
      lastProfileLoggedTime_ = now;
      framesRenderedSinceProfileLogged_ = 0;
    }
  }
}

void KezGraphicsLayer::tearDownContext() {
  if (!context_) return;
  // GL names can be deleted only with their context current, so this comes before the context is
  // destroyed.
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    glDeleteProgram(program_);
    glDeleteProgram(program2D_);
    glDeleteSamplers(1, &sampler2D_);
    glDeleteShader(vertexShader_);
    glDeleteShader(fragmentShader_);
    glDeleteShader(fragmentShader2D_);
    glDeleteShader(vertexShader2D_);
    glDeleteBuffers(1, &buffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    // Matches the size logged in setUpContext(): six floats of 4 bytes.
    KezGlPool_logVRAMFreed(24);
  });
  KezGlWindowContext_destroy(context_);
  context_ = nullptr;
  // Zeroed because the names mean nothing in the next context; with context_ null, setUpContext()
  // creates them all again.
  program_ = vertexShader_ = fragmentShader_ = buffer_ = vertexArray_ = 0;
  program2D_ = vertexShader2D_ = fragmentShader2D_ = sampler2D_ = 0;
}

bool KezGraphicsLayer::setUpContext() {
  if (context_) return true;
  // A failure is final for this layer: no retry and no repeated log line on later frames.
  if (contextFailed_) return false;
  unsigned long xid = x11Window_;
  if (!xid) {
    contextFailed_ = true;
    return false;
  }
  KezGlPixelFormatObj format = KezGlContext_makePlatformPixelFormat(false, false, -1);
  context_ = KezGlWindowContext_make(xid, format);
  KezGlPixelFormat_release(format);
  if (!context_) {
    contextFailed_ = true;
    KEZ_LOG("Error: Couldn't make the output window's OpenGL context.");
    return false;
  }
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    // Interval 0 makes the swap return without waiting for the display's refresh.
    KezGlWindowContext_setSwapInterval(context_, 0);
    // The blit replaces the pixels: no blending, whatever the share group's default.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glGenVertexArrays(1, &vertexArray_);
    // Bound before the attribute is set up, since the vertex array records the pointer and the
    // enabled state that each blit then reuses.
    glBindVertexArray(vertexArray_);
    // One triangle twice the size of the clip square covers it fully: the corner (1, 1) lies on
    // its long edge, where x + y = 2. The excess is clipped.
    const GLfloat triangle[] = {-1, -1, 3, -1, -1, 3};
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
    KezGlPool_logVRAMAllocated(sizeof(triangle));
    vertexShader_ = KezGlShader_compileText(GL_VERTEX_SHADER, kVertexShader);
    fragmentShader_ = KezGlShader_compileText(GL_FRAGMENT_SHADER, kFragmentShader);
    program_ = glCreateProgram();
    glAttachShader(program_, vertexShader_);
    glAttachShader(program_, fragmentShader_);
    glLinkProgram(program_);
    GLint position = glGetAttribLocation(program_, "position");
    receiveTextureUniform_ = glGetUniformLocation(program_, "t");
    receiveTextureOffsetUniform_ = glGetUniformLocation(program_, "textureOrigin");
    glUseProgram(program_);
    // The location is -1 if the program has no such active attribute, which must not be cast to an
    // index.
    if (position >= 0) {
      glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glEnableVertexAttribArray((GLuint)position);
    }
    // The program for lent 2D textures, its position attribute at the same location.
    vertexShader2D_ = KezGlShader_compileText(GL_VERTEX_SHADER, kVertexShader2D);
    fragmentShader2D_ = KezGlShader_compileText(GL_FRAGMENT_SHADER, kFragmentShader2D);
    program2D_ = glCreateProgram();
    glAttachShader(program2D_, vertexShader2D_);
    glAttachShader(program2D_, fragmentShader2D_);
    // An attribute binding takes effect at the next link, so it has to precede glLinkProgram.
    // Sharing the location lets both programs use the one vertex array.
    if (position >= 0) glBindAttribLocation(program2D_, (GLuint)position, "position");
    glLinkProgram(program2D_);
    texture2DUniform_ = glGetUniformLocation(program2D_, "t");
    // The lent texture's own filters (mipmapped ones would leave it incomplete without levels)
    // are its owner's to keep: a sampler object of the layer's sets nearest sampling instead.
    glGenSamplers(1, &sampler2D_);
    glSamplerParameteri(sampler2D_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler2D_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler2D_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler2D_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture2DOffsetUniform_ = glGetUniformLocation(program2D_, "textureOrigin");
  });
  return true;
}

// Runs one frame on the draw queue: renew the context if the size changed, give back the old
// surface, report a new viewport, fetch the producer's frame, blit it and present it.
void KezGraphicsLayer::frameStep() {
  // A window surface that outlives a change of the window's size may keep presenting at the old
  // size with Mesa's software rasteriser: a new size gets a new surface.
  KezPlatformRect content = window_->contentRectCached();
  double scale = window_->backingScaleFactor();
  double w = content.width * scale, h = content.height * scale;
  if (context_ && (w != surfaceWidth_ || h != surfaceHeight_)) {
    // The surface goes back before the teardown, because its signal is issued with the context
    // current.
    if (ioSurface_) {
      KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
        KezIoSurfacePool_signal(KezIoSurfacePool_getIOSurfaceRef(ioSurface_));
      });
      KezIoSurfacePool_disuse(ioSurface_, false);
      ioSurface_ = nullptr;
    }
    tearDownContext();
  }
  surfaceWidth_ = w;
  surfaceHeight_ = h;
  // Returning here means the draw callback isn't called for a window without a context.
  if (!setUpContext()) return;
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    // 1. Give back the previous surface. When its blit's fence was seen signalled, the layer's
    // reads are done: a new fence would only wait for the producer's next frame as well.
    if (ioSurface_) {
      if (surfaceReadsDone_)
        KezIoSurfacePool_signalCompleted(KezIoSurfacePool_getIOSurfaceRef(ioSurface_));
      else
        KezIoSurfacePool_signal(KezIoSurfacePool_getIOSurfaceRef(ioSurface_));
      KezIoSurfacePool_disuse(ioSurface_, false);
      ioSurface_ = nullptr;
    }
    // 2-4. Measure and letterbox.
    unsigned aspectWidth = 0, aspectHeight = 0;
    window_->contentAspectRatio(&aspectWidth, &aspectHeight);
    bool fullScreen = window_->isFullScreen();
    bool fixedSize = fullScreen && !(window_->styleMaskWhenWindowed() & KezGraphicsWindowStyleResizable);
    KezPlatformRect windowed = window_->contentRectWhenWindowed();
    // From window units to pixels: 800 by 600 at a scale of 2 becomes 1600 by 1200, the unit
    // computeViewport() expects.
    windowed.width *= scale;
    windowed.height *= scale;
    KezPlatformRect viewport =
        KezGraphicsLayer_computeViewport(w, h, fullScreen, aspectWidth, aspectHeight, fixedSize, windowed);

    // 5-6. Backing change and resize.
    bool backingChanged = (double)window_->backingScaleFactorCached() != (double)window_->backingScaleFactor();
    KezGraphicsView *view = window_->view();
    KezPlatformRect stored = view ? view->viewport() : KezPlatformRect{};
    // Done before the draw callback, so the producer knows the size when it makes this frame. The
    // first frame reports its size even if it equals the stored one. After a backing change this
    // call follows the one in viewDidChangeBackingProperties(), so the viewport's size is the last
    // one reported.
    if (!(viewport == stored) || firstFrame_ || backingChanged) {
      if (backingChanged) viewDidChangeBackingProperties();
      if (resizeCallback_) resizeCallback_(userData_, (unsigned)viewport.width, (unsigned)viewport.height);
      if (view) view->setViewport(viewport);
      firstFrame_ = false;
    }

    // 7. The frame, handed to the movie recorder while one records.
    void *surface = drawCallback_ ? drawCallback_(userData_) : nullptr;
    // The frame is the window's now: the producer may go on to the next one while this one is
    // drawn and presented.
    markRequestsHandled();
    if (surface) {
      if (KezWindowRecorder *recorder = window_->recorder()) recorder->saveImage(surface);
      // Held until the next step, a change of size or close() gives it back, since the GPU may
      // still be reading it after this step ends.
      ioSurface_ = surface;
      surfaceReadsDone_ = false;
    }

    // 8. Blit.
    if (!ioSurface_) return;
    KezIoSurfaceRef surfaceRef = KezIoSurfacePool_getIOSurfaceRef(ioSurface_);
    GLenum target = GL_TEXTURE_RECTANGLE;
    // The call can change target: a lent image comes as GL_TEXTURE_2D and selects the second
    // program below.
    GLuint texture = KezIoSurfacePool_getDrawTexture(ioSurface_, &target);
    if (!texture) {
      KEZ_LOG("Error: The frame's surface %u has no texture.", KezIoSurfacePool_getId(ioSurface_));
      return;
    }
    unsigned long bytes = (unsigned long)(uint32_t)(KezIoSurfacePool_getWidth(ioSurface_) *
                                                    KezIoSurfacePool_getHeight(ioSurface_) * 4u);
    KezIoSurface_waitForProducer(surfaceRef);
    KezGlPool_logVRAMAllocated(bytes);
    bool lent2D = target == GL_TEXTURE_2D;
    glUseProgram(lent2D ? program2D_ : program_);
    glBindVertexArray(vertexArray_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture);
    if (lent2D) glBindSampler(0, sampler2D_);
    if (!lent2D) {
      // A lent texture's sampling state is its owner's; texelFetch needs none.
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    glUniform1i(lent2D ? texture2DUniform_ : receiveTextureUniform_, 0);
    glUniform2f(lent2D ? texture2DOffsetUniform_ : receiveTextureOffsetUniform_, (GLfloat)viewport.x,
                (GLfloat)viewport.y);
    // Whenever the viewport leaves part of the window free, the bars are painted black on each
    // frame, because a swap leaves the back buffer's content undefined. A viewport that fills the
    // window needs no clear, as the triangle overwrites each pixel.
    if (viewport.x != 0 || viewport.y != 0 || viewport.width != trunc(w) || viewport.height != trunc(h)) {
      glViewport(0, 0, (GLsizei)w, (GLsizei)h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport((GLint)viewport.x, (GLint)viewport.y, (GLsizei)viewport.width, (GLsizei)viewport.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(target, 0);
    // A bound sampler object overrides the texture's own parameters, so leaving it on unit 0 would
    // affect a later rectangle texture.
    if (lent2D) glBindSampler(0, 0);
    KezGlPool_logVRAMFreed(bytes);
    // The present waits for the blit, which the rasteriser does after the work queued before it:
    // that wait is done first, without holding up the work context.
    if (GLsync blitted = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) {
      // The wait below passes no flush flag, so the fence must be sent to the GPU here or it might
      // not be reached.
      glFlush();
      GLenum waited = GL_TIMEOUT_EXPIRED;
      // Waits at most 1000000000 ns, one second. After a timeout the present still goes ahead, but
      // surfaceReadsDone_ stays false and the next step gives the surface back with a fence.
      KezGlWindowContext_waitUnlocked([&] { waited = glClientWaitSync(blitted, 0, 1000000000ull); });
      surfaceReadsDone_ = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
      glDeleteSync(blitted);
    }
    KezGlWindowContext_swapBuffers(context_);
    ++framesPresented_;
  });
}

void KezGraphicsLayer::viewDidChangeBackingProperties() {
  float newScale = window_->backingScaleFactor();
  float oldScale = window_->backingScaleFactorCached();
  if (newScale == oldScale) return;
  if (KezIsDebugEnabled()) KEZ_LOG("backingScaleFactor changed from %g to %g", oldScale, newScale);
  KezPlatformRect content = window_->contentRectCached();
  // Updated before the callbacks, so the scales are equal again and the next frame doesn't report
  // the same change.
  window_->setBackingScaleFactorCached(newScale);
  if (updateBackingCallback_) updateBackingCallback_(userData_, newScale);
  if (window_->maintainsPixelSizeWhenBackingChanges()) {
    // A resize is the main thread's; from the draw queue it is posted there.
    KezGraphicsWindow *window = window_;
    // Keeps the pixel count: 800 wide going from scale 1 to 2 becomes 400, which is 800 pixels
    // again.
    double width = content.width * oldScale / newScale, height = content.height * oldScale / newScale;
    KezDispatch_async(KezDispatch_getMainQueue(), [window, width, height] { window->scheduleResize(width, height); });
  }
  content = window_->contentRectCached();
  if (resizeCallback_)
    resizeCallback_(userData_, (unsigned)trunc(content.width * newScale), (unsigned)trunc(content.height * newScale));
}

void KezGraphicsLayer::close() {
  // The exchange lets one caller do the teardown; it also makes blocks already queued return
  // early.
  if (closed_.exchange(true)) return;
  {
    // A closed window holds no frame back.
    std::lock_guard<std::mutex> lock(openLayersMutex());
    // The mutex is released before the wait for the draw queue, so pacing calls aren't blocked
    // while a frame finishes.
    openLayers().erase(this);
  }
  // Wait for a frame that is under way, then give back what the layer holds.
  auto release = [this] {
    // Without a context no fence can be made, so the surface is returned without a signal.
    if (!context_) {
      if (ioSurface_) KezIoSurfacePool_disuse(ioSurface_, false);
      ioSurface_ = nullptr;
      return;
    }
    KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
      if (ioSurface_) {
        KezIoSurfacePool_signal(KezIoSurfacePool_getIOSurfaceRef(ioSurface_));
        KezIoSurfacePool_disuse(ioSurface_, false);
        ioSurface_ = nullptr;
      }
    });
    tearDownContext();
  };
  // The last reference can be dropped by a block on the draw queue, which runs the destructor
  // there; waiting for that queue from itself would not end.
  if (KezDispatch_getCurrentQueue() == drawQueue_)
    release();
  else
    KezDispatch_sync(drawQueue_, release);
  KezDisplayRefresh refresh = displayRefresh_;
  // Cleared before the release, so the trigger methods find null and not a released object.
  displayRefresh_ = nullptr;
  KezRelease(refresh);
}
