// The shared OpenGL context on EGL: one display per process, one work context behind a
// recursive lock, and window contexts in the same share group.
#include "KezGlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KezHeap.h"

std::map<KezGlContextObj, GLuint> &KezShaderContextMap = *new std::map<KezGlContextObj, GLuint>;

struct KezGlContextRecord {
  EGLContext eglContext = EGL_NO_CONTEXT;
  EGLSurface drawSurface = EGL_NO_SURFACE;  // a pbuffer where surfaceless contexts are not supported
  bool isWork = false;
  bool defaultStateSet = false;
};

struct KezGlWindowContextRecord {
  KezGlContextRecord context;
  EGLSurface windowSurface = EGL_NO_SURFACE;
};

struct KezGlPixelFormatRecord {
  EGLConfig config = nullptr;
  int colorSize = 0, alphaSize = 0, depthSize = 0, stencilSize = 0, samples = 0, sampleBuffers = 0;
  bool openGL32Core = false;
};

namespace {

struct Display {
  EGLDisplay eglDisplay = EGL_NO_DISPLAY;
  ::Display *x11Display = nullptr;
  bool headless = true;
  bool noConfigContext = false;
  bool surfacelessContext = false;
  EGLConfig windowConfig = nullptr;
  EGLConfig pbufferConfig = nullptr;
  KezGlContextRecord work;
  bool usable = false;
  int maxSamples = 1;
  std::string renderer;
};

// Process-wide state lives on the heap and is never destroyed, so that blocks run by other
// threads while the process exits still find it.
std::once_flag gInitOnce;
Display &gDisplay = *new Display;
std::atomic<::Display *> gGivenX11Display{nullptr};
std::atomic<bool> gInitStarted{false};

std::recursive_mutex &gPerformMutex = *new std::recursive_mutex;
thread_local int tPerformDepth = 0;
thread_local KezGlContextObj tCurrent = nullptr;
thread_local bool tApiBound = false;
thread_local int tWindowBlockDepth = 0;  // KezGlWindowContext_perform blocks the thread is in

// Functions run at the end of every outermost block: a fixed table, read without locking.
constexpr int kMaximumExitHandlers = 8;
std::mutex gHandlersMutex;
std::atomic<void (*)(KezGlContextObj)> gExitHandlers[kMaximumExitHandlers];
std::atomic<int> gExitHandlerCount{0};

const EGLint kContextAttributes45[] = {
    EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};

void bindApi() {
  if (!tApiBound) {
    eglBindAPI(EGL_OPENGL_API);
    tApiBound = true;
  }
}

bool hasExtension(const char *extensions, const char *name) {
  if (!extensions) return false;
  size_t length = strlen(name);
  for (const char *p = extensions; (p = strstr(p, name)); p += length)
    if ((p == extensions || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
  return false;
}

const char *eglErrorName(EGLint error) {
  switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

/// The default state every block starts from and leaves.
void setDefaultState() {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_SAMPLE_ALPHA_TO_ONE);
  // Values of the standard attributes (bound to locations 1 to 3 by the program cache) for
  // meshes without those arrays.
  glVertexAttrib4f(1, 0.f, 0.f, 1.f, 1.f);
  glVertexAttrib4f(2, 0.f, 0.f, 0.f, 1.f);
  glVertexAttrib4f(3, 1.f, 1.f, 1.f, 1.f);
}

/// Describes how the current state differs from the default (empty when it does not).
std::string describeStateDifferences() {
  std::string differences;
  auto add = [&](const char *what) {
    if (!differences.empty()) differences += ", ";
    differences += what;
  };
  if (!glIsEnabled(GL_BLEND)) add("blending off");
  GLint value = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  bool factors = value == GL_ONE;
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &value);
  factors = factors && value == GL_ONE;
  glGetIntegerv(GL_BLEND_DST_RGB, &value);
  factors = factors && value == GL_ONE_MINUS_SRC_ALPHA;
  glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
  factors = factors && value == GL_ONE_MINUS_SRC_ALPHA;
  if (!factors) add("blend factors");
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
  bool equations = value == GL_FUNC_ADD;
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &value);
  if (!equations || value != GL_FUNC_ADD) add("blend equations");
  if (!glIsEnabled(GL_CULL_FACE)) add("face culling off");
  glGetIntegerv(GL_CULL_FACE_MODE, &value);
  if (value != GL_BACK) add("culled face");
  if (glIsEnabled(GL_DEPTH_TEST)) add("depth test on");
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  if (!mask) add("depth writes off");
  if (glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE)) add("alpha-to-coverage on");
  if (glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE)) add("alpha-to-one on");
  return differences;
}

