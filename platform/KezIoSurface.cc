// Shared GPU surfaces: rectangle textures of the share group with fences for the hand-off between
// contexts, their pool, and the shared-memory copy for other processes.
#include "KezIoSurface.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KezGlPool.h"
#include "KezHeap.h"

void KezGlPool_deleteTextureLater(GLuint name);
void KezGlPool_collect(KezGlContextObj context);
void KezGlPool_setSurfaceTexture(GLuint name, bool isSurfaceTexture);

namespace {

/// Surfaces given back as handed on wait for their signal at most this many at a time, and at most
/// this long; a receiver that never signals must not keep surfaces forever.
constexpr size_t kMaximumAwaitingSignal = 16;
constexpr double kMaximumSignalWaitSeconds = 10.0;
constexpr uint32_t kSharedMemoryMagic = 0x535a454b;  // "KEZS"
// Upper bound of each fence wait, one second: a stalled GPU can delay a caller but not block it
// indefinitely.
constexpr uint64_t kWaitNanoseconds = 1000000000ull;

// Seconds on the steady clock, so ages computed from two readings don't jump when the wall clock
// is set.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// May be taken while the pool mutex is held, since replacing a surface's fence can run ~Fence.
// Never take the pool mutex while holding this one.
std::mutex gSyncsMutex;
// Allocated once and never freed, so a fence dropped during static destruction still finds its
// list.
std::vector<GLsync> &syncsToDelete() {
  static auto *syncs = new std::vector<GLsync>;
  return *syncs;
}

/// A fence that is deleted in the work context once nobody holds it.
struct Fence {
  GLsync sync;
  explicit Fence(GLsync s) : sync(s) {}
  // The last holder may be on a thread without a GL context, so the destructor only queues the
  // sync object; exitHandler deletes it.
  ~Fence() {
    std::lock_guard<std::mutex> lock(gSyncsMutex);
    syncsToDelete().push_back(sync);
  }
};
typedef std::shared_ptr<Fence> FencePtr;

// Needs a current context. It doesn't flush: whoever waits in another context relies on a flush
// made here or at the end of the block. A failed glFenceSync gives a null pointer, which the
// waiting code treats as nothing to wait for.
FencePtr makeFence() {
  GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  return sync ? std::make_shared<Fence>(sync) : nullptr;
}

// The flush bit pushes out the current context's own commands first; otherwise a fence made in
// this same context might never reach the GPU and the wait would run to its limit.
void waitFor(const FencePtr &fence) {
  if (fence) glClientWaitSync(fence->sync, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds);
}

// Start of each shared-memory object; the pixels follow directly at offset 32. Fields are ordered
// so that no padding arises: 4 + 4 + 2 + 2 + 4 + 8 + 8 = 32 bytes.
struct SharedMemoryHeader {
  // Stored last, with release order, on a write. A fresh object is zero-filled, so a reader that
  // sees another value here knows the first write hasn't finished.
  uint32_t magic;
  uint32_t surfaceId;
  uint16_t width;
  uint16_t height;
  uint32_t bytesPerRow;
  // 1 after the first write, then one more with each write.
  uint64_t sequence;
  uint64_t creatorProcess;  // the process that made the object, so that a killed one's is found
};
// Writer and reader both find the pixels at `header + 1`, so processes must agree on this size.
static_assert(sizeof(SharedMemoryHeader) == 32, "shared-memory header layout");

// A pool surface goes from inUse to free, directly or through awaitingSignal, and back to inUse
// when reused; removed is final and reached from free. A lent surface goes straight from inUse to
// removed.
enum class PoolState { inUse, awaitingSignal, free, removed };

}  // namespace

