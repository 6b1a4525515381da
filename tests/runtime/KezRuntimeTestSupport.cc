// The process entry compiled into a test program, with its main renamed so that the test's own
// main runs.
#define main kezRuntimeMainForTests
#include "runtime/KezRuntimeMain.cc"
