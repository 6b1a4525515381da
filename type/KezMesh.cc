/*
 * Keeps 3D geometry both as CPU arrays and as pooled OpenGL buffers, and fills in the absent side
 * when it is asked for. Makers given arrays upload them straight away into one combined vertex
 * buffer and an optional element buffer; a mesh made from GPU buffers is read back at the first
 * request for its arrays. A lock in each mesh guards these transitions and is taken inside the GL
 * context when GL work is due. Shallow copies share the buffers and take their arrays from a
 * retained source mesh. A set of live pointers lets a mesh be found again from JSON, which carries
 * only its address.
 */
#include "KezMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezList_KezPoint2d.h"
#include "KezList_KezPoint3d.h"
#include "KezText.h"
#include "KezTypeCommon.h"

const char *KezMesh__moduleDetails =
    "{\"title\":\"Mesh\",\"description\":\"A 3D shape, made of vertices and elements.\","
    "\"keywords\":[\"vertex\",\"vertices\",\"element\",\"geometry\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezColor\",\"KezPoint2d\",\"KezPoint3d\",\"KezList_KezColor\",\"KezList_KezPoint2d\","
    "\"KezList_KezPoint3d\",\"KezText\",\"KezGlContext\",\"KezGlPool\"]}";

// The mesh owns its five arrays, which must come from malloc because KezMesh_free and
// KezMesh_setCPUBuffers free them, and one pool reference for each GL buffer it names.
struct _KezMesh {
  unsigned int vertexCount;
  float *positions;
  float *normals;
  float *textureCoordinates;
  float *colors;
  // Zero means the vertices are used in their stored order; countBase then counts vertices instead
  // of elements.
  unsigned int elementCount;
  unsigned int *elements;
  KezMesh_ElementAssemblyMethod elementAssemblyMethod;
  double primitiveSize;
  KezMesh_FaceCulling faceCulling;
  // Zero means not uploaded yet, which is what uploadLocked, downloadNeeded and the getters test.
  GLuint combinedBuffer;
  unsigned int combinedBufferSize;
  // This and the next two offsets are in bytes from the start of the combined buffer. Positions
  // always come first, so no other attribute can start at 0, and 0 says that the attribute is
  // absent.
  unsigned long normalOffset;
  unsigned long textureCoordinateOffset;
  unsigned long colorOffset;
  GLuint elementBuffer;
  unsigned int elementBufferSize;
  std::mutex *lock;  ///< guards filling in the CPU or GPU side
  /// For a shallow copy: the mesh whose GL buffers it shares (retained), from whose CPU arrays
  /// the copy's are filled instead of reading the GPU back.
  KezMesh cpuSource;
};

namespace {

// Guards only the set of pointers below; the contents of a mesh are guarded by its own lock.
std::mutex liveMutex;
// The set is allocated once and never deleted, so a mesh freed while the program's static objects
// are being destroyed can still remove itself.
std::unordered_set<const void *> &liveMeshes() {
  static auto *set = new std::unordered_set<const void *>;
  return *set;
}

// The struct is raw zeroed memory for which no constructor runs, so the mutex is allocated
// separately and KezMesh_free deletes it. Zeroing also makes every array and buffer start out as
// absent.
KezMesh allocateMesh() {
  auto *mesh = (KezMesh)calloc(1, sizeof(_KezMesh));
  if (!mesh) return nullptr;
  mesh->lock = new std::mutex;
  mesh->faceCulling = KezMesh_FaceCulling_Back;
  return mesh;
}

// The last step of the makers whose meshes can be freed: it enters the mesh in the live set and
// names KezMesh_free as the function that disposes of it. KezMesh_isLive asks for both the set
// entry and the registration.
KezMesh registerMesh(KezMesh mesh, const char *func) {
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    liveMeshes().insert(mesh);
  }
  KezRegisterF(mesh, KezMesh_free, "type/KezMesh", __LINE__, func, "m");
  return mesh;
}

template <class T>
T *copyArray(const T *source, size_t count) {
  // A null source gives a null copy, so an attribute that is absent stays absent. The count is in
  // items, not vertices: positions of 4 vertices are 12 floats.
  if (!source) return nullptr;
  auto *copy = (T *)malloc(count * sizeof(T));
  if (copy) memcpy(copy, source, count * sizeof(T));
  return copy;
}

// Gives `copy` the drawing settings and the GPU buffers of `mesh`, holding a pool reference to
// each buffer.
void shareGpuState(KezMesh copy, KezMesh mesh) {
  copy->elementAssemblyMethod = mesh->elementAssemblyMethod;
  copy->primitiveSize = mesh->primitiveSize;
  copy->faceCulling = mesh->faceCulling;
  copy->combinedBuffer = mesh->combinedBuffer;
  copy->combinedBufferSize = mesh->combinedBufferSize;
  copy->normalOffset = mesh->normalOffset;
  copy->textureCoordinateOffset = mesh->textureCoordinateOffset;
  copy->colorOffset = mesh->colorOffset;
  copy->elementBuffer = mesh->elementBuffer;
  copy->elementBufferSize = mesh->elementBufferSize;
  // Each mesh gives its buffers back through releaseBuffers, so each needs a reference of its own;
  // otherwise freeing one mesh would take the buffer away from the other.
  if (copy->combinedBuffer) KezGlPool_retain(copy->combinedBuffer);
  if (copy->elementBuffer) KezGlPool_retain(copy->elementBuffer);
}