// One surface, either owned by the pool or wrapping a lent texture. Giving it back with
// KezIoSurfacePool_disuse is separate from dropping a reference: the first makes it reusable, the
// second can destroy it.
struct KezIoSurfaceRecord {
  // The initial reference belongs to the pool, which drops it when the idle surface expires, or
  // for a lent one when it is given back. Lookups and retains add their own.
  std::atomic<int> references{1};
  uint32_t id = 0;
  uint16_t width = 0, height = 0;
  GLuint texture = 0;
  // Guarded by the pool mutex.
  FencePtr producerFence, consumerFence;
  PoolState state = PoolState::inUse;
  // Time from now() at which the surface was given back or became free; signal timeouts and idle
  // expiry are measured from it.
  double since = 0;
  // True while the surface is listed in the pool's `produced`, so that reuse within one block
  // doesn't list it twice.
  bool produced = false;
  // Shared memory, used only inside perform blocks and at destruction.
  int sharedMemoryFd = -1;
  // Null until the first KezIoSurface_writeToSharedMemory; then the mapping is kept for later
  // writes until the surface is destroyed.
  void *sharedMemory = nullptr;
  size_t sharedMemorySize = 0;
  uint64_t sequence = 0;
  // A lent texture (not the pool's): drawn as it is, given back through `release`.
  bool lent = false;
  GLenum lentTarget = 0;
  // Called once, from KezIoSurfacePool_disuse, after the consumer's fence has been waited for; may
  // be null.
  void (*release)(void *) = nullptr;
  void *releaseContext = nullptr;
  // Guards rectangleCopy. Making or returning the copy takes the pool mutex, so this one must come
  // first and never be locked while the pool mutex is held.
  std::mutex copyMutex;
  void *rectangleCopy = nullptr;  ///< a pool surface with the lent texture's pixels, made on need
};

