// The movie writer and the recorder's encoding path (CPU frames, a fake clock), checked with
// ffprobe and ffmpeg: container, codec, size, frame times, fragments, row order, stopping, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "KezDispatch.h"
#include "KezGlTestSupport.h"
#include "KezPlatformMovieWriter.h"
#include "KezWindowRecorder.h"
#include "KezWindowRecorderTestSupport.h"

namespace {

const uint8_t kRed[4] = {0, 0, 255, 255};  // BGRA
const uint8_t kBlue[4] = {255, 0, 0, 255};

// The time in seconds that the recorder sees. Tests set it before the append that is to read it,
// or in the same block on the recorder's queue, so a plain variable is enough.
double gFakeNow = 0;
double fakeClock() { return gFakeNow; }

// Every test gets a fresh folder and a clock that stands still until the test moves it. No window
// is involved: frames are handed over as byte buffers.
class RecorderMovieTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { KezGlTest_useSurfaceless(); }
  void SetUp() override {
    folder_ = recorderTest_makeFolder();
    ASSERT_FALSE(folder_.empty());
    // A start other than 0 shows that movie times count from the first frame and not from the
    // clock's own zero.
    gFakeNow = 1000;
    KezWindowRecorder::setClock(fakeClock);
  }
  void TearDown() override {
    // The clock is a setting of the class, not of one recorder, so it would outlast this test if
    // it were not taken back.
    KezWindowRecorder::setClock(nullptr);
    recorderTest_run("rm -rf " + recorderTest_quote(folder_));
  }
  std::string path(const std::string &name) const { return folder_ + "/" + name; }

  std::string folder_;
};

/// Writes `frames` frames 1/60 s apart straight through the writer.
bool writeMovie(const std::string &path, int width, int height, int frames, int ptsStep = 1) {
  // A failure at any step is kept in ok while finish and free still run, so the writer is released
  // on each path.
  KezPlatformMovieWriter writer = KezPlatformMovieWriter_create(path.c_str());
  // The && keeps startWriting from being called when the size was refused.
  bool ok = KezPlatformMovieWriter_addVideoInput(writer, width, height) && KezPlatformMovieWriter_startWriting(writer);
  for (int i = 0; ok && i < frames; ++i) {
    // The frame number is the seed, so successive frames differ and the encoder has real work.
    std::vector<uint8_t> frame = recorderTest_noiseFrame(width, height, (uint32_t)i);
    // Times are in sixtieths of a second: with ptsStep 6, frame 3 gets time 18, which is 0.3 s.
    // The stride is width * 4 bytes, so rows follow each other without padding.
    ok = KezPlatformMovieWriter_appendFrame(writer, frame.data(), (size_t)width * 4, false, (int64_t)i * ptsStep);
  }
  // finish stands left of the && so that it runs even when ok is already false; the other way
  // round it would be skipped.
  ok = KezPlatformMovieWriter_finish(writer) && ok;
  KezPlatformMovieWriter_free(writer);
  return ok;
}

