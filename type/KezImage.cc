/*
 * Wraps OpenGL textures as reference-counted images and moves pixels between GPU and CPU memory.
 * The constructors that take a texture name go through makeImage, which retains the texture,
 * enters the image in the live set and registers KezImage_free. An upload fills a texture from the
 * pool and keeps the caller's buffer in the image's CPU cache; KezImage_getBuffer reads back into
 * that same cache, and the pixel tests and comparisons work on its result. JSON carries an image
 * as an address, which is looked up in the live set before use.
 */
#include "KezImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "KezGlPool.h"
#include "KezImageInterprocess.h"
#include "KezHeap.h"
#include "KezShader.h"
#include "KezText.h"
#include "KezTypeCommon.h"

#ifndef GL_LUMINANCE8
// These fallbacks serve GL headers that leave out the older luminance, compressed and integer
// names. A name the headers already define keeps their value.
#define GL_LUMINANCE8 0x8040
#endif
#ifndef GL_LUMINANCE8_ALPHA8
#define GL_LUMINANCE8_ALPHA8 0x8045
#endif
#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#endif
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif
#ifndef GL_LUMINANCE16F_ARB
#define GL_LUMINANCE16F_ARB 0x881E
#endif
#ifndef GL_LUMINANCE_ALPHA16F_ARB
#define GL_LUMINANCE_ALPHA16F_ARB 0x881F
#endif
#ifndef GL_LUMINANCE32F_ARB
#define GL_LUMINANCE32F_ARB 0x8818
#endif
#ifndef GL_LUMINANCE_ALPHA32F_ARB
#define GL_LUMINANCE_ALPHA32F_ARB 0x8819
#endif
#ifndef GL_RGBA16I_EXT
#define GL_RGBA16I_EXT 0x8D88
#endif

const char *KezImage__moduleDetails =
    "{\"title\":\"Image\",\"description\":\"An image that's stored in GPU memory.\","
    "\"keywords\":[\"bitmap\",\"picture\",\"texture\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezColor\",\"KezImageColorDepth\",\"KezImageWrapMode\",\"KezText\",\"KezGlContext\",\"KezGlPool\"]}";

/// One cached CPU copy of the pixels.
struct KezImageCpuEntry {
  // This is the very pointer KezImage_getBuffer hands to callers, so it has to stay valid for as
  // long as the image lives.
  void *buffer;
  std::function<void(void *)> freeBuffer;
};

/// The per-image CPU cache: pixel-format key -> buffer, guarded by its own mutex.
struct KezImageCpuCache {
  std::mutex mutex;
  // Entries added here stay until KezImage_free, so a caller may go on reading a buffer after the
  // mutex is released.
  std::map<std::string, KezImageCpuEntry> entries;
};

