#pragma once
/**
 * KezShader: a reference-counted graphics shader with point, line and triangle programs, named
 * uniform values and a lock of its own.
 *
 * Programs: individual triangles, triangle strips and fans use `triangleProgram`; individual lines
 * and line strips `lineProgram`; points and any other mode `pointProgram`. Each program holds
 * GLSL texts; it is built (macros expanded, compiled and linked through the pool's caches) the
 * first time a renderer needs it, and built again when an image uniform's texture target changes.
 *
 * Locking: the uniform setters and queries, the source and program-property operations and the
 * compilation operations take the shader's lock. `KezShader_activate` returns holding it and
 * `KezShader_deactivate` gives it back. A value replaced by a setter is released after the lock is
 * given back, so that a last release (which may reach the GL context) never runs under it.
 *
 * The JSON form {"pointer": address} names a shader of this process; reading accepts only the
 * address of a live shader; other JSON objects read as the default shader.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezBoolean.h"
#include "KezColor.h"
#include "KezGlContext.h"
#include "KezGlPool.h"
#include "KezImage.h"
#include "KezInteger.h"
#include "KezMesh.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezReal.h"
#include "KezText.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

typedef void *KezList_KezBoolean;
typedef void *KezList_KezInteger;
typedef void *KezList_KezReal;
typedef void *KezList_KezPoint4d;

/// One program of a shader.
typedef struct {
  KezText vertexSource;
  GLuint vertexShader;
  KezText geometrySource;
  GLuint geometryShader;
  unsigned int expectedOutputPrimitiveCount;
  bool mayChangeOutputPrimitiveCount;
  KezText fragmentSource;
  GLuint fragmentShader;
  KezGlProgram glProgram;
  uint64_t buildAttempted;
  void *compiledTextureTargets;  ///< the texture target each image macro was expanded for
} KezShaderProgram;

/// One named uniform value.
typedef struct {
  KezText name;
  KezText type;
  unsigned char value[16];
  uint32_t compiledTextureTarget;
} KezUniformEntry;

struct _KezShader {
  KezText name;
  KezShaderProgram pointProgram;
  KezShaderProgram lineProgram;
  KezShaderProgram triangleProgram;
  KezUniformEntry *uniforms;
  unsigned int uniformCount;
  float objectScale;
  bool isTransparent;
  bool useAlphaAsCoverage;  ///< the second transparency flag: alpha to coverage and to one
  KezImage capturedColorBuffer;
  KezImage capturedDepthBuffer;
  uint64_t activationCount;
  double lastActivationTime;
  void *lock;
  bool isSingleton;  ///< never freed; its texts are registered as singletons too
  bool isActive;     ///< between a successful activation and its deactivation
};
typedef struct _KezShader *KezShader;

extern const char *KezShader__moduleDetails;

// ---- Makers
KezShader KezShader_make(const char *name);
/// A shader that is never freed (registered as a singleton, as are the texts it holds).
KezShader KezShader_makeSingleton(const char *name);
void KezShader_free(void *shader);
bool KezShader_isLive(const void *pointer);

// ---- Sources and program properties
void KezShader_addSource(KezShader shader, int inputPrimitiveMode, const char *vertexSource, const char *geometrySource,
                         const char *fragmentSource);
void KezShader_setExpectedOutputPrimitiveCount(KezShader shader, int inputPrimitiveMode, unsigned int count);
unsigned int KezShader_getExpectedOutputPrimitiveCount(KezShader shader, int inputPrimitiveMode);
void KezShader_setMayChangeOutputPrimitiveCount(KezShader shader, int inputPrimitiveMode, bool mayChange);
bool KezShader_getMayChangeOutputPrimitiveCount(KezShader shader, int inputPrimitiveMode);
bool KezShader_isTransformFeedback(KezShader shader);

void KezShader_setTransparent(KezShader shader, bool isTransparent);
bool KezShader_isOpaque(KezShader shader);
bool KezShader_isPopulated(KezShader shader);

// ---- Uniform values
void KezShader_setUniform_KezImage(KezShader shader, const char *name, KezImage value);
void KezShader_setUniform_KezBoolean(KezShader shader, const char *name, KezBoolean value);
void KezShader_setUniform_KezInteger(KezShader shader, const char *name, KezInteger value);
void KezShader_setUniform_KezReal(KezShader shader, const char *name, KezReal value);
void KezShader_setUniform_KezPoint2d(KezShader shader, const char *name, KezPoint2d value);
void KezShader_setUniform_KezPoint3d(KezShader shader, const char *name, KezPoint3d value);
void KezShader_setUniform_KezPoint4d(KezShader shader, const char *name, KezPoint4d value);
void KezShader_setUniform_KezColor(KezShader shader, const char *name, KezColor value);
void KezShader_setUniform_KezList_KezBoolean(KezShader shader, const char *name, KezList_KezBoolean value);
void KezShader_setUniform_KezList_KezInteger(KezShader shader, const char *name, KezList_KezInteger value);
void KezShader_setUniform_KezList_KezReal(KezShader shader, const char *name, KezList_KezReal value);
void KezShader_setUniform_KezList_KezPoint2d(KezShader shader, const char *name, KezList_KezPoint2d value);
void KezShader_setUniform_KezList_KezPoint3d(KezShader shader, const char *name, KezList_KezPoint3d value);
void KezShader_setUniform_KezList_KezPoint4d(KezShader shader, const char *name, KezList_KezPoint4d value);
void KezShader_setUniform_KezList_KezColor(KezShader shader, const char *name, KezList_KezColor value);
/// The matrices are copied into a new heap-registered array of 4, 9 or 16 floats.
void KezShader_setUniform_mat2(KezShader shader, const char *name, const float *value);
void KezShader_setUniform_mat3(KezShader shader, const char *name, const float *value);
void KezShader_setUniform_mat4(KezShader shader, const char *name, const float *value);
KezImage KezShader_getUniform_KezImage(KezShader shader, const char *name);
KezImage KezShader_getFirstImage(KezShader shader);

KezPoint2d KezShader_samplerCoordinatesFromKezCoordinates(KezPoint2d point, KezImage image);
KezReal KezShader_samplerSizeFromKezSize(KezReal size);
KezPoint2d KezShader_samplerRectCoordinatesFromNormalizedCoordinates(KezPoint2d point, int64_t width, int64_t height);

// ---- Type operations
KezShader KezShader_makeFromJson(struct json_object *js);
struct json_object *KezShader_getJson(KezShader shader);
struct json_object *KezShader_getInterprocessJson(KezShader shader);
char *KezShader_getSummary(KezShader shader);
KezShader KezShader_makeFromString(const char *str);
char *KezShader_getString(KezShader shader);
char *KezShader_getInterprocessString(KezShader shader);
void KezShader_retain(KezShader shader);
void KezShader_release(KezShader shader);

// ---- Compilation, activation
bool KezShader_getAttributeLocations(KezShader shader, int inputPrimitiveMode, KezGlContextObj context, GLint *position,
                                     GLint *normal, GLint *textureCoordinate, GLint *vertexColor);
bool KezShader_activate(KezShader shader, int inputPrimitiveMode, KezGlContextObj context, KezGlProgram *program);
void KezShader_deactivate(KezShader shader, int inputPrimitiveMode, KezGlContextObj context);
void KezShader_resetContext(KezGlContextObj context);

// ---- Built-in shaders
KezShader KezShader_makeDefaultShader(void);
KezShader KezShader_makeLitColorShader(KezColor diffuseColor, KezColor highlightColor, KezReal shininess);
KezShader KezShader_makeLitImageShader(KezImage image, KezReal alpha, KezColor highlightColor, KezReal shininess);
KezShader KezShader_makeUnlitImageShader(KezImage image, KezReal alpha);
KezShader KezShader_makeUnlitAlphaPassthruImageShader(KezImage image, bool flip);
KezShader KezShader_makeGlTextureRectangleShader(KezImage image, KezReal alpha);
KezShader KezShader_makeGlTextureRectangleAlphaPassthruShader(KezImage image, bool flip);
KezShader KezShader_makeUnlitColorShader(KezColor color);
KezShader KezShader_makeUnlitCircleShader(KezColor color, KezReal sharpness);
KezShader KezShader_makeUnlitCheckmarkShader(KezColor color, KezColor outlineColor, float outlineThickness);
KezShader KezShader_makeUnlitRoundedRectangleShader(KezColor color, KezReal sharpness, KezReal roundness, KezReal aspect);
KezShader KezShader_makeUnlitRoundedRectangleTrackShader(KezColor backgroundColor, KezColor activeColor, KezReal sharpness,
                                                         KezReal roundness, KezReal aspect, bool isHorizontal,
                                                         KezReal progress);
KezShader KezShader_makeLitImageDetailsShader(KezImage image, KezReal alpha, KezImage specularImage, KezImage normalImage);
KezShader KezShader_makeLinearGradientShader(void);
KezShader KezShader_makeRadialGradientShader(void);
KezShader KezShader_makeFrostedGlassShader(void);

KezShader KezShader_make_KezShader(KezShader shader);
KezShader KezShader_make_KezColor(KezColor color);
KezShader KezShader_make_KezImage(KezImage image);

void KezShader_setGradientStrip(KezShader shader, KezList_KezColor colors);
void KezShader_setLinearGradientShaderValues(KezShader shader, KezList_KezColor colors, KezPoint2d start, KezPoint2d end,
                                             KezReal aspect, KezReal noiseAmount);
void KezShader_setRadialGradientShaderValues(KezShader shader, KezList_KezColor colors, KezPoint2d center, KezReal radius,
                                             KezReal width, KezReal height, KezReal noiseAmount);
void KezShader_setFrostedGlassShaderValues(KezShader shader, KezColor color, KezReal brightness, KezPoint2d noiseCenter,
                                           KezReal noiseTime, KezReal noiseAmount, KezReal noiseScale,
                                           KezReal chromaticAberration, KezInteger levels, KezInteger iterations,
                                           KezReal roughness, KezReal spacing, float aspectRatio);

/// The built-in default vertex sources (plain, and with vertex colours).
extern const char *KezShader_defaultVertexSource;
extern const char *KezShader_defaultVertexSourceWithColors;

#ifdef __cplusplus
}

class KezShaderFile;
class KezShaderIssues;

/// A shader named after the file, with the file's expanded texts as its triangle program.
KezShader KezShader_makeFromFile(const KezShaderFile &file);

/// Builds the program of that mode if needed (with the issues object, or logging). True when
/// the program is built.
bool KezShader_upload(KezShader shader, int inputPrimitiveMode, KezGlContextObj context, KezShaderIssues *issues);

/// Expands the image and size macros of a text for a stage (0 vertex, 1 geometry, 2 fragment),
/// recording in `targets` (when given) the texture target chosen for each image name. The
/// caller holds the shader's lock (or owns the shader alone).
std::string KezShader_replaceImageMacros(KezShader shader, const std::string &text, int stage, KezShaderIssues *issues,
                                         void *targets = nullptr);
#endif
