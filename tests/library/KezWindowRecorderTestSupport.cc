/*
 * Runs ffprobe and ffmpeg through the shell to look at written movies from the outside, walks a
 * movie's boxes directly, and makes test frames and folders. The inspection helpers quote the
 * path, collect the tool's whole output through recorderTest_run and parse it, so a tool that
 * fails leads to empty or default results and not to an exception. Frames are built bottom row
 * first, as the recorder takes them, while decoded ones come back top row first. Frames are
 * appended only through the recorder's own queue, after waiting for its encoder.
 */
#include "KezWindowRecorderTestSupport.h"

#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "KezDispatch.h"
#include "KezWindowRecorder.h"

std::string recorderTest_quote(const std::string &text) {
  std::string quoted = "'";
  // A single quote can't be escaped inside single quotes, so the word is closed, an escaped quote
  // is added and the word is opened again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string recorderTest_run(const std::string &command, int *status, bool withStderr) {
  std::string full = command + (withStderr ? " 2>&1" : " 2>/dev/null");
  FILE *pipe = popen(full.c_str(), "r");
  std::string output;
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  // Output is appended by length and not as a C string, because raw video contains zero bytes.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = pclose(pipe);
  // A command ended by a signal has no exit status and is reported as -1, like one that couldn't
  // be started.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

namespace {
// Numbers come back as text too, so callers can treat fields the same way whether ffprobe prints
// them quoted or not, and convert them afterwards. A missing key gives an empty string.
std::string stringField(json_object *object, const char *key) {
  json_object *value = nullptr;
  if (!object || !json_object_object_get_ex(object, key, &value)) return "";
  return json_object_get_string(value);
}
}  // namespace

RecorderTestProbe recorderTest_probe(const std::string &path) {
  RecorderTestProbe probe;
  std::string output = recorderTest_run(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "format=format_name:format_tags=major_brand:stream=codec_name,pix_fmt,width,height,time_base,nb_read_frames "
      "-of json " +
      recorderTest_quote(path));
  json_object *root = json_tokener_parse(output.c_str());
  // Output that isn't JSON leaves `ok` false. The same holds below when the movie has no video
  // stream, even if the container fields were filled in.
  if (!root) return probe;
  json_object *format = nullptr, *streams = nullptr, *tags = nullptr;
  json_object_object_get_ex(root, "format", &format);
  json_object_object_get_ex(root, "streams", &streams);
  if (format) {
    probe.formatName = stringField(format, "format_name");
    if (json_object_object_get_ex(format, "tags", &tags)) probe.majorBrand = stringField(tags, "major_brand");
  }
  if (streams && json_object_array_length(streams) > 0) {
    json_object *stream = json_object_array_get_idx(streams, 0);
    probe.codecName = stringField(stream, "codec_name");
    probe.pixelFormat = stringField(stream, "pix_fmt");
    probe.timeBase = stringField(stream, "time_base");
    probe.width = atoi(stringField(stream, "width").c_str());
    probe.height = atoi(stringField(stream, "height").c_str());
    probe.frames = atol(stringField(stream, "nb_read_frames").c_str());
    probe.ok = true;
  }
  // Releases the whole tree. The objects fetched from it are borrowed, so they must not be
  // released themselves or used after this.
  json_object_put(root);
  return probe;
}

void recorderTest_packets(const std::string &path, std::vector<int64_t> &pts, std::vector<bool> &key) {
  pts.clear();
  key.clear();
  std::string output = recorderTest_run("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 " +
                                        recorderTest_quote(path));
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    // A last line without a newline is still read; `at` then ends up past the end and stops the
    // loop.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    size_t comma = line.find(',');
    if (line.empty() || comma == std::string::npos) continue;
    // A line such as "30,K__" gives the time 30 and a key frame. The K is searched only from the
    // comma on.
    pts.push_back(atoll(line.substr(0, comma).c_str()));
    key.push_back(line.find('K', comma) != std::string::npos);
  }
}

