// Pools of GL buffers and textures, GL memory accounting, format queries and constant names.
//
// Records and free lists live under one small mutex and are never touched with GL calls held
// inside it; releasing never needs the GL context. GL names are made and deleted only by calls
// that run in a context (the `use` calls and the end of every outermost perform block).
#include "KezGlPool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "KezHeap.h"

// Generated from the GL headers at build time.
struct KezGlConstantName {
  unsigned long long value;
  const char *name;
};
// The table ends at the entry whose name is null. Several entries may share one value, and
// constantName picks among them by spellingRank.
extern const KezGlConstantName KezGlConstantNames[];

// Shared with the surface stand-in.
void KezGlPool_deleteTextureLater(GLuint name);
void KezGlPool_collect(KezGlContextObj context);
void KezGlPool_setSurfaceTexture(GLuint name, bool isSurfaceTexture);

namespace {

/// Free objects unused for this long are deleted.
std::atomic<double> gIdleSeconds{3.0};

// The steady clock is used so that a change of the system time neither ages free objects early nor
// keeps them longer.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `since` is the moment the name entered its free list. Entries are appended on release and taken
// from the back on reuse, so the longest unused ones stay at the front and age out.
struct FreeEntry {
  GLuint name;
  double since;
};

// Reuse needs an exact match of all five parts: a free 256x256 texture doesn't serve a request for
// 255x256. The pixel format passed to KezGlTexturePool_use isn't part of the key.
typedef std::tuple<int, GLenum, GLenum, unsigned, unsigned> TextureKey;  // allocation, target, internal, w, h
typedef std::pair<unsigned long, unsigned long> BufferKey;               // kind, size

struct TextureRecord {
  // Zero both for a free texture and for one just handed out but not yet retained; `isFree` tells
  // the two apart.
  int count = 0;
  KezGlTextureFreeCallback callback = nullptr;
  void *callbackContext = nullptr;
  // Also set when a foreign texture is taken over in giveBack; `key` then holds what the caller
  // stated.
  bool fromPool = false;  // made by the pool: `key` holds its true parameters
  bool isFree = false;    // in a free list
  bool ofSurface = false;  // a surface's own texture: never pooled
  TextureKey key{};
};

struct BufferRecord {
  int count = 0;
  bool fromPool = false;
  bool isFree = false;
  BufferKey key{};
};

// While a record's `isFree` is set, its name stands in the free list under the record's own `key`.
// Reuse, retain and ageing each have to change the flag or record together with the list, under
// one hold of the mutex, or a name could be handed to two users.
struct Pools {
  // Not recursive: code that holds it must not call another function here that locks it, nor a
  // caller's callback that might.
  std::mutex mutex;
  std::unordered_map<GLuint, TextureRecord> textures;
  std::map<TextureKey, std::vector<FreeEntry>> freeTextures;
  std::unordered_map<GLuint, BufferRecord> buffers;
  std::map<BufferKey, std::vector<FreeEntry>> freeBuffers;
  // Names wait here because the code that gives them up may have no GL context; KezGlPool_collect
  // deletes them in one that has.
  std::vector<GLuint> texturesToDelete, buffersToDelete;
  double lastCollect = 0;
};

Pools &pools() {
  static Pools *p = new Pools;  // lives for the whole process; released objects may outlive statics
  return *p;
}

// A running sum of computed sizes, not a figure asked of GL. It is atomic because some changes are
// made outside the pool mutex.
std::atomic<long long> gVramAccount{0};

// Computed from the key alone: 1920x1080 in GL_RGBA8 gives 1920 * 1080 * 4 = 8294400 bytes. The
// cast comes first so that the product is formed in unsigned long. Mipmap levels and driver
// padding aren't included.
unsigned long textureBytes(const TextureKey &key) {
  auto [allocation, target, internalFormat, width, height] = key;
  (void)allocation;
  (void)target;
  return (unsigned long)width * height * KezGlTexture_getBytesPerPixel(internalFormat, internalFormat);
}

void exitHandler(KezGlContextObj context) { KezGlPool_collect(context); }

std::once_flag gHandlerOnce;
// Handlers can't be removed again, so a second registration would run the collection twice at each
// outermost exit. Both `use` functions call this first, and the pool needs no other setup.
void registerHandler() {
  std::call_once(gHandlerOnce, [] { KezGlContext_addOutermostExitHandler(exitHandler); });
}

struct Limits {
  GLint maxTextureSize = 0, maxRectangleSize = 0;
};
// The first call asks GL and so must run with a context current; KezGlTexturePool_use refuses a
// null context before it gets here. Later calls return the stored numbers without a GL call.
Limits &limits() {
  static Limits l;
  static std::once_flag once;
  std::call_once(once, [] {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &l.maxTextureSize);
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &l.maxRectangleSize);
  });
  return l;
}