// Upload with the mesh's lock held.
void uploadLocked(KezMesh mesh) {
  // Already uploaded, so callers may call this without checking first. New data reaches the GPU
  // only after releaseBuffers has set the buffer to 0.
  if (mesh->combinedBuffer) return;
  unsigned long n = mesh->vertexCount;
  // The attributes lie one after another: positions (12 bytes a vertex), normals (12), texture
  // coordinates (8), colours (16), with absent ones left out. For 4 vertices with normals and
  // texture coordinates but no colours, normals start at 48, texture coordinates at 96, the colour
  // offset is 0 and the size is 128.
  unsigned long size = n * 12;
  mesh->normalOffset = mesh->normals ? size : 0;
  if (mesh->normals) size += n * 12;
  mesh->textureCoordinateOffset = mesh->textureCoordinates ? size : 0;
  if (mesh->textureCoordinates) size += n * 8;
  mesh->colorOffset = mesh->colors ? size : 0;
  if (mesh->colors) size += n * 16;
  // The size is stored in 32 bits. At 48 bytes a vertex, with all attributes present, the limit is
  // 89,478,485 vertices.
  if (size > 0xffffffffUL) {
    KEZ_LOG("Error: A mesh of %u vertices is too large to upload.", mesh->vertexCount);
    return;
  }
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint vertexArray = 0;
    // In OpenGL the element buffer binding belongs to the bound vertex array, so a temporary one
    // is bound to take it and is deleted at the end, leaving other vertex arrays as they were.
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // At least one byte is asked for, since malloc(0) may return null and an empty mesh would then
    // look like a failed allocation.
    auto *data = (unsigned char *)malloc(size ? size : 1);
    if (!data) {
      glBindVertexArray(0);
      glDeleteVertexArrays(1, &vertexArray);
      return;
    }
    // Null positions are uploaded as zeros, so the buffer never holds stray memory contents.
    if (n) {
      if (mesh->positions) memcpy(data, mesh->positions, n * 12);
      else memset(data, 0, n * 12);
    }
    if (mesh->normals) memcpy(data + mesh->normalOffset, mesh->normals, n * 12);
    if (mesh->textureCoordinates) memcpy(data + mesh->textureCoordinateOffset, mesh->textureCoordinates, n * 8);
    if (mesh->colors) memcpy(data + mesh->colorOffset, mesh->colors, n * 16);
    mesh->combinedBufferSize = (unsigned int)size;
    // The second argument is 0 for vertex data and 1 for elements. releaseBuffers passes the same
    // number and size back to the pool, which is why the size is stored beside the buffer.
    mesh->combinedBuffer = KezGlPool_use(context, 0, size);
    if (mesh->combinedBuffer) {
      KezGlPool_retain(mesh->combinedBuffer);
      glBindBuffer(GL_ARRAY_BUFFER, mesh->combinedBuffer);
      if (size) glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)size, data);
    }
    free(data);
    // A mesh without elements has no element buffer, so that its CPU side never looks missing.
    if (mesh->elementCount && mesh->elements) {
      mesh->elementBufferSize = mesh->elementCount * 4;
      mesh->elementBuffer = KezGlPool_use(context, 1, mesh->elementBufferSize);
      if (mesh->elementBuffer) {
        KezGlPool_retain(mesh->elementBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->elementBuffer);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, mesh->elementBufferSize, mesh->elements);
      }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    // Issues the upload commands now instead of leaving them queued in this context, which matters
    // if another context that shares the buffers uses them next.
    glFlush();
  });
}

// Whether an array of `bytesPerVertex` at `offset` lies inside the combined buffer.
bool fits(KezMesh mesh, unsigned long offset, unsigned long bytesPerVertex) {
  // With 4 vertices, texture coordinates at offset 96 take 32 bytes and end at 128, which just
  // fits a 128-byte buffer. The check counts most for KezMesh_makeFromGPUBuffers, where offsets
  // and size come from the caller.
  return offset + (unsigned long)mesh->vertexCount * bytesPerVertex <= mesh->combinedBufferSize;
}

// Whether a CPU array is missing that the GPU side has. A mesh without elements has no element
// buffer, so a points mesh whose arrays are on the CPU never reads back.
bool downloadNeeded(KezMesh mesh) {
  // Without a vertex buffer there is nothing to read back, so null arrays are taken as they are.
  if (!mesh->combinedBuffer) return false;
  bool elementsOnGpu = mesh->elementBuffer && mesh->elementBufferSize;
  // Positions are expected in every uploaded mesh, while the other attributes count as missing
  // only when a non-zero offset says that the GPU has them.
  return !mesh->positions || (!mesh->normals && mesh->normalOffset) ||
         (!mesh->textureCoordinates && mesh->textureCoordinateOffset) || (!mesh->colors && mesh->colorOffset) ||
         (!mesh->elements && elementsOnGpu);
}

// Fills missing arrays of a shallow copy from its source's CPU arrays.
void copyFromSource(KezMesh mesh) {
  KezMesh source = mesh->cpuSource;
  if (!source) return;
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  // This takes the source's lock while the copy's lock is held. The nesting is one level deep,
  // because a mesh used as a source never has a source itself: KezMesh_copyShallow always points
  // past a copy to the mesh it came from.
  KezMesh_getCPUBuffers(source, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount, &elements);
  // The source has been given a different number of vertices since the copy was made, so its
  // arrays no longer describe the buffers that the copy shares. The copy is left unfilled and
  // downloadLocked reads the GPU instead.
  if (vertexCount != mesh->vertexCount) return;
  size_t n = vertexCount;
  if (!mesh->positions) mesh->positions = copyArray(positions, n * 3);
  // The copy's own offsets decide what it receives, so texture coordinates removed from the copy
  // do not come back from the source.
  if (!mesh->normals && mesh->normalOffset) mesh->normals = copyArray(normals, n * 3);
  if (!mesh->textureCoordinates && mesh->textureCoordinateOffset)
    mesh->textureCoordinates = copyArray(textureCoordinates, n * 2);
  if (!mesh->colors && mesh->colorOffset) mesh->colors = copyArray(colors, n * 4);
  if (!mesh->elements && mesh->elementBuffer && elementCount == mesh->elementCount && elementCount)
    mesh->elements = copyArray(elements, elementCount);
}