TEST_F(RecorderMovieTest, WritesAQuickTimeMovieWithOneH264TrackInSixtieths) {
  std::string movie = path("short");  // a temporary file has no extension
  ASSERT_TRUE(writeMovie(movie, 64, 48, 12));
  RecorderTestProbe probe = recorderTest_probe(movie);
  ASSERT_TRUE(probe.ok);
  EXPECT_NE(probe.formatName.find("mov"), std::string::npos);
  EXPECT_EQ(probe.majorBrand, "qt  ");
  EXPECT_EQ(probe.codecName, "h264");
  // yuv420p stores colour at half the width and height, which is why the encoder needs even sizes.
  EXPECT_EQ(probe.pixelFormat, "yuv420p");
  EXPECT_EQ(probe.timeBase, "1/60");
  EXPECT_EQ(probe.width, 64);
  EXPECT_EQ(probe.height, 48);
  EXPECT_EQ(probe.frames, 12);
  std::vector<int64_t> pts;
  std::vector<bool> key;
  recorderTest_packets(movie, pts, key);
  // Fatal, because the loop below would pass without comparing anything if no packets were read.
  ASSERT_EQ(pts.size(), 12u);
  // Packets come in file order, so times of 0 to 11 in sequence also show that no frame is stored
  // out of display order.
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], (int64_t)i);
  int status = -1;
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(RecorderMovieTest, OddSizesAreRoundedUpToEvenWithTheEdgeRepeated) {
  struct Case {
    int width, height, encodedWidth, encodedHeight;
  };
  // Each side is rounded by itself: 65x49 becomes 66x50 and 1023x767 becomes 1024x768, while 64x48
  // stays. 1x1 is the extreme, where three of the four encoded pixels are padding.
  const Case cases[] = {{64, 48, 64, 48}, {65, 49, 66, 50}, {1, 1, 2, 2}, {1023, 767, 1024, 768}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The widths differ from case to case, so each case gets a file of its own.
    std::string movie = path("odd" + std::to_string(c.width));
    KezPlatformMovieWriter writer = KezPlatformMovieWriter_create(movie.c_str());
    ASSERT_TRUE(KezPlatformMovieWriter_addVideoInput(writer, c.width, c.height));
    int w = 0, h = 0;
    // The encoded size is settled once the input is added, before writing starts.
    KezPlatformMovieWriter_getEncodedSize(writer, &w, &h);
    EXPECT_EQ(w, c.encodedWidth);
    EXPECT_EQ(h, c.encodedHeight);
    ASSERT_TRUE(KezPlatformMovieWriter_startWriting(writer));
    // Red everywhere: the repeated last column and row must be red too, not black.
    std::vector<uint8_t> frame = recorderTest_twoBandFrame(c.width, c.height, c.height, kRed, kRed);
    // The stride belongs to the caller's frame, not to the padded one: 65 * 4 = 260 bytes for the
    // case that is encoded 66 wide.
    ASSERT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), (size_t)c.width * 4, false, 0));
    ASSERT_TRUE(KezPlatformMovieWriter_finish(writer));
    KezPlatformMovieWriter_free(writer);
    RecorderTestProbe probe = recorderTest_probe(movie);
    EXPECT_EQ(probe.width, c.encodedWidth);
    EXPECT_EQ(probe.height, c.encodedHeight);
    std::vector<uint8_t> rgb = recorderTest_decodeFrame(movie, 0, c.encodedWidth, c.encodedHeight);
    ASSERT_FALSE(rgb.empty());
    // Three bytes per pixel: at 66x50 the buffer holds 9900 bytes and the last pixel starts at
    // 9897.
    size_t last = rgb.size() - 3;  // bottom-right pixel, in the padding for odd sizes
    // Wide margins instead of 255, 0, 0, since the conversion to YUV and the lossy encoding shift
    // the values. Black padding would still fail by far.
    EXPECT_GT(rgb[last], 180);
    EXPECT_LT(rgb[last + 1], 80);
    EXPECT_LT(rgb[last + 2], 80);
  }
}

TEST_F(RecorderMovieTest, FragmentsEverySecondEachStartingWithAKeyFrame) {
  // 5 s of movie at ten frames a second: a fragment (and a key frame) at every second mark.
  std::string movie = path("fragments");
  // A step of 6 sixtieths gives ten frames a second, so the 50 frames have the times 0 to 294.
  ASSERT_TRUE(writeMovie(movie, 32, 32, 50, 6));
  std::vector<std::string> boxes = recorderTest_topLevelBoxes(movie);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "ftyp");
  // Fragments begin at 0, 60, 120, 180 and 240. The fifth has no later key frame to close it, so
  // it is there only because finishing writes out what is pending.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 5);
  std::vector<int64_t> pts;
  std::vector<bool> key;
  recorderTest_packets(movie, pts, key);
  ASSERT_EQ(pts.size(), 50u);
  for (size_t i = 0; i < pts.size(); ++i) {
    SCOPED_TRACE(pts[i]);
    // Checked in both directions: the times 0, 60, 120 and so on must be key frames, and a key
    // frame anywhere else fails as well.
    EXPECT_EQ(key[i], pts[i] % 60 == 0);
  }
  int status = -1;
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(RecorderMovieTest, WriterIsNotReadyWhileAFrameWaitsForTheEncoderAndLosesNoFrameTaken) {
  // Full-HD noise takes the encoder far longer than handing a frame over: the second frame,
  // taken while the first is encoded, waits, and the writer says it is not ready.
  std::string movie = path("busy");
  KezPlatformMovieWriter writer = KezPlatformMovieWriter_create(movie.c_str());
  ASSERT_TRUE(KezPlatformMovieWriter_addVideoInput(writer, 1920, 1080));
  ASSERT_TRUE(KezPlatformMovieWriter_startWriting(writer));
  // Ready right after the start, as no frame is waiting yet. This makes the false answer below
  // mean something.
  EXPECT_TRUE(KezPlatformMovieWriter_isReadyForMoreMediaData(writer));
  std::vector<uint8_t> frame = recorderTest_noiseFrame(1920, 1080, 7);
  ASSERT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 1920 * 4, false, 0));
  ASSERT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 1920 * 4, false, 1));
  EXPECT_FALSE(KezPlatformMovieWriter_isReadyForMoreMediaData(writer));
  // A caller that appends anyway waits for the encoder: the frame is not lost.
  ASSERT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 1920 * 4, false, 2));
  // Polls until the encoder has taken the waiting frame; how long that lasts depends on the
  // machine.
  EXPECT_TRUE(recorderTest_waitFor([&] { return KezPlatformMovieWriter_isReadyForMoreMediaData(writer); }));
  ASSERT_TRUE(KezPlatformMovieWriter_finish(writer));
  // Read after finish, when the waiting frames have been encoded, and before free, which ends the
  // writer's life.
  EXPECT_EQ(KezPlatformMovieWriter_getFrameCount(writer), 3);
  KezPlatformMovieWriter_free(writer);
  EXPECT_EQ(recorderTest_probe(movie).frames, 3);
}