bool makeCurrent(KezGlContextRecord *context) {
  EGLSurface surface = context->drawSurface;
  return eglMakeCurrent(gDisplay.eglDisplay, surface, surface, context->eglContext) == EGL_TRUE;
}

EGLConfig chooseConfig(EGLint surfaceType, int depthSize, bool wantAlphaZero) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_DEPTH_SIZE, depthSize, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(gDisplay.eglDisplay, attributes, nullptr, 0, &count) || count <= 0) return nullptr;
  std::vector<EGLConfig> configs(count);
  eglChooseConfig(gDisplay.eglDisplay, attributes, configs.data(), count, &count);
  // Prefer exactly 8-bit colour, no multisampling, and (for windows on the default 24-bit
  // visual) no alpha, so that the config's visual matches an ordinary X11 window.
  EGLConfig best = nullptr;
  int bestScore = -1;
  for (EGLint i = 0; i < count; ++i) {
    EGLint red = 0, alpha = 0, samples = 0, depth = 0;
    eglGetConfigAttrib(gDisplay.eglDisplay, configs[i], EGL_RED_SIZE, &red);
    eglGetConfigAttrib(gDisplay.eglDisplay, configs[i], EGL_ALPHA_SIZE, &alpha);
    eglGetConfigAttrib(gDisplay.eglDisplay, configs[i], EGL_SAMPLES, &samples);
    eglGetConfigAttrib(gDisplay.eglDisplay, configs[i], EGL_DEPTH_SIZE, &depth);
    int score = (red == 8 ? 8 : 0) + (samples == 0 ? 4 : 0) + ((alpha == 0) == wantAlphaZero ? 2 : 0) +
                (depth == depthSize ? 1 : 0);
    if (score > bestScore) {
      bestScore = score;
      best = configs[i];
    }
  }
  return best;
}