namespace {

// Live images, so that the JSON "pointer" form never dereferences anything else.
std::mutex liveMutex;
std::unordered_set<const void *> &liveImages() {
  // Allocated once and never deleted, so that images freed during program exit can still reach the
  // set after other static objects are gone.
  static auto *set = new std::unordered_set<const void *>;
  return *set;
}

// Client free callbacks by texture name (the pool keeps the first one given for a name).
struct ClientCallback {
  KezImage_freeCallback callback;
  void *context;
};
// Guards clientCallbacks(). It must not be held while a client's callback runs.
std::mutex clientMutex;
std::unordered_map<GLuint, ClientCallback> &clientCallbacks() {
  static auto *map = new std::unordered_map<GLuint, ClientCallback>;
  return *map;
}

void clientTextureFreed(KezGlTextureDescription texture, void *) {
  ClientCallback cb{nullptr, nullptr};
  {
    // The entry is copied and erased under the lock, and the callback runs after it is released. A
    // callback that makes another client-owned image takes this same mutex and would otherwise
    // deadlock. Erasing also lets a later texture that reuses the name bring its own callback.
    std::lock_guard<std::mutex> lock(clientMutex);
    auto it = clientCallbacks().find(texture.glTextureName);
    if (it == clientCallbacks().end()) return;
    cb = it->second;
    clientCallbacks().erase(it);
  }
  // The client gets a temporary record rebuilt from the texture's description, because the image
  // that installed the callback may already be freed. The record lives on the stack, so its
  // pointer is valid only during the call.
  _KezImage record{};
  record.glTextureName = texture.glTextureName;
  record.glInternalFormat = texture.glInternalFormat;
  record.glTextureTarget = texture.glTextureTarget;
  record.pixelsWide = texture.pixelsWide;
  record.pixelsHigh = texture.pixelsHigh;
  record.scaleFactor = 1;
  record.freeCallbackContext = cb.context;
  cb.callback(&record);
}

// Saturates rather than wraps: 70000 gives 65535, where a bare cast would give 4464.
unsigned short clampDimension(unsigned long value) { return (unsigned short)std::min<unsigned long>(value, 65535); }

std::string glName(GLenum constant) {
  char *name = KezGl_stringForConstant(constant);
  std::string s = name ? name : "";
  // The name is a heap string, copied and then freed. A NULL name becomes an empty string.
  free(name);
  return s;
}

// Creates the cache on first use, without a lock. Threads that race here each build one, a single
// exchange succeeds, and the losers delete theirs and take the winner's pointer, which the failed
// exchange has left in expected. The image must not be NULL.
KezImageCpuCache *ensureCache(KezImage image) {
  std::atomic_ref<KezImageCpuCache *> ref(image->cpuCache);
  KezImageCpuCache *cache = ref.load(std::memory_order_acquire);
  if (cache) return cache;
  auto *made = new KezImageCpuCache;
  KezImageCpuCache *expected = nullptr;
  if (ref.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;
  return expected;
}

KezImage makeImage(GLuint name, GLuint internalFormat, GLuint target, unsigned long w, unsigned long h,
                   KezImage_freeCallback callback, void *context, const char *func) {
  // Zeroed memory matters: ensureCache takes a NULL cpuCache to mean that no cache has been made
  // yet.
  auto *image = (KezImage)calloc(1, sizeof(_KezImage));
  if (!image) return nullptr;
  image->glTextureName = name;
  image->glInternalFormat = internalFormat;
  image->glTextureTarget = target;
  image->pixelsWide = w;
  image->pixelsHigh = h;
  image->scaleFactor = 1;
  image->freeCallbackContext = context;
  if (callback) {
    {
      std::lock_guard<std::mutex> lock(clientMutex);
      // The callback is stored before the texture is retained, so clientTextureFreed can find it
      // whenever the pool calls. emplace leaves an existing entry alone, so a second image on the
      // same texture name does not replace the first callback or its context.
      clientCallbacks().emplace(name, ClientCallback{callback, context});
    }
    KezGlTexture_retain(name, clientTextureFreed, nullptr);
  } else {
    KezGlTexture_retain(name, nullptr, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    liveImages().insert(image);
  }
  // Registration comes last, once the record is complete and in the live set.
  KezRegisterF(image, KezImage_free, "type/KezImage", __LINE__, func, "t");
  return image;
}

// Set at the first upload without a free callback, so that the long message and backtrace appear
// once per process. The mutex below guards it.
bool hasLoggedMissingCallback = false;
std::mutex missingCallbackMutex;

}  // namespace

extern "C" {

bool KezImage_isLive(const void *pointer) {
  if (!pointer) return false;
  // Only the address is compared and nothing is read through it, so any number may be passed in.
  // The image has to be in both the live set and the heap's register.
  std::lock_guard<std::mutex> lock(liveMutex);
  return liveImages().count(pointer) != 0 && KezHeap_isRegistered(pointer);
}

void KezImage_free(void *pointer) {
  auto *image = (KezImage)pointer;
  if (!image) return;
  {
    // Leaving the live set comes first, so that an address arriving in JSON stops resolving before
    // the fields are torn down.
    std::lock_guard<std::mutex> lock(liveMutex);
    liveImages().erase(image);
  }
  // Uploads copy the pixels into the texture (no client storage), so the texture need not be
  // detached from the cached buffers before they go.
  KezGlTexture_release(1, image->glTextureTarget, image->glInternalFormat, clampDimension(image->pixelsWide),
                       clampDimension(image->pixelsHigh), image->glTextureName);
  // Each buffer goes back through the function stored with it, which is free() for read-backs and
  // the caller's own function for uploads. No lock is taken, so nothing else may be using the
  // image by now.
  if (KezImageCpuCache *cache = image->cpuCache) {
    for (auto &entry : cache->entries)
      if (entry.second.freeBuffer) entry.second.freeBuffer(entry.second.buffer);
    delete cache;
  }
  free(image);
}

KezImage KezImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide, unsigned long pixelsHigh) {
  // A zero name or size gives NULL without a log message, and no texture is retained.
  if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
  return makeImage(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, nullptr, nullptr, __func__);
}

KezImage KezImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, KezImage_freeCallback freeCallback, void *freeCallbackContext) {
  // Checked before the name and size, so a missing callback is logged even when the other
  // arguments are unusable.
  if (!freeCallback) {
    KEZ_LOG("Error: freeCallback may not be NULL.");
    return nullptr;
  }
  if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
  return makeImage(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, freeCallback,
                   freeCallbackContext, __func__);
}

KezImage KezImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    KezImage_freeCallback freeCallback, void *freeCallbackContext) {
  if (!freeCallback) {
    KEZ_LOG("Error: freeCallback may not be NULL.");
    return nullptr;
  }
  if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
  // Differs from KezImage_makeClientOwned in the target alone. Later binds use the stored target,
  // and a texture cannot be bound to a target other than its own.
  return makeImage(glTextureName, glInternalFormat, GL_TEXTURE_RECTANGLE, pixelsWide, pixelsHigh, freeCallback,
                   freeCallbackContext, __func__);
}