TEST_F(RecorderMovieTest, AFrameArrivingWhileTheEncoderIsBusyIsDroppedWithTheWarning) {
  std::string movie = path("dropped");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(1920, 1080, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  std::vector<uint8_t> frame = recorderTest_noiseFrame(1920, 1080, 8);
  KezLogCapture log;
  // Frames back to back, each handed over in the time of a copy, while a full-HD noise frame
  // takes the encoder many times that: one is encoded, one waits, the others are dropped.
  const int frames = 6;
  // Frames are appended on the recorder's own queue. The synchronous call keeps them back to back
  // and returns when all are handed over, so the references to locals stay valid.
  KezDispatch_sync(recorder->queue(), [&] {
    for (int i = 0; i < frames; ++i) {
      // A tenth of a second is six movie ticks, so the frames get distinct times and only the busy
      // encoder is a reason to lose one.
      gFakeNow += 0.1;
      recorder->appendBuffer(frame.data(), 1920, 1080);
    }
  });
  const char *warning = "Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.";
  // All appends are over by now, so the number of warnings is final.
  size_t dropped = log.countContaining(warning);
  EXPECT_GE(dropped, 1u);
  recorder->finish();
  EXPECT_EQ(recorder->writerStatus(), KezPlatformMovieWriterStatus_Completed);
  // Read before the recorder is deleted. If two frames were written, four warnings must have been
  // logged: 2 + 4 = 6.
  int64_t written = recorder->framesWritten();
  EXPECT_EQ(written + (int64_t)dropped, frames);  // every frame either encoded or dropped with the warning
  delete recorder;
  EXPECT_EQ(recorderTest_probe(movie).frames, written);
}

TEST_F(RecorderMovieTest, NewMovieFilesAreReadableByTheirOwnerOnly) {
  struct Case {
    const char *name;
    int existingMode;  // -1: no file before
    int expectedMode;
  };
  const Case cases[] = {{"new file", -1, 0600}, {"existing file keeps its mode", 0644, 0644}};
  // With no umask a file created with the usual 0666 would be open to everyone, so 0600 can only
  // come from the writer. The setting is process-wide and is put back after the loop.
  mode_t old = umask(0);  // the mode must not come from the umask
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The number in the name is decimal, so the octal mode 0644 gives "mode-420" and the case
    // without a file gives "mode--1".
    std::string movie = path(std::string("mode-") + std::to_string(c.existingMode));
    if (c.existingMode >= 0) {
      // The temporary stream is closed at the end of this statement, so the old content is on disk
      // before the mode is set.
      std::ofstream(movie) << "old";
      chmod(movie.c_str(), (mode_t)c.existingMode);
    }
    ASSERT_TRUE(writeMovie(movie, 16, 16, 2));
    struct stat info;
    ASSERT_EQ(stat(movie.c_str(), &info), 0);
    // The mask removes the file-type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, (mode_t)c.expectedMode);
    // Two readable frames show that the old text was replaced and not left in front of the movie.
    EXPECT_EQ(recorderTest_probe(movie).frames, 2);
  }
  umask(old);
  // A symbolic link at the movie's path is not followed.
  std::string target = path("target"), link = path("link");
  // The link's target does not exist yet, so a writer that followed the link would create it; the
  // last check looks for that.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(writeMovie(link, 16, 16, 1));
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(RecorderMovieTest, ARecordingWithoutAFrameLeavesNoFile) {
  std::string movie = path("empty");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  ASSERT_EQ(access(movie.c_str(), F_OK), 0);  // the header is written at the start
  KezLogCapture log;
  // The file holds only a header at this point. Finishing removes it, since a movie without frames
  // is nothing to keep.
  recorder->finish();
  delete recorder;
  EXPECT_NE(access(movie.c_str(), F_OK), 0);
  EXPECT_TRUE(log.contains("No frame was recorded, so there is no movie to save."));
  // Nothing is offered: no panel opens.
  bool asked = false;
  KezWindowRecorder_setSavePanel(
      [&](const KezMovieSavePanel &, std::string &) {
        asked = true;
        return false;
      },
      nullptr);
  // An empty result means that nothing was saved. The handler above would set asked if the panel
  // were opened for the missing file.
  EXPECT_EQ(KezWindowRecorder_promptToSaveMovie(movie), "");
  KezWindowRecorder_setSavePanel(nullptr, nullptr);
  EXPECT_FALSE(asked);
}

TEST_F(RecorderMovieTest, AWriterThatCannotStartLeavesNoFile) {
  // Under a file-size limit below the movie header, the file is made but the header fails.
  std::string movie = path("unstarted");
  // Starts at -1, so a command that never reports a status can't pass for the expected one.
  int status = -1;
  // The child's second argument is its file-size limit, here 100 bytes, too small for the header.
  // The limit binds the child and not the test process.
  std::string output =
      recorderTest_run(std::string(RECORDER_FULL_DISK_CHILD) + " " + recorderTest_quote(movie) + " 100", &status, true);
  EXPECT_EQ(status, 4) << output;
  EXPECT_NE(output.find("Error starting writing: Couldn't write the header"), std::string::npos) << output;
  // The file could be created before the header failed, so its absence means that it was removed
  // again.
  EXPECT_NE(access(movie.c_str(), F_OK), 0);
}

TEST_F(RecorderMovieTest, TheProposedNameIsTheExecutablesAlsoAfterItWasReplacedOnDisk) {
  // A copy of a small program under a name of our own removes itself, then tells the name.
  std::string program = path("kez-name-check");
  int status = -1;
  recorderTest_run("cp " + recorderTest_quote(RECORDER_APP_NAME_CHILD) + " " + recorderTest_quote(program), &status);
  ASSERT_EQ(status, 0);
  std::string output = recorderTest_run(recorderTest_quote(program), &status);
  EXPECT_EQ(status, 0);
  // On Linux the /proc/self/exe link of a removed program ends in " (deleted)"; none of that may
  // appear in the proposed name.
  EXPECT_EQ(output, "kez-name-check.mov\n");
  EXPECT_NE(access(program.c_str(), F_OK), 0);
}

TEST_F(RecorderMovieTest, WriterRefusesTimesThatDoNotIncreaseAndGoesOn) {
  std::string movie = path("order");
  KezPlatformMovieWriter writer = KezPlatformMovieWriter_create(movie.c_str());
  ASSERT_TRUE(KezPlatformMovieWriter_addVideoInput(writer, 16, 16));
  ASSERT_TRUE(KezPlatformMovieWriter_startWriting(writer));
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 1);
  // The first time need not be 0. The stride of 64 is 16 pixels of 4 bytes.
  EXPECT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 64, false, 5));
  // An equal time is refused just like an earlier one, since the times in a track must strictly
  // increase.
  EXPECT_FALSE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 64, false, 5));
  EXPECT_FALSE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 64, false, 4));
  // A refused time is the caller's mistake with one frame and not a failure of the movie, so the
  // writer stays in the writing state.
  EXPECT_EQ(KezPlatformMovieWriter_getStatus(writer), KezPlatformMovieWriterStatus_Writing);
  EXPECT_TRUE(recorderTest_waitFor([&] { return KezPlatformMovieWriter_isReadyForMoreMediaData(writer); }));
  // 6 follows the last accepted time, 5, and not the refused ones, so it is taken. The movie ends
  // up with the frames at 5 and 6.
  EXPECT_TRUE(KezPlatformMovieWriter_appendFrame(writer, frame.data(), 64, false, 6));
  EXPECT_TRUE(KezPlatformMovieWriter_finish(writer));
  KezPlatformMovieWriter_free(writer);
  EXPECT_EQ(recorderTest_probe(movie).frames, 2);
}

