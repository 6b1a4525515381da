// What the text-image cache saves: a 40-character text image made cold (the cache emptied
// before each call, so the text is laid out, drawn into a new bitmap and made an image) and
// served from the cache (the same text and font again), measured in the same run, interleaved
// call by call. For each: the median, 10th and 90th percentile of the time per call, and the
// median count and bytes of heap allocations per call on the calling thread. The load average
// is printed before and after.
//
//   KezTextBench [rounds]   (default 300)
//
// It runs on the headless GL context (the images are textures).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "KezFont.h"
#include "KezHeap.h"
#include "KezImageText.h"
#include "KezImageTextCache.h"

// ---- Allocations of the calling thread, counted by standing in for the C allocator.

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0, tBytes = 0;
inline void note(size_t bytes) {
  if (tCounting) {
    ++tAllocations;
    tBytes += bytes;
  }
}
}  // namespace

extern "C" {
void *malloc(size_t size) {
  note(size);
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  note(count * size);
  return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size) {
  note(size);
  return __libc_realloc(p, size);
}
void free(void *p) { __libc_free(p); }
}

namespace {

struct Sample {
  double nanoseconds = 0;
  uint64_t allocations = 0, bytes = 0;
};

template <class F>
Sample measure(F call) {
  tAllocations = tBytes = 0;
  tCounting = true;
  auto start = std::chrono::steady_clock::now();
  call();
  auto end = std::chrono::steady_clock::now();
  tCounting = false;
  return Sample{std::chrono::duration<double, std::nano>(end - start).count(), tAllocations, tBytes};
}

template <class T>
T percentile(std::vector<T> v, double q) {
  std::sort(v.begin(), v.end());
  return v[(size_t)(q * (double)(v.size() - 1) + 0.5)];
}

void report(const char *name, const std::vector<Sample> &samples) {
  std::vector<double> times;
  std::vector<uint64_t> allocations, bytes;
  for (const Sample &s : samples) {
    times.push_back(s.nanoseconds);
    allocations.push_back(s.allocations);
    bytes.push_back(s.bytes);
  }
  printf("%-12s %12.1f %12.1f %12.1f %14llu %14llu\n", name, percentile(times, 0.5) / 1000,
         percentile(times, 0.1) / 1000, percentile(times, 0.9) / 1000,
         (unsigned long long)percentile(allocations, 0.5), (unsigned long long)percentile(bytes, 0.5));
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string a, b, c;
  file >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
  setenv("KEZ_GL_PLATFORM", "surfaceless", 0);
  unsetenv("DISPLAY");

  const char *text = "The quick brown fox jumps over a lazy do";  // 40 characters
  KezFont font = KezFont_makeDefault();
  KezPoint2d corners[4];

  // Warm the font lookup, the GL context and the cache's own start-up, which neither case
  // should pay for.
  if (!KezImage_makeText(text, font, 1, 1, 0, INFINITY, corners)) {
    fprintf(stderr, "KezTextBench: no text image could be made\n");
    return 1;
  }

  printf("load average before: %s, %u cores\n", loadAverage().c_str(), std::max(1u, (unsigned)sysconf(_SC_NPROCESSORS_ONLN)));
  std::vector<Sample> cold, cached;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    KezImageTextCache_evictAll();  // not timed
    cold.push_back(measure([&] { ok = ok && KezImage_makeText(text, font, 1, 1, 0, INFINITY, corners); }));
    cached.push_back(measure([&] { ok = ok && KezImage_makeText(text, font, 1, 1, 0, INFINITY, corners); }));
  }
  if (!ok) {
    fprintf(stderr, "KezTextBench: a text image failed\n");
    return 1;
  }
  printf("%d rounds of a %zu-character text image (default font, %g points), one call of each a round\n", rounds,
         strlen(text), font.pointSize);
  printf("%-12s %12s %12s %12s %14s %14s\n", "", "median us", "p10 us", "p90 us", "allocations", "bytes");
  report("cold", cold);
  report("from cache", cached);
  printf("load average after: %s\n", loadAverage().c_str());
  KezImageTextCache_evictAll();
  return 0;
}