// Takes both internal formats and pixel formats, since KezGlTexturePool_use tests one of each.
bool isDepthFormat(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT: case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F: case GL_DEPTH_STENCIL: case GL_DEPTH24_STENCIL8: case GL_DEPTH32F_STENCIL8:
      return true;
    default:
      return false;
  }
}

std::string constantName(GLenum constant);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Collection of idle objects

/// Marks a surface's texture, so that no release or disuse, whatever allocation it names, puts
/// it into a free list.
void KezGlPool_setSurfaceTexture(GLuint name, bool isSurfaceTexture) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(pools().mutex);
  // Marking makes a record if the texture has none. Unmarking drops the whole record, so its count
  // and callback go too, and a release without a new retain is then refused.
  if (isSurfaceTexture)
    pools().textures[name].ofSurface = true;
  else
    pools().textures.erase(name);
}

// Only queues the name, so it can be called on a thread without a GL context. The name stays valid
// in GL until the next KezGlPool_collect.
void KezGlPool_deleteTextureLater(GLuint name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(pools().mutex);
  pools().texturesToDelete.push_back(name);
}

/// Deletes what is waiting to be deleted and ages out idle free objects. Runs in the work
/// context.
void KezGlPool_collect(KezGlContextObj context) {
  if (!context) return;
  Pools &p = pools();
  // The waiting names are swapped into these local lists under the mutex and deleted after it is
  // let go, so other threads can retain and release while the driver works.
  std::vector<GLuint> textures, buffers;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    double t = now();
    double idle = gIdleSeconds.load();
    // Ageing runs at most every half second, or more often when the idle time is shorter. At the
    // default of 3 seconds, an object goes between 3 and roughly 3.5 seconds after its release if
    // blocks keep ending; if none ends, nothing is deleted. An idle time of 0 empties the free
    // lists at each call.
    if (t - p.lastCollect >= std::min(0.5, idle)) {
      p.lastCollect = t;
      for (auto it = p.freeTextures.begin(); it != p.freeTextures.end();) {
        auto &list = it->second;
        for (size_t i = 0; i < list.size();) {
          if (t - list[i].since >= idle) {
            p.texturesToDelete.push_back(list[i].name);
            gVramAccount -= (long long)textureBytes(it->first);
            // The record must go with the name, because GL may give the same number to a new
            // texture. It is erased before the list entry, which still supplies the name.
            p.textures.erase(list[i].name);
            // The next entry moves into slot `i`, so the index isn't advanced here.
            list.erase(list.begin() + i);
          } else {
            ++i;
          }
        }
        // Dropping empty lists keeps the map from growing with every size once used. This also
        // clears lists that reuse has emptied, and `erase` returns the iterator to go on from.
        it = list.empty() ? p.freeTextures.erase(it) : std::next(it);
      }
      for (auto it = p.freeBuffers.begin(); it != p.freeBuffers.end();) {
        auto &list = it->second;
        for (size_t i = 0; i < list.size();) {
          if (t - list[i].since >= idle) {
            p.buffersToDelete.push_back(list[i].name);
            // The second part of the key is the size in bytes, the same amount that was added when
            // the buffer was made or taken over.
            gVramAccount -= (long long)it->first.second;
            p.buffers.erase(list[i].name);
            list.erase(list.begin() + i);
          } else {
            ++i;
          }
        }
        it = list.empty() ? p.freeBuffers.erase(it) : std::next(it);
      }
    }
    // Outside the ageing test, so names queued by KezGlPool_deleteTextureLater go at the next call
    // and don't wait for the half second.
    textures.swap(p.texturesToDelete);
    buffers.swap(p.buffersToDelete);
  }
  if (!textures.empty()) glDeleteTextures((GLsizei)textures.size(), textures.data());
  if (!buffers.empty()) glDeleteBuffers((GLsizei)buffers.size(), buffers.data());
}