namespace {

// Shared bookkeeping for all surfaces. A pool surface stays in `live` in every state until it
// expires, and is in `free` or `awaitingSignal` only while its state says so; both must change
// together under the mutex.
struct SurfacePool {
  std::mutex mutex;
  // Lent surfaces are not entered here, so KezIoSurface_lookup doesn't find them.
  std::unordered_map<uint32_t, KezIoSurfaceRecord *> live;
  // Keyed by exact width and height: a 100x50 request never takes a 128x64 surface. Several free
  // surfaces may have the same size.
  std::multimap<std::pair<uint16_t, uint16_t>, KezIoSurfaceRecord *> free;
  // Oldest first: entries are appended with the current time under the mutex, so checking the
  // front is enough to find those that waited too long.
  std::deque<KezIoSurfaceRecord *> awaitingSignal;
  // Surfaces handed out for drawing that have no fence yet for that drawing; exitHandler fences
  // and clears them.
  std::vector<KezIoSurfaceRecord *> produced;
  double lastCollect = 0;
};

SurfacePool &surfacePool() {
  static auto *p = new SurfacePool;
  return *p;
}

/// Names of the shared-memory objects this process made and has not unlinked yet; unlinked at
/// exit, so that no surface copy outlives the process.
std::mutex gSharedNamesMutex;
// Never freed, so the exit handler can still read it whatever the order of static destruction.
std::set<uint32_t> &sharedNames() {
  static auto *names = new std::set<uint32_t>;
  return *names;
}
// Registered with atexit on the first shared-memory write. Only the names go; mappings held by
// other processes stay valid until they unmap them.
void unlinkSharedNames() {
  std::lock_guard<std::mutex> lock(gSharedNamesMutex);
  for (uint32_t id : sharedNames()) {
    char name[64];
    KezIoSurface_getSharedMemoryName(id, name, sizeof name);
    shm_unlink(name);
  }
  sharedNames().clear();
}

// Runs on whichever thread drops the last reference, so it makes no GL calls itself: the texture
// is queued and KezGlPool_collect deletes it later.
void destroy(KezIoSurfaceRecord *surface) {
  // The texture belongs to the lender and was handed back in KezIoSurfacePool_disuse; only the
  // record is left to free.
  if (surface->lent) {
    delete surface;
    return;
  }
  KezGlPool_setSurfaceTexture(surface->texture, false);
  KezGlPool_deleteTextureLater(surface->texture);
  // Four bytes per pixel, matching what was logged at allocation: 100x50 counts as 20000 bytes.
  KezGlPool_logVRAMFreed((unsigned long)surface->width * surface->height * 4);
  if (surface->sharedMemory) munmap(surface->sharedMemory, surface->sharedMemorySize);
  if (surface->sharedMemoryFd >= 0) {
    close(surface->sharedMemoryFd);
    char name[64];
    KezIoSurface_getSharedMemoryName(surface->id, name, sizeof name);
    // Unlinking removes the name only; a process that has already mapped the object keeps its
    // pixels.
    shm_unlink(name);
    std::lock_guard<std::mutex> lock(gSharedNamesMutex);
    sharedNames().erase(surface->id);
  }
  delete surface;
}

/// Fences the surfaces drawn into during the block, deletes unused fences, ages out idle surfaces.
void exitHandler(KezGlContextObj context) {
  SurfacePool &p = surfacePool();
  std::vector<KezIoSurfaceRecord *> expired;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // One fence at the end of the block covers all drawing before it, so every surface in the list
    // shares it. With nothing listed, no fence is made.
    if (!p.produced.empty()) {
      FencePtr fence = makeFence();
      for (KezIoSurfaceRecord *surface : p.produced) {
        surface->producerFence = fence;
        surface->produced = false;
      }
      p.produced.clear();
    }
    double t = now();
    double idle = KezGlPool_getIdleSeconds();
    // Scans at most twice a second, or more often when the idle time is shorter: with 0.2 seconds
    // idle the scan may run every 0.2 seconds.
    if (t - p.lastCollect >= std::min(0.5, idle)) {
      p.lastCollect = t;
      while (!p.awaitingSignal.empty() && t - p.awaitingSignal.front()->since > kMaximumSignalWaitSeconds) {
        KezIoSurfaceRecord *oldest = p.awaitingSignal.front();
        p.awaitingSignal.pop_front();
        oldest->state = PoolState::free;
        // The idle time starts anew here, so a surface that timed out waiting for its signal is
        // still offered for reuse before it expires.
        oldest->since = t;
        p.free.insert({{oldest->width, oldest->height}, oldest});
      }
      for (auto it = p.free.begin(); it != p.free.end();) {
        if (t - it->second->since >= idle) {
          KezIoSurfaceRecord *surface = it->second;
          // Leaving `live` under the mutex means no lookup can add a reference from here on.
          // Holders of earlier references keep the record alive past the pool's release.
          surface->state = PoolState::removed;
          p.live.erase(surface->id);
          expired.push_back(surface);
          it = p.free.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Done after unlocking, since destroying unmaps memory and calls into the texture pool. It also
  // comes before the two steps below, so fences and textures of the expired surfaces go in this
  // same pass.
  for (KezIoSurfaceRecord *surface : expired) KezIoSurface_release(surface);
  std::vector<GLsync> syncs;
  {
    std::lock_guard<std::mutex> lock(gSyncsMutex);
    // Swapping takes the whole list in one short lock; the GL deletions then run without holding
    // up threads that drop fences.
    syncs.swap(syncsToDelete());
  }
  for (GLsync sync : syncs) glDeleteSync(sync);
  KezGlPool_collect(context);  // surface textures waiting to be deleted
}

std::once_flag gHandlerOnce;


// Call with the pool mutex held, as it checks `live`. Zero is skipped because KezIoSurface_getId
// returns it for a null surface; ids of live pool surfaces are skipped too.
uint32_t newId(SurfacePool &p) {
  for (;;) {
    uint32_t id = 0;
    // When the system gives no full random value, a process-wide counter mixed with the process id
    // supplies candidates; each pass increments it, so the loop moves on after a collision.
    if (getrandom(&id, sizeof id, 0) != (ssize_t)sizeof id) {
      static std::atomic<uint32_t> counter{0x4b000000u ^ (uint32_t)getpid()};
      id = ++counter;
    }
    if (id != 0 && !p.live.count(id)) return id;
  }
}

}  // namespace

extern "C" {

uint32_t KezIoSurface_getId(KezIoSurfaceRef surface) { return surface ? surface->id : 0; }
uint16_t KezIoSurface_getWidth(KezIoSurfaceRef surface) { return surface ? surface->width : 0; }
uint16_t KezIoSurface_getHeight(KezIoSurfaceRef surface) { return surface ? surface->height : 0; }
GLuint KezIoSurface_getTexture(KezIoSurfaceRef surface) { return surface ? surface->texture : 0; }

// Returns a reference the caller must release, or null for an unknown id. Counting up under the
// mutex matters: the pool drops its own reference only after removing the entry under the same
// mutex, so a found record still exists.
KezIoSurfaceRef KezIoSurface_lookup(uint32_t surfaceId) {
  SurfacePool &p = surfacePool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.live.find(surfaceId);
  if (it == p.live.end()) return nullptr;
  it->second->references++;
  return it->second;
}

void KezIoSurface_retain(KezIoSurfaceRef surface) {
  if (surface) surface->references++;
}

// Doesn't return a surface to the pool; that is the job of KezIoSurfacePool_disuse.
void KezIoSurface_release(KezIoSurfaceRef surface) {
  if (!surface) return;
  if (--surface->references == 0) destroy(surface);
}

void KezIoSurface_waitForProducer(KezIoSurfaceRef surface) {
  if (!surface || !KezGlContext_getCurrent()) return;
  FencePtr fence;
  {
    // The shared pointer is copied under the mutex and waited for outside it: the wait doesn't
    // block the pool, and the fence survives even if the surface gets a newer one meanwhile.
    std::lock_guard<std::mutex> lock(surfacePool().mutex);
    fence = surface->producerFence;
  }
  // The producer's fence was flushed at the end of its block: waiting needs no flush, and a
  // window's block lets the work context go on meanwhile.
  if (fence)
    KezGlWindowContext_waitUnlocked([&] { glClientWaitSync(fence->sync, 0, kWaitNanoseconds); });
}

// Returns the number of objects unlinked, 0 when the folder can't be opened. Entries that can't be
// opened or don't qualify are passed over.
int KezIoSurface_removeStaleSharedMemory(void) {
  // The objects live in /dev/shm under their names without the leading "/".
  const char *const folder = "/dev/shm";
  // Must match KezIoSurface_getSharedMemoryName apart from the leading slash.
  const char *const prefix = "kez-iosurface-";
  DIR *dir = opendir(folder);
  if (!dir) return 0;
  int removed = 0;
  const pid_t self = getpid();
  while (dirent *entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix, strlen(prefix)) != 0) continue;
    // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps the open from hanging on a FIFO that
    // has the same prefix.
    int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status;
    SharedMemoryHeader header = {};
    // Only a regular file of this user with a whole header and the right magic counts; the checks
    // short-circuit, so `status` is read only after fstat filled it.
    bool complete = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == getuid() &&
                    (size_t)status.st_size >= sizeof header &&
                    pread(fd, &header, sizeof header, 0) == (ssize_t)sizeof header && header.magic == kSharedMemoryMagic;
    close(fd);
    // Only an object whose maker is known to have ended goes; one still being made (no magic yet)
    // or of a process that runs stays.
    if (!complete || header.creatorProcess == 0 || header.creatorProcess > (uint64_t)INT32_MAX) continue;
    // The range check above makes this narrowing exact and excludes 0, which kill would take as
    // the caller's process group.
    pid_t creator = (pid_t)header.creatorProcess;
    // Signal 0 only tests for existence. Success or EPERM means a process with that id exists, so
    // only ESRCH lets the object be removed.
    if (creator == self || kill(creator, 0) == 0 || errno != ESRCH) continue;
    std::string name = std::string("/") + entry->d_name;
    if (shm_unlink(name.c_str()) == 0) ++removed;
  }
  closedir(dir);
  if (removed && KezIsDebugEnabled())
    KEZ_LOG("Removed %d shared-memory surfaces left by processes that ended.", removed);
  return removed;
}

// Surface 42 becomes "/kez-iosurface-42". The largest id has ten digits, which gives 26 bytes with
// the terminator, so the 64-byte buffers used here suffice.
void KezIoSurface_getSharedMemoryName(uint32_t surfaceId, char *name, size_t nameSize) {
  if (name && nameSize) snprintf(name, nameSize, "/kez-iosurface-%u", surfaceId);
}

// Copies the surface's pixels into its shared-memory object, creating the object on the first call
// and reusing it afterwards. GL bindings and pack settings changed on the way are restored.
bool KezIoSurface_writeToSharedMemory(KezGlContextObj context, KezIoSurfaceRef surface) {
  if (!context || !surface) {
    KEZ_LOG("Error: Writing a surface to shared memory needs a GL context and a surface.");
    return false;
  }
  size_t bytesPerRow = (size_t)surface->width * 4;
  // For 100x50 pixels: 400 bytes per row, 20000 bytes of pixels and the 32-byte header, 20032 in
  // all.
  size_t size = sizeof(SharedMemoryHeader) + bytesPerRow * surface->height;
  if (!surface->sharedMemory) {
    char name[64];
    KezIoSurface_getSharedMemoryName(surface->id, name, sizeof name);
    // O_EXCL makes creation fail if the name already exists, so an object of another process with
    // the same id is never overwritten. Mode 0600 limits access to this user.
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      KEZ_LOG("Error: Couldn't create shared memory %s: %s.", name, strerror(errno));
      return false;
    }
    void *memory = MAP_FAILED;
    // A failed ftruncate leaves `memory` at MAP_FAILED, so both failures are undone in the branch
    // below.
    if (ftruncate(fd, (off_t)size) == 0) memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      KEZ_LOG("Error: Couldn't map shared memory %s: %s.", name, strerror(errno));
      close(fd);
      shm_unlink(name);
      return false;
    }
    {
      static std::once_flag atExitOnce;
      std::call_once(atExitOnce, [] { atexit(unlinkSharedNames); });
      std::lock_guard<std::mutex> lock(gSharedNamesMutex);
      // Recorded once mapping succeeded, so that a process exiting without destroying the surface
      // still unlinks the name.
      sharedNames().insert(surface->id);
    }
    surface->sharedMemoryFd = fd;
    surface->sharedMemory = memory;
    surface->sharedMemorySize = size;
  }
  auto *header = static_cast<SharedMemoryHeader *>(surface->sharedMemory);
  GLint previousTexture = 0, packBuffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previousTexture);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
  // With a pack buffer bound, glGetTexImage would take the pointer as an offset into that buffer
  // instead of writing to the mapping.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Rows of four-byte pixels are multiples of 4 already, so this alignment adds no padding and
  // each row takes exactly bytesPerRow.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glBindTexture(GL_TEXTURE_RECTANGLE, surface->texture);
  // Without a pack buffer the call returns only when the pixels are in memory, so the header can
  // be completed right after it.
  glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, header + 1);
  glBindTexture(GL_TEXTURE_RECTANGLE, (GLuint)previousTexture);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)packBuffer);
  header->surfaceId = surface->id;
  header->width = surface->width;
  header->height = surface->height;
  header->bytesPerRow = (uint32_t)bytesPerRow;
  header->sequence = ++surface->sequence;
  header->creatorProcess = (uint64_t)getpid();
  // The release store keeps the pixels and the other header fields ahead of the magic; it pairs
  // with the acquire load in KezIoSurface_mapSharedMemory.
  __atomic_store_n(&header->magic, kSharedMemoryMagic, __ATOMIC_RELEASE);
  return true;
}

