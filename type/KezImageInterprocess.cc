/*
 * Passes images between processes as a small JSON object that names a surface and its size. The
 * sending function draws the image into a surface, writes it to shared memory and returns the
 * JSON. The receiving functions check the keys with readKeys, open the surface with openSurface
 * inside a context block, then render a new image, fill a caller's texture or draw onto the
 * current framebuffer. openSurface undoes its own failures, so closeSurface follows only a
 * successful open. The drawing program is built once per process under a mutex, with a vertex
 * array for each context.
 */
#include "KezImageInterprocess.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezImageRendererLinks.h"
#include "KezShader.h"
#include "KezTypeCommon.h"

namespace {

/// The keys of an interprocess JSON object, checked.
struct SurfaceKeys {
  // 0 means not read, because readKeys accepts IDs from 1 upwards only.
  uint32_t id = 0;
  // 16 bits are enough, as readSide refuses a side above 65535.
  unsigned short width = 0, height = 0;
  double scaleFactor = 1;
};

/// Reads a size from outside: a whole number from 1 to 65535.
bool readSide(struct json_object *js, const char *key, unsigned short *out, bool *present) {
  // An absent key fails quietly and leaves present false; the failures below are logged.
  struct json_object *member = nullptr;
  if (!json_object_object_get_ex(js, key, &member)) return false;
  *present = true;
  // No conversion is attempted: the string "640" and the number 640.0 are both refused.
  if (json_object_get_type(member) != json_type_int) {
    KEZ_LOG("Error: \"%s\" of an interprocess image must be a whole number.", key);
    return false;
  }
  // The range is checked at 64 bits before narrowing. Narrowed first, 65537 would wrap to 1 and
  // pass.
  int64_t value = json_object_get_int64(member);
  if (value < 1 || value > 65535) {
    KEZ_LOG("Error: \"%s\" of an interprocess image is %lld; it must be from 1 to 65535.", key, (long long)value);
    return false;
  }
  *out = (unsigned short)value;
  return true;
}

/// Reads and checks "pixelsWide", "pixelsHigh" (written to the outs as read), "scaleFactor"
/// (default 1) and "ioSurface". False (logged when a key is there but bad) when one is unusable.
bool readKeys(struct json_object *js, SurfaceKeys &keys, unsigned short *outWidth = nullptr,
              unsigned short *outHeight = nullptr) {
  // Returns before the outs are written, so a caller that wants zeros there must set them
  // beforehand.
  if (!js || json_object_get_type(js) != json_type_object) return false;
  bool widthPresent = false, heightPresent = false, idPresent = false;
  bool ok = readSide(js, "pixelsWide", &keys.width, &widthPresent);
  if (outWidth) *outWidth = keys.width;
  // readSide stands before && so that the height is read and reported even when the width was bad.
  ok = readSide(js, "pixelsHigh", &keys.height, &heightPresent) && ok;
  if (outHeight) *outHeight = keys.height;
  struct json_object *member = nullptr;
  if (json_object_object_get_ex(js, "scaleFactor", &member)) {
    double s = json_object_get_double(member);
    // A zero, negative or non-finite scale is ignored and the default of 1 stays; it does not make
    // the object unusable.
    if (isfinite(s) && s > 0) keys.scaleFactor = s;
  }
  if (json_object_object_get_ex(js, "ioSurface", &member)) {
    idPresent = true;
    // A value that is not an integer becomes 0, which the range check below then refuses with the
    // same message.
    int64_t id = json_object_get_type(member) == json_type_int ? json_object_get_int64(member) : 0;
    if (id < 1 || id > (int64_t)UINT32_MAX) {
      KEZ_LOG("Error: \"ioSurface\" of an interprocess image must be a surface ID from 1 to %u.", UINT32_MAX);
      ok = false;
    } else {
      keys.id = (uint32_t)id;
    }
  }
  // A missing "ioSurface" leaves ok true, so idPresent is what refuses it. A missing side has
  // already made ok false.
  return ok && widthPresent && heightPresent && idPresent;
}

/// A surface opened for reading inside a perform block (or with a context current): its
/// rectangle texture (GL_RGBA8, BGRA pixels) at the size the JSON gave.
struct OpenSurface {
  KezIoSurfaceRef surface = nullptr;  ///< a surface of this process, looked up (one reference)
  GLuint texture = 0;
  // 0 means there is no texture for closeSurface to give back.
  int allocation = 0;  ///< 2: the surface's own texture; 1: a pooled copy of another process's pixels
  unsigned short width = 0, height = 0;
};

// Copies another process's pixels into a pooled rectangle texture. The unpack state and texture
// binding it changes are saved first and restored after, because the context's other users depend
// on them. On failure allocation stays 0 and nothing has to be given back.
bool uploadMapping(KezGlContextObj context, const KezIoSurfaceMapping *mapping, OpenSurface &open) {
  open.texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_RECTANGLE, GL_RGBA, open.width, open.height, GL_BGRA,
                                      nullptr);
  if (!open.texture) return false;
  open.allocation = 1;
  GLint previous = 0, unpackBuffer = 0, alignment = 4, rowLength = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  // With an unpack buffer bound, OpenGL would take the pixels pointer as an offset into that
  // buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Row length 0 means rows of exactly open.width pixels. At 4 bytes a pixel, each row already
  // meets the alignment of 4.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_RECTANGLE, open.texture);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, open.width, open.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  mapping->pixels);
  glBindTexture(GL_TEXTURE_RECTANGLE, (GLuint)previous);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)unpackBuffer);
  return true;
}