bool initializeDisplay(bool x11) {
  if (x11) {
    XInitThreads();
    ::Display *x = gGivenX11Display.load();
    if (!x) x = XOpenDisplay(nullptr);
    if (!x) return false;
    gDisplay.x11Display = x;
    gDisplay.eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  } else {
    gDisplay.eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (gDisplay.eglDisplay == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(gDisplay.eglDisplay, &major, &minor)) {
    gDisplay.eglDisplay = EGL_NO_DISPLAY;
    return false;
  }
  gDisplay.headless = !x11;
  return true;
}

/// The software rasteriser allocates a vertex buffer of about a megabyte for each draw of a large
/// mesh, on whichever worker thread draws. With the allocator's sliding mmap threshold such
/// buffers come from the drawing thread's arena, and as events move from worker to worker every
/// arena keeps a few megabytes: the resident size creeps up for as long as the process runs. A
/// fixed threshold maps them afresh each time and gives them back on free.
void fixLargeAllocationThreshold() {
  const char *tunables = getenv("GLIBC_TUNABLES");
  if (tunables && strstr(tunables, "mmap_threshold")) return;
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

/// A fixed mmap threshold also fixes the trim threshold at its default of 128 kB: the heap gave
/// the rasteriser's blocks back to the kernel at the end of every frame and faulted them in
/// afresh in the next (a third of the frame's time at a large grid, in page faults). The heap
/// keeps up to 64 MB of free memory at its top instead, more than one frame of a large grid
/// bins; the resident size stays at the frames' peak, flat from frame to frame.
void keepHeapTop() {
  if (getenv("MALLOC_TRIM_THRESHOLD_")) return;
  const char *tunables = getenv("GLIBC_TUNABLES");
  if (tunables && strstr(tunables, "trim_threshold")) return;
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

/// The rasteriser also bins every draw into blocks of 64 kB, below any sensible mmap threshold,
/// taken with malloc on the drawing thread: tens of megabytes for a large grid of points. Each
/// thread gets an arena of its own, an arena keeps the pages of the largest draw it served, and
/// the composition's events draw from whichever pool worker they run on: the resident size grew
/// by a full arena (tens of megabytes) each time another worker drew a large grid. GL blocks run
/// one at a time, so one arena serves them all and keeps the pages of one draw. The allocator
/// fixes its arena limit when it adds its first arena, so this runs as the module is loaded,
/// before the process has other threads.
struct SingleMallocArena {
  SingleMallocArena() {
    if (getenv("MALLOC_ARENA_MAX")) return;
    const char *tunables = getenv("GLIBC_TUNABLES");
    if (tunables && strstr(tunables, "arena_max")) return;
    mallopt(M_ARENA_MAX, 1);
  }
} gSingleMallocArena;

void initialize() {
  gInitStarted = true;
  fixLargeAllocationThreshold();
  keepHeapTop();
  const char *platform = getenv("KEZ_GL_PLATFORM");
  bool forceSurfaceless = platform && strcmp(platform, "surfaceless") == 0;
  const char *displayName = getenv("DISPLAY");
  bool tryX11 = !forceSurfaceless && (gGivenX11Display.load() || (displayName && *displayName));
  if (!(tryX11 && initializeDisplay(true)) && !initializeDisplay(false)) {
    KEZ_LOG("Error: Couldn't initialise an EGL display (%s).", eglErrorName(eglGetError()));
    return;
  }
  bindApi();
  if (!eglBindAPI(EGL_OPENGL_API)) {
    KEZ_LOG("Error: EGL doesn't support OpenGL (%s).", eglErrorName(eglGetError()));
    return;
  }
  const char *extensions = eglQueryString(gDisplay.eglDisplay, EGL_EXTENSIONS);
  gDisplay.noConfigContext = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                             hasExtension(extensions, "EGL_MESA_configless_context");
  gDisplay.surfacelessContext = hasExtension(extensions, "EGL_KHR_surfaceless_context");
  if (!gDisplay.headless) gDisplay.windowConfig = chooseConfig(EGL_WINDOW_BIT, 0, true);
  gDisplay.pbufferConfig = chooseConfig(EGL_PBUFFER_BIT, 0, false);

  EGLConfig workConfig = gDisplay.noConfigContext ? EGL_NO_CONFIG_KHR : gDisplay.pbufferConfig;
  EGLContext context = eglCreateContext(gDisplay.eglDisplay, workConfig, EGL_NO_CONTEXT, kContextAttributes45);
  if (context == EGL_NO_CONTEXT)
    context = eglCreateContext(gDisplay.eglDisplay, workConfig, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    KEZ_LOG("Error: Couldn't create an OpenGL context (%s).", eglErrorName(eglGetError()));
    return;
  }
  gDisplay.work.eglContext = context;
  gDisplay.work.isWork = true;

  EGLDisplay previousDisplay = eglGetCurrentDisplay();
  EGLContext previousContext = eglGetCurrentContext();
  EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW), previousRead = eglGetCurrentSurface(EGL_READ);
  if (!gDisplay.surfacelessContext || !makeCurrent(&gDisplay.work)) {
    if (gDisplay.pbufferConfig) {
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      gDisplay.work.drawSurface = eglCreatePbufferSurface(gDisplay.eglDisplay, gDisplay.pbufferConfig, pbufferAttributes);
    }
    if (!makeCurrent(&gDisplay.work)) {
      KEZ_LOG("Error: Couldn't make the OpenGL context current (%s).", eglErrorName(eglGetError()));
      return;
    }
  }
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  if (major < 3) {
    KEZ_LOG("Error: OpenGL %s is too old; 3.0 or later is needed.", (const char *)glGetString(GL_VERSION));
  } else {
    setDefaultState();
    gDisplay.work.defaultStateSet = true;
    GLint samples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    gDisplay.maxSamples = samples > 0 ? samples : 1;
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    gDisplay.renderer = renderer ? renderer : "";
    gDisplay.usable = true;
    if (KezIsDebugEnabled())
      KEZ_LOG("OpenGL %s on %s (%s EGL display)", (const char *)glGetString(GL_VERSION), gDisplay.renderer.c_str(),
              gDisplay.headless ? "surfaceless" : "X11");
  }
  glFlush();
  if (previousContext != EGL_NO_CONTEXT && previousDisplay != EGL_NO_DISPLAY)
    eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
  else
    eglMakeCurrent(gDisplay.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool ensureInitialized() {
  std::call_once(gInitOnce, initialize);
  return gDisplay.usable;
}

/// Restores the thread's previous context at the end of the outermost block, also when the
/// block throws.
struct OutermostScope {
  EGLDisplay display;
  EGLContext context;
  EGLSurface draw, read;
  KezGlContextObj previous;
  bool switched;

  OutermostScope() {
    bindApi();
    display = eglGetCurrentDisplay();
    context = eglGetCurrentContext();
    draw = eglGetCurrentSurface(EGL_DRAW);
    read = eglGetCurrentSurface(EGL_READ);
    previous = tCurrent;
    switched = context != gDisplay.work.eglContext;
    if (switched && !makeCurrent(&gDisplay.work))
      KEZ_LOG("Error: Couldn't make the OpenGL context current (%s).", eglErrorName(eglGetError()));
    tCurrent = &gDisplay.work;
    tPerformDepth = 1;
  }
  ~OutermostScope() {
    int count = gExitHandlerCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
      if (auto handler = gExitHandlers[i].load(std::memory_order_acquire)) handler(&gDisplay.work);
    if (KezIsDebugEnabled()) {
      std::string differences = describeStateDifferences();
      if (!differences.empty()) KEZ_LOG("Warning: A GL block left a changed state: %s.", differences.c_str());
    }
    setDefaultState();
    glFlush();
    tPerformDepth = 0;
    tCurrent = previous;
    if (!switched) return;
    if (context != EGL_NO_CONTEXT && display != EGL_NO_DISPLAY)
      eglMakeCurrent(display, draw, read, context);
    else
      eglMakeCurrent(gDisplay.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
};

struct NestedScope {
  NestedScope() { ++tPerformDepth; }
  ~NestedScope() { --tPerformDepth; }
};

std::once_flag gUnusableLogged;

}  // namespace

void KezGlContext_perform(const KezGlContextBlock &block) {
  if (!block) return;
  if (!ensureInitialized()) {
    std::call_once(gUnusableLogged, [] { KEZ_LOG("Error: No OpenGL context; GL work is skipped."); });
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(gPerformMutex);
  if (tPerformDepth > 0) {
    NestedScope scope;
    block(&gDisplay.work);
    return;
  }
  OutermostScope scope;
  block(&gDisplay.work);
}

bool KezGlWindowContext_perform(KezGlWindowContext windowContext, const KezGlContextBlock &block) {
  if (!windowContext || !block) return false;
  if (tPerformDepth > 0) {
    KEZ_LOG("Error: A window's context can't be made current inside a GL block.");
    return false;
  }
  // The software rasteriser's contexts are not safe against each other: to flush a resource (a
  // window's present flushes its back buffer) it looks through the frames of every context for
  // references to it, unlocked, while the context that owns a finished frame may be freeing that
  // frame's lists on another thread. A window that presented while the work context recycled
  // its frames read freed memory and crashed, once the allocator had given the memory back
  // (likeliest with the large frames of large grids). Window blocks therefore hold the work
  // context's lock too: no two contexts of the share group are ever at work at once. Blocks run
  // inside, with the work context, nest as on any thread that holds the lock.
  std::lock_guard<std::recursive_mutex> lock(gPerformMutex);
  struct Depth {
    Depth() { ++tWindowBlockDepth; }
    ~Depth() { --tWindowBlockDepth; }
  } depth;
  bindApi();
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext context = eglGetCurrentContext();
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  KezGlContextObj previous = tCurrent;
  if (!KezGlWindowContext_makeCurrent(windowContext)) return false;
  struct Restore {
    EGLDisplay display;
    EGLContext context;
    EGLSurface draw, read;
    KezGlContextObj previous;
    ~Restore() {
      glFlush();
      tCurrent = previous;
      if (context != EGL_NO_CONTEXT && display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, draw, read, context);
      else
        eglMakeCurrent(gDisplay.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  } restore{display, context, draw, read, previous};
  block(&windowContext->context);
  return true;
}

void KezGlWindowContext_waitUnlocked(const std::function<void()> &wait) {
  if (!wait) return;
  if (tWindowBlockDepth != 1 || tPerformDepth > 0) {
    wait();
    return;
  }
  gPerformMutex.unlock();
  struct Relock {
    ~Relock() { gPerformMutex.lock(); }
  } relock;
  wait();
}

extern "C" {

void KezGlContext_perform_f(void *userData, void (*function)(KezGlContextObj, void *)) {
  if (!function) return;
  KezGlContext_perform([&](KezGlContextObj context) { function(context, userData); });
}

KezGlContextObj KezGlContext_getCurrent(void) { return tCurrent; }
bool KezGlContext_isPerforming(void) { return tPerformDepth > 0; }

bool KezGlContext_isOpenGL32Core(KezGlContextObj) { return false; }

int KezGlContext_getMaximumSupportedMultisampling(KezGlContextObj) {
  ensureInitialized();
  return gDisplay.maxSamples;
}

void KGL(KezGlContextObj, const char *file, unsigned int line, const char *function) {
  if (!tCurrent) return;
  for (int i = 0; i < 16; ++i) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    const char *name = "unknown";
    switch (error) {
      case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
      case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
      case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
      case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
      case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
      case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
      case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
    }
    KezLog(file ? file : "?", line, function ? function : "?", "Error: OpenGL error %s (0x%x)", name, error);
  }
}

void KezGlContext_setX11Display(void *x11Display) {
  if (gInitStarted) {
    KEZ_LOG("Warning: The GL display is already made; the X11 display given now is not used.");
    return;
  }
  gGivenX11Display = static_cast<::Display *>(x11Display);
}

void *KezGlContext_getEGLDisplay(void) {
  ensureInitialized();
  return gDisplay.eglDisplay;
}

void *KezGlContext_getEGLConfig(void) {
  ensureInitialized();
  return gDisplay.windowConfig;
}

void *KezGlContext_getEGLContext(KezGlContextObj context) { return context ? context->eglContext : nullptr; }

bool KezGlContext_isHeadless(void) {
  ensureInitialized();
  return gDisplay.headless;
}

const char *KezGlContext_getRendererName(void) {
  ensureInitialized();
  return gDisplay.renderer.c_str();
}

KezGlPixelFormatObj KezGlContext_makePlatformPixelFormat(bool withDepthBuffer, bool openGL32Core, int) {
  if (!ensureInitialized() || gDisplay.headless) return nullptr;
  EGLConfig config = withDepthBuffer ? chooseConfig(EGL_WINDOW_BIT, 24, true) : gDisplay.windowConfig;
  if (!config) return nullptr;
  auto *format = new KezGlPixelFormatRecord;
  format->config = config;
  format->openGL32Core = openGL32Core;
  EGLint value = 0;
  EGLDisplay d = gDisplay.eglDisplay;
  eglGetConfigAttrib(d, config, EGL_BUFFER_SIZE, &value);
  format->colorSize = value;
  eglGetConfigAttrib(d, config, EGL_ALPHA_SIZE, &value);
  format->alphaSize = value;
  eglGetConfigAttrib(d, config, EGL_DEPTH_SIZE, &value);
  format->depthSize = value;
  eglGetConfigAttrib(d, config, EGL_STENCIL_SIZE, &value);
  format->stencilSize = value;
  eglGetConfigAttrib(d, config, EGL_SAMPLES, &value);
  format->samples = value;
  eglGetConfigAttrib(d, config, EGL_SAMPLE_BUFFERS, &value);
  format->sampleBuffers = value;
  return format;
}

void KezGlPixelFormat_release(KezGlPixelFormatObj pixelFormat) { delete pixelFormat; }

void *KezGlPixelFormat_getEGLConfig(KezGlPixelFormatObj pixelFormat) {
  return pixelFormat ? pixelFormat->config : nullptr;
}

bool KezGlPixelFormat_describe(KezGlPixelFormatObj f, int attribute, int *value) {
  int v = 0;
  bool known = f != nullptr;
  if (f) {
    switch (attribute) {
      case KezGlPFAColorSize: v = f->colorSize; break;
      case KezGlPFAAlphaSize: v = f->alphaSize; break;
      case KezGlPFADepthSize: v = f->depthSize; break;
      case KezGlPFAStencilSize: v = f->stencilSize; break;
      case KezGlPFASamples: v = f->samples; break;
      case KezGlPFASampleBuffers: v = f->sampleBuffers; break;
      case KezGlPFAMultisample: v = f->sampleBuffers > 0; break;
      case KezGlPFADoubleBuffer: case KezGlPFAWindow: case KezGlPFAMPSafe: case KezGlPFACompliant:
      case KezGlPFASingleRenderer: case KezGlPFAVirtualScreenCount: case KezGlPFAAllowOfflineRenderers:
        v = 1;
        break;
      case KezGlPFAOpenGLProfile: v = f->openGL32Core ? KEZ_GL_PROFILE_3_2_CORE : KEZ_GL_PROFILE_LEGACY; break;
      case KezGlPFADisplayMask: v = -1; break;
      case KezGlPFAAllRenderers: case KezGlPFATripleBuffer: case KezGlPFAStereo: case KezGlPFAAuxBuffers:
      case KezGlPFAAccumSize: case KezGlPFAMinimumPolicy: case KezGlPFAMaximumPolicy: case KezGlPFAOffScreen:
      case KezGlPFAFullScreen: case KezGlPFAAuxDepthStencil: case KezGlPFAColorFloat: case KezGlPFASupersample:
      case KezGlPFASampleAlpha: case KezGlPFARendererID: case KezGlPFANoRecovery: case KezGlPFAAccelerated:
      case KezGlPFAClosestPolicy: case KezGlPFARobust: case KezGlPFABackingStore: case KezGlPFABackingVolatile:
      case KezGlPFAMultiScreen: case KezGlPFAPBuffer: case KezGlPFARemotePBuffer: case KezGlPFAAcceleratedCompute:
      case KezGlPFASupportsAutomaticGraphicsSwitching:
        v = 0;
        break;
      default: known = false;
    }
  }
  if (value) *value = known ? v : 0;
  return known;
}

KezGlWindowContext KezGlWindowContext_make(unsigned long x11Window, KezGlPixelFormatObj pixelFormat) {
  if (!ensureInitialized()) return nullptr;
  if (x11Window && gDisplay.headless) {
    KEZ_LOG("Error: No X11 display for a window surface.");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(gPerformMutex);  // see KezGlWindowContext_perform
  bindApi();
  EGLConfig config = pixelFormat ? pixelFormat->config : gDisplay.windowConfig;
  if (!x11Window) config = gDisplay.noConfigContext ? EGL_NO_CONFIG_KHR : gDisplay.pbufferConfig;
  if (x11Window && !config) {
    KEZ_LOG("Error: No EGL config for window surfaces.");
    return nullptr;
  }
  EGLContext context = eglCreateContext(gDisplay.eglDisplay, config, gDisplay.work.eglContext, kContextAttributes45);
  if (context == EGL_NO_CONTEXT)
    context = eglCreateContext(gDisplay.eglDisplay, config, gDisplay.work.eglContext, nullptr);
  if (context == EGL_NO_CONTEXT) {
    KEZ_LOG("Error: Couldn't create a window's OpenGL context (%s).", eglErrorName(eglGetError()));
    return nullptr;
  }
  auto *windowContext = new KezGlWindowContextRecord;
  windowContext->context.eglContext = context;
  if (x11Window) {
    Window window = x11Window;
    windowContext->windowSurface = eglCreatePlatformWindowSurface(gDisplay.eglDisplay, config, &window, nullptr);
    if (windowContext->windowSurface == EGL_NO_SURFACE) {
      KEZ_LOG("Error: Couldn't create a window surface (%s).", eglErrorName(eglGetError()));
      eglDestroyContext(gDisplay.eglDisplay, context);
      delete windowContext;
      return nullptr;
    }
    windowContext->context.drawSurface = windowContext->windowSurface;
  } else if (!gDisplay.surfacelessContext && gDisplay.pbufferConfig) {
    const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    windowContext->context.drawSurface =
        eglCreatePbufferSurface(gDisplay.eglDisplay, gDisplay.pbufferConfig, pbufferAttributes);
  }
  return windowContext;
}

KezGlContextObj KezGlWindowContext_getContext(KezGlWindowContext windowContext) {
  return windowContext ? &windowContext->context : nullptr;
}

bool KezGlWindowContext_makeCurrent(KezGlWindowContext windowContext) {
  if (!windowContext) return false;
  if (tPerformDepth > 0) {
    KEZ_LOG("Error: A window's context can't be made current inside a GL block.");
    return false;
  }
  bindApi();
  if (!makeCurrent(&windowContext->context)) {
    KEZ_LOG("Error: Couldn't make a window's context current (%s).", eglErrorName(eglGetError()));
    return false;
  }
  tCurrent = &windowContext->context;
  if (!windowContext->context.defaultStateSet) {
    setDefaultState();
    windowContext->context.defaultStateSet = true;
  }
  return true;
}

void KezGlWindowContext_clearCurrent(KezGlWindowContext windowContext) {
  if (!windowContext || tCurrent != &windowContext->context || tPerformDepth > 0) return;
  eglMakeCurrent(gDisplay.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  tCurrent = nullptr;
}

bool KezGlWindowContext_swapBuffers(KezGlWindowContext windowContext) {
  if (!windowContext || windowContext->windowSurface == EGL_NO_SURFACE) return false;
  return eglSwapBuffers(gDisplay.eglDisplay, windowContext->windowSurface) == EGL_TRUE;
}

bool KezGlWindowContext_setSwapInterval(KezGlWindowContext windowContext, int interval) {
  if (!windowContext || windowContext->windowSurface == EGL_NO_SURFACE) return false;
  return eglSwapInterval(gDisplay.eglDisplay, interval) == EGL_TRUE;
}

bool KezGlWindowContext_getSurfaceSize(KezGlWindowContext windowContext, int *width, int *height) {
  if (!windowContext || windowContext->windowSurface == EGL_NO_SURFACE) return false;
  EGLint w = 0, h = 0;
  eglQuerySurface(gDisplay.eglDisplay, windowContext->windowSurface, EGL_WIDTH, &w);
  eglQuerySurface(gDisplay.eglDisplay, windowContext->windowSurface, EGL_HEIGHT, &h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

void KezGlWindowContext_destroy(KezGlWindowContext windowContext) {
  if (!windowContext) return;
  std::lock_guard<std::recursive_mutex> performLock(gPerformMutex);  // see KezGlWindowContext_perform
  if (tCurrent == &windowContext->context && tPerformDepth == 0) {
    eglMakeCurrent(gDisplay.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tCurrent = nullptr;
  }
  if (windowContext->context.drawSurface != EGL_NO_SURFACE)
    eglDestroySurface(gDisplay.eglDisplay, windowContext->context.drawSurface);
  eglDestroyContext(gDisplay.eglDisplay, windowContext->context.eglContext);
  // The record stays allocated: callers key per-context state (KezShaderContextMap) by the
  // handle, so a handle must never come back for another context.
  windowContext->context.eglContext = EGL_NO_CONTEXT;
  windowContext->context.drawSurface = windowContext->windowSurface = EGL_NO_SURFACE;
  std::lock_guard<std::mutex> lock(gHandlersMutex);
  static auto *retired = new std::vector<KezGlWindowContextRecord *>;
  retired->push_back(windowContext);
}

void KezGlContext_addOutermostExitHandler(void (*handler)(KezGlContextObj)) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(gHandlersMutex);
  int count = gExitHandlerCount.load();
  if (count >= kMaximumExitHandlers) {
    KEZ_LOG("Error: Too many GL block exit handlers.");
    return;
  }
  gExitHandlers[count].store(handler, std::memory_order_release);
  gExitHandlerCount.store(count + 1, std::memory_order_release);
}

}  // extern "C"