KezImageColorDepth KezImage_getColorDepth(KezImage image) {
  if (!image) return KezImageColorDepth_8;
  switch (image->glInternalFormat) {
    case GL_RGB:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_LUMINANCE8:
    case GL_LUMINANCE8_ALPHA8:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return KezImageColorDepth_8;
    case GL_RGB16:
    case GL_RGBA16:
    // A depth texture counts as 16-bit, in line with KezImage_getBuffer, which hands it out as
    // GL_DEPTH_COMPONENT16.
    case GL_DEPTH_COMPONENT:
    case GL_RGBA16F:
    case GL_RGB16F:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE_ALPHA16F_ARB:
      return KezImageColorDepth_16;
    case GL_RGBA32F:
    case GL_RGB32F:
    case GL_LUMINANCE32F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
      return KezImageColorDepth_32;
    // An unlisted format is logged and treated as 8-bit, so a format added elsewhere needs a case
    // here to report its true depth.
    default: {
      std::string name = glName(image->glInternalFormat);
      KEZ_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name.c_str());
      return KezImageColorDepth_8;
    }
  }
}

KezImageWrapMode KezImage_getWrapMode(KezImage image) {
  if (!image) return KezImageWrapMode_None;
  GLint mode = 0;
  KezGlContext_perform([&](KezGlContextObj) {
    glBindTexture(image->glTextureTarget, image->glTextureName);
    // Only the horizontal mode is asked for, which suffices for textures set by
    // KezImage_setWrapMode because it gives both directions the same mode. Any mode without a case
    // below is reported as None.
    glGetTexParameteriv(image->glTextureTarget, GL_TEXTURE_WRAP_S, &mode);
    glBindTexture(image->glTextureTarget, 0);
  });
  switch (mode) {
    case GL_CLAMP_TO_EDGE: return KezImageWrapMode_Clamp;
    case GL_REPEAT: return KezImageWrapMode_Repeat;
    case GL_MIRRORED_REPEAT: return KezImageWrapMode_Mirror;
    default: return KezImageWrapMode_None;
  }
}

void KezImage_setWrapMode(KezImage image, KezImageWrapMode wrapMode) {
  if (!image) return;
  // The mode is stored in the texture and not in the image record, so it changes for every image
  // that shares the texture.
  GLint mode;
  switch (wrapMode) {
    case KezImageWrapMode_Clamp: mode = GL_CLAMP_TO_EDGE; break;
    case KezImageWrapMode_Repeat: mode = GL_REPEAT; break;
    case KezImageWrapMode_Mirror: mode = GL_MIRRORED_REPEAT; break;
    default: mode = GL_CLAMP_TO_BORDER; break;
  }
  // Rectangle textures accept only the clamping modes.
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE && (mode == GL_REPEAT || mode == GL_MIRRORED_REPEAT))
    mode = GL_CLAMP_TO_EDGE;
  KezGlContext_perform([&](KezGlContextObj) {
    glBindTexture(image->glTextureTarget, image->glTextureName);
    glTexParameteri(image->glTextureTarget, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(image->glTextureTarget, GL_TEXTURE_WRAP_T, mode);
    glBindTexture(image->glTextureTarget, 0);
    // Submits the change now, so that other contexts sharing the texture do not wait on commands
    // still queued in this one.
    glFlush();
  });
}

KezRectangle KezImage_getRectangle(KezImage image) {
  KezRectangle r;
  memset(&r, 0, sizeof r);
  if (!image || !image->pixelsWide) return r;
  r.size.x = 2;
  // The width is fixed at 2 and the height follows the aspect ratio: 640x480 gives 2 * 480 / 640 =
  // 1.5. The centre stays at (0, 0) from the memset, and the width test above keeps the division
  // from having a zero divisor.
  r.size.y = (float)(2. * (double)image->pixelsHigh / (double)image->pixelsWide);
  return r;
}

bool KezImage_isPopulated(KezImage image) { return image && image->pixelsWide && image->pixelsHigh; }

bool KezImage_isEmpty(KezImage image) {
  if (!KezImage_isPopulated(image)) return true;
  const unsigned char *pixels = KezImage_getBuffer(image, GL_BGRA);
  // Pixels that cannot be read count as not empty. That includes depth images, which refuse a
  // GL_BGRA read.
  if (!pixels) return false;
  size_t count = image->pixelsWide * image->pixelsHigh;
  for (size_t i = 0; i < count; ++i)
    if (pixels[i * 4 + 3]) return false;
  return true;
}