/// Looks the surface up (this process first, then another's shared memory) and checks that its
/// size is the one the JSON claims. False after logging.
bool openSurface(KezGlContextObj context, const SurfaceKeys &keys, OpenSurface &open) {
  // The size is stored before the look-up because uploadMapping and closeSurface both take it from
  // here.
  open.width = keys.width;
  open.height = keys.height;
  open.surface = KezIoSurface_lookup(keys.id);
  if (open.surface) {
    // The claimed size is later used for textures and copies, so a mismatch ends here. Each
    // failure after the look-up signals and releases the surface and clears the field, leaving the
    // caller nothing to close.
    if (KezIoSurface_getWidth(open.surface) != keys.width || KezIoSurface_getHeight(open.surface) != keys.height) {
      KEZ_LOG("Error: Surface %u is %ux%u pixels, not the %ux%u claimed.", keys.id, KezIoSurface_getWidth(open.surface),
              KezIoSurface_getHeight(open.surface), keys.width, keys.height);
      KezIoSurfacePool_signal(open.surface);
      KezIoSurface_release(open.surface);
      open.surface = nullptr;
      return false;
    }
    // A window's context must wait for the work context's drawing; the work context runs in order.
    if (!KezGlContext_isPerforming()) KezIoSurface_waitForProducer(open.surface);
    // Passing the surface asks the pool for the surface's own texture, so no pixels are copied on
    // this path.
    open.texture = KezGlTexturePool_use(context, 2, GL_TEXTURE_RECTANGLE, GL_RGBA, keys.width, keys.height, GL_BGRA,
                                        open.surface);
    open.allocation = 2;
    if (!open.texture) {
      KezIoSurfacePool_signal(open.surface);
      KezIoSurface_release(open.surface);
      open.surface = nullptr;
      return false;
    }
    return true;
  }
  // Not a surface of this process: map its shared memory at the claimed size. open.surface stays
  // NULL on this path, even on success.
  KezIoSurfaceMapping *mapping = KezIoSurface_mapSharedMemory(keys.id, keys.width, keys.height);
  if (!mapping) {
    KEZ_LOG("Error: IOSurfaceLookup(%d) failed.", (int)keys.id);
    return false;
  }
  bool ok = uploadMapping(context, mapping, open);
  // glTexSubImage2D has finished reading client memory when it returns, so the mapping can go at
  // once, whether or not the upload worked.
  KezIoSurface_unmapSharedMemory(mapping);
  return ok;
}

