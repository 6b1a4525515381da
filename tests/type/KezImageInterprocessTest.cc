// The interprocess form of images: within this process and handed to a second process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KezGlPool.h"
#include "KezImageInterprocess.h"
#include "KezImageRenderedCopies.h"
#include "KezImageRenderer.h"
#include "KezShader.h"
#include "KezImageTestSupport.h"

// Handed to posix_spawn so that the receiver runs with this process's environment.
extern char **environ;

namespace {

// 3x2 premultiplied pixels, bottom row first: opaque red, half-transparent green, clear; then
// opaque blue, opaque white, quarter grey.
const std::vector<uint8_t> kPixels = {0,   0,   255, 255, 0,   128, 0,   128, 0,  0,  0,  0,
                                      255, 0,   0,   255, 255, 255, 255, 255, 32, 32, 32, 64};

// The exit code stays -1 when the pipe or the spawn fails, and is also -1 when the receiver did
// not exit normally, so comparing it with 0 or 2 covers these cases too.
struct Received {
  int exitCode = -1;
  std::string output;
};

/// Runs the receiver executable with the arguments and collects what it prints.
Received runReceiver(const std::vector<std::string> &arguments) {
  Received received;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return received;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child only: its standard output becomes the write end of the pipe,
  // and it closes the read end it has no use for.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // By convention the first argument is the program itself.
  std::vector<std::string> all = {IMAGERENDER_RECEIVER};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // argv points into the strings of all, so all must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string &a : all) argv.push_back(a.data());
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, IMAGERENDER_RECEIVER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading. While it stays open, read never reports
  // the end of the data and the loop below would not finish.
  close(pipeEnds[1]);
  if (spawned == 0) {
    // The output is drained before waiting. A receiver that prints more than the pipe can hold
    // would otherwise block on writing while this process blocks in waitpid.
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) received.output.append(buffer, (size_t)n);
    int status = 0;
    waitpid(pid, &status, 0);
    received.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipeEnds[0]);
  return received;
}

/// The size line and the bytes the receiver printed.
void parseReceived(const std::string &output, std::string *header, std::vector<uint8_t> *bytes) {
  // The first word is the size line and the rest are byte values in decimal. Bytes are appended,
  // so a caller that reuses the vector must clear it first.
  std::istringstream in(output);
  in >> *header;
  // Read as a number and narrowed afterwards, because extracting into a uint8_t would take a
  // single character.
  unsigned value;
  while (in >> value) bytes->push_back((uint8_t)value);
}

std::string interprocessText(KezImage image) {
  char *text = KezImage_getInterprocessString(image);
  std::string s = text ? text : "";
  free(text);
  return s;
}

class Interprocess : public testing::Test {
 protected:
  void SetUp() override {
    source_ = imageFromBgra(kPixels, 3, 2);
    ASSERT_NE(source_, nullptr);
    KezImage_retain(source_);
    // A factor other than 1 shows that the scale travels with the image.
    source_->scaleFactor = 2;
  }
  void TearDown() override { KezImage_release(source_); }
  KezImage source_ = nullptr;
};

}  // namespace

TEST_F(Interprocess, NullImage) {
  // json-c represents JSON null by a null pointer, which is why the text form below is "null" and
  // not a null string.
  EXPECT_EQ(KezImage_getInterprocessJson(nullptr), nullptr);
  char *text = KezImage_getInterprocessString(nullptr);
  EXPECT_STREQ(text, "null");
  free(text);
}

TEST_F(Interprocess, RoundTripInThisProcess) {
  struct json_object *js = KezImage_getInterprocessJson(source_);
  ASSERT_NE(js, nullptr);
  // Copied at once, because the string json-c returns belongs to js.
  std::string text = json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
  EXPECT_EQ(text.rfind("{\"ioSurface\":", 0), 0u) << text;
  EXPECT_NE(text.find("\"pixelsWide\":3,\"pixelsHigh\":2,\"scaleFactor\":2"), std::string::npos) << text;

  // Zero for both dimensions keeps the size named in the JSON; the next call asks for 6x4 and gets
  // the pixels stretched, with the scale factor unchanged.
  KezImage same = KezImage_makeFromInterprocessJsonWithDimensions(js, 0, 0);
  KezImage larger = KezImage_makeFromInterprocessJsonWithDimensions(js, 6, 4);
  ASSERT_TRUE(same && larger);
  KezImage_retain(same);
  KezImage_retain(larger);
  EXPECT_EQ(same->glTextureTarget, (GLuint)GL_TEXTURE_2D);
  EXPECT_EQ(same->scaleFactor, 2.f);
  EXPECT_TRUE(bytesNear(pixelsOf(same), kPixels, 1));
  EXPECT_EQ(larger->pixelsWide, 6u);
  EXPECT_EQ(larger->pixelsHigh, 4u);
  EXPECT_EQ(larger->scaleFactor, 2.f);
  // Bytes are in BGRA order, so this is the opaque red of the bottom left pixel.
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(larger), 6, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  // A rectangle image goes the same way.
  KezImage rectangle = KezImage_makeGlTextureRectangleCopy(source_);
  ASSERT_NE(rectangle, nullptr);
  KezImage_retain(rectangle);
  struct json_object *rectangleJs = KezImage_getInterprocessJson(rectangle);
  KezImage fromRectangle = KezImage_makeFromInterprocessJsonWithDimensions(rectangleJs, 0, 0);
  ASSERT_NE(fromRectangle, nullptr);
  KezImage_retain(fromRectangle);
  EXPECT_TRUE(bytesNear(pixelsOf(fromRectangle), kPixels, 1));
  KezImage_release(fromRectangle);
  json_object_put(rectangleJs);
  KezImage_release(rectangle);

  // The image type's own reader takes the surface form too.
  KezImage read = KezImage_makeFromString(text.c_str());
  ASSERT_NE(read, nullptr);
  KezImage_retain(read);
  EXPECT_TRUE(bytesNear(pixelsOf(read), kPixels, 1));
  KezImage_release(read);
  KezImage_release(same);
  KezImage_release(larger);
  json_object_put(js);
}

