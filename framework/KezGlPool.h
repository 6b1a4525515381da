#pragma once
/**
 * libKezGlPool: pools of GL buffers, textures and surfaces, the shader and program caches, and GL
 * format queries.
 *
 * Pools. Buffers are reused by kind and byte size, textures by allocation, target, internal
 * format, width and height. Holders count references (`KezGlPool_retainF`/`KezGlPool_releaseF`,
 * `KezGlTexture_retain`/`KezGlTexture_release`); an object goes back to its pool when the last
 * reference goes. A release never waits for the GL context: the pools keep their free lists under
 * a small mutex of their own, and GL names that age out of a free list (unused for a few
 * seconds) are deleted later, inside a perform block. Every function that takes a context is
 * called inside `KezGlContext_perform` (or with a window context current).
 *
 * Shaders. `KezGlShader_use` compiles a stage from a text and caches it by stage and text;
 * `KezGlProgram_use` links and caches programs. Before compiling, a text is expanded:
 * - `#include "name"` lines (also `<name>`) are replaced by the include text of that name: the
 *   files of framework/shaders/, embedded at build time, or texts given to
 *   `KezShaderFile_registerInclude`. Code after the include on the same line is kept (on the next
 *   line). Each include is expanded once per text; includes may include others.
 * - `#extension` lines, from the text and its includes, move to just after the version line.
 * - The version line is raised to the highest version among the text and its includes (a line
 *   `#version N` at the top of an include counts), and a geometry stage compiles as
 *   `#version 150 compatibility` at least; versions from 150 on get the compatibility profile.
 *   A geometry text in the older extension syntax (`varying in`, `varying out`, `gl_PositionIn[i]`,
 *   `gl_VerticesIn`) is translated.
 * - `#line` directives keep compiler messages on the text's own line numbers.
 * A compile or link failure logs the GL info log with "Error:", adds the problems to the issues
 * object when one is given, and gives 0 (no program) - never a crash.
 *
 * Geometry programs: when no geometry text declares the input or output layout, the program gets
 * it from the element assembly method (points 5 and any other value: points; 3 and 4: lines;
 * 0, 1, 2: triangles) and the expected output primitive count (a triangle strip of at most 3 x
 * count vertices).
 *
 * Attributes: every program gets the locations position 0, normal 1, textureCoordinate 2,
 * vertexColor 3; the shared context's current values of attributes 1 to 3 are (0, 0, 1),
 * (0, 0) and white (1, 1, 1, 1), so a mesh that lacks one of those arrays reads those values.
 *
 * Transform feedback: a program without a fragment stage captures the four vertex outputs named
 * below, as separate attributes, into transform-feedback binding points 0 to 3: position (vec3),
 * normal (vec3), texture coordinate (vec2), colour (vec4). The include "deform.glsl" provides a
 * vertex stage `main` that calls `vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate)`
 * (declared there, defined by the including text) and writes these outputs.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "KezGlContext.h"
#include "KezIoSurface.h"

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

/// Names of the vertex outputs that transform-feedback programs capture, in binding order.
#define KEZ_GL_FEEDBACK_POSITION "feedbackPosition"
#define KEZ_GL_FEEDBACK_NORMAL "feedbackNormal"
#define KEZ_GL_FEEDBACK_TEXTURE_COORDINATE "feedbackTextureCoordinate"
#define KEZ_GL_FEEDBACK_VERTEX_COLOR "feedbackVertexColor"

/// A linked program of the program cache, passed by value. `programName` 0 means none.
typedef struct KezGlProgram {
  GLuint programName;
  void *programInfo;  ///< the module's record of the program (its uniform locations)
} KezGlProgram;

/// How `KezGlTexturePool_use` provides storage.
enum KezGlTextureAllocation {
  KezGlTextureAllocation_none = 0,       ///< the caller specifies storage itself
  KezGlTextureAllocation_storage = 1,    ///< the pool allocates storage (uninitialised)
  KezGlTextureAllocation_ioSurface = 2,  ///< the surface's own rectangle texture
};

/// What a texture's free callback is told about the texture.
typedef struct KezGlTextureDescription {
  GLuint glTextureName;
  GLuint glInternalFormat;
  GLuint glTextureTarget;
  unsigned short pixelsWide;
  unsigned short pixelsHigh;
} KezGlTextureDescription;
/// Called, at the last release of a texture registered with it, instead of the pool taking the
/// texture back. It runs on the releasing thread, outside the pool's lock, maybe outside any GL
/// context.
typedef void (*KezGlTextureFreeCallback)(KezGlTextureDescription texture, void *context);

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Buffers

/// A buffer name of kind 0 (GL_ARRAY_BUFFER) or 1 (GL_ELEMENT_ARRAY_BUFFER) with `size` bytes of
/// storage (contents undefined; 0 bytes allowed), reused from the pool when one of that kind and
/// size is free. Made with the direct-state calls: no binding changes. 0 on failure (logged).
/// The caller retains it.
GLuint KezGlPool_use(KezGlContextObj context, unsigned long type, unsigned long size);
/// Takes one reference on a buffer; returns the new count (-1 for name 0).
int KezGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function);
/// Gives one reference back; the buffer returns to the pool (as kind `type`, `size` bytes) when
/// none is left. Returns the new count; -1 and an "Error:" line for a buffer with no reference.
int KezGlPool_releaseF(unsigned long type, unsigned long size, GLuint name, const char *file, unsigned int line,
                       const char *function);
#define KezGlPool_retain(name) KezGlPool_retainF((name), __FILE__, __LINE__, __func__)
#define KezGlPool_release(type, size, name) KezGlPool_releaseF((type), (size), (name), __FILE__, __LINE__, __func__)
/// Reference count of a buffer (0 when not retained).
int KezGlPool_getReferenceCount(GLuint name);

/// How long free buffers, textures and surfaces stay in their pools unused before they are
/// deleted (3 seconds unless set; for tests and benchmarks).
void KezGlPool_setIdleSeconds(double seconds);
double KezGlPool_getIdleSeconds(void);

/// Accounting of GL memory allocated outside the pools.
void KezGlPool_logVRAMAllocated(unsigned long bytes);
void KezGlPool_logVRAMFreed(unsigned long bytes);
/// Bytes currently accounted: pooled objects in use or free, plus the logged allocations.
long long KezGlPool_getVRAMAccount(void);

// ---------------------------------------------------------------------------------------------
// Textures

/// A texture name for (allocation, target, internal format, width, height, format):
/// - allocation 0: a name whose storage the caller specifies (a reused name may have storage);
/// - allocation 1: storage allocated with glTexImage2D (level 0, contents undefined), filter
///   GL_LINEAR/GL_LINEAR and wrap GL_CLAMP_TO_EDGE; usable as a framebuffer colour or depth
///   attachment;
/// - allocation 2: `ioSurface`'s own rectangle texture (its owner is the surface; releasing it
///   never deletes it).
/// Width and height must be 1 or more and within the GL limits. The texture binding of the
/// active unit is left as it was. 0 on failure (logged with "Error:").
GLuint KezGlTexturePool_use(KezGlContextObj context, int allocation, GLenum target, GLenum internalFormat,
                            unsigned short width, unsigned short height, GLenum format, KezIoSurfaceRef ioSurface);
/// Hands a texture back to the pool at once (not counting references); allocation 2 does nothing.
void KezGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                             unsigned short height, GLuint name);
/// Takes one reference on a texture. The first non-NULL free callback given for a name is kept.
/// Returns the new count (-1 for name 0).
int KezGlTexture_retain(GLuint name, KezGlTextureFreeCallback freeCallback, void *freeCallbackContext);
/// Gives one reference back. At the last, the free callback (if any) runs with the texture's
/// description (as made by the pool, else as given here); without one the pool takes the
/// texture back. Returns the new count; -1 and an "Error:" line for a texture with no reference.
int KezGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                         unsigned short height, GLuint name);
/// Reference count of a texture (0 when not retained).
int KezGlTexture_getReferenceCount(GLuint name);

/// The GL pixel type that goes with a base format (GL_BGRA: GL_UNSIGNED_INT_8_8_8_8_REV, depth:
/// GL_UNSIGNED_SHORT, others GL_UNSIGNED_BYTE).
GLenum KezGlTexture_getType(GLenum format);
/// Channels of a base format (GL_BGRA 4, GL_RGB 3, GL_LUMINANCE_ALPHA 2, GL_LUMINANCE 1, ...).
unsigned char KezGlTexture_getChannelCount(GLenum format);
/// Whether an internal format stores alpha.
bool KezGlTexture_formatHasAlphaChannel(GLenum internalFormat);
/// Bytes per pixel of a texture of this internal format (base format for unsized formats).
unsigned char KezGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format);
/// Bytes of texture memory available: the GPU's report where there is one, system memory for
/// Mesa's software rasterisers, 0 when unknown. `KEZ_GL_MAXIMUM_TEXTURE_BYTES` overrides it.
unsigned long KezGlTexture_getMaximumTextureBytes(KezGlContextObj context);

// ---------------------------------------------------------------------------------------------
// Surfaces

/// A pool item holding a surface of that size whose rectangle texture's name is written to
/// `outTexture`; NULL (and 0) on failure. Call inside a perform block.
void *KezIoSurfacePool_use(KezGlContextObj context, unsigned short width, unsigned short height, GLuint *outTexture);
uint32_t KezIoSurfacePool_getId(void *item);
unsigned short KezIoSurfacePool_getWidth(void *item);
unsigned short KezIoSurfacePool_getHeight(void *item);
KezIoSurfaceRef KezIoSurfacePool_getIOSurfaceRef(void *item);
GLuint KezIoSurfacePool_getTexture(void *item);
/// A consumer has finished reading the surface: fences its commands (when a context is current)
/// and, for a surface given back as handed on, lets the pool reuse it.
void KezIoSurfacePool_signal(KezIoSurfaceRef surface);
/// As `KezIoSurfacePool_signal`, for a consumer that has already waited for a fence after its
/// last read of the surface: no new fence, so the producer has nothing to wait for. (A new fence
/// would also wait for whatever the other contexts queued meanwhile: the software rasteriser
/// runs the frames of all contexts on one queue.)
void KezIoSurfacePool_signalCompleted(KezIoSurfaceRef surface);
/// Gives the item back. `handedOn`: its ID went to another party, so the surface is not reused
/// until `KezIoSurfacePool_signal` (at most 16 wait so, for at most 10 seconds; beyond that the
/// oldest are reused).
void KezIoSurfacePool_disuse(void *item, bool handedOn);

// ---------------------------------------------------------------------------------------------
// Names of GL constants

/// A new C string naming the constant ("GL_TEXTURE_RECTANGLE", "GL_RGBA16F_ARB", ...), or
/// "unknown GL constant 0x%x". The caller frees it.
char *KezGl_stringForConstant(GLenum constant);

/// Registers (or replaces) an include text for shader texts, next to the built-in ones.
void KezShaderFile_registerInclude(const char *name, const char *text);
/// The include text of that name, or NULL.
const char *KezShaderFile_getInclude(const char *name);

#ifdef __cplusplus
}

// ---------------------------------------------------------------------------------------------
// Shaders and programs

/// Problems found while expanding, compiling and linking shader texts.
class KezShaderIssues {
 public:
  enum Stage { Vertex = 0, Geometry = 1, Fragment = 2 };
  static const int NoLine = -1;
  struct Issue {
    int stage;
    int lineNumber;  ///< in the text as given, NoLine when not known
    std::string message;
  };
  void addIssue(int stage, int lineNumber, const std::string &message);
  const std::vector<Issue> &getIssues() const { return issues_; }
  bool isEmpty() const { return issues_.empty(); }

 private:
  std::vector<Issue> issues_;
};

/// A shader read from texts: a name and up to three stage sources.
class KezShaderFile {
 public:
  KezShaderFile(std::string name, std::string vertexSource, std::string geometrySource, std::string fragmentSource);
  const std::string &name() const { return name_; }
  /// The stage texts with their include lines resolved ("" for a missing stage). Problems go to
  /// `issues` (or the log).
  std::string expandedVertexSource(KezShaderIssues *issues = nullptr) const;
  std::string expandedGeometrySource(KezShaderIssues *issues = nullptr) const;
  std::string expandedFragmentSource(KezShaderIssues *issues = nullptr) const;

 private:
  std::string name_, vertexSource_, geometrySource_, fragmentSource_;
};

/// The text that `KezGlShader_use` compiles for a stage (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER,
/// GL_FRAGMENT_SHADER): includes, extensions, version and geometry syntax handled as above.
/// `ok` is false (when given) after a problem such as an unknown include.
std::string KezGlShader_expand(GLenum shaderType, const std::string &source, KezShaderIssues *issues, bool *ok = nullptr);

/// Compiles (or finds in the cache) a shader stage. 0 when it does not compile.
GLuint KezGlShader_use(KezGlContextObj context, GLenum shaderType, const char *source, KezShaderIssues *issues);
/// Compiles a complete shader text as it stands: no expansion, no cache; the caller deletes the
/// shader. 0, with an "Error:" line, when it does not compile.
GLuint KezGlShader_compileText(GLenum shaderType, const char *source);
/// Links (or finds in the cache) a program of the given stages (geometry and fragment may be 0).
/// `name` is the shader's name for messages. Program name 0 on failure.
KezGlProgram KezGlProgram_use(KezGlContextObj context, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, KezShaderIssues *issues);
/// The uniform's location, -1 when the program has none by that name (or is 0). Answered from
/// the table made at link time; an array element ("colors[2]") not in it is asked of GL.
GLint KezGlProgram_getUniformLocation(KezGlProgram program, const char *uniformName);
#endif