// Call with the mesh's lock held. Arrays come from the source mesh first and from the GPU only for
// what is still missing after that.
void downloadLocked(KezMesh mesh) {
  if (!downloadNeeded(mesh)) return;
  copyFromSource(mesh);
  // Asked again because the source may have supplied everything, in which case the slow read from
  // the GPU is avoided.
  if (!downloadNeeded(mesh)) return;
  bool elementsOnGpu = mesh->elementBuffer && mesh->elementBufferSize;
  KezGlContext_perform([&](KezGlContextObj) {
    unsigned long n = mesh->vertexCount;
    if (mesh->combinedBufferSize) {
      auto *data = (unsigned char *)malloc(mesh->combinedBufferSize);
      if (data) {
        glBindBuffer(GL_ARRAY_BUFFER, mesh->combinedBuffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, mesh->combinedBufferSize, data);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        auto take = [&](float *&array, unsigned long offset, unsigned long bytes, bool present) {
          // Arrays that already exist are left alone, so pointers handed out earlier by
          // KezMesh_getCPUBuffers stay valid.
          if (array || !present) return;
          if (!fits(mesh, offset, bytes)) {
            KEZ_LOG("Error: The mesh's buffer of %u bytes is too small for %u vertices.", mesh->combinedBufferSize,
                    mesh->vertexCount);
            return;
          }
          // One byte is allocated when there are no vertices, so the array is not null and does
          // not look missing at the next request.
          array = (float *)malloc(n * bytes > 0 ? n * bytes : 1);
          if (array) memcpy(array, data + offset, n * bytes);
        };
        take(mesh->positions, 0, 12, true);
        take(mesh->normals, mesh->normalOffset, 12, mesh->normalOffset != 0);
        take(mesh->textureCoordinates, mesh->textureCoordinateOffset, 8, mesh->textureCoordinateOffset != 0);
        take(mesh->colors, mesh->colorOffset, 16, mesh->colorOffset != 0);
        free(data);
      }
    } else if (!mesh->positions) {
      // The vertex buffer is empty, so there is nothing to copy, but a non-null array keeps
      // downloadNeeded from asking for positions again.
      mesh->positions = (float *)malloc(1);
    }
    if (!mesh->elements && elementsOnGpu) {
      // Reads no more than both the element count and the buffer allow. With 12 elements and a
      // 40-byte buffer, 10 are read and calloc leaves the last two at 0.
      unsigned int count = std::min(mesh->elementCount, mesh->elementBufferSize / 4);
      mesh->elements = (unsigned int *)calloc(std::max(mesh->elementCount, 1u), 4);
      if (mesh->elements && count) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->elementBuffer);
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, count * 4, mesh->elements);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      }
    }
  });
}

// Runs `work` with the mesh's lock held. When the mesh needs GL work first (`needsGl`, asked
// under the lock), the lock is taken again inside a GL context block, so that the order is always
// the GL context, then the mesh's lock (renderers call in here while holding the context).
template <class Needs, class Work>
void withMeshLock(KezMesh mesh, Needs needsGl, Work work) {
  {
    std::lock_guard<std::mutex> lock(*mesh->lock);
    // The usual case once both sides are filled: the work needs no GL, so the thread never has to
    // wait for the context.
    if (!needsGl()) {
      work();
      return;
    }
  }
  bool ran = false;
  KezGlContext_perform([&](KezGlContextObj) {
    // The lock was free between the first check and this point, so another thread may have done
    // the upload or download already. The work must therefore test again, as uploadLocked and
    // downloadLocked do.
    std::lock_guard<std::mutex> lock(*mesh->lock);
    work();
    ran = true;
  });
  // If the context block did not run, the work is still done once without it, so getters fill in
  // the caller's variables with whatever the mesh has.
  if (!ran) {
    std::lock_guard<std::mutex> lock(*mesh->lock);
    work();
  }
}

// Returns this mesh's references to the pool and clears the offsets and sizes with them, so the
// mesh looks never uploaded and the next uploadLocked starts afresh. CPU arrays are not touched.
void releaseBuffers(KezMesh mesh) {
  if (mesh->combinedBuffer) KezGlPool_release(0, mesh->combinedBufferSize, mesh->combinedBuffer);
  if (mesh->elementBuffer) KezGlPool_release(1, mesh->elementBufferSize, mesh->elementBuffer);
  mesh->combinedBuffer = 0;
  mesh->combinedBufferSize = 0;
  mesh->normalOffset = mesh->textureCoordinateOffset = mesh->colorOffset = 0;
  mesh->elementBuffer = 0;
  mesh->elementBufferSize = 0;
}

unsigned long countBase(KezMesh mesh) { return mesh->elementCount ? mesh->elementCount : mesh->vertexCount; }

// The number of leading vertices or elements that form whole primitives: 8 give 6 for individual
// triangles, 5 give 4 for individual lines, and 2 give 0 for a triangle strip or fan. An unknown
// method gives 0.
unsigned long completeCount(unsigned long n, int method, bool log) {
  switch (method) {
    case KezMesh_IndividualTriangles: return n / 3 * 3;
    case KezMesh_TriangleStrip:
    case KezMesh_TriangleFan: return n < 3 ? 0 : n;
    case KezMesh_IndividualLines: return n / 2 * 2;
    case KezMesh_LineStrip: return n < 2 ? 0 : n;
    case KezMesh_Points: return n;
    default:
      if (log) KEZ_LOG("Error: Unknown submesh element assembly method: %d", method);
      return 0;
  }
}

// A shared mesh, made once and never freed.
KezMesh makeShared(unsigned int vertexCount, const float *positions, const float *normals,
                   const float *textureCoordinates, unsigned int elementCount, const unsigned int *elements,
                   KezMesh_ElementAssemblyMethod method, const char *name) {
  float *p, *n = nullptr, *t;
  unsigned int *e;
  // The input is copied into malloc'd arrays, so callers may pass static tables or arrays on their
  // stack. Normals may be null, but texture coordinates and elements are required.
  KezMesh_allocateCPUBuffers(vertexCount, &p, normals ? &n : nullptr, &t, nullptr, elementCount, &e);
  memcpy(p, positions, vertexCount * 12);
  if (normals) memcpy(n, normals, vertexCount * 12);
  memcpy(t, textureCoordinates, vertexCount * 8);
  memcpy(e, elements, elementCount * 4);
  KezMesh mesh = allocateMesh();
  mesh->vertexCount = vertexCount;
  mesh->positions = p;
  mesh->normals = n;
  mesh->textureCoordinates = t;
  mesh->elementCount = elementCount;
  mesh->elements = e;
  mesh->elementAssemblyMethod = method;
  {
    std::lock_guard<std::mutex> lock(*mesh->lock);
    uploadLocked(mesh);
  }
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    // Shared meshes bypass registerMesh, so they are entered here; without this
    // KezMesh_makeFromJson would refuse their addresses.
    liveMeshes().insert(mesh);
  }
  KezRegisterSingletonF(mesh, "type/KezMesh", __LINE__, name, "m");
  return mesh;
}

}  // namespace