extern "C" {

// ---------------------------------------------------------------------------------------------
// Buffers

GLuint KezGlPool_use(KezGlContextObj context, unsigned long type, unsigned long size) {
  // The name returned carries no reference: the caller has to retain it before releasing it, since
  // a release at count 0 is refused. A buffer that is never retained and released doesn't come
  // back to the pool.
  registerHandler();
  if (!context) {
    KEZ_LOG("Error: KezGlPool_use needs a GL context.");
    return 0;
  }
  if (type > 1) {
    KEZ_LOG("Error: Unknown buffer type %lu.", type);
    return 0;
  }
  // GL takes the size as the signed GLsizeiptr, in which a larger value would turn negative.
  if (size > (unsigned long)PTRDIFF_MAX) {
    KEZ_LOG("Error: Buffer size %lu is too large.", size);
    return 0;
  }
  Pools &p = pools();
  // The type only keeps the free lists apart; both types get the same GL storage. Sizes must match
  // exactly, so a free 4096-byte buffer isn't used for 4000 bytes.
  BufferKey key(type, size);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.freeBuffers.find(key);
    if (it != p.freeBuffers.end() && !it->second.empty()) {
      GLuint name = it->second.back().name;
      it->second.pop_back();
      // The count is already 0, and the key stays for the next release. No GL call is made on this
      // path, so the buffer still holds its last user's data.
      p.buffers[name].isFree = false;
      return name;
    }
  }
  // Storage is made through the copy-write binding point, which no vertex array records.
  GLint previous = 0;
  glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &previous);
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)size, nullptr, GL_DYNAMIC_DRAW);
  // Starting at -1 makes an unanswered query count as a failure even for a size of 0, where a GL
  // answer of 0 is a success.
  GLint64 made = -1;
  glGetBufferParameteri64v(GL_COPY_WRITE_BUFFER, GL_BUFFER_SIZE, &made);
  // Restored before the result is checked, so the caller's binding survives the failure path as
  // well.
  glBindBuffer(GL_COPY_WRITE_BUFFER, (GLuint)previous);
  if (!name || made != (GLint64)size) {
    KEZ_LOG("Error: Couldn't allocate a GL buffer of %lu bytes.", size);
    if (name) glDeleteBuffers(1, &name);
    return 0;
  }
  gVramAccount += (long long)size;
  std::lock_guard<std::mutex> lock(p.mutex);
  BufferRecord &record = p.buffers[name];
  // Clears whatever record may be left under this number from an earlier object, so that the count
  // starts at 0.
  record = BufferRecord();
  record.fromPool = true;
  record.key = key;
  return name;
}

// Also accepts buffers the pool didn't make: `operator[]` starts a record for them with `fromPool`
// false. Returns the new count, or -1 for name 0.
int KezGlPool_retainF(GLuint name, const char *, unsigned int, const char *) {
  if (!name) return -1;
  std::lock_guard<std::mutex> lock(pools().mutex);
  BufferRecord &record = pools().buffers[name];
  if (record.isFree) {
    // Retained again after going back to the pool: take it out of the free list.
    auto &list = pools().freeBuffers[record.key];
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].name == name) {
        list.erase(list.begin() + i);
        break;
      }
    record.isFree = false;
  }
  return ++record.count;
}

int KezGlPool_releaseF(unsigned long type, unsigned long size, GLuint name, const char *file, unsigned int line,
                       const char *function) {
  // `type` and `size` matter only for a buffer the pool didn't make; for others the recorded key
  // decides. Returns the references left, 0 once the buffer is free, or -1 when there was none to
  // give up.
  if (!name) return -1;
  Pools &p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Looked up with `find`, so that a wrong release doesn't leave a new record behind.
  auto it = p.buffers.find(name);
  if (it == p.buffers.end() || it->second.count <= 0) {
    KezLog(file ? file : "?", line, function ? function : "?",
           "Error: GL buffer %u released without a reference.", name);
    return -1;
  }
  BufferRecord &record = it->second;
  if (--record.count > 0) return record.count;
  // At its last release a foreign buffer becomes the pool's, which will reuse it and later delete
  // it. The caller's `type` and `size` must therefore be its true ones, as a later request for
  // that key receives it. Its bytes are added now because no `use` call counted them: 1024 are
  // added here and 1024 taken off when it is deleted.
  if (!record.fromPool) {
    record.fromPool = true;
    record.key = BufferKey(type, size);
    gVramAccount += (long long)size;
  }
  record.isFree = true;
  p.freeBuffers[record.key].push_back({name, now()});
  return 0;
}