TEST_F(RecorderMovieTest, SetUpFailuresReturnNoRecorderWithTheirMessages) {
  struct Case {
    const char *name;
    std::string url;
    int width, height;
    const char *message;
  };
  // An existing folder at the movie's path can't be opened for writing, unlike the missing folder,
  // where the path itself leads nowhere.
  mkdir(path("folder").c_str(), 0700);
  // Each case has to fail at its own stage. /dev/full, for instance, opens without error and
  // refuses every write, so it gets past opening and fails at the header. Sizes and URLs are
  // refused earlier, when the input is added.
  const Case cases[] = {
      {"missing folder", path("missing/movie"), 64, 48, "Error starting writing: Couldn't open the movie file"},
      {"a folder", path("folder"), 64, 48, "Error starting writing: Couldn't open the movie file"},
      {"a full device", "/dev/full", 64, 48, "Error starting writing: Couldn't write the header"},
      {"zero size", path("zero"), 0, 48, "Error adding AVAssetWriterInput: Invalid movie frame size 0x48"},
      {"huge size", path("huge"), 64, 100000, "Error adding AVAssetWriterInput: Invalid movie frame size"},
      {"no path", "", 64, 48, "Error adding AVAssetWriterInput: "},
      {"not a file URL", "http://example.com/movie", 64, 48, "Error adding AVAssetWriterInput: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a message logged by an earlier case can't satisfy this one.
    KezLogCapture log;
    KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(c.width, c.height, c.url.c_str());
    EXPECT_EQ(recorder, nullptr);
    // Deleting null does nothing; this only frees a recorder that was returned against
    // expectation.
    delete recorder;
    EXPECT_TRUE(log.contains(c.message));
  }
}

TEST_F(RecorderMovieTest, FileUrlsNameTheirPaths) {
  std::string movie = path("a b.mov");
  // %20 must be decoded to a space: the movie is later probed at the plain path "a b.mov".
  std::string url = "file://" + folder_ + "/a%20b.mov";
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, url.c_str());
  ASSERT_NE(recorder, nullptr);
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 2);
  KezDispatch_sync(recorder->queue(), [&] { recorder->appendBuffer(frame.data(), 16, 16); });
  recorder->finish();
  EXPECT_EQ(recorder->writerStatus(), KezPlatformMovieWriterStatus_Completed);
  delete recorder;
  EXPECT_EQ(recorderTest_probe(movie).frames, 1);
}