extern "C" {

// Compares the pointer's value only and never reads through it, so it may be asked about an
// address that no longer belongs to a mesh.
bool KezMesh_isLive(const void *pointer) {
  if (!pointer) return false;
  std::lock_guard<std::mutex> lock(liveMutex);
  return liveMeshes().count(pointer) != 0 && KezHeap_isRegistered(pointer);
}

void KezMesh_free(void *pointer) {
  auto *mesh = (KezMesh)pointer;
  if (!mesh) return;
  {
    // The mesh leaves the live set before anything is torn down, so a lookup by address cannot
    // return it half freed.
    std::lock_guard<std::mutex> lock(liveMutex);
    liveMeshes().erase(mesh);
  }
  releaseBuffers(mesh);
  // Gives back the reference taken by KezMesh_copy or KezMesh_copyShallow, which kept the source's
  // arrays alive for this copy.
  KezRelease(mesh->cpuSource);
  free(mesh->positions);
  free(mesh->normals);
  free(mesh->textureCoordinates);
  free(mesh->colors);
  free(mesh->elements);
  delete mesh->lock;
  free(mesh);
}

void KezMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals, float **textureCoordinates,
                                float **colors, unsigned int elementCount, unsigned int **elements) {
  // With no vertices there is still room for one, so the requested arrays are not null for lack of
  // size. Elements differ: a count of 0 gives null, which stands for a mesh without elements.
  size_t n = vertexCount ? vertexCount : 1;
  if (positions) *positions = (float *)malloc(n * 12);
  if (normals) *normals = (float *)malloc(n * 12);
  if (textureCoordinates) *textureCoordinates = (float *)malloc(n * 8);
  if (colors) *colors = (float *)malloc(n * 16);
  if (elements) *elements = elementCount ? (unsigned int *)malloc((size_t)elementCount * 4) : nullptr;
}

// The mesh takes over the arrays it is given, so the caller must not free them or pass them to a
// second mesh. Arrays from KezMesh_allocateCPUBuffers are suitable.
KezMesh KezMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals, float *textureCoordinates,
                                   float *colors, unsigned int elementCount, unsigned int *elements,
                                   KezMesh_ElementAssemblyMethod elementAssemblyMethod) {
  KezMesh mesh = allocateMesh();
  if (!mesh) return nullptr;
  mesh->vertexCount = vertexCount;
  mesh->positions = positions;
  mesh->normals = normals;
  mesh->textureCoordinates = textureCoordinates;
  mesh->colors = colors;
  // A count without an array is dropped, so that countBase falls back on the vertices.
  mesh->elementCount = elements ? elementCount : 0;
  mesh->elements = elements;
  mesh->elementAssemblyMethod = elementAssemblyMethod;
  {
    // Here the lock comes before the GL context, the reverse of withMeshLock. No other thread
    // knows this mesh yet, so nobody can be holding its lock and waiting for the context.
    std::lock_guard<std::mutex> lock(*mesh->lock);
    uploadLocked(mesh);
  }
  return registerMesh(mesh, __func__);
}

// No pool reference is added for the buffers, yet releaseBuffers gives one back later, so the
// caller's reference passes to the mesh. The sizes must be those the pool knows the buffers by.
// The CPU arrays stay null until something asks for them.
KezMesh KezMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint combinedBuffer, unsigned int combinedBufferSize,
                                   unsigned long normalOffset, unsigned long textureCoordinateOffset,
                                   unsigned long colorOffset, unsigned int elementCount, GLuint elementBuffer,
                                   unsigned int elementBufferSize, KezMesh_ElementAssemblyMethod elementAssemblyMethod) {
  KezMesh mesh = allocateMesh();
  if (!mesh) return nullptr;
  mesh->vertexCount = vertexCount;
  mesh->combinedBuffer = combinedBuffer;
  mesh->combinedBufferSize = combinedBufferSize;
  mesh->normalOffset = normalOffset;
  mesh->textureCoordinateOffset = textureCoordinateOffset;
  mesh->colorOffset = colorOffset;
  mesh->elementCount = elementCount;
  mesh->elementBuffer = elementBuffer;
  mesh->elementBufferSize = elementBufferSize;
  mesh->elementAssemblyMethod = elementAssemblyMethod;
  return registerMesh(mesh, __func__);
}

static KezMesh makeFromPoints(const float *points, size_t stride, unsigned long count, bool is3d, KezList_KezColor colors,
                              KezMesh_ElementAssemblyMethod method, double primitiveSize) {
  // Trailing points that do not complete a primitive are left out; 7 points as individual
  // triangles make a mesh of 6. If none remain the result is null.
  unsigned long n = completeCount(count, method, true);
  if (!n) return nullptr;
  // 48 bytes is the most a vertex can take, so the later size calculations stay within 32 bits.
  if (n > 0xffffffffUL / 48) {
    KEZ_LOG("Error: A mesh of %lu points is too large.", n);
    return nullptr;
  }
  unsigned long colorCount = KezListGetCount_KezColor(colors);
  float *positions, *normals, *colorArray = nullptr;
  KezMesh_allocateCPUBuffers((unsigned)n, &positions, &normals, nullptr, colorCount ? &colorArray : nullptr, 0, nullptr);
  const KezColor *colorData = colorCount ? KezListGetData_KezColor(colors) : nullptr;
  // A single point would otherwise divide by zero below; with 1 it takes the first colour.
  double d = n > 1 ? (double)(n - 1) : 1.;
  for (unsigned long j = 0; j < n; ++j) {
    const float *p = (const float *)((const char *)points + j * stride);
    positions[j * 3 + 0] = p[0];
    positions[j * 3 + 1] = p[1];
    positions[j * 3 + 2] = is3d ? p[2] : 0;
    normals[j * 3 + 0] = 0;
    normals[j * 3 + 1] = 0;
    normals[j * 3 + 2] = 1;
    if (colorArray) {
      // Spreads the colour list over the points, first on first and last on last, taking the
      // nearest entry without blending. With 5 points and 3 colours the positions are 0, 0.5, 1,
      // 1.5 and 2, and halves round up, so the indices are 0, 1, 1, 2, 2.
      long index = lround((double)j / d * (double)(colorCount - 1));
      index = std::clamp<long>(index, 0, (long)colorCount - 1);
      KezColor c = colorData[index];
      // Colours are stored multiplied by their alpha: red 1, green 0.5, blue 0 at alpha 0.5
      // becomes 0.5, 0.25, 0, 0.5.
      colorArray[j * 4 + 0] = c.r * c.a;
      colorArray[j * 4 + 1] = c.g * c.a;
      colorArray[j * 4 + 2] = c.b * c.a;
      colorArray[j * 4 + 3] = c.a;
    }
  }
  KezMesh mesh = KezMesh_makeFromCPUBuffers((unsigned)n, positions, normals, nullptr, colorArray, 0, nullptr, method);
  KezMesh_setPrimitiveSize(mesh, primitiveSize);
  return mesh;
}