/// Gives back what `openSurface` took, except a looked-up surface when `keepSurface` (the caller
/// takes that reference over).
void closeSurface(OpenSurface &open, bool keepSurface) {
  // Only the pooled copy is handed back here. A caller that has passed the texture on sets
  // allocation to 0 first, so that it isn't returned twice.
  if (open.allocation == 1 && open.texture)
    KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, GL_RGBA, open.width, open.height, open.texture);
  if (open.surface && !keepSurface) {
    KezIoSurfacePool_signal(open.surface);
    KezIoSurface_release(open.surface);
  }
  // Clearing the record makes a second close harmless.
  open = OpenSurface();
}

// Free callback for an image wrapped around a pooled copy. The image must carry the same target,
// format and size that uploadMapping asked the pool for.
void mappedTextureFree(KezImage image) {
  KezGlTexturePool_disuse(1, image->glTextureTarget, image->glInternalFormat, (unsigned short)image->pixelsWide,
                          (unsigned short)image->pixelsHigh, image->glTextureName);
}

// Copies the allocated name into a string and frees it, so callers can use it inside a log call.
// An unknown constant gives an empty string.
std::string glName(GLenum constant) {
  char *name = KezGl_stringForConstant(constant);
  std::string s = name ? name : "";
  free(name);
  return s;
}

/// Gives `texture` (a rectangle texture) storage of the surface's size holding its pixels: the
/// stand-in for binding a texture to a surface. False after logging.
bool attachSurface(const OpenSurface &open, GLuint texture) {
  // Empties the error queue, so that the checks below report only errors raised by this function's
  // own calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint previous = 0, unpackBuffer = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  // Replaces whatever storage the texture had. NULL pixels only reserve the space, which is why
  // the unpack buffer was unbound above: the pointer would otherwise be an offset into it.
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, open.width, open.height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               nullptr);
  GLenum error = glGetError();
  if (error == GL_NO_ERROR) {
    // Copies texels directly between the textures, with no framebuffer or shader. Both regions
    // start at 0, 0 and have the surface's size, so no scaling is possible here.
    glCopyImageSubData(open.texture, GL_TEXTURE_RECTANGLE, 0, 0, 0, 0, texture, GL_TEXTURE_RECTANGLE, 0, 0, 0, 0,
                       open.width, open.height, 1);
    error = glGetError();
  }
  // Success leaves no rectangle texture bound; failure puts the earlier binding back.
  glBindTexture(GL_TEXTURE_RECTANGLE, error == GL_NO_ERROR ? 0 : (GLuint)previous);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)unpackBuffer);
  if (error != GL_NO_ERROR) {
    KEZ_LOG("Error in CGLTexImageIOSurface2D(): %s", glName(error).c_str());
    return false;
  }
  return true;
}

// ---- Drawing a surface onto the current framebuffer

const float receiveQuad[24] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1, -1, 1, 0, 1, 1, -1, 1, 0};
const char *receiveVertexSource =
    "#version 120\nattribute vec2 position; attribute vec2 textureCoordinate; varying vec2 fragmentTextureCoordinate; "
    "void main() { fragmentTextureCoordinate = textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); }";
// Rectangle textures are sampled in pixels, not from 0 to 1. The quad's coordinate is therefore
// multiplied by a size in pixels (zw) and shifted by an offset in pixels (xy).
const char *receiveFragmentSource =
    "#version 120\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; varying vec2 "
    "fragmentTextureCoordinate; void main() { gl_FragColor = texture2DRect(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";
// The core profile variants do the same work; GLSL 1.50 core uses in and out in place of
// attribute, varying and gl_FragColor.
const char *receiveCoreVertexSource =
    "#version 150\nin vec2 position; in vec2 textureCoordinate; out vec2 fragmentTextureCoordinate; void main() { "
    "fragmentTextureCoordinate = textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); }";
const char *receiveCoreFragmentSource =
    "#version 150\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; in vec2 "
    "fragmentTextureCoordinate; out vec4 FragColor; void main() { FragColor = texture(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";