TEST_F(RecorderMovieTest, DeletingWithoutFinishStillCompletesTheMovie) {
  std::string movie = path("deleted");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 6);
  KezDispatch_sync(recorder->queue(), [&] { recorder->appendBuffer(frame.data(), 16, 16); });
  // Not waited for, so the block may still be queued when the recorder is deleted. It uses the
  // recorder and local variables, so deletion must not return before the queue is done with it.
  KezDispatch_async(recorder->queue(), [&] {
    gFakeNow += 1;
    recorder->appendBuffer(frame.data(), 16, 16);
  });
  delete recorder;
  int status = -1;
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
  // Only the first frame is certain; the second may or may not be written, depending on whether
  // its block ran before the stop.
  EXPECT_GE(recorderTest_probe(movie).frames, 1);
}

TEST_F(RecorderMovieTest, PresentationTimesFollowTheClockAndStrictlyIncrease) {
  std::string movie = path("times");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(recorder->first());
  // One below the first possible time, so the rule that each frame comes after the prior one also
  // holds for a first frame at 0.
  EXPECT_EQ(recorder->priorFrameTime().value, -1);
  EXPECT_EQ(recorder->priorFrameTime().timeScale, 60);
  // Clock readings (seconds after the first frame was encoded) and the time each frame gets.
  struct Step {
    double clock;
    int64_t pts;
  };
  // A time is the clock in sixtieths, but at least the prior time plus one. 0.52 s is 31.2 ticks
  // and 31 is taken, so it gets 32. At 0.3 s the clock has gone back to tick 18, so the frame gets
  // 33. At 1.0 s the clock is ahead again and gives 60.
  const Step steps[] = {{0, 0}, {0.5, 30}, {0.51, 31}, {0.52, 32}, {0.3, 33}, {1.0, 60}, {2.25, 135}};
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 3);
  for (const Step &step : steps) {
    SCOPED_TRACE(step.clock);
    gFakeNow = 1000 + step.clock;
    // Waits until the writer is ready, because a frame dropped by a busy encoder would get no time
    // and shift the comparison.
    ASSERT_TRUE(recorderTest_appendWhenReady(recorder, frame.data(), 16, 16));
    EXPECT_EQ(recorder->priorFrameTime().value, step.pts);
  }
  EXPECT_FALSE(recorder->first());
  // The clock's reading at the first frame, which all later times are measured from.
  EXPECT_EQ(recorder->startTime(), 1000);
  recorder->finish();
  delete recorder;
  std::vector<int64_t> pts;
  std::vector<bool> key;
  recorderTest_packets(movie, pts, key);
  std::vector<int64_t> expected;
  for (const Step &step : steps) expected.push_back(step.pts);
  EXPECT_EQ(pts, expected);
}

