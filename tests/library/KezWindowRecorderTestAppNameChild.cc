// Removes its own executable file, as a rebuild replacing it would, then prints the movie name
// the save panel proposes.
#include <stdio.h>
#include <unistd.h>

#include "KezWindowRecorder.h"

int main(int argc, char **argv) {
  if (argc < 1 || unlink(argv[0]) != 0) return 2;
  printf("%s\n", KezWindowRecorder_getProposedMovieFileName().c_str());
  return 0;
}