bool KezImage_isBlackOrTransparent(KezImage image, unsigned char threshold) {
  // An image without pixels, or one that cannot be read, gives false here, whereas
  // KezImage_isEmpty gives true for one without pixels.
  if (!KezImage_isPopulated(image)) return false;
  // Every colour channel counts (a luminance read-back would see only red).
  const unsigned char *pixels = KezImage_getBuffer(image, GL_BGRA);
  if (!pixels) return false;
  size_t count = image->pixelsWide * image->pixelsHigh;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *p = pixels + i * 4;
    // The brightest channel decides and the limit is inclusive: with threshold 10, a pixel of 10,
    // 3, 0 passes and one of 11, 0, 0 ends the search. Alpha plays no part.
    if (std::max({p[0], p[1], p[2]}) > threshold) return false;
  }
  return true;
}

// Returns tightly packed pixels in the requested format, from the cache if they are there and
// otherwise by reading the texture. The image owns the buffer: callers must not free it, and must
// keep the image retained while they use it. NULL stands for any failure.
const unsigned char *KezImage_getBuffer(KezImage image, unsigned int requestedFormat) {
  if (!image) return nullptr;
  if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
    KEZ_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
    return nullptr;
  }
  KezImageCpuCache *cache = ensureCache(image);
  std::string key = glName(requestedFormat);
  {
    // A hit avoids entering the GL context at all. The lock is dropped before the context is
    // entered, so no thread waits for the context while holding this mutex.
    std::lock_guard<std::mutex> lock(cache->mutex);
    auto it = cache->entries.find(key);
    if (it != cache->entries.end()) return (const unsigned char *)it->second.buffer;
  }

  // Each case must keep channels times bytesPerChannel equal to the size of one pixel in
  // readFormat and pixelType, because the buffer is sized from the first two and GL fills it
  // according to the last two. The 16- and 32-bit RGBA cases read as GL_BGRA, so blue comes first
  // in them.
  unsigned channels, bytesPerChannel;
  GLenum readFormat, pixelType;
  switch (requestedFormat) {
    case GL_RGB: channels = 3, readFormat = GL_RGB, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1; break;
    case GL_BGR: channels = 3, readFormat = GL_BGR, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1; break;
    case GL_RGBA: channels = 4, readFormat = GL_RGBA, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1; break;
    case GL_BGRA: channels = 4, readFormat = GL_BGRA, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1; break;
    case GL_LUMINANCE: channels = 1, readFormat = GL_LUMINANCE, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1; break;
    case GL_LUMINANCE_ALPHA:
      channels = 2, readFormat = GL_LUMINANCE_ALPHA, pixelType = GL_UNSIGNED_BYTE, bytesPerChannel = 1;
      break;
    case GL_DEPTH_COMPONENT16:
      channels = 1, readFormat = GL_DEPTH_COMPONENT, pixelType = GL_UNSIGNED_SHORT, bytesPerChannel = 2;
      break;
    case GL_R16: channels = 1, readFormat = GL_RED, pixelType = GL_UNSIGNED_SHORT, bytesPerChannel = 2; break;
    case GL_RGBA16I_EXT: channels = 4, readFormat = GL_BGRA, pixelType = GL_UNSIGNED_SHORT, bytesPerChannel = 2; break;
    case GL_RGBA16F: channels = 4, readFormat = GL_BGRA, pixelType = GL_HALF_FLOAT, bytesPerChannel = 2; break;
    case GL_RGBA32F: channels = 4, readFormat = GL_BGRA, pixelType = GL_FLOAT, bytesPerChannel = 4; break;
    default:
      KEZ_LOG("Error: Unknown format %s.", key.c_str());
      return nullptr;
  }

  size_t rowBytes = 0, size = 0;
  // Both multiplications are checked, so a huge size is refused instead of wrapping round to a
  // small allocation. The test on size also turns away an image with a zero dimension.
  if (__builtin_mul_overflow((size_t)channels * bytesPerChannel, (size_t)image->pixelsWide, &rowBytes) ||
      __builtin_mul_overflow(rowBytes, (size_t)image->pixelsHigh, &size) || !size) {
    KEZ_LOG("Error: An image of %lux%lu pixels is too large to read back.", image->pixelsWide, image->pixelsHigh);
    return nullptr;
  }
  unsigned char *answer = nullptr;
  KezGlContext_perform([&](KezGlContextObj) {
    std::lock_guard<std::mutex> lock(cache->mutex);
    // Looked up again because another thread may have read the same format after the first lookup.
    // Replacing its entry would lose a buffer that a caller may already hold.
    auto it = cache->entries.find(key);
    if (it != cache->entries.end()) {
      answer = (unsigned char *)it->second.buffer;
      return;
    }
    auto *buffer = (unsigned char *)malloc(size);
    if (!buffer) {
      KEZ_LOG("Error: Couldn't allocate %zu bytes for the image's pixels.", size);
      return;
    }
    // Drains errors left by earlier GL calls, so that the check after the read reports this read
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    // GL pads rows to 4 bytes by default. Five RGB pixels take 15 bytes, so GL would write 16 per
    // row and run past a buffer sized for 15. Alignment 1 stops that, and 4 is put back afterwards
    // for other code in the context.
    bool changedAlignment = rowBytes % 4 != 0;
    if (changedAlignment) glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(image->glTextureTarget, image->glTextureName);
    glGetTexImage(image->glTextureTarget, 0, readFormat, pixelType, buffer);
    GLenum error = glGetError();
    glBindTexture(image->glTextureTarget, 0);
    if (changedAlignment) glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (error != GL_NO_ERROR) {
      KEZ_LOG("OpenGL Error: %d", (int)error);
      free(buffer);
      return;
    }
    // Stored only after the read succeeded, so a failed read is tried again on the next call.
    cache->entries[key] = KezImageCpuEntry{buffer, [](void *b) { free(b); }};
    answer = buffer;
  });
  return answer;
}