void KezGlPool_setIdleSeconds(double seconds) {
  // Negative values, NaN and anything from 1e6 up are silently ignored and the old value stays. 0
  // is allowed.
  if (seconds >= 0 && seconds < 1e6) gIdleSeconds = seconds;
}
double KezGlPool_getIdleSeconds(void) { return gIdleSeconds.load(); }

int KezGlPool_getReferenceCount(GLuint name) {
  // An unknown name and a free one both give 0. `find` keeps the query from making a record.
  std::lock_guard<std::mutex> lock(pools().mutex);
  auto it = pools().buffers.find(name);
  return it == pools().buffers.end() ? 0 : it->second.count;
}

// These two let code outside the pool enter its own GL memory in the same sum; nothing ties a
// freed amount to an earlier allocation.
void KezGlPool_logVRAMAllocated(unsigned long bytes) { gVramAccount += (long long)bytes; }
void KezGlPool_logVRAMFreed(unsigned long bytes) { gVramAccount -= (long long)bytes; }
long long KezGlPool_getVRAMAccount(void) { return gVramAccount.load(); }

// ---------------------------------------------------------------------------------------------
// Textures

GLuint KezGlTexturePool_use(KezGlContextObj context, int allocation, GLenum target, GLenum internalFormat,
                            unsigned short width, unsigned short height, GLenum format, KezIoSurfaceRef ioSurface) {
  registerHandler();
  if (!context) {
    KEZ_LOG("Error: KezGlTexturePool_use needs a GL context.");
    return 0;
  }
  // The surface's own texture is returned, not a pooled one. A size mismatch is only a warning and
  // the surface's real size applies; the target and format arguments aren't used on this path.
  if (allocation == KezGlTextureAllocation_ioSurface) {
    if (!ioSurface) {
      KEZ_LOG("Error: A surface texture needs a surface.");
      return 0;
    }
    if (KezIoSurface_getWidth(ioSurface) != width || KezIoSurface_getHeight(ioSurface) != height)
      KEZ_LOG("Warning: Surface %u is %ux%u, not %ux%u.", KezIoSurface_getId(ioSurface),
              KezIoSurface_getWidth(ioSurface), KezIoSurface_getHeight(ioSurface), width, height);
    return KezIoSurface_getTexture(ioSurface);
  }
  if (allocation != KezGlTextureAllocation_none && allocation != KezGlTextureAllocation_storage) {
    KEZ_LOG("Error: Unknown texture allocation %d.", allocation);
    return 0;
  }
  if (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE) {
    std::string name = constantName(target);
    KEZ_LOG("Error: Unsupported texture target %s.", name.c_str());
    return 0;
  }
  GLint maximum = target == GL_TEXTURE_RECTANGLE ? limits().maxRectangleSize : limits().maxTextureSize;
  // A limit of 0 means that GL gave no answer; the size is then left to the allocation check
  // further down.
  if (width == 0 || height == 0 || (maximum > 0 && (width > maximum || height > maximum))) {
    KEZ_LOG("Error: Can't make a %ux%u texture (the limit is %d).", width, height, maximum);
    return 0;
  }
  Pools &p = pools();
  TextureKey key(allocation, target, internalFormat, width, height);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.freeTextures.find(key);
    if (it != p.freeTextures.end() && !it->second.empty()) {
      GLuint name = it->second.back().name;
      it->second.pop_back();
      // No GL call touches a reused texture, so its old pixels stay, and so do filter and wrap
      // settings changed by its last user. A caller that depends on them has to set them.
      p.textures[name].isFree = false;
      return name;
    }
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  if (!name) {
    KEZ_LOG("Error: Couldn't make a GL texture name.");
    return 0;
  }
  // With KezGlTextureAllocation_none the caller gets a bare name and must define the storage
  // itself.
  if (allocation == KezGlTextureAllocation_storage) {
    GLint previous = 0;
    glGetIntegerv(target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(target, name);
    // A new 2D texture's default minifying filter expects mipmaps. With storage for level 0 only,
    // the texture would be incomplete for sampling.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (target == GL_TEXTURE_2D) glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    GLenum uploadFormat = format;
    // GL refuses a colour pixel format for a depth texture even when no data is passed.
    // GL_DEPTH_COMPONENT24 asked for with GL_BGRA is therefore made with GL_DEPTH_COMPONENT, and
    // KezGlTexture_getType then gives GL_UNSIGNED_SHORT.
    if (isDepthFormat(internalFormat) && !isDepthFormat(format)) uploadFormat = GL_DEPTH_COMPONENT;
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // While an unpack buffer is bound, the null pointer below would mean offset 0 in that buffer,
    // and GL would read pixels from it.
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(target, 0, (GLint)internalFormat, width, height, 0, uploadFormat, KezGlTexture_getType(uploadFormat),
                 nullptr);
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)unpackBuffer);
    GLint madeWidth = 0;
    // GL reports a width of 0 for a level whose allocation failed, which shows the failure without
    // reading the error queue.
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &madeWidth);
    glBindTexture(target, (GLuint)previous);
    if (madeWidth != width) {
      while (glGetError() != GL_NO_ERROR) {
      }  // the failed allocation's error is reported here, not at a later checkpoint
      std::string targetName = constantName(target), formatName = constantName(internalFormat),
                  baseName = constantName(format);
      KEZ_LOG("Error: Couldn't allocate a %ux%u %s texture (%s, %s).", width, height, targetName.c_str(),
              formatName.c_str(), baseName.c_str());
      glDeleteTextures(1, &name);
      return 0;
    }
    gVramAccount += (long long)textureBytes(key);
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  TextureRecord &record = p.textures[name];
  record = TextureRecord();
  record.fromPool = true;
  record.key = key;
  return name;
}

