// Frames the movie writer encodes per second (x264 on its own thread, BGRA to YUV and the flip
// of a bottom-first read-back included) at 1024x768 and 1920x1080, and the CPU time per frame
// of all the process's threads. Frames look like the composition's: sparse bright points on a
// dark background, moving from frame to frame.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "KezPlatformMovieWriter.h"

namespace {

double cpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// `count` BGRA frames, bottom row first, of points drifting across a dark background.
std::vector<std::vector<uint8_t>> makeFrames(int width, int height, int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0, 1);
  const int points = 5520;  // the composition's default grid
  std::vector<float> x(points), y(points), dx(points), dy(points);
  for (int i = 0; i < points; ++i) {
    x[i] = unit(random), y[i] = unit(random);
    dx[i] = (unit(random) - 0.5f) * 0.004f, dy[i] = (unit(random) - 0.5f) * 0.004f;
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame((size_t)width * height * 4);
    for (size_t i = 0; i < frame.size(); i += 4) frame[i] = 24, frame[i + 1] = 12, frame[i + 2] = 8, frame[i + 3] = 255;
    for (int i = 0; i < points; ++i) {
      int px = (int)((x[i] + dx[i] * f) * width), py = (int)((y[i] + dy[i] * f) * height);
      for (int oy = 0; oy < 3; ++oy)
        for (int ox = 0; ox < 3; ++ox) {
          int qx = px + ox, qy = py + oy;
          if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
          uint8_t *p = &frame[((size_t)qy * width + qx) * 4];
          p[0] = 255, p[1] = 240, p[2] = 60;
        }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void encode(benchmark::State &state) {
  int width = (int)state.range(0), height = (int)state.range(1);
  std::vector<std::vector<uint8_t>> frames = makeFrames(width, height, 30);
  char folder[] = "/tmp/kez-recorder-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string path = std::string(folder) + "/movie";
  KezPlatformMovieWriter writer = KezPlatformMovieWriter_create(path.c_str());
  if (!KezPlatformMovieWriter_addVideoInput(writer, width, height) || !KezPlatformMovieWriter_startWriting(writer)) {
    state.SkipWithError(KezPlatformMovieWriter_getErrorDescription(writer));
    KezPlatformMovieWriter_free(writer);
    rmdir(folder);
    return;
  }
  int64_t pts = 0;
  double cpuStart = cpuSeconds();
  for (auto _ : state) {
    const std::vector<uint8_t> &frame = frames[(size_t)pts % frames.size()];
    // Waits while a frame is already waiting for the encoder: the rate is the encoder's.
    if (!KezPlatformMovieWriter_appendFrame(writer, frame.data(), (size_t)width * 4, false, pts++)) {
      state.SkipWithError(KezPlatformMovieWriter_getErrorDescription(writer));
      break;
    }
  }
  KezPlatformMovieWriter_finish(writer);
  double cpu = cpuSeconds() - cpuStart;
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_ms_per_frame"] = pts ? 1000 * cpu / (double)pts : 0;
  KezPlatformMovieWriter_free(writer);
  unlink(path.c_str());
  rmdir(folder);
}

BENCHMARK(encode)->Args({1024, 768})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