bool KezImage_areEqualWithinTolerance(KezImage a, KezImage b, unsigned char tolerance) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  // One shared texture means the same pixels, so no read-back is needed.
  if (a->glTextureName == b->glTextureName) return true;
  const unsigned char *pa = KezImage_getBuffer(a, GL_BGRA);
  const unsigned char *pb = KezImage_getBuffer(b, GL_BGRA);
  if (!pa || !pb) return false;
  unsigned channelsA = KezGlTexture_getChannelCount(a->glInternalFormat);
  unsigned channelsB = KezGlTexture_getChannelCount(b->glInternalFormat);
  size_t count = a->pixelsWide * a->pixelsHigh;
  bool debug = KezIsDebugEnabled();
  // The bytes are widened to int, so 3 against 5 gives 2 rather than an unsigned wrap. A
  // difference equal to the tolerance still passes, and a tolerance of 255 accepts any pixels of
  // equal size.
  auto differs = [tolerance](int x, int y) { return std::abs(x - y) > tolerance; };
  if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
    const unsigned char *four = channelsA == 4 ? pa : pb;
    const unsigned char *one = channelsA == 4 ? pb : pa;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char *p4 = four + i * 4, *p1 = one + i * 4;
      // A one-channel texture read as BGRA carries its value in red, which is byte 2. That grey is
      // held against all three colours of the other image: grey 120 matches 121, 119, 120 at
      // tolerance 1 but not at tolerance 0.
      int grey = p1[2];
      if (differs(grey, p4[0]) || differs(grey, p4[1]) || differs(grey, p4[2]) || differs(p1[3], p4[3])) {
        if (debug) {
          const unsigned char *pxa = channelsA == 4 ? p4 : p1, *pxb = channelsA == 4 ? p1 : p4;
          int ar = channelsA == 4 ? pxa[2] : grey, ag = channelsA == 4 ? pxa[1] : grey, ab = channelsA == 4 ? pxa[0] : grey;
          int br = channelsB == 4 ? pxb[2] : grey, bg = channelsB == 4 ? pxb[1] : grey, bb = channelsB == 4 ? pxb[0] : grey;
          KEZ_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                  (long)(i % a->pixelsWide), (long)(i / a->pixelsWide), ar, ag, ab, pxa[3], br, bg, bb, pxb[3]);
        }
        return false;
      }
    }
    return true;
  }
  for (size_t i = 0; i < count * 4; ++i) {
    if (differs(pa[i], pb[i])) {
      if (debug) {
        // Turns the byte index back into a position. In a 640-wide image, byte 5142 belongs to
        // pixel 1285, which is column 5 of row 2. The log lists the channels as RGBA, hence the
        // order 2, 1, 0, 3.
        size_t pixel = i / 4;
        const unsigned char *x = pa + pixel * 4, *y = pb + pixel * 4;
        KEZ_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)",
                (long)(pixel % a->pixelsWide), (long)(pixel / a->pixelsWide), pa[i], pb[i], tolerance, x[2], x[1],
                x[0], x[3], y[2], y[1], y[0], y[3]);
      }
      return false;
    }
  }
  return true;
}

bool KezImage_areEqual(KezImage a, KezImage b) { return KezImage_areEqualWithinTolerance(a, b, 0); }

