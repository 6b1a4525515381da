// Frames taken from surfaces of the pool (headless GL): copied before saveImage returns, fitted
// into the movie's size when the window changed size, invalid surfaces skipped; starting from a
// window; saving the movie (the save panel stand-in, replacing, cancelling, errors).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "KezDispatch.h"
#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezGraphicsWindow.h"
#include "KezIoSurface.h"
#include "KezWindowRecorder.h"
#include "KezWindowRecorderTestSupport.h"

namespace {

// The pixel helpers take their colours in this byte order, so the red one has its 255 in the third
// byte. Green is only used to overwrite surfaces: seeing it in a movie would mean that a frame was
// read too late.
const uint8_t kRed[4] = {0, 0, 255, 255};  // BGRA
const uint8_t kBlue[4] = {255, 0, 0, 255};
const uint8_t kGreen[4] = {0, 255, 0, 255};

// Time as the recorder sees it once setClock(fakeClock) has run. It moves only when a test changes
// it, so the expected frame times don't depend on the speed of the machine.
double gFakeNow = 0;
double fakeClock() { return gFakeNow; }

/// A surface of the pool holding the pixels (BGRA, bottom row first).
void *makeSurface(int width, int height, const std::vector<uint8_t> &pixels) {
  // Stays null when the pool gives no surface, so callers assert on the result before they use it.
  // The block writes to it by reference, and KezGlContext_perform has to have run the block by the
  // time the function returns.
  void *item = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = 0;
    item = KezIoSurfacePool_use(context, (unsigned short)width, (unsigned short)height, &texture);
    if (!item) return;
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    // 4 is GL's initial value. It is put back, like the texture binding below, so that other code
    // using the context doesn't inherit this upload's settings.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  return item;
}

// Replaces the contents of a surface that is still in use. The size comes from the surface itself,
// so `pixels` must hold at least its width * height * 4 bytes.
void overwriteSurface(void *item, const std::vector<uint8_t> &pixels) {
  KezGlContext_perform([&](KezGlContextObj) {
    glBindTexture(GL_TEXTURE_RECTANGLE, KezIoSurfacePool_getTexture(item));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, KezIoSurfacePool_getWidth(item), KezIoSurfacePool_getHeight(item),
                    GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
}

// Ends the use begun in makeSurface. It needs the GL context, hence the block, and the tests don't
// touch the item afterwards because the pool may hand it out again.
void giveBack(void *item) {
  KezGlContext_perform([&](KezGlContextObj) { KezIoSurfacePool_disuse(item, false); });
}

/// Red, green, blue of the movie pixel (x, y from the top).
std::vector<int> rgbAt(const std::vector<uint8_t> &rgb, int width, int x, int y) {
  // Three bytes per pixel without row padding: in a movie 64 wide, pixel (32, 4) starts at (4 * 64
  // + 32) * 3 = 864.
  size_t at = ((size_t)y * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// The bounds are wide because encoding and the conversion back to RGB can shift values a little. A
// blend of red and blue, such as 128, 0, 128, passes none of these three checks.
bool isRed(const std::vector<int> &c) { return c[0] > 180 && c[1] < 80 && c[2] < 80; }
bool isBlue(const std::vector<int> &c) { return c[0] < 80 && c[1] < 80 && c[2] > 180; }
bool isBlack(const std::vector<int> &c) { return c[0] < 40 && c[1] < 40 && c[2] < 40; }

// Gives each test its own scratch folder and a stopped clock. The clock, the save panel and the
// environment variable belong to the whole process, so TearDown resets them, or one test's
// settings would leak into the next.
class RecorderFrameTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { KezGlTest_useSurfaceless(); }
  void SetUp() override {
    folder_ = recorderTest_makeFolder();
    ASSERT_FALSE(folder_.empty());
    // Starts away from zero on purpose: the first frame is still expected at time 0 in the movie,
    // which shows that times are counted from the start of the recording and not taken straight
    // from the clock.
    gFakeNow = 50;
    KezWindowRecorder::setClock(fakeClock);
  }
  void TearDown() override {
    KezWindowRecorder::setClock(nullptr);
    KezWindowRecorder_setSavePanel(nullptr, nullptr);
    unsetenv("KEZ_MOVIE_FOLDER");
    recorderTest_run("rm -rf " + recorderTest_quote(folder_));
  }
  /// Waits until every frame taken so far has been encoded, then moves the clock on.
  /// Lets the recorder's queue and its encoder catch up (on a loaded machine the encoder may still
  /// hold a frame, and the next one would be dropped as the encoder's contract says), then moves
  /// the clock on.
  static void drain(KezWindowRecorder *recorder, double seconds) {
    KezDispatch_sync(recorder->queue(), [] {});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Measured with the real clock, since the fake one stands still here. Running out of time
    // isn't reported at this point; a frame dropped because of it shows up in the frame counts
    // checked later.
    while (!recorder->isReadyForMoreMediaData() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Comes last, so that work still queued for the previous frame can't read the new time.
    gFakeNow += seconds;
  }
  std::string folder_;
};

// Records three frames half a second apart, then decodes the finished movie and checks single
// pixels of each. The surfaces are changed or given back right after saveImage, so a late read
// would show in the decoded colours.
TEST_F(RecorderFrameTest, FramesAreCopiedBeforeSaveImageReturnsAndFittedIntoTheMovieSize) {
  std::string movie = folder_ + "/frames";
  KezWindowRecorder *recorder = KezWindowRecorder::initWithSize(64, 48, movie.c_str());
  ASSERT_NE(recorder, nullptr);

  // 1. The window's size: top quarter red, the rest blue. The surface is overwritten with green
  //    as soon as saveImage returns, as the pool may do at the next frame.
  void *item = makeSurface(64, 48, recorderTest_twoBandFrame(64, 48, 12, kRed, kBlue));
  ASSERT_NE(item, nullptr);
  recorder->saveImage(item);
  // If saveImage had only kept a reference to the surface, the first movie frame would come out
  // green and both of its colour checks would fail.
  overwriteSurface(item, recorderTest_twoBandFrame(64, 48, 48, kGreen, kGreen));
  giveBack(item);
  drain(recorder, 0.5);

  // 2. The window became half as wide: the frame is fitted, transparent (black) borders beside it.
  void *narrow = makeSurface(32, 48, recorderTest_twoBandFrame(32, 48, 48, kRed, kRed));
  ASSERT_NE(narrow, nullptr);
  recorder->saveImage(narrow);
  giveBack(narrow);
  drain(recorder, 0.5);

  // 3. Taken from inside a GL block (the caller holds the context): copied at once, no deadlock.
  void *inside = makeSurface(64, 48, recorderTest_twoBandFrame(64, 48, 48, kBlue, kBlue));
  KezGlContext_perform([&](KezGlContextObj) { recorder->saveImage(inside); });
  giveBack(inside);
  drain(recorder, 0.5);

  // 4. Nothing to take.
  {
    KezLogCapture log;
    recorder->saveImage(nullptr);
    EXPECT_TRUE(log.contains("Error: NULL IOSurface. Skipping frame."));
  }
  // The movie has to be finished before it is probed: the counts, the writer's status and the file
  // are final only after this.
  recorder->finish();
  // Four calls but three frames: the null surface must not be counted.
  EXPECT_EQ(recorder->frameCount(), 3);
  EXPECT_EQ(recorder->framesWritten(), 3);
  EXPECT_EQ(recorder->writerStatus(), KezPlatformMovieWriterStatus_Completed);
  delete recorder;

  RecorderTestProbe probe = recorderTest_probe(movie);
  EXPECT_EQ(probe.width, 64);
  EXPECT_EQ(probe.height, 48);
  EXPECT_EQ(probe.frames, 3);
  std::vector<int64_t> pts;
  std::vector<bool> key;
  recorderTest_packets(movie, pts, key);
  // The clock stood at 50, 50.5 and 51 for the three frames, so they lie at 0, 0.5 and 1 second,
  // which is 0, 30 and 60 at 60 units a second.
  EXPECT_EQ(pts, (std::vector<int64_t>{0, 30, 60}));

  std::vector<uint8_t> first = recorderTest_decodeFrame(movie, 0, 64, 48);
  ASSERT_FALSE(first.empty());
  // The red band covers rows 0 to 11 from the top, so row 4 is red and row 40 is blue. Surfaces
  // are stored bottom row first and decoded frames top row first, so an upside-down movie would
  // fail here.
  EXPECT_TRUE(isRed(rgbAt(first, 64, 32, 4)));
  EXPECT_TRUE(isBlue(rgbAt(first, 64, 32, 40)));
  std::vector<uint8_t> second = recorderTest_decodeFrame(movie, 1, 64, 48);
  ASSERT_FALSE(second.empty());
  // A 32x48 picture already has the movie's height, so it keeps its size and leaves 64 - 32 = 32
  // columns, 16 on each side. Columns 4 and 60 fall in the borders and column 32 in the picture.
  EXPECT_TRUE(isBlack(rgbAt(second, 64, 4, 24)));
  EXPECT_TRUE(isRed(rgbAt(second, 64, 32, 24)));
  EXPECT_TRUE(isBlack(rgbAt(second, 64, 60, 24)));
  std::vector<uint8_t> third = recorderTest_decodeFrame(movie, 2, 64, 48);
  ASSERT_FALSE(third.empty());
  EXPECT_TRUE(isBlue(rgbAt(third, 64, 32, 24)));
}

TEST_F(RecorderFrameTest, StartsFromTheWindowsPixelSize) {
  std::string movie = folder_ + "/window";
  {
    KezGraphicsWindow empty;
    KezLogCapture log;
    EXPECT_EQ(KezWindowRecorder::initWithWindow(&empty, movie.c_str()), nullptr);
    EXPECT_TRUE(log.contains("Error: Can't record a window of 0x0 pixels."));
  }
  {
    KezGraphicsWindow window;
    // The fraction must survive until the scale is applied: 50.5 * 2 = 101 pixels, while rounding
    // to whole points first would give 100 or 102.
    window.setContentRectCached(KezPlatformRect{0, 0, 50.5, 30});
    window.setBackingScaleFactor(2);
    KezWindowRecorder *recorder = KezWindowRecorder::initWithWindow(&window, movie.c_str());
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->originalWidth(), 101);
    EXPECT_EQ(recorder->originalHeight(), 60);
    recorder->finish();
    delete recorder;
    // A closed window is refused although it had a usable size before, with the same message as a
    // null window.
    window.close();
    KezLogCapture log;
    EXPECT_EQ(KezWindowRecorder::initWithWindow(&window, movie.c_str()), nullptr);
    EXPECT_TRUE(log.contains("Error: Can't record a window that is closed."));
  }
  KezLogCapture log;
  EXPECT_EQ(KezWindowRecorder::initWithWindow(nullptr, movie.c_str()), nullptr);
  EXPECT_TRUE(log.contains("Error: Can't record a window that is closed."));
}

// --- Saving --------------------------------------------------------------------------------------

std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so it can be read or moved straight away.
void writeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST_F(RecorderFrameTest, TemporaryMoviesHaveUniqueNamesWithoutExtension) {
  std::string a = KezWindowRecorder_makeTemporaryMovieUrl(), b = KezWindowRecorder_makeTemporaryMovieUrl();
  EXPECT_NE(a, b);
  std::string name = a.substr(a.rfind('/') + 1);
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  // Only a name is made; the file itself doesn't exist yet.
  EXPECT_FALSE(exists(a));
}

TEST_F(RecorderFrameTest, TheStandInPanelProposesTheApplicationNameAndNeverReplaces) {
  setenv("KEZ_MOVIE_FOLDER", folder_.c_str(), 1);
  EXPECT_EQ(KezWindowRecorder_getDefaultMovieFolder(), folder_);
  EXPECT_EQ(KezWindowRecorder_getProposedMovieFileName(), "recorder_tests.mov");
  // Both rounds propose the same name. The second finds the first movie in place and must take the
  // name with " 2" instead of replacing it.
  std::string expected[] = {folder_ + "/recorder_tests.mov", folder_ + "/recorder_tests 2.mov"};
  // The temporary movie is private; the saved one has the mode the user's umask gives.
  const mode_t masks[] = {022, 077};
  for (int i = 0; i < 2; ++i) {
    std::string temporary = folder_ + "/temp" + std::to_string(i);
    writeFile(temporary, "movie " + std::to_string(i));
    chmod(temporary.c_str(), 0600);
    // The umask belongs to the whole process, so it is put back right after the save.
    mode_t old = umask(masks[i]);
    EXPECT_EQ(KezWindowRecorder_promptToSaveMovie(temporary), expected[i]);
    umask(old);
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(readFile(expected[i]), "movie " + std::to_string(i));
    struct stat info;
    ASSERT_EQ(stat(expected[i].c_str(), &info), 0);
    // Expected modes are 0666 & ~022 = 0644 and 0666 & ~077 = 0600. The first round shows that the
    // temporary file's 0600 isn't simply carried over.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~masks[i]);
  }
}

TEST_F(RecorderFrameTest, SavingReplacesCancelsAndReportsErrors) {
  setenv("KEZ_MOVIE_FOLDER", folder_.c_str(), 1);
  std::string existing = folder_ + "/old.mov", directory = folder_ + "/dir.mov";
  mkdir(directory.c_str(), 0700);
  writeFile(directory + "/inside", "x");  // a folder that rename() can't replace

  // One scripted dialogue with its outcome. In the last case the panel first answers with the
  // folder that can't be replaced, which raises one alert, and the second prompt then gives
  // second.mov, so both answers are used.
  struct Case {
    const char *name;
    std::vector<std::string> answers;  // what the panel answers, in turn ("" cancels)
    std::string result;
    int alerts;
    bool temporaryKept;
  };
  const Case cases[] = {
      {"new file", {folder_ + "/new.mov"}, folder_ + "/new.mov", 0, false},
      {"extension added", {folder_ + "/plain"}, folder_ + "/plain.mov", 0, false},
      {"replaces an existing file", {existing}, existing, 0, false},
      {"cancelled", {""}, "", 0, true},
      {"missing folder: shown once, no new prompt", {folder_ + "/missing/m.mov"}, "", 1, true},
      {"replace fails: shown, asked again", {directory, folder_ + "/second.mov"}, folder_ + "/second.mov", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because one of them replaces this file with the movie.
    writeFile(existing, "old");
    std::string temporary = folder_ + "/temporary";
    writeFile(temporary, "new movie");
    size_t asked = 0;
    int alerts = 0;
    // Both callbacks hold references to this round's locals. They are replaced in the next round
    // and cleared in TearDown, before anything could call them with those locals gone.
    KezWindowRecorder_setSavePanel(
        [&](const KezMovieSavePanel &panel, std::string &chosen) {
          EXPECT_STREQ(panel.title, "Save Movie");
          EXPECT_STREQ(panel.nameFieldLabel, "Save Movie To:");
          EXPECT_STREQ(panel.prompt, "Save");
          EXPECT_STREQ(panel.allowedFileType, "mov");
          EXPECT_STREQ(panel.proposedFileName, "recorder_tests.mov");
          EXPECT_EQ(std::string(panel.directory), folder_);
          // With the answers used up, the panel cancels, so an unexpected extra prompt ends the
          // dialogue and doesn't read past the list.
          if (asked >= c.answers.size()) return false;
          chosen = c.answers[asked++];
          return !chosen.empty();
        },
        [&](const std::string &message) {
          EXPECT_FALSE(message.empty());
          ++alerts;
        });
    EXPECT_EQ(KezWindowRecorder_promptToSaveMovie(temporary), c.result);
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(exists(temporary), c.temporaryKept);
    if (!c.result.empty()) {
      EXPECT_EQ(readFile(c.result), "new movie");
    }
    // Clears away the movie that cancelled and failed saves keep; after a successful save there is
    // nothing left to remove.
    unlink(temporary.c_str());
  }
}

// /dev/shm is normally a file system of its own, and rename() can't cross from one to another, so
// the move has to copy the data and then delete the source.
TEST_F(RecorderFrameTest, MovesAcrossFileSystemsCopyThenRemoveTheSource) {
  if (!exists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  std::string temporary = "/dev/shm/recorder-test-" + std::to_string(getpid());
  writeFile(temporary, std::string(200000, 'm'));
  std::string destination = folder_ + "/across.mov";
  char *message = nullptr;
  EXPECT_EQ(KezPlatformMovieFile_move(temporary.c_str(), destination.c_str(), false, &message), 0);
  // The caller owns the message and releases it with free(), which accepts null when there was no
  // error.
  free(message);
  EXPECT_FALSE(exists(temporary));
  EXPECT_EQ(readFile(destination), std::string(200000, 'm'));
  // Onto an existing file without replacing: refused with the file-exists code, nothing moved.
  writeFile(temporary, "second");
  EXPECT_EQ(KezPlatformMovieFile_move(temporary.c_str(), destination.c_str(), false, &message),
            KezPlatformMovieFile_fileExistsError);
  EXPECT_NE(message, nullptr);
  free(message);
  EXPECT_TRUE(exists(temporary));
  // Same source and destination as the refused move; only the replace flag differs. Passing null
  // shows that the message is optional.
  EXPECT_EQ(KezPlatformMovieFile_move(temporary.c_str(), destination.c_str(), true, nullptr), 0);
  EXPECT_EQ(readFile(destination), "second");
  EXPECT_FALSE(exists(temporary));
}

}  // namespace