std::vector<uint8_t> recorderTest_decodeFrame(const std::string &path, int index, int width, int height) {
  std::string output = recorderTest_run("ffmpeg -v error -i " + recorderTest_quote(path) + " -vf " +
                                        recorderTest_quote("select=eq(n\\," + std::to_string(index) + ")") +
                                        " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // Anything but exactly one frame counts as a failure; at 64x48 that is 9216 bytes. An index past
  // the last frame gives no output and so ends here as well.
  if (output.size() != (size_t)width * height * 3) return {};
  return std::vector<uint8_t>(output.begin(), output.end());
}

// Hops from header to header without reading the contents. A header is a big-endian 32-bit length,
// which includes the header, followed by the four-character type.
std::vector<std::string> recorderTest_topLevelBoxes(const std::string &path) {
  std::vector<std::string> boxes;
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  uint64_t size = (uint64_t)file.tellg(), at = 0;
  while (at + 8 <= size) {
    file.seekg((std::streamoff)at);
    unsigned char header[16];
    file.read((char *)header, 8);
    uint64_t length = ((uint64_t)header[0] << 24) | ((uint64_t)header[1] << 16) | ((uint64_t)header[2] << 8) | header[3];
    boxes.emplace_back((const char *)header + 4, 4);
    // A length of 1 means that the real one follows the type as 64 bits; 0 means that the box runs
    // to the end of the file.
    if (length == 1) {
      file.read((char *)header + 8, 8);
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
    } else if (length == 0) {
      length = size - at;
    }
    // A box can't be shorter than its own header. Stopping here also keeps a bad length from
    // making the loop stand still.
    if (length < 8) break;
    at += length;
  }
  return boxes;
}

std::string recorderTest_makeFolder() {
  const char *base = getenv("XDG_RUNTIME_DIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/recorder-XXXXXX";
  // mkdtemp writes the final name over the X characters, so `pattern` is the folder's path
  // afterwards.
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

std::vector<uint8_t> recorderTest_twoBandFrame(int width, int height, int topRows, const uint8_t topBgra[4],
                                               const uint8_t bottomBgra[4]) {
  std::vector<uint8_t> pixels((size_t)width * height * 4);
  for (int y = 0; y < height; ++y) {  // y counts from the bottom
    // With 48 rows and `topRows` 12, rows 36 to 47 get the top colour.
    const uint8_t *colour = y >= height - topRows ? topBgra : bottomBgra;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) pixels[((size_t)y * width + x) * 4 + c] = colour[c];
  }
  return pixels;
}

std::vector<uint8_t> recorderTest_noiseFrame(int width, int height, uint32_t seed) {
  std::vector<uint8_t> pixels((size_t)width * height * 4);
  // The shifts below would turn a zero state into zero for ever; the 1 keeps seed 0 from starting
  // there. The same seed gives the same frame each time.
  uint32_t state = seed * 2654435761u + 1;
  for (auto &byte : pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = (uint8_t)state;
  }
  // Alpha is made opaque again, so only the colours are noise.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return pixels;
}

bool recorderTest_waitFor(const std::function<bool()> &condition, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the time, so one that already holds succeeds even with a wait
  // of 0 seconds.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool recorderTest_appendWhenReady(KezWindowRecorder *recorder, const uint8_t *pixels, int width, int height) {
  // A failed recorder ends the wait too, as it might never become ready. True therefore means that
  // the frame was handed over, not that it was written.
  if (!recorderTest_waitFor([&] { return recorder->isReadyForMoreMediaData() || recorder->failed(); })) return false;
  // Waits for the block to finish, so the caller may reuse or free `pixels` once this returns,
  // provided appendBuffer itself keeps no pointer to them.
  KezDispatch_sync(recorder->queue(), [&] { recorder->appendBuffer(pixels, (uint64_t)width, (uint64_t)height); });
  return true;
}