bool KezImage_isLessThan(KezImage a, KezImage b) {
  // NULL sorts after every image, and two NULLs are equivalent. Below, width decides before
  // height, and no pixels are read, so images of one size rank as equivalent whatever they show.
  if (!a || !b) return a && !b;
  if (a->pixelsWide != b->pixelsWide) return a->pixelsWide < b->pixelsWide;
  return a->pixelsHigh < b->pixelsHigh;
}

// Made by the image renderer (rendering library); absent from programs that do not link it, where
// colour images log an error and give NULL.
KezImage KezImageRenderer_render(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                 KezImageColorDepth colorDepth) __attribute__((weak));

static bool haveRenderer() {
  // An unresolved weak function has a null address, so this test must pass before
  // KezImageRenderer_render is called.
  if (KezImageRenderer_render) return true;
  KEZ_LOG("Error: No image renderer to draw the image with.");
  return false;
}

static unsigned int clampToTexture(unsigned long dimension) { return (unsigned)std::min<unsigned long>(dimension, 65535); }

// Renders the shader into a new image and disposes of the shader.
static KezImage renderAndRelease(KezShader shader, unsigned long w, unsigned long h, KezImageColorDepth depth) {
  if (!shader) return nullptr;
  // The retain gives the release below a reference to drop, which disposes of the shader once
  // drawing is done, even when rendering gave NULL.
  KezShader_retain(shader);
  KezImage image = KezImageRenderer_render(shader, clampToTexture(w), clampToTexture(h), depth);
  KezShader_release(shader);
  return image;
}

KezImage KezImage_makeColorImage(KezColor color, unsigned long pixelsWide, unsigned long pixelsHigh) {
  // The renderer is checked before the shader is made, so no shader is left over when there is
  // nothing to draw it with.
  if (!pixelsWide || !pixelsHigh || !haveRenderer()) return nullptr;
  return renderAndRelease(KezShader_makeUnlitColorShader(color), pixelsWide, pixelsHigh, KezImageColorDepth_8);
}

KezImage KezImage_makeFromJson(struct json_object *js) { return KezImage_makeFromJsonWithDimensions(js, 0, 0); }

// Tries the forms in a fixed order: a live image's address, then a colour to draw, then a surface
// from another process. The requested size applies to the first and last, while a colour image
// takes its size from the JSON.
KezImage KezImage_makeFromJsonWithDimensions(struct json_object *js, unsigned long pixelsWide, unsigned long pixelsHigh) {
  if (!js || json_object_get_type(js) != json_type_object) return nullptr;
  struct json_object *member = nullptr;
  if (json_object_object_get_ex(js, "pointer", &member)) {
    int64_t address = json_object_get_int64(member);
    if (!address) return nullptr;
    auto *image = (KezImage)(intptr_t)address;
    if (!KezImage_isLive(image)) {
      KEZ_LOG("Error: {\"pointer\": %lld} does not name a live image.", (long long)address);
      return nullptr;
    }
    // With no size requested, or the same size, the caller gets the existing image itself and not
    // a copy.
    if ((!pixelsWide && !pixelsHigh) || (pixelsWide == image->pixelsWide && pixelsHigh == image->pixelsHigh))
      return image;
    // For another size, a second image is made on the same texture. It retains that texture
    // itself, so it does not depend on the first image staying alive.
    KezImage view = KezImage_make(image->glTextureName, image->glInternalFormat, pixelsWide, pixelsHigh);
    if (view) {
      // KezImage_make assumes a 2D texture and scale 1, so the original's values are carried over.
      view->glTextureTarget = image->glTextureTarget;
      view->scaleFactor = image->scaleFactor;
    }
    return view;
  }
  struct json_object *wide = nullptr, *high = nullptr;
  if (!json_object_object_get_ex(js, "pixelsWide", &wide) || !json_object_object_get_ex(js, "pixelsHigh", &high))
    return nullptr;
  // Signed 64-bit values are read so that negative sizes can be refused before the casts to
  // unsigned long.
  int64_t w = json_object_get_int64(wide), h = json_object_get_int64(high);
  if (w <= 0 || h <= 0) return nullptr;
  if (w > 65535 || h > 65535) {
    KEZ_LOG("Error: Image size %lldx%lld is too large.", (long long)w, (long long)h);
    return nullptr;
  }
  if (json_object_object_get_ex(js, "color", &member))
    return KezImage_makeColorImage(KezColor_makeFromJson(member), (unsigned long)w, (unsigned long)h);
  if (json_object_object_get_ex(js, "ioSurface", &member))
    return KezImage_makeFromInterprocessJsonWithDimensions(js, pixelsWide, pixelsHigh);
  return nullptr;
}

struct json_object *KezImage_getJson(KezImage image) {
  if (!image) return nullptr;
  struct json_object *js = json_object_new_object();
  // The address means something only within this process and while the image lives. Writing it
  // takes no reference, so the image must be kept retained until the JSON has been read back.
  json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)image));
  return js;
}

