// Records noise frames, two a second of movie time, into the movie file given, under a file-size
// limit (bytes): writes beyond it fail as they would on a full disk. Prints the frames written.
// Exits with 4 when the recorder can't start (a limit below the movie header).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "KezDispatch.h"
#include "KezWindowRecorder.h"
#include "KezWindowRecorderTestSupport.h"

namespace {
double gNow = 0;
double fakeClock() { return gNow; }
}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s movie limit-bytes\n", argv[0]);
    return 2;
  }
  setenv("KEZ_GL_PLATFORM", "surfaceless", 1);
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
  struct rlimit limit = {(rlim_t)atoll(argv[2]), (rlim_t)atoll(argv[2])};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  KezWindowRecorder::setClock(fakeClock);
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(160, 120, argv[1]);
  if (!recorder) return 4;
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> frame = recorderTest_noiseFrame(160, 120, (uint32_t)i);
    gNow = i * 0.5;
    if (recorder->failed()) break;
    recorderTest_appendWhenReady(recorder, frame.data(), 160, 120);
  }
  recorder->finish();
  fprintf(stderr, "%lld frames written\n", (long long)recorder->framesWritten());
  delete recorder;
  return 0;
}