// Opens another process's copy read-only. The caller must know the exact size, as a different one
// is rejected. Every failure logs, frees what was opened and returns null; a result is freed with
// KezIoSurface_unmapSharedMemory.
KezIoSurfaceMapping *KezIoSurface_mapSharedMemory(uint32_t surfaceId, uint16_t width, uint16_t height) {
  char name[64];
  KezIoSurface_getSharedMemoryName(surfaceId, name, sizeof name);
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    KEZ_LOG("Error: No shared memory for surface %u: %s.", surfaceId, strerror(errno));
    return nullptr;
  }
  struct stat status;
  size_t bytesPerRow = (size_t)width * 4;
  size_t needed = sizeof(SharedMemoryHeader) + bytesPerRow * height;
  if (fstat(fd, &status) != 0 || status.st_uid != getuid()) {
    KEZ_LOG("Error: The shared memory of surface %u doesn't belong to this user.", surfaceId);
    close(fd);
    return nullptr;
  }
  // Checked before mapping, because reading mapped pages beyond the object's end would raise
  // SIGBUS.
  if ((size_t)status.st_size < needed) {
    KEZ_LOG("Error: The shared memory of surface %u holds %lld bytes, not the %zu of %ux%u pixels.", surfaceId,
            (long long)status.st_size, needed, width, height);
    close(fd);
    return nullptr;
  }
  void *memory = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (memory == MAP_FAILED) {
    KEZ_LOG("Error: Couldn't map the shared memory of surface %u: %s.", surfaceId, strerror(errno));
    return nullptr;
  }
  auto *header = static_cast<const SharedMemoryHeader *>(memory);
  // The magic is loaded first, with acquire order, so the fields compared after it are those
  // written before it was set.
  if (__atomic_load_n(&header->magic, __ATOMIC_ACQUIRE) != kSharedMemoryMagic || header->surfaceId != surfaceId ||
      header->width != width || header->height != height || header->bytesPerRow != bytesPerRow) {
    KEZ_LOG("Error: The shared memory of surface %u isn't a %ux%u surface.", surfaceId, width, height);
    munmap(memory, (size_t)status.st_size);
    return nullptr;
  }
  auto *mapping = new KezIoSurfaceMapping;
  mapping->surfaceId = surfaceId;
  mapping->width = width;
  mapping->height = height;
  mapping->bytesPerRow = bytesPerRow;
  mapping->pixels = reinterpret_cast<const uint8_t *>(header + 1);
  // The pointer field carries the mapped length as a number, which munmap needs later; it is never
  // dereferenced.
  mapping->internal = reinterpret_cast<void *>((uintptr_t)status.st_size);
  return mapping;
}