// Returns string literals, which the summary must not free, unlike the two constant names it
// prints beside them.
static const char *channelText(GLuint internalFormat) {
  switch (internalFormat) {
    case GL_DEPTH_COMPONENT:
    case GL_LUMINANCE16F_ARB: return "intensity, 16-bit signed float";
    case GL_RGB: return "RGB, each channel 8-bit unsigned integer";
    case GL_RGBA: return "RGBA, each channel 8-bit unsigned integer";
    case GL_LUMINANCE8: return "intensity, 8-bit unsigned integer";
    case GL_LUMINANCE8_ALPHA8: return "intensity+alpha, each channel 8-bit unsigned integer";
    case GL_RGBA32F: return "RGBA, each channel 32-bit signed float";
    case GL_RGB32F: return "RGB, each channel 32-bit signed float";
    case GL_LUMINANCE32F_ARB: return "intensity, 32-bit signed float";
    case GL_LUMINANCE_ALPHA32F_ARB: return "intensity+alpha, each channel 32-bit signed float";
    case GL_RGBA16F: return "RGBA, each channel 16-bit signed float";
    case GL_RGB16F: return "RGB, each channel 16-bit signed float";
    case GL_LUMINANCE_ALPHA16F_ARB: return "intensity+alpha, each channel 16-bit signed float";
    default: return "(unknown)";
  }
}

char *KezImage_getSummary(KezImage image) {
  if (!image) return strdup("No image");
  char *target = KezGl_stringForConstant(image->glTextureTarget);
  char *format = KezGl_stringForConstant(image->glInternalFormat);
  char *summary = KezText_format("<div>%lu×%lu pixels @ %gx</div><div>%s</div><div>OpenGL: %s, %s, ID %u</div>",
                                 image->pixelsWide, image->pixelsHigh, (double)image->scaleFactor,
                                 channelText(image->glInternalFormat), target ? target : "", format ? format : "",
                                 image->glTextureName);
  free(target);
  free(format);
  return summary;
}

KezImage KezImage_makeFromString(const char *str) { return kez::readString<KezImage, KezImage_makeFromJson>(str); }

char *KezImage_getString(KezImage image) { return KezType_jsonToString(KezImage_getJson(image)); }

void KezImage_retain(KezImage image) { KezRetain(image); }

void KezImage_release(KezImage image) { KezRelease(image); }

}  // extern "C"

KezImage KezImage_makeFromBuffer(void *pixels, unsigned int format, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 KezImageColorDepth colorDepth, KezImage_pixelsFreeCallback freeCallback) {
  // Stride 0 stands for rows without padding.
  return KezImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth, std::move(freeCallback));
}