TEST_F(RecorderMovieTest, MovieRowsAreTopFirstAlthoughDownloadsAreBottomFirst) {
  std::string movie = path("rows");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(32, 32, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  // Bottom-first buffer: its last 8 rows are the top of the picture, red; the rest blue.
  std::vector<uint8_t> frame = recorderTest_twoBandFrame(32, 32, 8, kRed, kBlue);
  KezDispatch_sync(recorder->queue(), [&] { recorder->appendBuffer(frame.data(), 32, 32); });
  recorder->finish();
  delete recorder;
  std::vector<uint8_t> rgb = recorderTest_decodeFrame(movie, 0, 32, 32);
  // 32 * 32 pixels of 3 bytes are 3072 bytes; the size is checked first because the lambda below
  // indexes without a bounds check.
  ASSERT_EQ(rgb.size(), 32u * 32 * 3);
  // Turns a column and a row counted from the top into a byte position: (16, 2) is (2 * 32 + 16) *
  // 3 = 240.
  auto at = [&](int x, int yFromTop) { return &rgb[((size_t)yFromTop * 32 + x) * 3]; };
  // Row 2 lies well inside the red band of rows 0 to 7 and row 28 well inside the blue, away from
  // the edge where lossy encoding mixes the colours.
  EXPECT_GT(at(16, 2)[0], 180);  // top: red
  EXPECT_LT(at(16, 2)[2], 80);
  EXPECT_LT(at(16, 28)[0], 80);  // bottom: blue
  EXPECT_GT(at(16, 28)[2], 180);
}

TEST_F(RecorderMovieTest, FramesOfAnotherSizeAreRefusedAndRecordingGoesOn) {
  std::string movie = path("sizes");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 4);
  KezLogCapture log;
  ASSERT_TRUE(recorderTest_appendWhenReady(recorder, frame.data(), 16, 16));
  // The helper's true means only that the append was made while the writer was ready. Whether the
  // frame was accepted shows in the log and in the frame count.
  ASSERT_TRUE(recorderTest_appendWhenReady(recorder, frame.data(), 8, 16));
  ASSERT_TRUE(recorderTest_appendWhenReady(recorder, nullptr, 16, 16));
  gFakeNow += 1;
  ASSERT_TRUE(recorderTest_appendWhenReady(recorder, frame.data(), 16, 16));
  EXPECT_TRUE(log.contains("Error: Frame of 8x16 pixels doesn't fit the movie's 16x16. Skipping frame."));
  EXPECT_TRUE(log.contains("Error: NULL pixels. Skipping frame."));
  recorder->finish();
  // Four appends, two frames: the wrong size and the null pixels were skipped without ending the
  // recording.
  EXPECT_EQ(recorder->framesWritten(), 2);
  delete recorder;
  EXPECT_EQ(recorderTest_probe(movie).frames, 2);
}