void KezIoSurface_unmapSharedMemory(KezIoSurfaceMapping *mapping) {
  if (!mapping) return;
  // Steps back over the 32-byte header from the pixels to the address mmap returned.
  munmap(const_cast<uint8_t *>(mapping->pixels) - sizeof(SharedMemoryHeader), (size_t)(uintptr_t)mapping->internal);
  delete mapping;
}

// ---------------------------------------------------------------------------------------------
// The pool

void *KezIoSurfacePool_use(KezGlContextObj context, unsigned short width, unsigned short height, GLuint *outTexture) {
  // Cleared first, so that every failing return leaves 0 there.
  if (outTexture) *outTexture = 0;
  if (!context) {
    KEZ_LOG("Error: KezIoSurfacePool_use needs a GL context.");
    return nullptr;
  }
  // Without the handler, surfaces would get no end-of-block fence and idle ones would never
  // expire.
  std::call_once(gHandlerOnce, [] { KezGlContext_addOutermostExitHandler(exitHandler); });
  // Queried once, in the first caller's context. If the query leaves 0, the limit check below is
  // skipped.
  static GLint maximum = [] {
    GLint m = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &m);
    return m;
  }();
  if (width == 0 || height == 0 || (maximum > 0 && (width > maximum || height > maximum))) {
    KEZ_LOG("Error: Can't make a %ux%u surface (the limit is %d).", width, height, maximum);
    return nullptr;
  }
  SurfacePool &p = surfacePool();
  KezIoSurfaceRecord *surface = nullptr;
  FencePtr consumerFence;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.free.find({width, height});
    if (it != p.free.end()) {
      surface = it->second;
      p.free.erase(it);
      surface->state = PoolState::inUse;
      // Takes the fence away from the surface, so the wait can happen after unlocking and a later
      // reuse doesn't wait for it again.
      consumerFence.swap(surface->consumerFence);
    }
  }
  if (surface) {
    // Whoever read the surface last must be done before it is drawn into again.
    waitFor(consumerFence);
  } else {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With an unpack buffer bound, the null pointer below would mean offset 0 in that buffer, and
    // pixels would be read from it.
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)unpackBuffer);
    // Reading the width back detects a failed allocation, which leaves a width other than the one
    // requested.
    GLint madeWidth = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &madeWidth);
    glBindTexture(GL_TEXTURE_RECTANGLE, (GLuint)previous);
    if (!texture || madeWidth != width) {
      KEZ_LOG("Error: Couldn't allocate a %ux%u surface.", width, height);
      if (texture) glDeleteTextures(1, &texture);
      return nullptr;
    }
    KezGlPool_logVRAMAllocated((unsigned long)width * height * 4);
    KezGlPool_setSurfaceTexture(texture, true);
    surface = new KezIoSurfaceRecord;
    surface->width = width;
    surface->height = height;
    surface->texture = texture;
    // GL work is finished before locking. The lock ends with this branch, which matters because
    // the same mutex is locked again just below.
    std::lock_guard<std::mutex> lock(p.mutex);
    surface->id = newId(p);
    p.live[surface->id] = surface;
  }
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // The flag can still be set when a surface was given back and reused within one block; it then
    // keeps its single entry.
    if (!surface->produced) {
      surface->produced = true;
      p.produced.push_back(surface);
    }
  }
  if (outTexture) *outTexture = surface->texture;
  return surface;
}