TEST_F(Interprocess, HandedToASecondProcess) {
  // The text carries a surface id and sizes but no pixels, so the receiver can get at them only
  // while the surface still exists.
  std::string text = interprocessText(source_);
  ASSERT_FALSE(text.empty());

  Received received = runReceiver({text});
  ASSERT_EQ(received.exitCode, 0) << received.output;
  std::string header;
  std::vector<uint8_t> bytes;
  parseReceived(received.output, &header, &bytes);
  EXPECT_EQ(header, "3x2@2");
  EXPECT_TRUE(bytesNear(bytes, kPixels, 1));

  received = runReceiver({text, "6", "4"});
  ASSERT_EQ(received.exitCode, 0) << received.output;
  // parseReceived appends, so the bytes of the first run have to go.
  bytes.clear();
  parseReceived(received.output, &header, &bytes);
  EXPECT_EQ(header, "6x4@2");
  // 6 by 4 pixels of four bytes each make 96.
  ASSERT_EQ(bytes.size(), 6u * 4 * 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

  // The other process checks the sizes it is told against the surface's own.
  struct json_object *js = json_tokener_parse(text.c_str());
  // Adding under an existing key replaces its value. The width now claims 300 where the surface
  // has 3, and the receiver must refuse with exit code 2.
  json_object_object_add(js, "pixelsWide", json_object_new_int(300));
  received = runReceiver({json_object_to_json_string(js)});
  EXPECT_EQ(received.exitCode, 2) << received.output;
  json_object_object_add(js, "ioSurface", json_object_new_int64(12345));
  // The width is put right again, so that only the unknown id can be the cause of the second
  // refusal.
  json_object_object_add(js, "pixelsWide", json_object_new_int(3));
  received = runReceiver({json_object_to_json_string(js)});
  EXPECT_EQ(received.exitCode, 2) << received.output;
  json_object_put(js);
}

TEST_F(Interprocess, BadSizesAndIdsGiveNothing) {
  struct json_object *good = KezImage_getInterprocessJson(source_);
  ASSERT_NE(good, nullptr);
  int64_t id = json_object_get_int64(json_object_object_get(good, "ioSurface"));
  struct Case {
    std::string json;
    const char *message;
  };
  // The values are inserted as raw text, so a case can also use a quoted string or a fraction
  // where a whole number is expected.
  auto with = [&](const std::string &idText, const std::string &w, const std::string &h) {
    return "{\"ioSurface\": " + idText + ", \"pixelsWide\": " + w + ", \"pixelsHigh\": " + h + "}";
  };
  // The cases about sizes use the id of a live surface, so they get past the lookup and fail on
  // the size alone.
  const std::string real = std::to_string(id);
  // The large numbers sit just past a limit: 4294967296 is 2^32, one more than 32 bits can hold,
  // and 65536 is one more than an unsigned short holds. The last case leaves out the height and
  // checks only the result, not a message.
  const Case cases[] = {
      {with("12345", "3", "2"), "Error: IOSurfaceLookup(12345) failed."},
      {with("0", "3", "2"), "Error: \"ioSurface\""},
      {with("-7", "3", "2"), "Error: \"ioSurface\""},
      {with("\"1\"", "3", "2"), "Error: \"ioSurface\""},
      {with("4294967296", "3", "2"), "Error: \"ioSurface\""},
      {with(real, "0", "2"), "Error: \"pixelsWide\""},
      {with(real, "-3", "2"), "Error: \"pixelsWide\""},
      {with(real, "3", "65536"), "Error: \"pixelsHigh\""},
      {with(real, "3.5", "2"), "Error: \"pixelsWide\""},
      {with(real, "4", "2"), "not the 4x2 claimed"},
      {with(real, "3", "3"), "not the 3x3 claimed"},
      {"{\"ioSurface\": " + real + ", \"pixelsWide\": 3}", nullptr},
  };
  for (const Case &c : cases) {
    struct json_object *js = json_tokener_parse(c.json.c_str());
    ASSERT_NE(js, nullptr) << c.json;
    // A new capture for each case, so that a message from an earlier one cannot satisfy the check.
    KezLogCapture log;
    EXPECT_EQ(KezImage_makeFromInterprocessJsonWithDimensions(js, 0, 0), nullptr) << c.json;
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << c.json;
    }
    unsigned short w = 0, h = 0;
    KezIoSurfaceRef surface = nullptr;
    // The provider would offer texture 77, so a result of 0 shows that the failure is reported and
    // not the provider's answer.
    EXPECT_EQ(KezImage_resolveInterprocessJsonUsingTextureProvider(
                  js, [](unsigned short, unsigned short) { return (GLuint)77; }, &w, &h, &surface),
              0u)
        << c.json;
    EXPECT_EQ(surface, nullptr);
    json_object_put(js);
  }
  json_object_put(good);
}