KezMesh KezMesh_make_KezPoint2d(KezList_KezPoint2d positions, KezList_KezColor colors,
                                KezMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize) {
  unsigned long count = KezListGetCount_KezPoint2d(positions);
  if (!count) return nullptr;
  // The points are read in place as plain floats, two from each, with the struct's size as the
  // step from one to the next; z becomes 0.
  return makeFromPoints((const float *)KezListGetData_KezPoint2d(positions), sizeof(KezPoint2d), count, false, colors,
                        elementAssemblyMethod, primitiveSize);
}

KezMesh KezMesh_make_KezPoint3d(KezList_KezPoint3d positions, KezList_KezColor colors,
                                KezMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize) {
  unsigned long count = KezListGetCount_KezPoint3d(positions);
  if (!count) return nullptr;
  return makeFromPoints((const float *)KezListGetData_KezPoint3d(positions), sizeof(KezPoint3d), count, true, colors,
                        elementAssemblyMethod, primitiveSize);
}

KezMesh KezMesh_makePlane(unsigned int columns, unsigned int rows) {
  // One column or row encloses no cell, and the division by columns - 1 or rows - 1 below would be
  // by zero.
  if (columns < 2 || rows < 2) return nullptr;
  unsigned long vertexCount = (unsigned long)columns * rows;
  // Each cell between neighbouring vertices gets two triangles: 3 columns by 2 rows have 6
  // vertices and 2 cells, hence 12 elements.
  unsigned long elementCount = (unsigned long)(columns - 1) * (rows - 1) * 6;
  if (vertexCount > 0xffffffffUL / 48 || elementCount > 0xffffffffUL / 4) {
    KEZ_LOG("Error: A plane of %u × %u vertices is too large.", columns, rows);
    return nullptr;
  }
  float *positions, *normals, *textureCoordinates;
  unsigned int *elements;
  KezMesh_allocateCPUBuffers((unsigned)vertexCount, &positions, &normals, &textureCoordinates, nullptr,
                             (unsigned)elementCount, &elements);
  unsigned long e = 0;
  for (unsigned int k = 0; k < rows; ++k)
    for (unsigned int l = 0; l < columns; ++l) {
      unsigned long i = (unsigned long)k * columns + l;
      // Runs from -0.5 to 0.5, so the plane has side 1 and is centred on the origin; 3 columns
      // give -0.5, 0 and 0.5. Adding 0.5 gives texture coordinates from 0 to 1.
      float x = (float)l / (float)(columns - 1) - 0.5f;
      float y = (float)k / (float)(rows - 1) - 0.5f;
      positions[i * 3 + 0] = x;
      positions[i * 3 + 1] = y;
      positions[i * 3 + 2] = 0;
      normals[i * 3 + 0] = 0;
      normals[i * 3 + 1] = 0;
      normals[i * 3 + 2] = 1;
      textureCoordinates[i * 2 + 0] = x + 0.5f;
      textureCoordinates[i * 2 + 1] = y + 0.5f;
      // Each vertex starts the cell to its upper right, so those in the last column and last row
      // start none.
      if (l + 1 < columns && k + 1 < rows) {
        unsigned int b = (unsigned int)i;
        // Both triangles run counterclockwise seen from +z, in agreement with the normals; the
        // other order would make them back faces, which the default setting culls. With 3 columns
        // the first cell is 3, 0, 1 and 1, 4, 3.
        unsigned int tri[6] = {b + columns, b, b + 1, b + 1, b + columns + 1, b + columns};
        memcpy(elements + e, tri, sizeof tri);
        e += 6;
      }
    }
  return KezMesh_makeFromCPUBuffers((unsigned)vertexCount, positions, normals, textureCoordinates, nullptr,
                                    (unsigned)elementCount, elements, KezMesh_IndividualTriangles);
}

