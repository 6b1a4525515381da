#pragma once
/**
 * Shared GPU surfaces (built into libKezGlPool).
 *
 * A surface has a 32-bit ID (unique in the process, never 0), a size, and a GL_TEXTURE_RECTANGLE
 * texture (internal format GL_RGBA8, pixels read and written as GL_BGRA) in the shared context's
 * share group. Surfaces are made and reused by the surface pool (`KezIoSurfacePool_*` in
 * KezGlPool.h); this header holds what producers and consumers do with one.
 *
 * Hand-off between contexts of the share group:
 * - Producer: renders into the texture inside `KezGlContext_perform`. At the end of the outermost
 *   block in which a surface was taken from the pool, the pool puts a fence after the
 *   producer's commands (and when the item is given back as handed on).
 * - Consumer in another context (a window's): `KezIoSurface_waitForProducer` before sampling,
 *   then `KezIoSurfacePool_signal` when done; signal puts a fence after the consumer's commands,
 *   which the pool waits for before the producer may draw into the surface again.
 * - Consumers in the work context need no waiting: its commands run in order.
 *
 * Interprocess form: the owner copies the pixels into POSIX shared memory named by the ID
 * (`KezIoSurface_writeToSharedMemory`, on demand: a read-back); another process maps them
 * (`KezIoSurface_mapSharedMemory`), checking the size. The memory is readable by this user only
 * and is unlinked when the surface is destroyed.
 */
#include <stddef.h>
#include <stdint.h>

#include "KezGlContext.h"

/// A surface (the desktop platform's IOSurfaceRef). Reference counted.
typedef struct KezIoSurfaceRecord *KezIoSurfaceRef;

#ifdef __cplusplus
extern "C" {
#endif

uint32_t KezIoSurface_getId(KezIoSurfaceRef surface);
uint16_t KezIoSurface_getWidth(KezIoSurfaceRef surface);
uint16_t KezIoSurface_getHeight(KezIoSurfaceRef surface);
/// The surface's rectangle texture, 0 for NULL.
GLuint KezIoSurface_getTexture(KezIoSurfaceRef surface);

/// Finds a live surface of this process by ID and retains it; NULL when there is none.
KezIoSurfaceRef KezIoSurface_lookup(uint32_t surfaceId);
void KezIoSurface_retain(KezIoSurfaceRef surface);
/// Drops a reference; the last one (the pool keeps one while it owns the surface) destroys it,
/// its texture being deleted later inside a perform block.
void KezIoSurface_release(KezIoSurfaceRef surface);

/// Consumer side: waits (on the CPU, at most one second) until the producer's commands up to its
/// last fence have completed. Needs a current context; does nothing without a pending fence.
void KezIoSurface_waitForProducer(KezIoSurfaceRef surface);

/// Copies the surface's pixels (BGRA, 4 bytes per pixel, bottom row first, rows tightly packed)
/// into the shared-memory object `KezIoSurface_getSharedMemoryName` names, making it if needed.
/// Call inside `KezGlContext_perform`. False on failure (logged).
bool KezIoSurface_writeToSharedMemory(KezGlContextObj context, KezIoSurfaceRef surface);
/// Removes the shared-memory objects of surfaces whose making process has ended (killed before it
/// could remove them), of this user only; those of running processes stay. Returns how many went.
/// Called once at start-up.
int KezIoSurface_removeStaleSharedMemory(void);
/// Writes the shared-memory name of a surface ID ("/kez-iosurface-<id>") into `name`.
void KezIoSurface_getSharedMemoryName(uint32_t surfaceId, char *name, size_t nameSize);

/// Copies level 0 of `source` into `destination` (both width x height) by a framebuffer blit,
/// which converts between colour formats and needs no sampling state (a lent texture's filters
/// are its owner's). Call inside a GL block; false when either can't be a framebuffer's colour
/// attachment. The framebuffer bindings are left as they were.
bool KezIoSurface_blitTexture(GLenum sourceTarget, GLuint source, GLenum destinationTarget, GLuint destination,
                              unsigned short width, unsigned short height);

/// A pool item that lends a texture of the share group (GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE) of
/// that size to a consumer in this process, instead of a surface with a copy of its pixels: the
/// producer's image is drawn directly. Call inside `KezGlContext_perform`; the item is fenced at
/// the end of the outermost block like a surface drawn into. Its ID is not found by
/// `KezIoSurface_lookup` (it cannot leave the process). `KezIoSurfacePool_disuse` waits for the
/// consumer's fence (`KezIoSurfacePool_signal`), then calls `release` (`releaseContext`), which
/// lets the producer have the texture again. `KezIoSurfacePool_getTexture` of such an item gives a
/// rectangle copy, made once on first need (for consumers that read surfaces as rectangles).
/// NULL on bad arguments (and `release` is not called).
void *KezIoSurfacePool_useTexture(KezGlContextObj context, GLuint texture, GLenum target, unsigned short width,
                                  unsigned short height, void (*release)(void *releaseContext),
                                  void *releaseContext);
/// The texture to draw the item with and its target: a lent texture as it is, else the surface's
/// rectangle texture. 0 for NULL.
GLuint KezIoSurfacePool_getDrawTexture(void *item, GLenum *target);

/// Pixels of a surface mapped from shared memory, read-only.
typedef struct KezIoSurfaceMapping {
  uint32_t surfaceId;
  uint16_t width;
  uint16_t height;
  size_t bytesPerRow;
  const uint8_t *pixels;  ///< BGRA, bottom row first
  void *internal;
} KezIoSurfaceMapping;
/// Maps the shared memory of a surface ID, possibly written by another process. The size recorded
/// in it must be `width` x `height` and the object large enough for it; otherwise (or when there
/// is no such object) logs an "Error:" line and returns NULL. Unmap with
/// `KezIoSurface_unmapSharedMemory`.
KezIoSurfaceMapping *KezIoSurface_mapSharedMemory(uint32_t surfaceId, uint16_t width, uint16_t height);
void KezIoSurface_unmapSharedMemory(KezIoSurfaceMapping *mapping);

#ifdef __cplusplus
}
#endif