uint32_t KezIoSurfacePool_getId(void *item) { return KezIoSurface_getId(static_cast<KezIoSurfaceRef>(item)); }
unsigned short KezIoSurfacePool_getWidth(void *item) { return KezIoSurface_getWidth(static_cast<KezIoSurfaceRef>(item)); }
unsigned short KezIoSurfacePool_getHeight(void *item) {
  return KezIoSurface_getHeight(static_cast<KezIoSurfaceRef>(item));
}
KezIoSurfaceRef KezIoSurfacePool_getIOSurfaceRef(void *item) { return static_cast<KezIoSurfaceRef>(item); }
// Copies the lower-level-0 area of the given size one to one between textures through two
// temporary framebuffers, then restores the read and draw bindings. Returns false, without
// copying, when either attachment is incomplete.
bool KezIoSurface_blitTexture(GLenum sourceTarget, GLuint source, GLenum destinationTarget, GLuint destination,
                              unsigned short width, unsigned short height) {
  GLint previousRead = 0, previousDraw = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
  GLuint framebuffers[2] = {0, 0};
  glGenFramebuffers(2, framebuffers);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, sourceTarget, source, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, destinationTarget, destination, 0);
  bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                  glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)previousRead);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)previousDraw);
  glDeleteFramebuffers(2, framebuffers);
  return complete;
}