static const float quadPositions[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
static const float quadNormals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
static const float quadTextureCoordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
// The same winding as a cell of KezMesh_makePlane: with 2 columns, vertex 0 gives exactly these
// six elements.
static const unsigned int quadElements[] = {2, 0, 1, 1, 3, 2};

KezMesh KezMesh_makeQuad(void) {
  // The static is set up on the first call, and C++ makes that happen once even with several
  // threads. All callers get the same mesh, so a setting changed on it changes for all of them;
  // change a copy instead.
  static KezMesh mesh = makeShared(4, quadPositions, quadNormals, quadTextureCoordinates, 6, quadElements,
                                   KezMesh_IndividualTriangles, "KezMesh_makeQuad");
  return mesh;
}

KezMesh KezMesh_makeQuadWithoutNormals(void) {
  static KezMesh mesh = makeShared(4, quadPositions, nullptr, quadTextureCoordinates, 6, quadElements,
                                   KezMesh_IndividualTriangles, "KezMesh_makeQuadWithoutNormals");
  return mesh;
}

KezMesh KezMesh_makeEquilateralTriangle(void) {
  static KezMesh mesh = [] {
    float positions[9];
    for (int i = 0; i < 3; ++i) {
      // The corners lie at 90, 210 and 330 degrees on a circle of radius 1/√3, which makes each
      // side 1 long: roughly (0, 0.577), (-0.5, -0.289) and (0.5, -0.289).
      double angle = i * 2 * M_PI / 3 + M_PI / 2;
      positions[i * 3 + 0] = (float)(cos(angle) / sqrt(3.));
      positions[i * 3 + 1] = (float)(sin(angle) / sqrt(3.));
      positions[i * 3 + 2] = 0;
    }
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float textureCoordinates[] = {0.5f, 1, 0, 0, 1, 0};
    const unsigned int elements[] = {0, 1, 2};
    return makeShared(3, positions, normals, textureCoordinates, 3, elements, KezMesh_TriangleStrip,
                      "KezMesh_makeEquilateralTriangle");
  }();
  return mesh;
}

KezMesh KezMesh_makeCube(void) {
  static KezMesh mesh = [] {
    // Rows here and in the corner table belong together by face index. Each face lists its corners
    // as lower left, lower right, upper left, upper right as seen from outside, which the shared
    // texture coordinates and the winding rely on.
    const float normals[6][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    const float corners[6][4][3] = {
        {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        {{0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}},
        {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}},
        {{-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}},
        {{0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}},
    };
    // 24 vertices instead of 8, because a corner needs a different normal and texture coordinate
    // on each of the three faces that meet there.
    float positions[24 * 3], normalArray[24 * 3], textureCoordinates[24 * 2];
    unsigned int elements[36];
    const float faceTextureCoordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (unsigned f = 0; f < 6; ++f) {
      for (unsigned v = 0; v < 4; ++v) {
        unsigned i = f * 4 + v;
        memcpy(positions + i * 3, corners[f][v], 12);
        memcpy(normalArray + i * 3, normals[f], 12);
        memcpy(textureCoordinates + i * 2, faceTextureCoordinates + v * 2, 8);
      }
      // The quad's element order moved on by 4 vertices a face; face 1 uses 6, 4, 5, 5, 7, 6.
      unsigned int e[6] = {4 * f + 2, 4 * f, 4 * f + 1, 4 * f + 1, 4 * f + 3, 4 * f + 2};
      memcpy(elements + f * 6, e, sizeof e);
    }
    return makeShared(24, positions, normalArray, textureCoordinates, 36, elements, KezMesh_IndividualTriangles,
                      "KezMesh_makeCube");
  }();
  return mesh;
}

// Duplicates the CPU arrays that exist at this moment and shares the GPU buffers. It causes no
// upload or download, so arrays the original lacks are also missing from the copy until they are
// requested.
KezMesh KezMesh_copy(KezMesh mesh) {
  if (!mesh) return nullptr;
  KezMesh copy = allocateMesh();
  if (!copy) return nullptr;
  {
    std::lock_guard<std::mutex> lock(*mesh->lock);
    unsigned long n = mesh->vertexCount;
    copy->vertexCount = mesh->vertexCount;
    copy->positions = copyArray(mesh->positions, n * 3);
    copy->normals = copyArray(mesh->normals, n * 3);
    copy->textureCoordinates = copyArray(mesh->textureCoordinates, n * 2);
    copy->colors = copyArray(mesh->colors, n * 4);
    copy->elementCount = mesh->elementCount;
    if (mesh->elementCount) copy->elements = copyArray(mesh->elements, mesh->elementCount);
    shareGpuState(copy, mesh);
    // Arrays that were not filled yet can still be taken from the same source as the original's.
    copy->cpuSource = mesh->cpuSource;
    KezRetain(copy->cpuSource);
  }
  return registerMesh(copy, __func__);
}

KezMesh KezMesh_copyShallow(KezMesh mesh) {
  if (!mesh) return nullptr;
  KezMesh copy = allocateMesh();
  if (!copy) return nullptr;
  // The original must be uploaded first: the copy starts without arrays, so the shared buffers are
  // what it has to draw with.
  withMeshLock(mesh, [&] { return !mesh->combinedBuffer; }, [&] {
    uploadLocked(mesh);
    // The copy reads its CPU arrays from the mesh that owns them, never from the GPU; copies of
    // copies point at that same mesh (also once their own arrays were filled from it, since a
    // mesh keeps its source only while its arrays are the source's), so no chain builds up.
    KezMesh source = mesh->cpuSource ? mesh->cpuSource : mesh;
    copy->cpuSource = source;
    KezRetain(source);
    copy->vertexCount = mesh->vertexCount;
    copy->elementCount = mesh->elementCount;
    shareGpuState(copy, mesh);
  });
  return registerMesh(copy, __func__);
}

void KezMesh_upload(KezMesh mesh) {
  if (!mesh) return;
  withMeshLock(mesh, [&] { return !mesh->combinedBuffer; }, [&] { uploadLocked(mesh); });
}

void KezMesh_download(KezMesh mesh) {
  if (!mesh) return;
  withMeshLock(mesh, [&] { return downloadNeeded(mesh); }, [&] { downloadLocked(mesh); });
}

// Fills in missing arrays, then hands out the mesh's own pointers, not copies. Callers must not
// free them, and they last only until the arrays are replaced, removed or freed with the mesh. A
// null mesh leaves the caller's variables untouched, so set them beforehand.
void KezMesh_getCPUBuffers(KezMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount, unsigned int **elements) {
  if (!mesh) return;
  withMeshLock(mesh, [&] { return downloadNeeded(mesh); }, [&] {
    downloadLocked(mesh);
    if (vertexCount) *vertexCount = mesh->vertexCount;
    if (positions) *positions = mesh->positions;
    if (normals) *normals = mesh->normals;
    if (textureCoordinates) *textureCoordinates = mesh->textureCoordinates;
    if (colors) *colors = mesh->colors;
    if (elementCount) *elementCount = mesh->elementCount;
    if (elements) *elements = mesh->elements;
  });
}

// Uploads first if needed. The offsets are in bytes, and 0 means the mesh lacks that attribute. No
// pool reference is added for the caller, so the buffers are held only by the mesh.
void KezMesh_getGPUBuffers(KezMesh mesh, unsigned int *vertexCount, GLuint *combinedBuffer, unsigned long *normalOffset,
                           unsigned long *textureCoordinateOffset, unsigned long *colorOffset, unsigned int *elementCount,
                           GLuint *elementBuffer) {
  if (!mesh) return;
  withMeshLock(mesh, [&] { return !mesh->combinedBuffer; }, [&] {
    uploadLocked(mesh);
    if (vertexCount) *vertexCount = mesh->vertexCount;
    if (combinedBuffer) *combinedBuffer = mesh->combinedBuffer;
    if (normalOffset) *normalOffset = mesh->normalOffset;
    if (textureCoordinateOffset) *textureCoordinateOffset = mesh->textureCoordinateOffset;
    if (colorOffset) *colorOffset = mesh->colorOffset;
    if (elementCount) *elementCount = mesh->elementCount;
    if (elementBuffer) *elementBuffer = mesh->elementBuffer;
  });
}

KezMesh_ElementAssemblyMethod KezMesh_getElementAssemblyMethod(KezMesh mesh) {
  return mesh ? mesh->elementAssemblyMethod : KezMesh_IndividualTriangles;
}
KezMesh_FaceCulling KezMesh_getFaceCulling(KezMesh mesh) { return mesh ? mesh->faceCulling : KezMesh_FaceCulling_None; }
GLenum KezMesh_getFaceCullingGL(KezMesh mesh) {
  if (!mesh) return 0;
  // 0 is returned when neither side is to be culled; it is not a face for glCullFace, so test for
  // it first.
  return mesh->faceCulling == KezMesh_FaceCulling_Back ? GL_BACK : mesh->faceCulling == KezMesh_FaceCulling_Front ? GL_FRONT : 0;
}
double KezMesh_getPrimitiveSize(KezMesh mesh) { return mesh ? mesh->primitiveSize : 0; }
unsigned int KezMesh_getElementBufferSize(KezMesh mesh) { return mesh ? mesh->elementBufferSize : 0; }

GLenum KezMesh_getGlMode(KezMesh mesh) {
  if (!mesh) return 0;
  switch (mesh->elementAssemblyMethod) {
    case KezMesh_IndividualTriangles: return GL_TRIANGLES;
    case KezMesh_TriangleStrip: return GL_TRIANGLE_STRIP;
    case KezMesh_TriangleFan: return GL_TRIANGLE_FAN;
    case KezMesh_IndividualLines: return GL_LINES;
    case KezMesh_LineStrip: return GL_LINE_STRIP;
    case KezMesh_Points: return GL_POINTS;
    default: return GL_TRIANGLES;
  }
}

// The number of separate triangles, lines or points once strips and fans are taken apart: a strip
// of 4 vertices is 2 triangles, and a line strip of 4 is 3 lines.
unsigned long KezMesh_getSplitPrimitiveCount(KezMesh mesh) {
  if (!mesh) return 0;
  unsigned long n = countBase(mesh);
  switch (mesh->elementAssemblyMethod) {
    case KezMesh_IndividualTriangles: return n / 3;
    case KezMesh_TriangleStrip:
    case KezMesh_TriangleFan: return n < 3 ? 0 : n - 2;
    case KezMesh_IndividualLines: return n / 2;
    case KezMesh_LineStrip: return n < 2 ? 0 : n - 1;
    case KezMesh_Points: return n;
    default: return 0;
  }
}

unsigned long KezMesh_getSplitVertexCount(KezMesh mesh) {
  if (!mesh) return 0;
  unsigned long n = countBase(mesh);
  switch (mesh->elementAssemblyMethod) {
    case KezMesh_TriangleStrip:
    // Every triangle gets its own three vertices, so 3(n - 2): a strip of 4 becomes 6 vertices. A
    // line strip gives 2(n - 1), so 4 also become 6.
    case KezMesh_TriangleFan: return n < 3 ? 0 : 3 * n - 6;
    case KezMesh_LineStrip: return n < 2 ? 0 : 2 * n - 2;
    case KezMesh_IndividualTriangles:
    case KezMesh_IndividualLines:
    case KezMesh_Points: return n;
    default: return 0;
  }
}

unsigned long KezMesh_getCompleteElementCount(KezMesh mesh) {
  if (!mesh) return 0;
  return completeCount(countBase(mesh), mesh->elementAssemblyMethod, true);
}

bool KezMesh_isPopulated(KezMesh mesh) { return mesh && mesh->vertexCount; }

// The matrix is column by column, with the translation in m[12] to m[14]; its bottom row is not
// used, so perspective has no effect. Each vertex is transformed before measuring, which gives a
// tighter box under rotation than turning a finished box. May read positions back from the GPU.
// Without vertices the box is all zeros.
KezBox KezMesh_bounds(KezMesh mesh, const float m[16]) {
  KezBox box;
  memset(&box, 0, sizeof box);
  if (!mesh || !mesh->vertexCount) return box;
  float *positions = nullptr;
  unsigned int count = 0;
  KezMesh_getCPUBuffers(mesh, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!positions || !count) return box;
  // Starting from opposite infinities lets the first vertex set both limits. An untransformed quad
  // ends with centre 0 and size 1 by 1 by 0.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (unsigned int i = 0; i < count; ++i) {
    float x = positions[i * 3], y = positions[i * 3 + 1], z = positions[i * 3 + 2];
    float t[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                  m[2] * x + m[6] * y + m[10] * z + m[14]};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], t[a]);
      hi[a] = std::max(hi[a], t[a]);
    }
  }
  box.center.x = (lo[0] + hi[0]) / 2;
  box.center.y = (lo[1] + hi[1]) / 2;
  box.center.z = (lo[2] + hi[2]) / 2;
  box.size.x = hi[0] - lo[0];
  box.size.y = hi[1] - lo[1];
  box.size.z = hi[2] - lo[2];
  return box;
}

