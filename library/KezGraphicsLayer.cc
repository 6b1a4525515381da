// The output window's layer: the frame step on the draw queue and the blit of the frame's surface.
#include "KezGraphicsLayer.h"

#include <math.h>

#include <limits>

#include "KezApp.h"
#include "KezEventLoop.h"
#include "KezGlPool.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezIoSurface.h"
#include "KezWindowRecorder.h"

namespace {

const char *const kVertexShader =
    "#version 120\nattribute vec2 position; void main() { gl_Position = vec4(position.x, position.y, 0., 1.); }";
const char *const kFragmentShader =
    "#version 120\nuniform sampler2DRect t; uniform vec2 textureOrigin; void main() { gl_FragColor = "
    "texture2DRect(t, gl_FragCoord.xy - textureOrigin); }";

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

}  // namespace

KezPlatformRect KezGraphicsLayer_computeViewport(double w, double h, bool fullScreen, unsigned aspectWidth,
                                                 unsigned aspectHeight, bool fixedSize,
                                                 const KezPlatformRect &windowedPixels) {
  KezPlatformRect viewport;
  viewport.width = trunc(w);
  viewport.height = trunc(h);
  if (!fullScreen) return viewport;
  if (fixedSize) {
    long W = (long)trunc(windowedPixels.width), H = (long)trunc(windowedPixels.height);
    viewport.width = (double)W;
    viewport.height = (double)H;
    viewport.x = trunc(w * 0.5 - (double)(W / 2));
    viewport.y = trunc(h * 0.5 - (double)(H / 2));
    return viewport;
  }
  if (aspectWidth == 0 && aspectHeight == 0) return viewport;
  float a = (float)aspectWidth / (float)aspectHeight;
  float f = (float)(w / h);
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

bool KezGraphicsLayer_passRedrawGate(double now, std::atomic<double> &renderScheduled) {
  double scheduled = renderScheduled.load();
  while (now - scheduled > 0.4) {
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
  x11Window_ = window->platform() ? window->platform()->x11Window() : 0;
  drawQueue_ = KezDispatchQueue_create("org.kez.KezGraphicsLayer", KezEventLoop_getDispatchInteractiveAttribute());
  renderScheduled_ = KezLogGetElapsedTime();
  firstFrame_ = true;
  if (initCallback_) initCallback_(userData_, backingScaleFactor);
  displayRefresh_ = KezDisplayRefresh_make(this);
  KezRetain(displayRefresh_);
  lastProfileLoggedTime_ = KezLogGetTime();
}

KezGraphicsLayer::~KezGraphicsLayer() {
  if (!closed_) close();
  KezDispatchQueue_release(drawQueue_);
}

void KezGraphicsLayer::enableTriggers() {
  if (displayRefresh_) KezDisplayRefresh_enableTriggers(displayRefresh_, window_->requestedFrame(), nullptr);
}

void KezGraphicsLayer::disableTriggers() {
  if (displayRefresh_) KezDisplayRefresh_disableTriggers(displayRefresh_);
}

void KezGraphicsLayer::draw() {
  if (closed_) return;
  if (!KezGraphicsLayer_passRedrawGate(KezLogGetElapsedTime(), renderScheduled_)) return;
  std::weak_ptr<KezGraphicsLayer> weak = weak_from_this();
  KezDispatch_async(KezDispatch_getMainQueue(), [weak] {
    if (auto layer = weak.lock()) layer->setNeedsDisplay();
  });
}

void KezGraphicsLayer::setNeedsDisplay() {
  if (closed_ || drawPending_.exchange(true)) return;
  std::weak_ptr<KezGraphicsLayer> weak = weak_from_this();
  KezDispatch_async(drawQueue_, [weak] {
    if (auto layer = weak.lock()) {
      layer->drawPending_ = false;
      layer->drawInContext();
    }
  });
}

void KezGraphicsLayer::performOnDrawQueue(const std::function<void()> &block) { KezDispatch_sync(drawQueue_, block); }

void KezGraphicsLayer::drawInContext() {
  renderScheduled_ = kMinusInfinity;
  if (closed_) return;
  frameStep();
  if (KezIsDebugEnabled()) {
    ++framesRenderedSinceProfileLogged_;
    double now = KezLogGetTime();
    if (now - lastProfileLoggedTime_ > 10) {
      KEZ_LOG("%4.1f fps", (double)framesRenderedSinceProfileLogged_ / 10.);
      lastProfileLoggedTime_ = now;
      framesRenderedSinceProfileLogged_ = 0;
    }
  }
}

void KezGraphicsLayer::tearDownContext() {
  if (!context_) return;
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    glDeleteProgram(program_);
    glDeleteShader(vertexShader_);
    glDeleteShader(fragmentShader_);
    glDeleteBuffers(1, &buffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    KezGlPool_logVRAMFreed(24);
  });
  KezGlWindowContext_destroy(context_);
  context_ = nullptr;
  program_ = vertexShader_ = fragmentShader_ = buffer_ = vertexArray_ = 0;
}

bool KezGraphicsLayer::setUpContext() {
  if (context_) return true;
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
    KezGlWindowContext_setSwapInterval(context_, 0);
    // The blit replaces the pixels: no blending, whatever the share group's default.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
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
    if (position >= 0) {
      glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glEnableVertexAttribArray((GLuint)position);
    }
  });
  return true;
}

