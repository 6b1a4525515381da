#pragma once
/**
 * libKezGlContext: the process's shared OpenGL context.
 *
 * One EGL display per process: the X11 platform when `DISPLAY` names a usable X server (on the
 * Xlib connection given with `KezGlContext_setX11Display`, or one of our own), Mesa's
 * surfaceless platform otherwise (set `KEZ_GL_PLATFORM=surfaceless` to force it). On it lives
 * one work context, OpenGL 4.5 compatibility profile, behind a recursive lock:
 *
 * - `KezGlContext_perform` runs a block with the work context current on the calling thread and
 *   returns after the block has run. Blocks never run at the same time; a block may call
 *   `KezGlContext_perform` again, and the nested block runs at once. The outermost entry makes
 *   the context current (saving whatever context the thread had current, e.g. a window's) and
 *   the outermost exit flushes, restores the default state below and gives the thread back its
 *   previous context.
 * - Every GL object made in one block (textures, buffers, renderbuffers, framebuffers, vertex
 *   arrays) is usable in every later block: it is the same context.
 * - Default state, set when the context is made and re-asserted after each outermost block:
 *   blending on, factors (one, one minus source alpha) for colour and alpha, additive equations,
 *   back-face culling on, depth test off, depth writes on, alpha-to-coverage and alpha-to-one
 *   off. With KEZ_DEBUG=1 a block that leaves another state is reported with a "Warning:" line.
 *
 * Callers issue their GL calls inside the block and never make a context current themselves.
 * This header includes the GL headers with prototypes, so callers call GL 4.5 functions directly.
 *
 * Window contexts (`KezGlWindowContext`) are further contexts in the same share group, each with
 * an EGL window surface on a native X11 window (or, without a window, surfaceless, for tests).
 * They are made current by their owner (the window's layer, on its draw queue).
 */
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <map>
#endif

/// A context handle of the share group. Callers only pass it through.
typedef struct KezGlContextRecord *KezGlContextObj;
/// A pixel format: the attributes of a window surface's EGL config.
typedef struct KezGlPixelFormatRecord *KezGlPixelFormatObj;
/// A window's context with its EGL window surface.
typedef struct KezGlWindowContextRecord *KezGlWindowContext;

#ifdef __cplusplus
typedef std::function<void(KezGlContextObj context)> KezGlContextBlock;

/// Runs the block with the shared work context current; see above. When no context can be made
/// (no EGL, no OpenGL 3.0 or later), logs an "Error:" line once and does not run the block.
void KezGlContext_perform(const KezGlContextBlock &block);

/// The map from a context to the GL program the shader module last made current on it. Read and
/// written only while holding the shader module's context lock. It lives until the process ends
/// (no destructor runs at exit).
extern std::map<KezGlContextObj, GLuint> &KezShaderContextMap;

/// Runs the block with the window context current on the calling thread, then flushes and gives
/// the thread back whatever context it had. Not inside a perform block (logged, not run); false
/// when the context can't be made current. Blocks of one window context must not run on two
/// threads at once (its owner's serial queue sees to that). The block holds the work context's
/// lock (no perform block of another thread runs meanwhile; perform blocks inside it nest), so
/// it must not wait for a thread that is about to run a perform block.
bool KezGlWindowContext_perform(KezGlWindowContext windowContext, const KezGlContextBlock &block);

/// Runs `wait` inside a window's block with the work context's lock given up meanwhile (taken
/// again before it returns), so that the work context goes on while the window waits for the
/// rasteriser or for a thread that needs the context. On the window's context `wait` may only
/// wait (glClientWaitSync without GL_SYNC_FLUSH_COMMANDS_BIT on a fence that was flushed); perform
/// blocks inside it take the lock as usual. Elsewhere (or in a nested block) it just runs `wait`.
void KezGlWindowContext_waitUnlocked(const std::function<void()> &wait);