// The OpenGL objects for drawing a surface, kept for the life of the process. Program and buffer
// can be used by all contexts that share objects.
struct ReceiveProgram {
  GLuint program = 0, buffer = 0;
  // -1 is OpenGL's own answer for a name it can't find, so these read as absent until the program
  // links.
  GLint position = -1, textureCoordinate = -1, receiveTexture = -1, offsetAndSize = -1;
  std::map<KezGlContextObj, GLuint> vertexArrays;  // vertex arrays are not shared between contexts
};
// Guards the building of gReceive and its vertex array map.
std::mutex gReceiveMutex;
ReceiveProgram gReceive;

/// The program and buffer (once per process) and this context's vertex array; 0 when unusable.
GLuint receiveVertexArray(KezGlContextObj context) {
  std::lock_guard<std::mutex> lock(gReceiveMutex);
  ReceiveProgram &r = gReceive;
  if (!r.program) {
    // The context of the first call decides which shader language the one shared program is built
    // from.
    bool core = KezGlContext_isOpenGL32Core(context);
    GLuint vertex = KezGlShader_compileText(GL_VERTEX_SHADER, core ? receiveCoreVertexSource : receiveVertexSource);
    GLuint fragment = KezGlShader_compileText(GL_FRAGMENT_SHADER, core ? receiveCoreFragmentSource : receiveFragmentSource);
    r.program = glCreateProgram();
    glAttachShader(r.program, vertex);
    glAttachShader(r.program, fragment);
    glLinkProgram(r.program);
    // A shader attached to a program is only marked for deletion, so it lives until the program
    // goes.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(r.program, GL_LINK_STATUS, &linked);
    if (!linked) {
      KEZ_LOG("Error: The surface-drawing program doesn't link.");
      glDeleteProgram(r.program);
      // Back to 0, so that the next call tries to build again instead of using a dead name.
      r.program = 0;
      return 0;
    }
    r.position = glGetAttribLocation(r.program, "position");
    r.textureCoordinate = glGetAttribLocation(r.program, "textureCoordinate");
    r.receiveTexture = glGetUniformLocation(r.program, "receiveTexture");
    r.offsetAndSize = glGetUniformLocation(r.program, "receiveTextureOffsetAndSize");
    glGenBuffers(1, &r.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, r.buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof receiveQuad, receiveQuad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    KezGlPool_logVRAMAllocated(sizeof receiveQuad);
  }
  // Indexing adds a 0 entry for a context not seen before, and the reference lets
  // glGenVertexArrays fill that entry in place.
  GLuint &vertexArray = r.vertexArrays[context];
  if (!vertexArray) {
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // The buffer must be bound before the pointers are set, because glVertexAttribPointer records
    // the buffer bound at that moment in the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, r.buffer);
    if (r.position >= 0) {
      glVertexAttribPointer((GLuint)r.position, 2, GL_FLOAT, GL_FALSE, 16, (const void *)0);
      glEnableVertexAttribArray((GLuint)r.position);
    }
    if (r.textureCoordinate >= 0) {
      // Each vertex is four floats, x, y, s, t: 16 bytes apart, with the texture coordinate
      // starting 8 bytes in.
      glVertexAttribPointer((GLuint)r.textureCoordinate, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
      glEnableVertexAttribArray((GLuint)r.textureCoordinate);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  return vertexArray;
}

// Draws the surface over the whole current viewport. With stretch the surface is scaled to fit;
// without it, one surface pixel covers one viewport pixel. The caller sets the framebuffer and
// viewport beforehand. Texture, program, vertex array and array buffer bindings end at 0.
bool drawOntoFramebuffer(KezGlContextObj context, const OpenSurface &open, bool flip, bool stretch) {
  GLuint vertexArray = receiveVertexArray(context);
  if (!vertexArray) return false;
  // The shader module tracks each context's current program; keep it truthful.
  KezShader_resetContext(context);
  glBindVertexArray(vertexArray);
  KezGlTexture_retain(open.texture, nullptr, nullptr);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE, open.texture);
  glUseProgram(gReceive.program);
  glUniform1i(gReceive.receiveTexture, 0);
  // A negative height makes the sampled rows run downwards, which is how flipping is done without
  // a second quad.
  float w = open.width, h = open.height, s = flip ? -1.f : 1.f;
  if (stretch) {
    // For a 640 by 480 surface the rows run from 0 to 480, or with flip from 480 down to 0.
    glUniform4f(gReceive.offsetAndSize, 0, flip ? h : 0, w, s * h);
  } else {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    float vw = (float)viewport[2], vh = (float)viewport[3];
    // Centred across, but anchored at row 0 vertically. A surface 640 wide in a viewport 800 wide
    // starts at (640 - 800) / 2 = -80 and samples columns -80 to 720. With flip the rows run from
    // the viewport height down to 0.
    glUniform4f(gReceive.offsetAndSize, (w - vw) / 2, flip ? vh : 0, vw, s * vh);
  }
  // Two triangles of three vertices each, the six rows of receiveQuad.
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  KezGlTexture_release(open.allocation, GL_TEXTURE_RECTANGLE, GL_RGBA, open.width, open.height, open.texture);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The program was changed behind the shader module's back, so its record is reset again before
  // other code draws.
  KezShader_resetContext(context);
  return true;
}

/// Runs the block in the calling thread's current context, or in the shared one.
void performInContext(const KezGlContextBlock &block) {
  // A context that is current outside a perform block belongs to the caller, and the block must
  // draw there. Inside a perform block, or with no context, the work goes through
  // KezGlContext_perform.
  if (KezGlContextObj current = KezGlContext_getCurrent()) {
    if (!KezGlContext_isPerforming()) {
      block(current);
      return;
    }
  }
  KezGlContext_perform(block);
}

}  // namespace

extern "C" {

// Counterpart of mappedTextureFree for a surface's own texture: the 2 is the allocation kind
// openSurface used when it took the texture.
void KezImage_IOSurfaceTextureFree(KezImage image) {
  if (!image) return;
  KezGlTexturePool_disuse(2, image->glTextureTarget, image->glInternalFormat, (unsigned short)image->pixelsWide,
                          (unsigned short)image->pixelsHigh, image->glTextureName);
}

// Copies the image into a surface and describes it. Everything that can be refused is checked
// before entering the context. The result is a new JSON object that the caller owns.
struct json_object *KezImage_getInterprocessJson(KezImage image) {
  if (!image) return nullptr;
  if (!KezImageRenderer_draw_internal) {
    KEZ_LOG("Error: No image renderer to copy the image into a surface with.");
    return nullptr;
  }
  if (image->glTextureTarget != GL_TEXTURE_2D && image->glTextureTarget != GL_TEXTURE_RECTANGLE) {
    KEZ_LOG("Error: Unknown glTextureTarget %s", glName(image->glTextureTarget).c_str());
    return nullptr;
  }
  // Matches the limit readSide sets on the receiving side, so an object written here has sides
  // that can be read back.
  if (image->pixelsWide > 65535 || image->pixelsHigh > 65535) {
    KEZ_LOG("Error: An image of %lux%lu pixels is too large for a surface.", image->pixelsWide, image->pixelsHigh);
    return nullptr;
  }
  KezImageColorDepth depth = KezImage_getColorDepth(image);
  unsigned int surfaceId = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    KezShader shader = image->glTextureTarget == GL_TEXTURE_2D
                           ? KezShader_makeUnlitAlphaPassthruImageShader(image, false)
                           : KezShader_makeGlTextureRectangleAlphaPassthruShader(image, false);
    KezShader_retain(shader);
    // The ID is written to a local outside the block and read after it; 0 means that drawing
    // failed.
    surfaceId = KezImageRenderer_draw_internal(shader, (unsigned)image->pixelsWide, (unsigned)image->pixelsHigh, depth,
                                               true, true, 0, nullptr);
    if (surfaceId) {
      // Another process reads the pixels from the surface's shared memory.
      KezIoSurfaceRef surface = KezIoSurface_lookup(surfaceId);
      if (surface) KezIoSurface_writeToSharedMemory(context, surface);
      KezIoSurface_release(surface);
    }
    // Submits the queued commands, since other contexts may be waiting for their results.
    glFlush();
    KezShader_release(shader);
  });
  if (!surfaceId) return nullptr;
  struct json_object *js = json_object_new_object();
  // 64 bits, because an ID above 2147483647 would turn negative as a 32-bit JSON integer and then
  // be refused by readKeys.
  json_object_object_add(js, "ioSurface", json_object_new_int64(surfaceId));
  json_object_object_add(js, "pixelsWide", json_object_new_int64((int64_t)image->pixelsWide));
  json_object_object_add(js, "pixelsHigh", json_object_new_int64((int64_t)image->pixelsHigh));
  json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
  return js;
}

char *KezImage_getInterprocessString(KezImage image) {
  return KezType_jsonToString(KezImage_getInterprocessJson(image));
}

// Renders the surface into a new image that no longer depends on it. The surface is wrapped in a
// temporary image for the shader, and the wrapper's free callback returns the texture. NULL on any
// failure.
KezImage KezImage_makeFromInterprocessJsonWithDimensions(struct json_object *js, unsigned long pixelsWide,
                                                         unsigned long pixelsHigh) {
  SurfaceKeys keys;
  if (!readKeys(js, keys)) return nullptr;
  if (!KezImageRenderer_render) {
    KEZ_LOG("Error: No image renderer to copy the surface with.");
    return nullptr;
  }
  // 0 means the surface's own side. The cap is applied before narrowing: 4294967297 cast directly
  // to 32 bits would become 1, but here it becomes 65536.
  unsigned int w = pixelsWide ? (unsigned)std::min<unsigned long>(pixelsWide, 65536) : keys.width;
  unsigned int h = pixelsHigh ? (unsigned)std::min<unsigned long>(pixelsHigh, 65536) : keys.height;
  KezImage result = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    OpenSurface open;
    if (!openSurface(context, keys, open)) return;
    KezImage wrapper = KezImage_makeClientOwnedGlTextureRectangle(
        open.texture, GL_RGBA, open.width, open.height,
        open.allocation == 2 ? KezImage_IOSurfaceTextureFree : mappedTextureFree, nullptr);
    if (!wrapper) {
      // Without a wrapper there is no callback to return a pooled texture, so allocation is still
      // set and closeSurface does it.
      closeSurface(open, false);
      return;
    }
    // A new image has a count of 0, so it is retained here and the release below brings it back to
    // 0 and frees it.
    KezImage_retain(wrapper);
    open.allocation = 0;  // the wrapper gives the texture back now
    KezShader shader = KezShader_makeGlTextureRectangleShader(wrapper, 1);
    KezShader_retain(shader);
    result = KezImageRenderer_render(shader, w, h, KezImage_getColorDepth(wrapper));
    KezShader_release(shader);
    // Released after the shader that uses it and before the surface, so the texture goes back
    // while its surface is still held.
    KezImage_release(wrapper);
    closeSurface(open, false);
  });
  // The renderer is not given the scale, so the scale from the JSON is set on the finished image.
  if (result) result->scaleFactor = (float)keys.scaleFactor;
  return result;
}

