#pragma once
// Helpers for the movie tests: running ffprobe and ffmpeg on a written movie, walking its boxes,
// a scratch folder, and synthetic frames.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Runs a shell command, returning its standard output (and error, with `withStderr`) and exit status.
std::string recorderTest_run(const std::string &command, int *status = nullptr, bool withStderr = false);
/// A command-line word in single quotes.
std::string recorderTest_quote(const std::string &text);

struct RecorderTestProbe {
  bool ok = false;
  std::string formatName, majorBrand, codecName, pixelFormat, timeBase;
  int width = 0, height = 0;
  long frames = 0;  // decoded frames counted by ffprobe
};
/// ffprobe's view of the movie's container and first video stream.
RecorderTestProbe recorderTest_probe(const std::string &path);
/// The presentation times (in the stream's time base) and key-frame flags of every packet.
void recorderTest_packets(const std::string &path, std::vector<int64_t> &pts, std::vector<bool> &key);
/// Frame `index`, decoded to RGB bytes (3 per pixel, top row first); empty on failure.
std::vector<uint8_t> recorderTest_decodeFrame(const std::string &path, int index, int width, int height);
/// The four-character types of the file's top-level boxes, in order.
std::vector<std::string> recorderTest_topLevelBoxes(const std::string &path);

class KezWindowRecorder;
/// Waits (up to a generous deadline) until the recorder's encoder takes a frame, then appends
/// the BGRA frame (bottom row first) on the recorder's queue, as its background step does.
/// False when the encoder never became ready.
bool recorderTest_appendWhenReady(KezWindowRecorder *recorder, const uint8_t *pixels, int width, int height);
/// Polls `condition` until it holds or `seconds` pass.
bool recorderTest_waitFor(const std::function<bool()> &condition, double seconds = 60);

/// A new empty folder under the test's runtime folder.
std::string recorderTest_makeFolder();

/// A BGRA frame, bottom row first: the top `topRows` rows of one colour, the rest of another.
std::vector<uint8_t> recorderTest_twoBandFrame(int width, int height, int topRows, const uint8_t topBgra[4],
                                               const uint8_t bottomBgra[4]);
/// BGRA noise (hard to compress), bottom row first.
std::vector<uint8_t> recorderTest_noiseFrame(int width, int height, uint32_t seed);