extern "C" {
#endif

/// Function-pointer form of `KezGlContext_perform`.
void KezGlContext_perform_f(void *userData, void (*function)(KezGlContextObj context, void *userData));

/// The context the calling thread runs a perform block of (or a window context it made current),
/// or NULL.
KezGlContextObj KezGlContext_getCurrent(void);
/// True while the calling thread is inside a `KezGlContext_perform` block.
bool KezGlContext_isPerforming(void);

/// True for an OpenGL 3.2 core context. Ours are compatibility contexts: false.
bool KezGlContext_isOpenGL32Core(KezGlContextObj context);
/// The largest multisample count the context supports (GL_MAX_SAMPLES; 4 on llvmpipe), at least 1.
int KezGlContext_getMaximumSupportedMultisampling(KezGlContextObj context);

/// GL error checkpoint: logs every pending GL error ("Error: OpenGL error %s at %s:%u %s").
void KGL(KezGlContextObj context, const char *file, unsigned int line, const char *function);
#define KEZ_GL_CHECK(context) KGL((context), __FILE__, __LINE__, __func__)

/// Gives the context module the application's Xlib `Display *` (GLFW's) to make its EGL display
/// on. Call before the first `KezGlContext_perform`; later calls are ignored (logged).
void KezGlContext_setX11Display(void *x11Display);
/// The process's EGLDisplay (as `void *`), made on first use; NULL when EGL is unusable.
void *KezGlContext_getEGLDisplay(void);
/// The EGLConfig (as `void *`) that window contexts use: 8-bit RGBA, window surfaces, OpenGL.
/// NULL when headless or unusable.
void *KezGlContext_getEGLConfig(void);
/// The EGLContext (as `void *`) behind a handle.
void *KezGlContext_getEGLContext(KezGlContextObj context);
/// True when the display is Mesa's surfaceless platform (no X server).
bool KezGlContext_isHeadless(void);
/// The GL_RENDERER string of the work context ("llvmpipe (LLVM 15.0.6, 256 bits)"), or "".
const char *KezGlContext_getRendererName(void);

/// A pixel format for an output window's layer: 8-bit RGBA, window surfaces, double buffered;
/// a 24-bit depth buffer when `withDepthBuffer`; a core profile when `openGL32Core` (our window
/// contexts are compatibility contexts regardless). `displayMask` is ignored (-1 for all).
/// NULL when headless. Release with `KezGlPixelFormat_release`.
KezGlPixelFormatObj KezGlContext_makePlatformPixelFormat(bool withDepthBuffer, bool openGL32Core, int displayMask);
void KezGlPixelFormat_release(KezGlPixelFormatObj pixelFormat);
/// The EGLConfig (as `void *`) of a pixel format.
void *KezGlPixelFormat_getEGLConfig(KezGlPixelFormatObj pixelFormat);

/// Attribute codes for `KezGlPixelFormat_describe`, numbered like the desktop platform's
/// pixel-format attributes so that one table names both.
enum KezGlPixelFormatAttribute {
  KezGlPFAAllRenderers = 1,
  KezGlPFATripleBuffer = 3,
  KezGlPFADoubleBuffer = 5,
  KezGlPFAStereo = 6,
  KezGlPFAAuxBuffers = 7,
  KezGlPFAColorSize = 8,
  KezGlPFAAlphaSize = 11,
  KezGlPFADepthSize = 12,
  KezGlPFAStencilSize = 13,
  KezGlPFAAccumSize = 14,
  KezGlPFAMinimumPolicy = 51,
  KezGlPFAMaximumPolicy = 52,
  KezGlPFAOffScreen = 53,
  KezGlPFAFullScreen = 54,
  KezGlPFASampleBuffers = 55,
  KezGlPFASamples = 56,
  KezGlPFAAuxDepthStencil = 57,
  KezGlPFAColorFloat = 58,
  KezGlPFAMultisample = 59,
  KezGlPFASupersample = 60,
  KezGlPFASampleAlpha = 61,
  KezGlPFARendererID = 70,
  KezGlPFASingleRenderer = 71,
  KezGlPFANoRecovery = 72,
  KezGlPFAAccelerated = 73,
  KezGlPFAClosestPolicy = 74,
  KezGlPFARobust = 75,
  KezGlPFABackingStore = 76,
  KezGlPFABackingVolatile = 77,
  KezGlPFAMPSafe = 78,
  KezGlPFAWindow = 80,
  KezGlPFAMultiScreen = 81,
  KezGlPFACompliant = 83,
  KezGlPFADisplayMask = 84,
  KezGlPFAPBuffer = 90,
  KezGlPFARemotePBuffer = 91,
  KezGlPFAAllowOfflineRenderers = 96,
  KezGlPFAAcceleratedCompute = 97,
  KezGlPFAOpenGLProfile = 99,
  KezGlPFASupportsAutomaticGraphicsSwitching = 101,
  KezGlPFAVirtualScreenCount = 128,
};
/// Profile values reported for KezGlPFAOpenGLProfile.
#define KEZ_GL_PROFILE_LEGACY 0x1000
#define KEZ_GL_PROFILE_3_2_CORE 0x3200
/// Reads one attribute of a pixel format into `value`. False (value 0) for a NULL format or a
/// code that is not in the enumeration.
bool KezGlPixelFormat_describe(KezGlPixelFormatObj pixelFormat, int attribute, int *value);

/// Makes a context in the work context's share group, with an EGL window surface on the X11
/// window `x11Window` (an XID) in the given pixel format (NULL: the default window format). With
/// `x11Window` 0 the context is surfaceless (it then draws only into framebuffer objects). The
/// context starts with the default state above. NULL on failure (logged).
KezGlWindowContext KezGlWindowContext_make(unsigned long x11Window, KezGlPixelFormatObj pixelFormat);
/// The handle to pass to pool functions while the window context is current.
KezGlContextObj KezGlWindowContext_getContext(KezGlWindowContext windowContext);
/// Makes the window context current on the calling thread (not inside a perform block). A
/// context can be current on one thread at a time: clear it before another thread makes it
/// current (a serial queue may run its blocks on different threads), or use
/// `KezGlWindowContext_perform`.
bool KezGlWindowContext_makeCurrent(KezGlWindowContext windowContext);
/// Makes no context current on the calling thread, if the window context is current there.
void KezGlWindowContext_clearCurrent(KezGlWindowContext windowContext);
/// Presents the window surface's back buffer (the context must be current).
bool KezGlWindowContext_swapBuffers(KezGlWindowContext windowContext);
/// eglSwapInterval for the window surface (the context must be current).
bool KezGlWindowContext_setSwapInterval(KezGlWindowContext windowContext, int interval);
/// The window surface's size in pixels; false without a surface.
bool KezGlWindowContext_getSurfaceSize(KezGlWindowContext windowContext, int *width, int *height);
/// Destroys the surface and the context (made not current first if current on this thread).
void KezGlWindowContext_destroy(KezGlWindowContext windowContext);


/// For the pool module: a function run at the end of every outermost perform block, with the work
/// context still current, before the flush. Registered functions are never removed.
void KezGlContext_addOutermostExitHandler(void (*handler)(KezGlContextObj context));

#ifdef __cplusplus
}
#endif