// Uploads the pixels and, on success, keeps the buffer as the image's first cached copy. The
// buffer must then stay unchanged, because reads may be served from it, until freeCallback is
// called when the image is freed.
KezImage KezImage_makeFromBufferWithStride(void *pixels, unsigned int format, unsigned long pixelsWide,
                                           unsigned long pixelsHigh, unsigned long bytesPerRow,
                                           KezImageColorDepth colorDepth, KezImage_pixelsFreeCallback freeCallback) {
  if (!pixels || !pixelsWide || !pixelsHigh) return nullptr;
  if (!freeCallback) {
    bool first;
    {
      // The lock covers just the test and set of the flag, so logging happens outside it and one
      // thread alone sees first as true.
      std::lock_guard<std::mutex> lock(missingCallbackMutex);
      first = !hasLoggedMissingCallback;
      hasLoggedMissingCallback = true;
    }
    if (first) {
      KEZ_LOG("KezImage_makeFromBuffer() and KezImage_makeFromBufferWithStride() now take ownership of `pixels`, "
              "and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and "
              "outputting an empty image.  Please update the plugin listed in the backtrace below.");
      KezLog_backtrace();
    }
    return nullptr;
  }

  KezImage image = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLint maximumSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximumSize);
    if (maximumSize <= 0) maximumSize = 16384;
    // Has to precede the casts to unsigned short below, which would turn a width of 65537 into 1.
    if (pixelsWide > (unsigned long)maximumSize || pixelsHigh > (unsigned long)maximumSize) {
      KEZ_LOG("Error: Image size %lux%lu is larger than the OpenGL limit of %d pixels.", pixelsWide, pixelsHigh,
              maximumSize);
      return;
    }
    GLenum internalFormat = KezImageColorDepth_getGlInternalFormat(format, colorDepth);
    GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, internalFormat, (unsigned short)pixelsWide,
                                          (unsigned short)pixelsHigh, format, nullptr);
    if (!texture) return;

    // Four channels at 16 bits make 8 bytes per pixel, so a 100-pixel row is 800 bytes when tight.
    unsigned bytesPerChannel = colorDepth == KezImageColorDepth_16 ? 2 : colorDepth == KezImageColorDepth_32 ? 4 : 1;
    unsigned long bytesPerPixel = (unsigned long)KezGlTexture_getChannelCount(format) * bytesPerChannel;
    GLenum type = colorDepth == KezImageColorDepth_16   ? GL_HALF_FLOAT
                  : colorDepth == KezImageColorDepth_32 ? GL_FLOAT
                                                        : KezGlTexture_getType(format);
    unsigned long tightRow = bytesPerPixel * pixelsWide;
    auto roundUp = [](unsigned long n, unsigned long a) { return (n + a - 1) / a * a; };

    // Row layout. An alignment is used only when it accounts for exactly the given padding, so
    // that GL reads the rows where they are; other padded strides are given as a row length.
    int alignment = 1;
    unsigned long rowLength = 0;
    std::string keySuffix;
    if (bytesPerRow == 0 || bytesPerRow == tightRow) {
      alignment = 1;
    } else if (bytesPerRow == roundUp(tightRow, 2) || bytesPerRow == roundUp(tightRow, 4) ||
               bytesPerRow == roundUp(tightRow, 8)) {
      // The smallest alignment that explains the stride is taken. A tight row of 9 bytes gives 2
      // for a stride of 10, 4 for 12 and 8 for 16. When several fit, as with 15 padded to 16, GL
      // steps through the rows identically.
      alignment = bytesPerRow == roundUp(tightRow, 2) ? 2 : bytesPerRow == roundUp(tightRow, 4) ? 4 : 8;
      keySuffix = " alignment=" + std::to_string(alignment);
    } else if (bytesPerPixel && bytesPerRow > tightRow && bytesPerRow % bytesPerPixel == 0) {
      // GL counts the row length in pixels: 100 pixels of 4 bytes with a stride of 448 give 448 /
      // 4 = 112. The key suffix records the stride in bytes.
      rowLength = bytesPerRow / bytesPerPixel;
      keySuffix = " rowLength=" + std::to_string(bytesPerRow);
    } else {
      // Strides shorter than a tight row, or padded by a part of a pixel that no alignment
      // explains, end here. For example, 50 bytes for a tight row of 30 at 3 bytes per pixel
      // leaves 50 % 3 = 2. The unused texture goes back to the pool.
      KEZ_LOG("Not sure how to handle this stride:");
      KEZ_LOG("\t%lux%lu", pixelsWide, pixelsHigh);
      KEZ_LOG("\tbytesPerRow   = %lu", bytesPerRow);
      KEZ_LOG("\tbytesPerPixel = %lu", bytesPerPixel);
      KEZ_LOG("\tleftoverBytes = %ld", (long)bytesPerRow - (long)tightRow);
      KezGlTexturePool_disuse(1, GL_TEXTURE_2D, internalFormat, (unsigned short)pixelsWide, (unsigned short)pixelsHigh,
                              texture);
      return;
    }
    // Marks wide channels in the key, so that a half-float BGRA buffer is not served to a caller
    // asking for 8-bit GL_BGRA.
    if (bytesPerChannel != 1) keySuffix += " bitsPerChannel=" + std::to_string(bytesPerChannel * 8);

    // Clears older errors, so that a failure found after the upload belongs to the upload.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (alignment != 4) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    if (rowLength) glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)rowLength);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalFormat, (GLsizei)pixelsWide, (GLsizei)pixelsHigh, 0, format, type,
                 pixels);
    GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    // Unpack settings belong to the context and would skew the next upload, so the GL defaults of
    // 4 and 0 are restored before any return.
    if (alignment != 4) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (rowLength) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glFlush();
    if (error != GL_NO_ERROR) {
      std::string name = glName(error);
      KEZ_LOG("Error: Couldn't upload the image's pixels (%s).", name.c_str());
      KezGlTexturePool_disuse(1, GL_TEXTURE_2D, internalFormat, (unsigned short)pixelsWide, (unsigned short)pixelsHigh,
                              texture);
      return;
    }

    // This retains the texture for the image, which gives it up again in KezImage_free.
    image = KezImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    if (!image) return;
    KezImageCpuCache *cache = ensureCache(image);
    std::lock_guard<std::mutex> lock(cache->mutex);
    // A tight 8-bit buffer is stored under the plain format name, so KezImage_getBuffer finds it
    // and skips the read-back. Any suffix keeps padded or wide buffers out of that lookup, since
    // its callers expect tightly packed rows.
    cache->entries[glName(format) + keySuffix] = KezImageCpuEntry{pixels, freeCallback};
  });
  return image;
}