// Indexed by the enum's values 0 to 5, so the order must follow the enum; both conversions below
// depend on it. Unknown or null text falls back to individual triangles.
static const char *methodNames[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                    "individualLines",     "lineStrip",     "points"};

KezMesh_ElementAssemblyMethod KezMesh_elementAssemblyMethodFromCString(const char *text) {
  if (text)
    for (int i = 0; i < 6; ++i)
      if (!strcmp(text, methodNames[i])) return (KezMesh_ElementAssemblyMethod)i;
  return KezMesh_IndividualTriangles;
}

const char *KezMesh_cStringForElementAssemblyMethod(KezMesh_ElementAssemblyMethod method) {
  if ((int)method < 0 || (int)method > 5) return nullptr;
  return methodNames[method];
}

void KezMesh_setCPUBuffers(KezMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements) {
  if (!mesh) return;
  // GL work always follows, so the lock is always taken inside the context.
  withMeshLock(mesh, [] { return true; }, [&] {
    // An array passed in again is kept, so a caller may change some arrays and hand back the rest
    // as obtained from KezMesh_getCPUBuffers.
    if (mesh->positions != positions) free(mesh->positions);
    if (mesh->normals != normals) free(mesh->normals);
    if (mesh->textureCoordinates != textureCoordinates) free(mesh->textureCoordinates);
    if (mesh->colors != colors) free(mesh->colors);
    if (mesh->elements != elements) free(mesh->elements);
    mesh->vertexCount = vertexCount;
    mesh->positions = positions;
    mesh->normals = normals;
    mesh->textureCoordinates = textureCoordinates;
    mesh->colors = colors;
    mesh->elementCount = elements ? elementCount : 0;
    mesh->elements = elements;
    // Must come before uploadLocked, which does nothing while the mesh still has a buffer. Copies
    // that share the old buffers keep their own references to them.
    releaseBuffers(mesh);
    // The new arrays have nothing to do with the former source, so the mesh stops being a copy and
    // may act as a source itself.
    KezRelease(mesh->cpuSource);
    mesh->cpuSource = nullptr;
    uploadLocked(mesh);
  });
}