GLuint KezImage_resolveInterprocessJsonUsingTextureProvider_f(
    struct json_object *js, GLuint (*textureProvider)(void *context, unsigned short pixelsWide, unsigned short pixelsHigh),
    void *providerContext, unsigned short *outPixelsWide, unsigned short *outPixelsHigh, KezIoSurfaceRef *outIOSurface) {
  // Checked here because the lambda below is never empty, so the check in the called function
  // could not notice a NULL pointer.
  if (!textureProvider) return 0;
  return KezImage_resolveInterprocessJsonUsingTextureProvider(
      js, [&](unsigned short w, unsigned short h) { return textureProvider(providerContext, w, h); }, outPixelsWide,
      outPixelsHigh, outIOSurface);
}

// Fills a texture the caller already has, replacing its storage. On success outIOSurface, when
// given, receives the surface reference, or NULL if the pixels came from shared memory; on failure
// it is NULL.
bool KezImage_resolveInterprocessJsonUsingClientTexture(struct json_object *js, GLuint texture, unsigned int pixelsWide,
                                                        unsigned int pixelsHigh, KezIoSurfaceRef *outIOSurface) {
  if (outIOSurface) *outIOSurface = nullptr;
  SurfaceKeys keys;
  if (!texture || !readKeys(js, keys)) return false;
  if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > 65535 || pixelsHigh > 65535) {
    KEZ_LOG("Error: A client texture of %ux%u pixels can't receive a surface.", pixelsWide, pixelsHigh);
    return false;
  }
  bool result = false;
  KezGlContext_perform([&](KezGlContextObj context) {
    OpenSurface open;
    if (!openSurface(context, keys, open)) return;
    // Equal sizes allow a plain texel copy. Otherwise the surface is drawn, stretched, into the
    // texture through a temporary framebuffer.
    if (pixelsWide == keys.width && pixelsHigh == keys.height) {
      result = attachSurface(open, texture);
    } else {
      KezShader_resetContext(context);
      GLint previous = 0, viewport[4];
      glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
      glGetIntegerv(GL_VIEWPORT, viewport);
      glBindTexture(GL_TEXTURE_RECTANGLE, texture);
      glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, (GLsizei)pixelsWide, (GLsizei)pixelsHigh, 0, GL_BGRA,
                   GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
      glBindTexture(GL_TEXTURE_RECTANGLE, (GLuint)previous);
      GLuint framebuffer = 0;
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
      // The drawing fills the viewport, so the viewport must be the texture's size here; the
      // caller's is put back below.
      glViewport(0, 0, (GLsizei)pixelsWide, (GLsizei)pixelsHigh);
      // New storage is undefined and drawing blends: start from transparent black.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      result = drawOntoFramebuffer(context, open, false, true);
      // Detached before the framebuffer is deleted, so the client's texture keeps no tie to it.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    // Flushed before the surface is given back, so the commands that read it have been submitted.
    glFlush();
    if (result && outIOSurface) {
      *outIOSurface = open.surface;
      closeSurface(open, true);
    } else {
      closeSurface(open, false);
    }
  });
  return result;
}