namespace {
/// Puts a texture whose record is `record` into its free list; the mutex is held.
void giveBack(Pools &p, GLuint name, TextureRecord &record, const TextureKey &given) {
  // A pool texture keeps its own key whatever the caller states. A foreign one is filed under the
  // stated key and can be handed out for it, so those parameters have to be true.
  if (!record.fromPool) {
    record.fromPool = true;
    record.key = given;
    if (std::get<0>(given) == KezGlTextureAllocation_storage) gVramAccount += (long long)textureBytes(given);
  }
  // KezGlTexturePool_disuse can arrive here with references still counted; they are dropped.
  record.count = 0;
  record.isFree = true;
  p.freeTextures[record.key].push_back({name, now()});
}
}  // namespace

void KezGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                             unsigned short height, GLuint name) {
  // Unlike KezGlTexture_release, this needs no reference and doesn't look at the count. A name
  // without a record gets one below and passes to the pool.
  if (!name || allocation == KezGlTextureAllocation_ioSurface) return;
  Pools &p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  TextureRecord &record = p.textures[name];
  // Without the `isFree` test, a second call would list the name twice and two users would get the
  // same texture.
  if (record.isFree || record.ofSurface) return;
  giveBack(p, name, record, TextureKey(allocation, target, internalFormat, width, height));
}

int KezGlTexture_retain(GLuint name, KezGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  if (!name) return -1;
  Pools &p = pools();
  std::lock_guard<std::mutex> lock(p.mutex);
  TextureRecord &record = p.textures[name];
  // A free texture that is retained again must leave its list, or the next `use` would hand it to
  // someone else as well.
  if (record.isFree) {
    auto &list = p.freeTextures[record.key];
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].name == name) {
        list.erase(list.begin() + i);
        break;
      }
    record.isFree = false;
  }
  // The first callback given stays until it is used up at the last release; callbacks passed by
  // later retains are ignored.
  if (!record.callback && freeCallback) {
    record.callback = freeCallback;
    record.callbackContext = freeCallbackContext;
  }
  return ++record.count;
}

int KezGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                         unsigned short height, GLuint name) {
  if (!name) return -1;
  Pools &p = pools();
  // Copied out under the mutex and called after it is released, so that the callback can itself
  // use the pool without a deadlock.
  KezGlTextureFreeCallback callback = nullptr;
  void *callbackContext = nullptr;
  KezGlTextureDescription description{name, internalFormat, target, width, height};
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.textures.find(name);
    if (it == p.textures.end() || it->second.count <= 0) {
      KEZ_LOG("Error: GL texture %u released without a reference.", name);
      return -1;
    }
    TextureRecord &record = it->second;
    if (--record.count > 0) return record.count;
    // The recorded parameters replace the caller's, so the callback is told the texture's key even
    // when the release names other values.
    if (record.fromPool) {
      description.glTextureTarget = std::get<1>(record.key);
      description.glInternalFormat = std::get<2>(record.key);
      description.pixelsWide = (unsigned short)std::get<3>(record.key);
      description.pixelsHigh = (unsigned short)std::get<4>(record.key);
    }
    // The order of these cases matters: a callback goes before everything else, then a surface's
    // texture is kept out of the pool, then a texture released as a surface's is merely forgotten,
    // and only the rest enter a free list.
    if (record.callback) {
      callback = record.callback;
      callbackContext = record.callbackContext;
      // The texture is its owner's again. A pool texture stops being counted here.
      if (record.fromPool && std::get<0>(record.key) == KezGlTextureAllocation_storage)
        gVramAccount -= (long long)textureBytes(record.key);
      // The record stays because it holds the surface mark. Its callback is cleared so that the
      // next retain can set a new one.
      if (record.ofSurface) {
        record.count = 0;
        record.callback = nullptr;
        record.callbackContext = nullptr;
      } else {
        // The pool forgets the name and won't delete it; from here on that is up to the callback.
        p.textures.erase(it);
      }
    } else if (record.ofSurface) {
      record.count = 0;  // the surface owns its texture
    } else if (allocation == KezGlTextureAllocation_ioSurface) {
      p.textures.erase(it);
    } else {
      giveBack(p, name, record, TextureKey(allocation, target, internalFormat, width, height));
    }
  }
  if (callback) callback(description, callbackContext);
  return 0;
}

int KezGlTexture_getReferenceCount(GLuint name) {
  std::lock_guard<std::mutex> lock(pools().mutex);
  auto it = pools().textures.find(name);
  return it == pools().textures.end() ? 0 : it->second.count;
}

GLenum KezGlTexture_getType(GLenum format) {
  switch (format) {
    case GL_BGRA: return GL_UNSIGNED_INT_8_8_8_8_REV;
    // This describes pixel data in client memory, not the texture's precision: GL converts 16-bit
    // values for a 24-bit depth texture too.
    case GL_DEPTH_COMPONENT: return GL_UNSIGNED_SHORT;
    case GL_DEPTH_STENCIL: return GL_UNSIGNED_INT_24_8;
    default: return GL_UNSIGNED_BYTE;
  }
}

unsigned char KezGlTexture_getChannelCount(GLenum format) {
  // Meant for base formats: a sized one such as GL_RGBA8 falls through to the default and gives 1.
  switch (format) {
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER: case GL_BGRA_INTEGER: return 4;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: case GL_BGR_INTEGER: case GL_YCBCR_422_APPLE: return 3;
    case GL_LUMINANCE_ALPHA: case GL_RG: case GL_RG_INTEGER: case GL_DEPTH_STENCIL: return 2;
    default: return 1;  // GL_LUMINANCE, GL_RED, GL_ALPHA, GL_DEPTH_COMPONENT, ...
  }
}

bool KezGlTexture_formatHasAlphaChannel(GLenum internalFormat) {
  // Anything not listed counts as having no alpha, so an alpha format newly put to use has to be
  // added here.
  switch (internalFormat) {
    case GL_RGBA: case GL_BGRA: case GL_RGBA8: case GL_RGBA16: case GL_RGBA12: case GL_RGBA4: case GL_RGB5_A1:
    case GL_RGB10_A2: case GL_RGBA2: case GL_RGBA16F: case GL_RGBA32F: case GL_RGBA8I: case GL_RGBA8UI:
    case GL_RGBA16I: case GL_RGBA16UI: case GL_RGBA32I: case GL_RGBA32UI: case GL_SRGB8_ALPHA8:
    case GL_LUMINANCE_ALPHA: case GL_LUMINANCE4_ALPHA4: case GL_LUMINANCE6_ALPHA2: case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE12_ALPHA4: case GL_LUMINANCE12_ALPHA12: case GL_LUMINANCE16_ALPHA16:
    case GL_LUMINANCE_ALPHA16F_ARB: case GL_LUMINANCE_ALPHA32F_ARB: case GL_ALPHA: case GL_ALPHA4: case GL_ALPHA8:
    case GL_ALPHA12: case GL_ALPHA16: case GL_ALPHA16F_ARB: case GL_ALPHA32F_ARB:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: case GL_COMPRESSED_RGBA:
      return true;
    default:
      return false;
  }
}