GLuint KezIoSurfacePool_getTexture(void *item) {
  auto *surface = static_cast<KezIoSurfaceRef>(item);
  // Pool surfaces already are rectangle textures; only a lent one needs the copy.
  if (!surface || !surface->lent) return KezIoSurface_getTexture(surface);
  // Held while the copy is made, so concurrent callers share one copy. It is kept until the
  // surface is given back; after a failure it stays null, 0 is returned and the next call tries
  // again.
  std::lock_guard<std::mutex> lock(surface->copyMutex);
  if (!surface->rectangleCopy) {
    KezGlContext_perform([&](KezGlContextObj context) {
      GLuint copyTexture = 0;
      void *copy = KezIoSurfacePool_use(context, surface->width, surface->height, &copyTexture);
      if (!copy) return;
      // Whatever the lent texture's format, a framebuffer blit converts it to the surface's.
      if (!KezIoSurface_blitTexture(surface->lentTarget, surface->texture, GL_TEXTURE_RECTANGLE, copyTexture,
                                    surface->width, surface->height)) {
        KEZ_LOG("Error: Couldn't copy the lent texture %u into a surface.", surface->texture);
        KezIoSurfacePool_disuse(copy, false);
        return;
      }
      surface->rectangleCopy = copy;
    });
  }
  return surface->rectangleCopy ? KezIoSurface_getTexture(static_cast<KezIoSurfaceRef>(surface->rectangleCopy)) : 0;
}

void *KezIoSurfacePool_useTexture(KezGlContextObj context, GLuint texture, GLenum target, unsigned short width,
                                  unsigned short height, void (*release)(void *), void *releaseContext) {
  // On this failure `release` is not called, so the texture stays with the caller.
  if (!context || !texture || !width || !height || (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE)) {
    KEZ_LOG("Error: Can't lend texture %u (%ux%u) as a surface.", texture, width, height);
    return nullptr;
  }
  std::call_once(gHandlerOnce, [] { KezGlContext_addOutermostExitHandler(exitHandler); });
  auto *surface = new KezIoSurfaceRecord;
  surface->width = width;
  surface->height = height;
  surface->texture = texture;
  surface->lent = true;
  surface->lentTarget = target;
  surface->release = release;
  surface->releaseContext = releaseContext;
  SurfacePool &p = surfacePool();
  std::lock_guard<std::mutex> lock(p.mutex);
  surface->id = newId(p);
  // Listed like a pool surface, so the end of the block fences the lender's drawing as well.
  surface->produced = true;
  p.produced.push_back(surface);
  return surface;
}

// Unlike KezIoSurfacePool_getTexture this never copies: a lent texture is returned as it is, so
// the caller must sample it with the returned target.
GLuint KezIoSurfacePool_getDrawTexture(void *item, GLenum *target) {
  auto *surface = static_cast<KezIoSurfaceRef>(item);
  if (target) *target = surface && surface->lent ? surface->lentTarget : GL_TEXTURE_RECTANGLE;
  return surface ? surface->texture : 0;
}