bool KezImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, KezGlContextObj context, bool flip,
                                                     bool stretch) {
  SurfaceKeys keys;
  if (!readKeys(js, keys)) return false;
  bool result = false;
  // Runs in the caller's own context where there is one, because the target is the framebuffer
  // bound there.
  performInContext([&](KezGlContextObj current) {
    // A given context is not made current here. It selects the vertex array and the shader
    // module's record, so it must be the one that is current.
    KezGlContextObj drawContext = context ? context : current;
    OpenSurface open;
    if (!openSurface(drawContext, keys, open)) return;
    result = drawOntoFramebuffer(drawContext, open, flip, stretch);
    closeSurface(open, false);
  });
  return result;
}

}  // extern "C"

// Asks the provider for a texture of the surface's size and fills it. The sizes are reported as
// soon as the keys are read, so they can be set even when the result is 0. On success the caller
// takes over the surface reference, if it asked for one.
GLuint KezImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js,
                                                            const KezImage_textureProvider &textureProvider,
                                                            unsigned short *outPixelsWide,
                                                            unsigned short *outPixelsHigh,
                                                            KezIoSurfaceRef *outIOSurface) {
  if (outIOSurface) *outIOSurface = nullptr;
  if (outPixelsWide) *outPixelsWide = 0;
  if (outPixelsHigh) *outPixelsHigh = 0;
  SurfaceKeys keys;
  if (!readKeys(js, keys, outPixelsWide, outPixelsHigh) || !textureProvider) return 0;
  // Called outside the context block and before the surface is looked up, so the provider may run
  // even when the look-up then fails.
  GLuint texture = textureProvider(keys.width, keys.height);
  if (!texture) return 0;
  bool ok = false;
  KezGlContext_perform([&](KezGlContextObj context) {
    OpenSurface open;
    if (!openSurface(context, keys, open)) return;
    ok = attachSurface(open, texture);
    if (ok) glFlush();
    if (ok && outIOSurface) {
      *outIOSurface = open.surface;
      closeSurface(open, true);
    } else {
      closeSurface(open, false);
    }
  });
  // A failed look-up or attachment is a failure: no texture.
  return ok ? texture : 0;
}