unsigned char KezGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format) {
  switch (internalFormat) {
    case GL_RGBA: case GL_BGRA: case GL_RGBA8: case GL_SRGB8_ALPHA8: case GL_RGB10_A2: case GL_RGB: case GL_RGB8:
      return 4;  // 3-channel formats are stored with a fourth byte
    case GL_RGBA16: case GL_RGBA16F: case GL_RGB16F: case GL_RGB16: case GL_RGBA16I: case GL_RGBA16UI:
      return 8;
    case GL_RGBA32F: case GL_RGB32F: case GL_RGBA32I: case GL_RGBA32UI:
      return 16;
    case GL_LUMINANCE: case GL_LUMINANCE8: case GL_ALPHA: case GL_ALPHA8: case GL_RED: case GL_R8:
      return 1;
    case GL_LUMINANCE_ALPHA: case GL_LUMINANCE8_ALPHA8: case GL_RG: case GL_RG8: case GL_R16: case GL_R16F:
    case GL_LUMINANCE16: case GL_LUMINANCE16F_ARB: case GL_DEPTH_COMPONENT16:
      return 2;
    case GL_LUMINANCE_ALPHA16F_ARB: case GL_LUMINANCE32F_ARB: case GL_R32F: case GL_RG16F: case GL_RG16:
    case GL_DEPTH_COMPONENT: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32: case GL_DEPTH_COMPONENT32F:
    case GL_DEPTH24_STENCIL8: case GL_DEPTH_STENCIL:
      return 4;
    case GL_LUMINANCE_ALPHA32F_ARB: case GL_RG32F: case GL_DEPTH32F_STENCIL8:
      return 8;
    default:
      // An unlisted internal format is judged by its pixel format: GL_COMPRESSED_RGBA with GL_RGBA
      // gives 4. The recursion passes the same value twice, so it ends after one step, with 4 if
      // that is unlisted too. textureBytes passes one format for both, so GL_RGB565 is counted at
      // 4 bytes.
      return format == internalFormat ? 4 : KezGlTexture_getBytesPerPixel(format, format);
  }
}

unsigned long KezGlTexture_getMaximumTextureBytes(KezGlContextObj context) {
  // Read again at each call and ahead of the context check, so it works without a context. The
  // whole string has to be a decimal number: "512M" or an empty string is ignored.
  if (const char *override = getenv("KEZ_GL_MAXIMUM_TEXTURE_BYTES")) {
    char *end = nullptr;
    unsigned long long value = strtoull(override, &end, 10);
    if (end != override && *end == '\0') return (unsigned long)value;
  }
  // Must come before `call_once`; otherwise a call without a context would use up the only query
  // and leave 0 for good.
  if (!context) return 0;
  static unsigned long cached = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool nvx = false, ati = false;
    for (GLint i = 0; i < count; ++i) {
      const char *extension = (const char *)glGetStringi(GL_EXTENSIONS, (GLuint)i);
      if (!extension) continue;
      if (!strcmp(extension, "GL_NVX_gpu_memory_info")) nvx = true;
      if (!strcmp(extension, "GL_ATI_meminfo")) ati = true;
    }
    if (nvx) {
      GLint kilobytes = 0;
      glGetIntegerv(0x9049 /* GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX */, &kilobytes);
      // The extension reports kilobytes: 2097152 becomes 2147483648 bytes. It is the memory free
      // at the first query and isn't refreshed later.
      cached = (unsigned long)kilobytes * 1024;
    } else if (ati) {
      GLint info[4] = {0, 0, 0, 0};
      glGetIntegerv(0x87FC /* TEXTURE_FREE_MEMORY_ATI */, info);
      // The first of the four values is the total free memory in the pool, in kilobytes.
      cached = (unsigned long)info[0] * 1024;
    } else {
      // Mesa's software rasterisers keep textures in system memory and report it as theirs.
      const char *renderer = (const char *)glGetString(GL_RENDERER);
      if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast"))) {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) cached = (unsigned long)pages * (unsigned long)pageSize;
      }
    }
  });
  // Stays 0 when neither extension nor a known software renderer is found, so callers have to take
  // 0 as unknown.
  return cached;
}