TEST_F(RecorderMovieTest, FramesStillQueuedWhenFinishIsCalledDoNotReachTheFile) {
  std::string movie = path("stop");
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(16, 16, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  std::vector<uint8_t> frame = recorderTest_noiseFrame(16, 16, 5);
  KezDispatch_sync(recorder->queue(), [&] { recorder->appendBuffer(frame.data(), 16, 16); });
  // Hold the queue, queue three more frames behind the hold, then call finish.
  KezDispatchSemaphore hold = KezDispatchSemaphore_create(0);
  // The block keeps the queue busy until the semaphore is signalled, so the frames added after it
  // can't run yet. The handle is captured by value.
  KezDispatch_async(recorder->queue(), [hold] { KezDispatchSemaphore_wait(hold, KEZ_DISPATCH_TIME_FOREVER); });
  for (int i = 0; i < 3; ++i)
    KezDispatch_async(recorder->queue(), [&, i] {
      gFakeNow += 1 + i;
      recorder->appendBuffer(frame.data(), 16, 16);
    });
  // finish waits for the queue, which is blocked here, so it needs a thread of its own; called on
  // this thread it would never return.
  std::thread stopper([&] { recorder->finish(); });
  while (!recorder->stopping()) std::this_thread::yield();
  // Let go only after the recorder reports that it is stopping. Signalled earlier, the three
  // queued frames could be encoded before finish was called.
  KezDispatchSemaphore_signal(hold);
  stopper.join();
  // Released after the join: by then finish has returned, and the block that waited on the
  // semaphore has run.
  KezDispatchSemaphore_release(hold);
  EXPECT_EQ(recorder->writerStatus(), KezPlatformMovieWriterStatus_Completed);
  EXPECT_EQ(recorder->framesWritten(), 1);
  delete recorder;
  EXPECT_EQ(recorderTest_probe(movie).frames, 1);
}

TEST_F(RecorderMovieTest, FullDiskKeepsAPlayablePrefixAndReportsTheError) {
  // A child process records noise under a file-size limit: writes past it fail like on a full disk.
  std::string movie = path("full");
  int status = -1;
  std::string output =
      recorderTest_run(std::string(RECORDER_FULL_DISK_CHILD) + " " + recorderTest_quote(movie) + " 600000", &status, true);
  // The child exits with 0 although its recording failed, because the failure was handled and part
  // of the movie kept.
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Error appending buffer: Couldn't write to the movie file"), std::string::npos) << output;
  // Reported once when it happened, once more when the recording stops.
  size_t first = output.find("Error appending buffer:");
  // No second match after the first: frames appended after the failure must not repeat the
  // message.
  EXPECT_EQ(output.find("Error appending buffer:", first + 1), std::string::npos) << output;
  EXPECT_NE(output.find("Error: Couldn't write to the movie file"), std::string::npos) << output;
  EXPECT_NE(output.find("frames written"), std::string::npos) << output;

  struct stat info;
  ASSERT_EQ(stat(movie.c_str(), &info), 0);
  // The limit given to the child, in bytes; the kernel does not let the file grow beyond it.
  EXPECT_LE(info.st_size, 600000);
  RecorderTestProbe probe = recorderTest_probe(movie);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecName, "h264");
  // The file ends with the last complete fragment (1 s at 2 frames a second): all of it plays,
  // and at most the last second before the failure is lost.
  EXPECT_GE(probe.frames, 2);
  // An upper bound that shows the recording was really cut short by the limit.
  EXPECT_LT(probe.frames, 200);
  // Each complete fragment holds two frames, so an odd number would mean that part of a fragment
  // was left in the file.
  EXPECT_EQ(probe.frames % 2, 0);
  size_t written = output.find(" frames written");
  ASSERT_NE(written, std::string::npos);
  // Finds the start of the line that holds the number, or of the whole output if no newline comes
  // before it. From "17 frames written" atol reads 17, and the movie must then have at least 15
  // frames.
  size_t start = output.rfind('\n', written);
  long accepted = atol(output.c_str() + (start == std::string::npos ? 0 : start + 1));
  EXPECT_GE(probe.frames, accepted - 2) << output;
  // Each fragment is a moof box followed by its mdat. Ending on mdat shows that the file was cut
  // back to a fragment boundary, with no half-written moof behind it.
  EXPECT_EQ(recorderTest_topLevelBoxes(movie).back(), "mdat");
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