void KezMesh_setFaceCulling(KezMesh mesh, KezMesh_FaceCulling faceCulling) {
  if (mesh) mesh->faceCulling = faceCulling;
}

void KezMesh_setPrimitiveSize(KezMesh mesh, double primitiveSize) {
  if (mesh) mesh->primitiveSize = primitiveSize;
}

void KezMesh_removeTextureCoordinates(KezMesh mesh) {
  if (!mesh) return;
  std::lock_guard<std::mutex> lock(*mesh->lock);
  free(mesh->textureCoordinates);
  mesh->textureCoordinates = nullptr;
  // Only the offset is cleared; the data stays in the shared buffer, so copies that still use it
  // are unaffected and the buffer's size remains right for its return to the pool.
  if (mesh->combinedBuffer) mesh->textureCoordinateOffset = 0;
}

// Finds an existing mesh by its address and makes nothing new; no reference is added for the
// caller. The address is checked against the live set before it is used, so it has meaning only in
// the process that wrote it.
KezMesh KezMesh_makeFromJson(struct json_object *js) {
  struct json_object *member = nullptr;
  if (!js || json_object_get_type(js) != json_type_object || !json_object_object_get_ex(js, "pointer", &member))
    return nullptr;
  int64_t address = json_object_get_int64(member);
  if (!address) return nullptr;
  auto *mesh = (KezMesh)(intptr_t)address;
  if (!KezMesh_isLive(mesh)) {
    KEZ_LOG("Error: {\"pointer\": %lld} does not name a live mesh.", (long long)address);
    return nullptr;
  }
  return mesh;
}

struct json_object *KezMesh_getJson(KezMesh mesh) {
  if (!mesh) return nullptr;
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)mesh));
  return js;
}

struct json_object *KezMesh_getInterprocessJson(KezMesh mesh) { return KezMesh_getJson(mesh); }

// The caller frees the result. Nothing is downloaded for it: the first position appears only if it
// is already on the CPU, while the check marks count an attribute present on either side. A quad's
// text begins with 4 vertices, 2 triangles.
char *KezMesh_getSummary(KezMesh mesh) {
  if (!mesh) return strdup("Empty mesh");
  if (!mesh->vertexCount) return strdup("Mesh without any vertices");
  const char *joiner, *primitive;
  switch (mesh->elementAssemblyMethod) {
    case KezMesh_IndividualTriangles: joiner = ", ", primitive = "triangle"; break;
    case KezMesh_IndividualLines: joiner = ", ", primitive = "line"; break;
    case KezMesh_Points: joiner = ", ", primitive = "point"; break;
    case KezMesh_TriangleStrip: joiner = " in a strip of ", primitive = "triangle"; break;
    case KezMesh_LineStrip: joiner = " in a strip of ", primitive = "line"; break;
    case KezMesh_TriangleFan: joiner = " in a fan of ", primitive = "triangle"; break;
    default: joiner = " (unknown element assembly method)", primitive = ""; break;
  }
  unsigned long primitives = KezMesh_getSplitPrimitiveCount(mesh);
  std::lock_guard<std::mutex> lock(*mesh->lock);
  char *first = nullptr;
  if (mesh->positions) {
    KezPoint3d p;
    memset(&p, 0, sizeof p);
    p.x = mesh->positions[0];
    p.y = mesh->positions[1];
    p.z = mesh->positions[2];
    char *point = KezPoint3d_getSummary(p);
    first = KezText_format("<div>with first position (%s)</div>", point ? point : "");
    free(point);
  }
  const char *yes = "✓", *no = "◻";
  char *summary = KezText_format(
      "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture coordinates</div>"
      "<div>%s vertex colors</div>",
      mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, primitive,
      primitives == 1 ? "" : "s", first ? first : "", (mesh->positions || mesh->combinedBuffer) ? yes : no,
      (mesh->normals || mesh->normalOffset) ? yes : no,
      (mesh->textureCoordinates || mesh->textureCoordinateOffset) ? yes : no, (mesh->colors || mesh->colorOffset) ? yes : no);
  free(first);
  return summary;
}

KezMesh KezMesh_makeFromString(const char *str) { return kez::readString<KezMesh, KezMesh_makeFromJson>(str); }
char *KezMesh_getString(KezMesh mesh) { return KezType_jsonToString(KezMesh_getJson(mesh)); }
char *KezMesh_getInterprocessString(KezMesh mesh) { return KezMesh_getString(mesh); }
void KezMesh_retain(KezMesh mesh) { KezRetain(mesh); }
void KezMesh_release(KezMesh mesh) { KezRelease(mesh); }

}  // extern "C"