namespace {

// Records that the consumer is finished and frees a surface waiting for that. With `fenced` the
// end of its GPU commands is marked by a fence; without it the reading counts as complete and any
// earlier fence is dropped.
void signalConsumed(KezIoSurfaceRef surface, bool fenced) {
  if (!surface) return;
  FencePtr fence;
  if (fenced && KezGlContext_getCurrent()) {
    fence = makeFence();
    // The next user waits in another context, and its own flush wouldn't send this context's fence
    // to the GPU.
    glFlush();
  }
  SurfacePool &p = surfacePool();
  std::lock_guard<std::mutex> lock(p.mutex);
  // When a fence was wanted but couldn't be made, the previous one stays in place.
  if (fence || !fenced) surface->consumerFence = fence;
  // In any other state only the fence is noted: a surface still in use, already freed by timeout
  // or removed must not enter `free` here.
  if (surface->state == PoolState::awaitingSignal) {
    for (auto it = p.awaitingSignal.begin(); it != p.awaitingSignal.end(); ++it)
      if (*it == surface) {
        p.awaitingSignal.erase(it);
        break;
      }
    surface->state = PoolState::free;
    surface->since = now();
    p.free.insert({{surface->width, surface->height}, surface});
  }
}

}  // namespace

void KezIoSurfacePool_signal(KezIoSurfaceRef surface) { signalConsumed(surface, true); }
void KezIoSurfacePool_signalCompleted(KezIoSurfaceRef surface) { signalConsumed(surface, false); }

void KezIoSurfacePool_disuse(void *item, bool handedOn) {
  auto *surface = static_cast<KezIoSurfaceRef>(item);
  if (!surface) return;
  if (surface->lent) {
    FencePtr consumerFence;
    {
      SurfacePool &p = surfacePool();
      std::lock_guard<std::mutex> lock(p.mutex);
      if (surface->state != PoolState::inUse) {
        KEZ_LOG("Error: Surface %u was given back twice.", surface->id);
        return;
      }
      surface->state = PoolState::removed;
      // The record may be deleted below, so exitHandler must not find a pointer to it in the list.
      for (auto it = p.produced.begin(); it != p.produced.end(); ++it)
        if (*it == surface) {
          p.produced.erase(it);
          break;
        }
      consumerFence.swap(surface->consumerFence);
      surface->producerFence.reset();
    }
    // The consumer must be done with the texture before the producer has it back.
    if (KezGlContext_getCurrent()) waitFor(consumerFence);
    {
      std::lock_guard<std::mutex> lock(surface->copyMutex);
      // The copy is an ordinary pool surface and becomes free for reuse at once.
      if (surface->rectangleCopy) KezIoSurfacePool_disuse(surface->rectangleCopy, false);
      surface->rectangleCopy = nullptr;
    }
    // Called with neither mutex held, so the lender's callback may use the pool.
    if (surface->release) surface->release(surface->releaseContext);
    KezIoSurface_release(surface);
    return;
  }
  FencePtr fence;
  // A fence made now lets the receiver wait for just the drawing done so far instead of the end of
  // the whole block.
  if (handedOn && KezGlContext_getCurrent()) fence = makeFence();
  SurfacePool &p = surfacePool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (surface->state != PoolState::inUse) {
    KEZ_LOG("Error: Surface %u was given back twice.", surface->id);
    return;
  }
  // This fence replaces the one exitHandler would set, so the surface leaves the list. Without a
  // fence it stays listed and is fenced at the end of the block.
  if (fence) {
    surface->producerFence = fence;
    for (auto it = p.produced.begin(); it != p.produced.end(); ++it)
      if (*it == surface) {
        p.produced.erase(it);
        break;
      }
    surface->produced = false;
  }
  surface->since = now();
  if (handedOn) {
    surface->state = PoolState::awaitingSignal;
    p.awaitingSignal.push_back(surface);
    // The 17th waiting surface pushes out the oldest, leaving 16.
    if (p.awaitingSignal.size() > kMaximumAwaitingSignal) {
      // A receiver that never signals must not keep surfaces forever: the oldest is reused.
      KezIoSurfaceRecord *oldest = p.awaitingSignal.front();
      p.awaitingSignal.pop_front();
      oldest->state = PoolState::free;
      oldest->since = now();
      p.free.insert({{oldest->width, oldest->height}, oldest});
    }
  } else {
    // Nobody else reads the surface, so it can be reused immediately, even within the same block.
    surface->state = PoolState::free;
    p.free.insert({{surface->width, surface->height}, surface});
  }
}

}  // extern "C"