TEST_F(Interprocess, ReceivingIntoTexturesAndFramebuffers) {
  struct json_object *js = KezImage_getInterprocessJson(source_);
  ASSERT_NE(js, nullptr);

  // Into a texture the provider gives.
  GLuint provided = 0;
  // GL calls need a current context, which the block provides.
  KezGlContext_perform([&](KezGlContextObj) { glGenTextures(1, &provided); });
  unsigned short w = 0, h = 0;
  KezIoSurfaceRef surface = nullptr;
  EXPECT_EQ(KezImage_resolveInterprocessJsonUsingTextureProvider(
                js, [&](unsigned short, unsigned short) { return provided; }, &w, &h, &surface),
            provided);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_NE(surface, nullptr);
  // After a successful call the caller holds the surface and has to give it back: first the signal
  // to the pool, which still needs the surface, then the release.
  KezIoSurfacePool_signal(surface);
  KezIoSurface_release(surface);
  // No tolerance here: the bytes must match exactly, while other checks allow a difference of 1.
  EXPECT_TRUE(bytesNear(KezGlTest_readTextureInBlock(GL_TEXTURE_RECTANGLE, provided, 3, 2), kPixels, 0));

  // Into a client texture of the same size, and of twice the size (drawn stretched).
  EXPECT_TRUE(KezImage_resolveInterprocessJsonUsingClientTexture(js, provided, 3, 2, &surface));
  KezIoSurfacePool_signal(surface);
  KezIoSurface_release(surface);
  EXPECT_TRUE(KezImage_resolveInterprocessJsonUsingClientTexture(js, provided, 6, 4, &surface));
  KezIoSurfacePool_signal(surface);
  KezIoSurface_release(surface);
  std::vector<uint8_t> stretched = KezGlTest_readTextureInBlock(GL_TEXTURE_RECTANGLE, provided, 6, 4);
  EXPECT_EQ(KezGlTest_pixel(stretched, 6, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  // The far corner of the stretched image comes from the source's top right pixel, the quarter
  // grey.
  EXPECT_EQ(KezGlTest_pixel(stretched, 6, 5, 3), (std::vector<int>{32, 32, 32, 64}));
  // Texture 0 is no texture, so the call must refuse it.
  EXPECT_FALSE(KezImage_resolveInterprocessJsonUsingClientTexture(js, 0, 3, 2, &surface));

  // Onto the framebuffer bound in the caller's block, flipped; then the shader module draws
  // again as usual.
  std::vector<uint8_t> drawn;
  bool ok = false;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint target = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 3, 2, GL_BGRA, nullptr);
    {
      // The inner scope ends the framebuffer's life before the target texture is read back.
      KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, target);
      glViewport(0, 0, 3, 2);
      // Cleared first, so that the pixels read back can come only from the draw.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      ok = KezImage_resolveInterprocessJsonOntoFramebuffer(js, context, true, false);
    }
    drawn = KezGlTest_readTexture(GL_TEXTURE_2D, target, 3, 2);
    // Returned to the pool with the same unit, target, format and size it was requested with.
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 3, 2, target);
  });
  EXPECT_TRUE(ok);
  // A row is 3 pixels of 4 bytes, 12 bytes in all, so putting the second half before the first
  // swaps the two rows.
  std::vector<uint8_t> flipped(kPixels.begin() + 12, kPixels.end());
  flipped.insert(flipped.end(), kPixels.begin(), kPixels.begin() + 12);
  EXPECT_TRUE(bytesNear(drawn, flipped, 1));

  KezShader shader = KezShader_makeUnlitColorShader(KezColor{0, 1, 0, 1});
  KezShader_retain(shader);
  KezImage after = KezImageRenderer_render(shader, 1, 1, KezImageColorDepth_8);
  ASSERT_NE(after, nullptr);
  KezImage_retain(after);
  // Opaque green in BGRA order, which shows that the shader's color arrived and nothing of the
  // earlier draw remained.
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(after), 1, 0, 0), (std::vector<int>{0, 255, 0, 255}));
  KezImage_release(after);
  KezShader_release(shader);

  // Deleted in a context block, as it was created, and only after the last use of the texture.
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &provided); });
  json_object_put(js);
}