void KezGraphicsLayer::frameStep() {
  // A window surface that outlives a change of the window's size may keep presenting at the old
  // size with Mesa's software rasteriser: a new size gets a new surface.
  KezPlatformRect content = window_->contentRectCached();
  double scale = window_->backingScaleFactor();
  double w = content.width * scale, h = content.height * scale;
  if (context_ && (w != surfaceWidth_ || h != surfaceHeight_)) {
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
  if (!setUpContext()) return;
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    // 1. Give back the previous surface.
    if (ioSurface_) {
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
    windowed.width *= scale;
    windowed.height *= scale;
    KezPlatformRect viewport =
        KezGraphicsLayer_computeViewport(w, h, fullScreen, aspectWidth, aspectHeight, fixedSize, windowed);

    // 5-6. Backing change and resize.
    bool backingChanged = (double)window_->backingScaleFactorCached() != (double)window_->backingScaleFactor();
    KezGraphicsView *view = window_->view();
    KezPlatformRect stored = view ? view->viewport() : KezPlatformRect{};
    if (!(viewport == stored) || firstFrame_ || backingChanged) {
      if (backingChanged) viewDidChangeBackingProperties();
      if (resizeCallback_) resizeCallback_(userData_, (unsigned)viewport.width, (unsigned)viewport.height);
      if (view) view->setViewport(viewport);
      firstFrame_ = false;
    }

    // 7. The frame, handed to the movie recorder while one records.
    void *surface = drawCallback_ ? drawCallback_(userData_) : nullptr;
    if (surface) {
      if (KezWindowRecorder *recorder = window_->recorder()) recorder->saveImage(surface);
      ioSurface_ = surface;
    }

    // 8. Blit.
    if (!ioSurface_) return;
    KezIoSurfaceRef surfaceRef = KezIoSurfacePool_getIOSurfaceRef(ioSurface_);
    GLuint texture = KezIoSurfacePool_getTexture(ioSurface_);
    if (!texture) {
      KEZ_LOG("Error: The frame's surface %u has no texture.", KezIoSurfacePool_getId(ioSurface_));
      return;
    }
    unsigned long bytes = (unsigned long)(uint32_t)(KezIoSurfacePool_getWidth(ioSurface_) *
                                                    KezIoSurfacePool_getHeight(ioSurface_) * 4u);
    KezIoSurface_waitForProducer(surfaceRef);
    KezGlPool_logVRAMAllocated(bytes);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glUniform1i(receiveTextureUniform_, 0);
    glUniform2f(receiveTextureOffsetUniform_, (GLfloat)viewport.x, (GLfloat)viewport.y);
    if (viewport.x != 0 || viewport.y != 0 || viewport.width != trunc(w) || viewport.height != trunc(h)) {
      glViewport(0, 0, (GLsizei)w, (GLsizei)h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport((GLint)viewport.x, (GLint)viewport.y, (GLsizei)viewport.width, (GLsizei)viewport.height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    KezGlPool_logVRAMFreed(bytes);
    // The present waits for the blit, which the rasteriser does after the work queued before it:
    // that wait is done first, without holding up the work context.
    if (GLsync blitted = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) {
      glFlush();
      KezGlWindowContext_waitUnlocked([&] { glClientWaitSync(blitted, 0, 1000000000ull); });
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
  window_->setBackingScaleFactorCached(newScale);
  if (updateBackingCallback_) updateBackingCallback_(userData_, newScale);
  if (window_->maintainsPixelSizeWhenBackingChanges()) {
    // A resize is the main thread's; from the draw queue it is posted there.
    KezGraphicsWindow *window = window_;
    double width = content.width * oldScale / newScale, height = content.height * oldScale / newScale;
    KezDispatch_async(KezDispatch_getMainQueue(), [window, width, height] { window->scheduleResize(width, height); });
  }
  content = window_->contentRectCached();
  if (resizeCallback_)
    resizeCallback_(userData_, (unsigned)trunc(content.width * newScale), (unsigned)trunc(content.height * newScale));
}

void KezGraphicsLayer::close() {
  if (closed_.exchange(true)) return;
  // Wait for a frame that is under way, then give back what the layer holds.
  auto release = [this] {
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
  if (KezDispatch_getCurrentQueue() == drawQueue_)
    release();
  else
    KezDispatch_sync(drawQueue_, release);
  KezDisplayRefresh refresh = displayRefresh_;
  displayRefresh_ = nullptr;
  KezRelease(refresh);
}