// ---------------------------------------------------------------------------------------------
// Constant names

char *KezGl_stringForConstant(GLenum constant) { return strdup(constantName(constant).c_str()); }

}  // extern "C"

namespace {

// The lowest rank wins: 0 for a preferred spelling, 1 for a name without a vendor suffix, 2 for
// _ARB, 3 for _EXT and 4 for other vendors. GL_TEXTURE_RECTANGLE thus beats
// GL_TEXTURE_RECTANGLE_ARB, 0 against 2.
int spellingRank(const char *name) {
  // Spellings that messages and cache keys of this system use.
  static const char *const preferred[] = {
      "GL_NONE", "GL_ONE", "GL_TEXTURE_RECTANGLE", "GL_RGBA16F_ARB", "GL_RGBA32F_ARB", "GL_RGB16F_ARB",
      "GL_RGB32F_ARB", "GL_LUMINANCE16F_ARB", "GL_LUMINANCE32F_ARB", "GL_LUMINANCE_ALPHA16F_ARB",
      "GL_LUMINANCE_ALPHA32F_ARB", "GL_ALPHA16F_ARB", "GL_ALPHA32F_ARB", "GL_RGBA16I_EXT", "GL_YCBCR_422_APPLE",
      "GL_COMPRESSED_RGB_S3TC_DXT1_EXT", "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT", "GL_COLOR_BUFFER_BIT",
      "GL_TRIANGLES", "GL_LINES", "GL_UNSIGNED_INT_8_8_8_8_REV", "GL_BGRA", "GL_BGR", "GL_GEOMETRY_SHADER",
      "GL_DEPTH_COMPONENT"};
  for (const char *p : preferred)
    if (!strcmp(p, name)) return 0;
  static const char *const vendors[] = {"_ARB", "_EXT", "_KHR", "_OES", "_NV", "_AMD", "_ATI", "_APPLE",
                                        "_INTEL", "_MESA", "_SGIX", "_SGIS", "_SGI", "_IBM", "_SUN", "_HP",
                                        "_OML", "_3DFX", "_S3", "_PGI", "_NVX", "_OVR", "_QCOM", "_WIN", "_GREMEDY",
                                        "_MESAX", "_REND", "_INGR", "_SUNX", "_IMG", "_ANGLE", "_EXTX", "_NVX"};
  size_t length = strlen(name);
  int rank = 1;
  for (size_t i = 0; i < sizeof vendors / sizeof *vendors; ++i) {
    size_t suffix = strlen(vendors[i]);
    if (length > suffix && !strcmp(name + length - suffix, vendors[i])) {
      // Depends on _ARB and _EXT being the first two entries of `vendors`; the order of the rest
      // makes no difference.
      rank = i == 0 ? 2 : i == 1 ? 3 : 4;
      break;
    }
  }
  return rank;
}

std::string constantName(GLenum constant) {
  // Built on the first call; C++ makes this initialisation safe when threads race for it. The map
  // is never freed, and its pointers lead into the constant table, so they stay valid.
  static std::unordered_map<unsigned long long, const char *> *names = [] {
    auto *map = new std::unordered_map<unsigned long long, const char *>;
    std::unordered_map<unsigned long long, int> ranks;
    for (const KezGlConstantName *entry = KezGlConstantNames; entry->name; ++entry) {
      int rank = spellingRank(entry->name);
      auto it = ranks.find(entry->value);
      // The strict comparison leaves ties to the table's order. GL_ONE and GL_LINES both have the
      // value 1 and rank 0, so whichever is listed first names it.
      if (it == ranks.end() || rank < it->second) {
        ranks[entry->value] = rank;
        (*map)[entry->value] = entry->name;
      }
    }
    return map;
  }();
  auto it = names->find(constant);
  if (it != names->end()) return it->second;
  // The fixed text takes 22 characters and a 32-bit value at most 8 hex digits, so 48 bytes are
  // enough with the terminator.
  char text[48];
  snprintf(text, sizeof text, "unknown GL constant 0x%x", constant);
  return text;
}

}  // namespace
