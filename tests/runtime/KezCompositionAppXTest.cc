// The whole application as a child process: what its window shows, what a controlling process
// reads and changes through the control channel, what reaches a telemetry subscriber, and the
// ways it stops.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KezControlClient.h"
#include "KezCompositionAppTestSupport.h"

using namespace kez_app_test;

namespace {

const char *const kWindowName = "kez-composition";

// A parsed JSON value, released with its owner.
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

Json parse(const std::string &text) { return Json(json_tokener_parse(text.c_str()), &json_object_put); }

json_object *member(json_object *object, const char *name) {
  json_object *value = nullptr;
  return object && json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

std::string plain(json_object *value) {
  return value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "(missing)";
}

bool replyOk(const std::string &reply) {
  Json json = parse(reply);
  json_object *ok = member(json.get(), "ok");
  return ok && json_object_get_type(ok) == json_type_boolean && json_object_get_boolean(ok);
}

std::string replyError(const std::string &reply) {
  Json json = parse(reply);
  json_object *error = member(json.get(), "error");
  return error && json_object_get_type(error) == json_type_string ? json_object_get_string(error) : "";
}

// One member of a telemetry message's JSON as plain JSON text ("(missing)" when absent).
std::string field(const KezTelemetryMessage &message, const char *name) {
  Json json = parse(message.json);
  json_object *value = nullptr;
  if (!json || !json_object_object_get_ex(json.get(), name, &value)) return "(missing)";
  return value ? plain(value) : "null";  // json-c holds a JSON null as NULL
}

uint64_t eventIdOf(const KezTelemetryMessage &message) {
  Json json = parse(message.json);
  json_object *id = member(json.get(), "eventId");
  return id ? (uint64_t)json_object_get_int64(id) : 0;
}

// Starts the application in a test body; the body ends when the start failed or was skipped.
#define LAUNCH(...)                               \
  do {                                            \
    launch(__VA_ARGS__);                          \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)

// The application with both runner channels on ipc addresses in a folder of its own.
class CompositionApp : public ::testing::Test {
 protected:
  TempDir dir;
  ChildProcess app;
  KezControlClient client;
  std::string window;

  std::string controlAddress() const { return "ipc://" + dir.path() + "/control"; }
  std::string telemetryAddress() const { return "ipc://" + dir.path() + "/telemetry"; }

  // Starts the application; with `withWindow`, waits until its window is on the display and
  // shows points. Connects the control and telemetry sockets before the start (ZeroMQ connects
  // once the application binds).
  void launch(bool withWindow = true, std::vector<std::string> arguments = {}, std::vector<std::string> env = {}) {
    ASSERT_FALSE(dir.path().empty());
    if (withWindow && !getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(client.connectControl(controlAddress()));
    ASSERT_TRUE(client.connectTelemetry(telemetryAddress()));
    std::vector<std::string> argv = {KEZ_TEST_APP, "--kez-control", controlAddress(), "--kez-telemetry",
                                     telemetryAddress()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    env.insert(env.end(), {"KEZ_FRAMEWORK_PATH", "KEZ_RUNNER_FRAMEWORK_PATH", "XDG_RUNTIME_DIR=" + dir.path()});
    ASSERT_TRUE(app.start(argv, env, dir.path()));
    // The control channel answers at once; requests about the composition succeed once it runs.
    std::string reply;
    auto deadline = after(20000);
    while (!replyOk(reply) && msLeft(deadline) > 0 && app.running()) {
      reply = client.request("{\"request\":\"getPublishedInputs\"}", 1000);
      if (!replyOk(reply)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(replyOk(reply)) << "the composition does not run: " << reply << "\n" << app.log();
    if (!withWindow) return;
    window = findWindow(kWindowName, 15000);
    ASSERT_FALSE(window.empty()) << app.log();
    Picture picture;
    ASSERT_TRUE(waitForPicture([](const Picture &p) { return countPixels(p, isBrightCyan) > 1000; }, picture, 15000))
        << "the window shows no points\n" << app.log();
  }

  void TearDown() override {
    if (app.pid() > 0 && app.running()) {
      app.signal(SIGTERM);
      if (!app.waitExit(15000)) ADD_FAILURE() << "the application did not end after SIGTERM\n" << app.log();
    }
  }

  std::string request(const std::string &json) { return client.request(json, 10000); }

  void expectOk(const std::string &json) {
    std::string reply = request(json);
    EXPECT_TRUE(replyOk(reply)) << json << " -> " << reply;
  }

  // Sets a published input and fires its event, so that nodes that take it only with an event
  // (the grid, the colour shader) pick it up too.
  void setAndFire(const std::string &name, const std::string &value) {
    expectOk("{\"request\":\"setPublishedInput\",\"name\":\"" + name + "\",\"value\":" + value + "}");
    expectOk("{\"request\":\"firePublishedInputs\",\"names\":[\"" + name + "\"]}");
  }

  // The published inputs' current values as plain JSON texts, by name.
  std::vector<std::pair<std::string, std::string>> publishedValues() {
    std::vector<std::pair<std::string, std::string>> values;
    Json reply = parse(request("{\"request\":\"getPublishedInputs\"}"));
    json_object *inputs = member(reply.get(), "inputs");
    for (size_t i = 0; inputs && i < json_object_array_length(inputs); ++i) {
      json_object *input = json_object_array_get_idx(inputs, i);
      values.emplace_back(json_object_get_string(member(input, "name")), plain(member(input, "value")));
    }
    return values;
  }

  bool takePicture(Picture &picture) { return screenshot(window, dir.path(), picture); }

  // Takes screenshots until one satisfies `test` or the time is up.
  template <typename Test>
  bool waitForPicture(Test test, Picture &picture, int timeoutMs) {
    auto deadline = after(timeoutMs);
    for (;;) {
      if (takePicture(picture) && picture.width > 0 && test(picture)) return true;
      if (msLeft(deadline) == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // The median of a measure over three screenshots.
  template <typename Measure>
  size_t median(Measure measure) {
    std::vector<size_t> values;
    for (int i = 0; i < 3; ++i) {
      Picture picture;
      if (takePicture(picture)) values.push_back(measure(picture));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  // Reads the backlog of telemetry for a while; returns the largest event id seen finished.
  uint64_t drainTelemetry(int ms = 300) {
    uint64_t last = 0;
    auto deadline = after(ms);
    KezTelemetryMessage message;
    while (msLeft(deadline) > 0 && client.receive(message, msLeft(deadline)))
      if (message.type == "eventFinished") last = std::max(last, eventIdOf(message));
    return last;
  }

  // Whether display-refresh events keep being executed: after the backlog, events newer than
  // any seen in it finish, and the window's node keeps running.
  bool framesKeepComing(int timeoutMs = 10000) {
    uint64_t last = drainTelemetry();
    int newer = 0;
    bool rendered = false;
    auto deadline = after(timeoutMs);
    KezTelemetryMessage message;
    while ((newer < 3 || !rendered) && msLeft(deadline) > 0 && client.receive(message, msLeft(deadline))) {
      if (message.type == "eventFinished" && eventIdOf(message) > last) {
        last = eventIdOf(message);
        ++newer;
      }
      if (message.type == "nodeExecutionFinished" && field(message, "node") == "\"RenderImageToWindow_Driver\"")
        rendered = true;
    }
    return newer >= 3 && rendered;
  }
};

// ---------------------------------------------------------------------------------------------
// On screen

TEST_F(CompositionApp, ShowsMovingCyanPointsWithFadingTrailsOnADarkBackground) {
  LAUNCH();
  Picture first;
  ASSERT_TRUE(takePicture(first));
  EXPECT_EQ(1024, first.width);
  EXPECT_EQ(768, first.height);
  size_t pixels = (size_t)first.width * first.height;
  size_t bright = countPixels(first, isBrightCyan);
  size_t lit = countPixels(first, isLit);
  size_t dark = countPixels(first, [](int r, int g, int b) { return std::max({r, g, b}) < 24; });
  // Points in the light cyan, spread over the window, dimmer trail pixels around them, and a
  // background that stays dark.
  EXPECT_GT(bright, pixels / 100) << bright;
  EXPECT_GT(lit, bright + bright / 10) << "no dimmer trail pixels: lit " << lit << ", bright " << bright;
  EXPECT_GT(dark, pixels / 2) << dark;
  EXPECT_EQ(0u, countPixels(first, isRed));
  int rowsWithPoints = 0;
  for (int y = 0; y < first.height; y += 32) {
    bool any = false;
    for (int x = 0; x < first.width && !any; ++x) any = isBrightCyan(first.at(x, y)[0], first.at(x, y)[1], first.at(x, y)[2]);
    rowsWithPoints += any;
  }
  EXPECT_GE(rowsWithPoints, 12) << "the points do not cover the window's height";

  // The noise moves: a later screenshot differs.
  Picture later;
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return countDifferences(first, p) > pixels / 100; }, later, 10000))
      << "the picture does not change";
}

// ---------------------------------------------------------------------------------------------
// Published inputs over the control channel

TEST_F(CompositionApp, ListsTheSixPublishedInputsWithTheirDetailsAndDefaults) {
  LAUNCH();
  struct Expected {
    const char *name, *type, *details, *value;
  };
  const Expected expected[] = {
      {"Rows", "KezInteger", R"({"suggestedMin":3,"suggestedMax":100,"default":24})", "24"},
      {"Columns", "KezInteger", R"({"suggestedMin":3,"suggestedMax":230,"default":230})", "230"},
      {"Color", "KezColor", R"({"default":{"r":0.13333334028720856,"g":1,"b":0.97647058963775635,"a":1}})",
       R"({"r":0.13333334028720856,"g":1.0,"b":0.97647058963775635,"a":1.0})"},
      {"NoiseScale", "KezReal", R"({"suggestedMin":0.20000000000000001,"suggestedMax":0.5,"default":0.32000000000000001})",
       "0.32000000000000001"},
      {"NoiseSpeed", "KezReal", R"({"suggestedMin":-0.5,"suggestedMax":0.5,"default":0.22})", "0.22"},
      {"TracerAmount", "KezReal",
       R"({"suggestedMin":0.20000000000000001,"suggestedMax":0.69999999999999996,"suggestedStep":0.01,"default":0.20000000000000001})",
       "0.20000000000000001"},
  };
  std::string text = request("{\"request\":\"getPublishedInputs\"}");
  ASSERT_TRUE(replyOk(text)) << text;
  Json reply = parse(text);
  json_object *inputs = member(reply.get(), "inputs");
  ASSERT_TRUE(inputs && json_object_get_type(inputs) == json_type_array) << text;
  ASSERT_EQ(6u, json_object_array_length(inputs)) << text;
  for (size_t i = 0; i < 6; ++i) {
    json_object *input = json_object_array_get_idx(inputs, i);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(std::string("\"") + expected[i].name + "\"", plain(member(input, "name")));
    EXPECT_EQ(std::string("\"") + expected[i].type + "\"", plain(member(input, "type")));
    EXPECT_EQ(expected[i].details, plain(member(input, "details")));
    // Numbers compare by value: the value's printed form is the type's own.
    Json value = parse(expected[i].value);
    json_object *got = member(input, "value");
    ASSERT_NE(nullptr, got);
    EXPECT_TRUE(json_object_equal(value.get(), got)) << plain(got);
  }
  EXPECT_EQ("[]", plain(member(reply.get(), "outputs")));

  // Every published input reads back through its port too; names are case-sensitive.
  for (const Expected &e : expected) {
    std::string got = request(std::string(R"({"request":"getPortValue","port":"PublishedInputs:)") + e.name + "\"}");
    Json json = parse(got);
    Json value = parse(json_object_get_string(member(json.get(), "value")) ?: "");
    Json want = parse(e.value);
    EXPECT_TRUE(json_object_equal(want.get(), value.get())) << e.name << ": " << got;
  }
  EXPECT_FALSE(replyOk(request(R"({"request":"getPortValue","port":"PublishedInputs:rows"})")));
  EXPECT_FALSE(replyOk(request(R"({"request":"setPublishedInput","name":"rows","value":50})")));
}

// Any port with data reads back in the three forms; the published-input event fires with or
// without names.
TEST_F(CompositionApp, ReadsPortValuesAndFiresThePublishedInputEvent) {
  LAUNCH();
  auto value = [&](const std::string &port, int form) {
    std::string reply =
        request(R"({"request":"getPortValue","port":")" + port + R"(","form":)" + std::to_string(form) + "}");
    Json json = parse(reply);
    const char *text = json_object_get_string(member(json.get(), "value"));
    return std::make_pair(replyOk(reply), std::string(text ? text : reply));
  };
  EXPECT_EQ(std::make_pair(true, std::string("230")), value("MakeGridPointsObject:columns", 1));
  EXPECT_EQ(std::make_pair(true, std::string("24")), value("AllowFirstValue_Driver:value", 0));

  // The noise's time goes on with the animation.
  auto [timeOk, firstTime] = value("AddNoiseTo3DObject:time", 0);
  ASSERT_TRUE(timeOk) << firstTime;
  double t0 = atof(firstTime.c_str()), t1 = t0;
  auto deadline = after(10000);
  while (t1 <= t0 && msLeft(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t1 = atof(value("AddNoiseTo3DObject:time", 0).second.c_str());
  }
  EXPECT_GT(t1, t0);

  // The image shown in the window, in its interprocess form.
  auto [imageOk, imageText] = value("RenderImageToWindow_Driver:image", 2);
  ASSERT_TRUE(imageOk) << imageText;
  Json image = parse(imageText);
  EXPECT_EQ("1024", plain(member(image.get(), "pixelsWide"))) << imageText;
  EXPECT_EQ("768", plain(member(image.get(), "pixelsHigh"))) << imageText;

  for (const char *json : {R"({"request":"getPortValue","port":"MakeList:refresh"})",
                           R"({"request":"getPortValue","port":"MakeGridPointsObject:columns","form":3})",
                           R"({"request":"getPortValue","port":"MakeGridPointsObject:columns","form":"1"})",
                           R"({"request":"getPortValue","port":"Nowhere:value"})", R"({"request":"getPortValue"})"}) {
    std::string reply = request(json);
    EXPECT_FALSE(replyOk(reply)) << json << " -> " << reply;
  }

  expectOk(R"({"request":"firePublishedInputs","names":[]})");
  expectOk(R"({"request":"firePublishedInputs","names":["Rows","Rows","NoiseSpeed"]})");
  expectOk(R"({"request":"fireTriggerPort","port":"PublishedInputsTrigger:spunOff"})");
  EXPECT_TRUE(framesKeepComing());
}

TEST_F(CompositionApp, RowsAndColumnsSetTheGridOfPoints) {
  LAUNCH();
  size_t before = median([](const Picture &p) { return countPixels(p, isBrightCyan); });
  ASSERT_GT(before, 0u);
  setAndFire("Rows", "60");
  Picture picture;
  size_t now = 0;
  // 60 rows of 230 points against 24: well over half as many bright pixels again, overlaps
  // allowed for.
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return (now = countPixels(p, isBrightCyan)) > before * 3 / 2; },
                             picture, 10000))
      << "bright pixels with 24 rows " << before << ", with 60 rows " << now;
  Json rows = parse(request(R"({"request":"getPortValue","port":"MakeGridPointsObject:rows"})"));
  EXPECT_EQ("\"60\"", plain(member(rows.get(), "value")));

  // A noise scale so large that the noise is the same over the whole grid: its rows stay
  // straight and can be counted as bands of bright pixels, its points along a band.
  setAndFire("NoiseScale", "1000");
  const int minimum = 40;
  int bands60 = 0, bands24 = 0, dots230 = 0, dots20 = 0;
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return (bands60 = countBrightBands(p, minimum)) >= 30; }, picture,
                             10000))
      << bands60 << " bands with 60 rows";
  EXPECT_LE(bands60, 60);
  dots230 = mostBrightRunsInARow(picture);
  setAndFire("Rows", "24");
  EXPECT_TRUE(waitForPicture(
      [&](const Picture &p) {
        bands24 = countBrightBands(p, minimum);
        return bands24 > 0 && bands24 <= 24 && bands24 * 2 <= bands60;
      },
      picture, 10000))
      << bands24 << " bands with 24 rows, " << bands60 << " with 60";
  setAndFire("Columns", "20");
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return (dots20 = mostBrightRunsInARow(p)) <= 20; }, picture, 10000))
      << dots20 << " points along a row of 20 columns";
  EXPECT_GE(dots230, 100) << "points along a row of 230 columns";
  EXPECT_GT(dots20, 0);
}

TEST_F(CompositionApp, TracerAmountLengthensTheTrails) {
  LAUNCH();
  size_t before = median([](const Picture &p) { return countPixels(p, isLit); });
  ASSERT_GT(before, 0u);
  // The trail strength is read on every frame: no event needed.
  expectOk(R"({"request":"setPublishedInput","name":"TracerAmount","value":0.7})");
  Picture picture;
  size_t now = 0;
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return (now = countPixels(p, isLit)) > before * 3 / 2; }, picture,
                             10000))
      << "lit pixels with trails 0.2 " << before << ", with 0.7 " << now;
  Json value = parse(request(R"({"request":"getPortValue","port":"BlendImageWithFeedback:feedbackOpacity"})"));
  EXPECT_DOUBLE_EQ(0.7, atof(json_object_get_string(member(value.get(), "value")) ?: ""));
}

TEST_F(CompositionApp, ColorAndNoiseSpeedTakeEffectOnScreen) {
  LAUNCH();
  setAndFire("Color", R"({"r":1,"g":0,"b":0,"a":1})");
  Picture picture;
  EXPECT_TRUE(waitForPicture(
      [](const Picture &p) { return countPixels(p, isRed) > 1000 && countPixels(p, isBrightCyan) == 0; }, picture, 10000))
      << "red " << countPixels(picture, isRed) << ", cyan " << countPixels(picture, isBrightCyan);

  // Without noise speed the points stand still: consecutive screenshots become equal.
  setAndFire("NoiseSpeed", "0");
  Picture first, second;
  bool still = false;
  auto deadline = after(10000);
  while (!still && msLeft(deadline) > 0) {
    ASSERT_TRUE(takePicture(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(takePicture(second));
    still = countDifferences(first, second) < 50;
  }
  EXPECT_TRUE(still) << countDifferences(first, second) << " pixels still change";
  // And with a speed again they move.
  setAndFire("NoiseSpeed", "0.5");
  EXPECT_TRUE(waitForPicture([&](const Picture &p) { return countDifferences(second, p) > 5000; }, picture, 10000));
}

// A published-input value of the wrong type gets an error reply and changes nothing; a value
// of the right type outside the suggested range is taken (the grid clamps its size itself);
// the animation goes on throughout.
TEST_F(CompositionApp, BadValuesGetErrorsAndTheAnimationGoesOn) {
  LAUNCH();
  auto initial = publishedValues();
  ASSERT_EQ(6u, initial.size());
  const char *const refused[] = {
      R"({"request":"setPublishedInput","name":"Rows","value":"many"})",
      R"({"request":"setPublishedInput","name":"Rows","value":2.5})",
      R"({"request":"setPublishedInput","name":"Rows","value":1e300})",
      R"({"request":"setPublishedInput","name":"Rows","value":99999999999999999999})",
      R"({"request":"setPublishedInput","name":"Rows","value":true})",
      R"({"request":"setPublishedInput","name":"Columns","value":null})",
      R"({"request":"setPublishedInput","name":"Color","value":"red"})",
      R"({"request":"setPublishedInput","name":"Color","value":{"r":1}})",
      R"({"request":"setPublishedInput","name":"Color","value":{"r":"1","g":0,"b":0}})",
      R"({"request":"setPublishedInput","name":"NoiseScale","value":"nan"})",
      R"({"request":"setPublishedInput","name":"NoiseSpeed","value":{}})",
      R"({"request":"setPublishedInput","name":"TracerAmount","value":[0.5]})",
      R"({"request":"setPublishedInput","name":"Tracer","value":0.5})",
      R"({"request":"setPublishedInput","value":0.5})",
      R"({"request":"setPublishedInput","name":"Rows"})",
      R"({"request":"firePublishedInputs","names":"Rows"})",
      R"({"request":"firePublishedInputs","names":["Bogus"]})",
      R"({"request":"getPortValue","port":"PublishedInputs:Nothing"})",
      R"({"request":"setPortValue","port":"PublishedInputs:Rows","value":"x"})",
      R"({"request":"teleport"})",
      R"({"request":)",
      R"([1,2])",
  };
  for (const char *json : refused) {
    std::string reply = request(json);
    EXPECT_FALSE(replyOk(reply)) << json << " -> " << reply;
    EXPECT_EQ(0u, replyError(reply).rfind("Error:", 0)) << json << " -> " << reply;
  }
  EXPECT_EQ(initial, publishedValues());
  EXPECT_TRUE(framesKeepComing()) << "the animation stopped after refused requests\n" << app.log();

  // Of the right type but outside every suggested range: taken as given.
  const std::pair<const char *, const char *> taken[] = {
      {"Rows", "-5"},        {"Columns", "100000"},      {"NoiseScale", "1e-300"}, {"NoiseSpeed", "1e6"},
      {"TracerAmount", "5"}, {"Color", R"({"r":1e308,"g":-1,"b":0.5})"},
  };
  for (const auto &[name, value] : taken) {
    std::string json = std::string(R"({"request":"setPublishedInput","name":")") + name + R"(","value":)" + value + "}";
    std::string reply = request(json);
    EXPECT_TRUE(replyOk(reply)) << json << " -> " << reply;
  }
  expectOk(R"({"request":"firePublishedInputs","names":["Rows","Columns","Color","NoiseScale","NoiseSpeed","TracerAmount"]})");
  auto values = publishedValues();
  ASSERT_EQ(6u, values.size());
  EXPECT_EQ("-5", values[0].second);
  EXPECT_EQ("100000", values[1].second);
  EXPECT_TRUE(framesKeepComing()) << "the animation stopped after values out of range\n" << app.log();
  EXPECT_TRUE(app.running());
  // Back to sane values, the points show again.
  setAndFire("Rows", "24");
  setAndFire("Columns", "230");
  setAndFire("Color", R"({"r":0.13333334028720856,"g":1,"b":0.97647058963775635,"a":1})");
  setAndFire("NoiseScale", "0.32");
  setAndFire("NoiseSpeed", "0.22");
  expectOk(R"({"request":"setPublishedInput","name":"TracerAmount","value":0.2})");
  Picture picture;
  EXPECT_TRUE(waitForPicture([](const Picture &p) { return countPixels(p, isBrightCyan) > 1000; }, picture, 10000));
}

// ---------------------------------------------------------------------------------------------
// A hostile or careless client

TEST_F(CompositionApp, HostileRequestsGetErrorsAndChangeNothing) {
  LAUNCH();
  auto initial = publishedValues();
  ASSERT_EQ(6u, initial.size());
  const std::string material = R"({"request":"getPortValue","port":"MakeGridPointsObject:material"})";
  Json before = parse(request(material));
  std::string shader = plain(member(before.get(), "value"));
  ASSERT_NE(shader.find("pointer"), std::string::npos) << shader;

  const size_t limit = 1 << 20;
  const std::string head = R"({"request":"getPortValue","port":")";
  struct Case {
    const char *what;
    std::string request;
  } cases[] = {
      {"single quotes", R"({'request':'setPublishedInput','name':'Rows','value':3})"},
      {"a trailing comma", R"({"request":"setPublishedInput","name":"Rows","value":3,})"},
      {"a comment", R"({"request":"setPublishedInput","name":"Rows","value":3 /* rows */})"},
      {"a leading zero", R"({"request":"setPublishedInput","name":"Rows","value":03})"},
      {"an exponent without digits", R"({"request":"setPublishedInput","name":"NoiseScale","value":1e})"},
      {"Infinity", R"({"request":"setPublishedInput","name":"NoiseScale","value":Infinity})"},
      {"an integer beyond 64 bits on a real", R"({"request":"setPublishedInput","name":"NoiseScale","value":18446744073709551616})"},
      {"an integer beyond 64 bits on an integer", R"({"request":"setPublishedInput","name":"Rows","value":-9223372036854775809})"},
      {"a NUL in a name", R"({"request":"setPublishedInput","name":"Rows\u0000x","value":3})"},
      {"a NUL in a port", R"({"request":"setPortValue","port":"PublishedInputs:Rows\u0000x","value":3})"},
      {"a NUL in a fired name", R"({"request":"firePublishedInputs","names":["Rows\u0000x"]})"},
      {"a NUL in the request", R"({"request":"stop\u0000"})"},
      {"a shader pointer to nothing", R"({"request":"setPortValue","port":"MakeGridPointsObject:material","value":{"pointer":123456789}})"},
      {"a shader pointer of 0", R"({"request":"setPortValue","port":"MakeGridPointsObject:material","value":{"pointer":0}})"},
      {"a 1 MB identifier", head + std::string(limit - head.size() - 2, 'A') + "\"}"},
  };
  for (const Case &c : cases) {
    std::string reply = request(c.request);
    ASSERT_FALSE(reply.empty()) << c.what << ": no reply";
    EXPECT_FALSE(replyOk(reply)) << c.what << " -> " << reply.substr(0, 400);
    EXPECT_EQ(0u, replyError(reply).rfind("Error:", 0)) << c.what << " -> " << reply.substr(0, 400);
    EXPECT_LT(reply.size(), 400u) << c.what << ": the error quotes too much of the request";
  }
  EXPECT_TRUE(app.running()) << app.log();
  EXPECT_EQ(initial, publishedValues());
  Json after = parse(request(material));
  EXPECT_EQ(shader, plain(member(after.get(), "value"))) << "the shader port changed";
  // The live shader it holds is taken back as it is.
  json_object *held = member(after.get(), "value");
  ASSERT_TRUE(held && json_object_get_type(held) == json_type_string) << "the shader port can't be read";
  expectOk(R"({"request":"setPortValue","port":"MakeGridPointsObject:material","value":)" +
           std::string(json_object_get_string(held)) + "}");
  EXPECT_TRUE(framesKeepComing()) << app.log();
  Picture picture;
  EXPECT_TRUE(waitForPicture([](const Picture &p) { return countPixels(p, isBrightCyan) > 1000; }, picture, 10000));
}

// The resident memory of a process in kB (0 when unknown).
long residentKb(pid_t pid) {
  FILE *status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, status))
    if (!strncmp(line, "VmRSS:", 6)) kb = atol(line + 6);
  fclose(status);
  return kb;
}

TEST_F(CompositionApp, ClientsThatNeverReadDoNotExhaustMemory) {
  std::vector<std::string> env = {"DISPLAY", "WAYLAND_DISPLAY"};
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed blocks back for a while; what is measured here is what stays.
  const char *options = getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":quarantine_size_mb=0");
#endif
  LAUNCH(false, {}, env);
  // Requests as large as allowed whose errors would echo them: 400 MB of replies if they were
  // kept for clients that never read them.
  const size_t limit = 1 << 20;
  const std::string head = R"({"request":"getPortValue","port":")";
  const std::string large = head + std::string(limit - head.size() - 2, 'A') + "\"}";
  const int clients = 4, requestsEach = 100;
  long before = residentKb(app.pid());
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<KezSendOnlyClient>> careless;
  for (int i = 0; i < clients; ++i) {
    careless.push_back(std::make_unique<KezSendOnlyClient>());
    ASSERT_TRUE(careless.back()->connect(controlAddress(), 4, 20000));
  }
  long most = before;
  for (int n = 0; n < requestsEach; ++n) {
    for (auto &client : careless) ASSERT_TRUE(client->send(large, 60000)) << "request " << n << " not taken";
    most = std::max(most, residentKb(app.pid()));
  }
  // Every request before this one has been read once this one is answered.
  for (auto &client : careless) ASSERT_TRUE(client->send(R"({"request":"ping"})", 60000));
  KezControlClient reader;
  ASSERT_TRUE(reader.connectControl(controlAddress()));
  EXPECT_TRUE(replyOk(reader.request(R"({"request":"ping"})", 60000)));
  most = std::max(most, residentKb(app.pid()));
  RecordProperty("residentGrowthKb", std::to_string(most - before));
  EXPECT_LT(most - before, 150 * 1024) << "resident memory grew from " << before << " kB to " << most << " kB";
  EXPECT_TRUE(app.running());
  careless.clear();
  expectOk(R"({"request":"stop"})");
  ASSERT_TRUE(app.waitExit(20000)) << app.log();
  EXPECT_EQ(0, app.exitCode()) << app.log();
}

// The mode bits of a file, or -1 when there is none.
int fileMode(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? (int)(status.st_mode & 07777) : -1;
}

std::string pathOf(const std::string &ipcAddress) { return ipcAddress.substr(strlen("ipc://")); }

TEST_F(CompositionApp, UnderAnOpenUmaskTheSocketsAreStillTheUsersAlone) {
  mode_t mask = umask(0);
  launch(false, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  umask(mask);
  if (HasFatalFailure()) return;
  EXPECT_EQ(0600, fileMode(pathOf(controlAddress())));
  EXPECT_EQ(0600, fileMode(pathOf(telemetryAddress())));
  expectOk(R"({"request":"stop"})");
  ASSERT_TRUE(app.waitExit(20000)) << app.log();
  EXPECT_EQ(0, app.exitCode()) << app.log();
  EXPECT_EQ(-1, fileMode(pathOf(controlAddress()))) << "the control socket's file is left behind";
  EXPECT_EQ(-1, fileMode(pathOf(telemetryAddress()))) << "the telemetry socket's file is left behind";
}

TEST_F(CompositionApp, ASecondInstanceOnALivePathIsRefusedAndTheFirstStaysReachable) {
  LAUNCH(false, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  std::string other = "ipc://" + dir.path() + "/other";
  struct Case {
    const char *what;
    std::string control, telemetry;
  } cases[] = {
      {"the same control path", controlAddress(), other + "-telemetry"},
      {"the same telemetry path", other + "-control", telemetryAddress()},
  };
  for (const Case &c : cases) {
    ChildProcess second;
    ASSERT_TRUE(second.start({KEZ_TEST_APP, "--kez-control", c.control, "--kez-telemetry", c.telemetry},
                             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + dir.path()}, dir.path(), "second"));
    ASSERT_TRUE(second.waitExit(20000)) << c.what << ": the second instance runs\n" << second.log();
    EXPECT_EQ(1, second.exitCode()) << c.what << "\n" << second.log();
    EXPECT_NE(std::string::npos, second.log().find("another process is listening")) << c.what << "\n" << second.log();
    EXPECT_EQ(-1, fileMode(pathOf(other + "-control"))) << c.what;
    EXPECT_EQ(-1, fileMode(pathOf(other + "-telemetry"))) << c.what;
    EXPECT_TRUE(replyOk(request(R"({"request":"ping"})"))) << c.what << ": the first instance can't be reached";
    EXPECT_EQ(0600, fileMode(pathOf(controlAddress()))) << c.what;
  }
  // The telemetry still reaches the first instance's subscriber.
  expectOk(R"({"request":"stop"})");
  EXPECT_TRUE(client.waitFor("stopped", nullptr, 15000));
  ASSERT_TRUE(app.waitExit(20000)) << app.log();
  EXPECT_EQ(0, app.exitCode()) << app.log();
}

TEST(CompositionAppAddresses, BadChannelAddressesAreRefused) {
  TempDir dir;
  std::string ipc = "ipc://" + dir.path() + "/channel";
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"an empty control address", {"--kez-control", "", "--kez-telemetry", ipc}},
      {"an empty telemetry address", {"--kez-control", ipc, "--kez-telemetry", ""}},
      {"a control port beyond 65535", {"--kez-control", "tcp://*:99999"}},
      {"a telemetry port beyond 65535", {"--kez-control", ipc, "--kez-telemetry", "tcp://127.0.0.1:99999"}},
      {"one address for both", {"--kez-control", ipc, "--kez-telemetry", ipc}},
  };
  for (const Case &c : cases) {
    ChildProcess app;
    std::vector<std::string> argv = {KEZ_TEST_APP};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(app.start(argv, {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + dir.path()}, dir.path()));
    ASSERT_TRUE(app.waitExit(20000)) << c.what << ": the application runs\n" << app.log();
    EXPECT_EQ(1, app.exitCode()) << c.what << "\n" << app.log();
    EXPECT_NE(std::string::npos, app.log().find("Error:")) << c.what << "\n" << app.log();
    EXPECT_EQ(-1, fileMode(pathOf(ipc))) << c.what << ": a socket file is left behind";
  }
}

// ---------------------------------------------------------------------------------------------
// Telemetry

TEST_F(CompositionApp, TelemetryReachesASubscriber) {
  // A display refresh far faster than frames can be made: events are dropped.
  LAUNCH(true, {}, {"KEZ_DISPLAY_REFRESH_HZ=1000"});
  expectOk(R"({"request":"subscribe","port":"ChangeSpeed2:changedTime"})");
  expectOk(R"({"request":"subscribe","port":"PublishedInputs:TracerAmount"})");
  drainTelemetry();
  expectOk(R"({"request":"setPublishedInput","name":"TracerAmount","value":0.5})");

  bool started = false, finished = false, eventFinished = false, dropped = false, subscribedSummary = false,
       publishedUpdate = false, otherWithoutSummary = false, otherWithSummary = false;
  auto deadline = after(15000);
  KezTelemetryMessage m;
  while (msLeft(deadline) > 0 && !(started && finished && eventFinished && dropped && subscribedSummary &&
                                   publishedUpdate && otherWithoutSummary)) {
    if (!client.receive(m, msLeft(deadline))) break;
    if (m.type == "nodeExecutionStarted" && field(m, "node") == "\"AddNoiseTo3DObject\"") started = true;
    if (m.type == "nodeExecutionFinished" && field(m, "node") == "\"RenderImageToWindow_Driver\"") finished = true;
    if (m.type == "eventFinished" && eventIdOf(m) > 0) eventFinished = true;
    if (m.type == "eventDropped" && field(m, "port") == "\"FireOnDisplayRefresh_Driver:requestedFrame\"") dropped = true;
    if (m.type == "outputPortUpdated" && field(m, "port") == "\"ChangeSpeed2:changedTime\"") {
      std::string summary = field(m, "summary");
      // The changed time as a number ("%.11g" of a real), sent with its event.
      if (summary.size() > 2 && summary.front() == '"' && field(m, "event") == "true") {
        char *end = nullptr;
        strtod(summary.c_str() + 1, &end);
        subscribedSummary = end && *end == '"';
      }
    }
    if (m.type == "inputPortUpdated" && field(m, "port") == "\"PublishedInputs:TracerAmount\"" &&
        field(m, "data") == "true" && field(m, "summary") == "\"0.5\"")
      publishedUpdate = true;
    if ((m.type == "inputPortUpdated" || m.type == "outputPortUpdated") && field(m, "port") == "\"MakeList:list\"") {
      if (field(m, "summary") == "null")
        otherWithoutSummary = true;
      else
        otherWithSummary = true;
    }
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(eventFinished);
  EXPECT_TRUE(dropped) << "no display-refresh event dropped at 1000 Hz";
  EXPECT_TRUE(subscribedSummary) << "no summary for a subscribed port";
  EXPECT_TRUE(publishedUpdate) << "no update of the published input that was set";
  EXPECT_TRUE(otherWithoutSummary);
  EXPECT_FALSE(otherWithSummary) << "a summary for a port nobody subscribed to";

  // After unsubscribing, updates of the port come without a summary once the events in
  // flight have finished.
  expectOk(R"({"request":"unsubscribe","port":"ChangeSpeed2:changedTime"})");
  uint64_t last = drainTelemetry() + 4;
  int withoutSummary = 0, withSummary = 0;
  bool pastLast = false;
  deadline = after(10000);
  while (withoutSummary < 5 && msLeft(deadline) > 0 && client.receive(m, msLeft(deadline))) {
    if (m.type == "eventFinished" && eventIdOf(m) > last) pastLast = true;
    if (pastLast && m.type == "outputPortUpdated" && field(m, "port") == "\"ChangeSpeed2:changedTime\"")
      (field(m, "summary") == "null" ? withoutSummary : withSummary)++;
  }
  EXPECT_EQ(5, withoutSummary);
  EXPECT_EQ(0, withSummary);
}

// A display refresh far faster than frames are presented: a refresh that comes before the window
// has presented the previous frame is dropped, so that the composition renders (nearly) only
// frames that are shown. Renders beyond the presents come only from refreshes admitted because the
// window had not presented for too long (a loaded machine), and from the frames in flight when
// the counts were taken.
TEST_F(CompositionApp, RendersOnlyTheFramesThatTheWindowPresents) {
  LAUNCH(true, {}, {"KEZ_DEBUG=1", "KEZ_DISPLAY_REFRESH_HZ=1000"});
  const std::string marker = " renders per present (";
  auto deadline = after(60000);
  std::string log;
  while (msLeft(deadline) > 0 && app.running()) {
    log = app.log();
    if (log.find(marker) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  size_t at = log.find(marker);
  ASSERT_NE(std::string::npos, at) << "no frame-pacing line\n" << log;
  unsigned long long renders = 0, presents = 0, held = 0, admittedAfterHold = 0;
  ASSERT_EQ(4, sscanf(log.c_str() + at + marker.size(),
                      "%llu renders, %llu presents, %llu refreshes held back, %llu admitted after a hold", &renders,
                      &presents, &held, &admittedAfterHold))
      << log.substr(at);
  EXPECT_GT(presents, 0u);
  EXPECT_GT(held, 0u) << "no refresh was held back for the window at 1000 Hz";
  EXPECT_LE(renders, presents + admittedAfterHold + 2) << log.substr(at);
}

// Started paused, display-refresh events end at once without running a node and nothing is
// drawn; unpaused, the animation runs; paused again, the nodes stop again.
TEST_F(CompositionApp, StartsPausedAndRunsOnceUnpaused) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  LAUNCH(false, {"--kez-pause"});
  EXPECT_EQ("true", [&] {
    Json reply = parse(request(R"({"request":"isPaused"})"));
    return plain(member(reply.get(), "paused"));
  }());
  // Counts what a second of telemetry after the backlog holds.
  auto observe = [&](int &finished, int &executed) {
    drainTelemetry();
    finished = executed = 0;
    auto deadline = after(1000);
    KezTelemetryMessage m;
    while (msLeft(deadline) > 0 && client.receive(m, msLeft(deadline))) {
      finished += m.type == "eventFinished";
      executed += m.type == "nodeExecutionStarted";
    }
  };
  int finished = 0, executed = 0;
  observe(finished, executed);
  EXPECT_GT(finished, 0) << "paused events are not reported finished";
  EXPECT_EQ(0, executed) << "nodes ran while paused";
  window = findWindow(kWindowName, 15000);
  ASSERT_FALSE(window.empty()) << app.log();
  Picture picture;
  ASSERT_TRUE(takePicture(picture));
  EXPECT_EQ(0u, countPixels(picture, isBrightCyan)) << "points drawn while paused";

  expectOk(R"({"request":"unpause"})");
  EXPECT_TRUE(framesKeepComing());

  expectOk(R"({"request":"pause"})");
  observe(finished, executed);
  EXPECT_GT(finished, 0);
  EXPECT_EQ(0, executed) << "nodes ran after pausing again";
}

// Unpaused after a paused start, the window shows the animation.
TEST_F(CompositionApp, ShowsThePointsOnceUnpausedAfterAPausedStart) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  LAUNCH(false, {"--kez-pause"});
  window = findWindow(kWindowName, 15000);
  ASSERT_FALSE(window.empty()) << app.log();
  expectOk(R"({"request":"unpause"})");
  ASSERT_TRUE(framesKeepComing());
  // The window's first update came while paused and ran no node: it must reach the render now.
  Picture picture;
  EXPECT_TRUE(waitForPicture([](const Picture &p) { return countPixels(p, isBrightCyan) > 1000; }, picture, 10000))
      << "no points on screen after unpausing";
  Json width = parse(request(R"({"request":"getPortValue","port":"RenderSceneToImage:width"})"));
  EXPECT_NE(plain(member(width.get(), "value")), "\"0\"") << "the render never took the window's size";
}

// ---------------------------------------------------------------------------------------------
// Stopping

enum class Stop { Request, Interrupt, Terminate, Hangup, RunnerPidEnds, RunnerPipeCloses };

struct StopCase {
  const char *name;
  Stop how;
};

void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }

/// Stops the application in one of the ordered ways: the runner process is the one given with
/// --kez-runner-pid, the descriptor the write end of the pipe given with --kez-runner-pipe.
class CompositionAppStopping : public CompositionApp {
 protected:
  void orderStop(Stop how, ChildProcess &runner, int runnerPipeWriteEnd) {
    switch (how) {
      case Stop::Request:
        expectOk(R"({"request":"stop"})");
        break;
      case Stop::Interrupt:
        app.signal(SIGINT);
        break;
      case Stop::Terminate:
        app.signal(SIGTERM);
        break;
      case Stop::Hangup:
        app.signal(SIGHUP);
        break;
      case Stop::RunnerPidEnds:
        runner.signal(SIGKILL);
        ASSERT_TRUE(runner.waitExit(5000));
        break;
      case Stop::RunnerPipeCloses:
        ASSERT_GE(runnerPipeWriteEnd, 0) << "not a case of this test";
        close(runnerPipeWriteEnd);
        break;
    }
  }
};

class CompositionAppStop : public CompositionAppStopping, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CompositionAppStop, StopsAndExitsZero) {
  const StopCase &c = GetParam();
  ChildProcess runner;
  int pipeFds[2] = {-1, -1};
  std::vector<std::string> arguments;
  if (c.how == Stop::RunnerPidEnds) {
    ASSERT_TRUE(runner.start({"/bin/sleep", "600"}, {}, dir.path(), "runner"));
    arguments = {"--kez-runner-pid", std::to_string(runner.pid())};
  }
  if (c.how == Stop::RunnerPipeCloses) {
    // The application inherits the read end; the test keeps the only write end.
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    ASSERT_EQ(0, fcntl(pipeFds[0], F_SETFD, 0));
    arguments = {"--kez-runner-pipe", std::to_string(pipeFds[0])};
  }
  LAUNCH(true, arguments);
  if (pipeFds[0] >= 0) close(pipeFds[0]);
  ASSERT_TRUE(framesKeepComing());

  orderStop(c.how, runner, pipeFds[1]);
  if (HasFatalFailure()) return;
  if (c.how == Stop::Request) {
    EXPECT_TRUE(client.waitFor("stopped", nullptr, 15000)) << "no \"stopped\" telemetry";
  }
  ASSERT_TRUE(app.waitExit(20000)) << "still running\n" << app.log();
  EXPECT_EQ(0, app.exitCode()) << "status " << app.status() << "\n" << app.log();
}

INSTANTIATE_TEST_SUITE_P(Ways, CompositionAppStop,
                         ::testing::Values(StopCase{"StopRequest", Stop::Request}, StopCase{"Sigint", Stop::Interrupt},
                                           StopCase{"Sigterm", Stop::Terminate},
                                           StopCase{"Sighup", Stop::Hangup},
                                           StopCase{"RunnerPidEnds", Stop::RunnerPidEnds},
                                           StopCase{"RunnerPipeCloses", Stop::RunnerPipeCloses}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// A runner that fires a trigger as fast as the channel answers, then stops the application: the
// fires do not queue up behind the trigger's events, and the stop takes at most 2 s whatever
// was sent before.
struct FloodCase {
  const char *name;
  const char *port;
};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.name; }

class CompositionAppFlood : public CompositionApp, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(CompositionAppFlood, StopsWithinTwoSecondsAfterAFloodOfFires) {
  const FloodCase &c = GetParam();
  LAUNCH(true);
  const std::string fire = std::string(R"({"request":"fireTriggerPort","port":")") + c.port + "\"}";
  int fires = 0;
  auto floodEnd = after(5000);
  while (msLeft(floodEnd) > 0) {
    std::string reply = client.request(fire, 10000);
    // Each fire is answered: taken, or refused because the trigger is busy.
    ASSERT_TRUE(replyOk(reply) || replyError(reply).rfind("Error:", 0) == 0) << reply;
    ++fires;
  }
  ASSERT_GT(fires, 100) << "the channel answered too few fires to make a backlog";
  EXPECT_TRUE(framesKeepComing()) << "frames stopped after " << fires << " fires";

  auto stopStart = Clock::now();
  app.signal(SIGTERM);
  // Waited for with room to spare, so that a slow stop is measured rather than cut off.
  ASSERT_TRUE(app.waitExit(60000)) << "still running after " << fires << " fires\n" << app.log();
  double seconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
  EXPECT_EQ(0, app.exitCode()) << "status " << app.status() << "\n" << app.log();
  EXPECT_LE(seconds, 2.0) << "the stop took " << seconds << " s after " << fires << " fires";
  RecordProperty("fires", fires);
  RecordProperty("stopMilliseconds", (int)(seconds * 1000));
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, CompositionAppFlood,
    ::testing::Values(FloodCase{"Reloaded", "FireOnLiveEditingReload_Driver:reloaded"},
                      FloodCase{"Started", "FireOnStart_Driver:started"},
                      FloodCase{"UpdatedWindow", "RenderImageToWindow_Driver:updatedWindow"},
                      FloodCase{"ManuallyFirable", "ManuallyFirableTrigger:spunOff"},
                      FloodCase{"RequestedFrame", "FireOnDisplayRefresh_Driver:requestedFrame"}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

// At one refresh every 50 s, a stop still ends the application at once.
TEST_F(CompositionApp, StopsWithinTwoSecondsAtASlowRefreshRate) {
  // Launched once the first frame is on screen (the next is 50 s away).
  LAUNCH(true, {}, {"KEZ_DISPLAY_REFRESH_HZ=0.02"});
  auto stopStart = Clock::now();
  app.signal(SIGTERM);
  ASSERT_TRUE(app.waitExit(60000)) << "still running\n" << app.log();
  double seconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
  EXPECT_EQ(0, app.exitCode()) << app.log();
  EXPECT_LE(seconds, 2.0) << "the stop took " << seconds << " s";
  RecordProperty("stopMilliseconds", (int)(seconds * 1000));
}

// The files in a folder whose names end in `suffix`.
std::vector<std::string> filesIn(const std::string &folder, const std::string &suffix = "") {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Every ordered stop while recording (a signal, as a user's session ending would send, the
// control channel's stop, the runner's end) finishes the movie and saves it where the save panel
// proposes, as stopping from the menu does.
class CompositionAppStopWhileRecording : public CompositionAppStopping,
                                         public ::testing::WithParamInterface<StopCase> {};

TEST_P(CompositionAppStopWhileRecording, SavesAPlayableMovieOfAllItsSeconds) {
  const Stop how = GetParam().how;
  ChildProcess runner;
  std::vector<std::string> arguments;
  if (how == Stop::RunnerPidEnds) {
    ASSERT_TRUE(runner.start({"/bin/sleep", "600"}, {}, dir.path(), "runner"));
    arguments = {"--kez-runner-pid", std::to_string(runner.pid())};
  }
  std::string temporary = dir.path() + "/tmp", movies = dir.path() + "/movies";
  ASSERT_EQ(0, mkdir(temporary.c_str(), 0700));
  ASSERT_EQ(0, mkdir(movies.c_str(), 0700));
  LAUNCH(true, arguments, {"TMPDIR=" + temporary, "KEZ_MOVIE_FOLDER=" + movies});

  // Ctrl+Alt+E starts the recording: its temporary movie appears.
  ASSERT_TRUE(sendKey(window, "e", true, true));
  auto deadline = after(15000);
  while (filesIn(temporary).empty() && msLeft(deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(filesIn(temporary).empty()) << "the recording did not start\n" << app.log();
  auto recordingStart = Clock::now();
  // Long enough to span more than one movie fragment of a second.
  const double recordedSeconds = 4;
  std::this_thread::sleep_until(recordingStart + std::chrono::milliseconds((int)(recordedSeconds * 1000)));
  ASSERT_TRUE(framesKeepComing()) << app.log();
  double recordedUntilStop = std::chrono::duration<double>(Clock::now() - recordingStart).count();

  orderStop(how, runner, -1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.waitExit(60000)) << "still running\n" << app.log();
  EXPECT_EQ(0, app.exitCode()) << "status " << app.status() << "\n" << app.log();

  std::vector<std::string> saved = filesIn(movies, ".mov");
  ASSERT_EQ(1u, saved.size()) << "no movie saved\n" << app.log();
  EXPECT_TRUE(filesIn(temporary).empty()) << "the temporary movie was left behind";
  std::string movie = movies + "/" + saved[0];

  std::string frames, duration, decodeErrors;
  ASSERT_EQ(0, runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", movie},
                          &frames, 60000));
  ASSERT_EQ(0, runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie},
                          &duration, 60000));
  EXPECT_GT(atol(frames.c_str()), 0) << frames;
  // The frames of (nearly) all the seconds recorded are in the movie: the time stamps follow the
  // clock, and the first frame may come a little after the file was made.
  double movieSeconds = atof(duration.c_str());
  RecordProperty("recordedMilliseconds", (int)(recordedUntilStop * 1000));
  RecordProperty("movieMilliseconds", (int)(movieSeconds * 1000));
  RecordProperty("movieFrames", (int)atol(frames.c_str()));
  EXPECT_GE(movieSeconds, recordedUntilStop - 1.5) << "recorded for " << recordedUntilStop << " s\n" << app.log();
  // The whole movie decodes, as a player would play it.
  EXPECT_EQ(0, runProgram({"ffmpeg", "-v", "error", "-xerror", "-i", movie, "-f", "null", "-"}, &decodeErrors, 120000))
      << decodeErrors;
}

// A preferences file that can't be read without waiting (a FIFO nobody writes, a link to an
// endless device) is passed over: the composition starts and stops as usual.
struct PreferencesCase {
  const char *name;
  int (*make)(const char *path);
};

void PrintTo(const PreferencesCase &c, std::ostream *out) { *out << c.name; }

class CompositionAppPreferences : public CompositionApp, public ::testing::WithParamInterface<PreferencesCase> {};

TEST_P(CompositionAppPreferences, StartsAndStopsWhenThePreferencesFileIsNoRegularFile) {
  std::string folder = dir.path() + "/config/kez";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  ASSERT_EQ(0, GetParam().make((folder + "/preferences").c_str()));
  LAUNCH(true, {}, {"XDG_CONFIG_HOME=" + dir.path() + "/config", "KEZ_PREFERENCE_force2DDepth",
                    "KEZ_PREFERENCE_gpuTransformFeedback"});
  app.signal(SIGTERM);
  ASSERT_TRUE(app.waitExit(20000)) << "still running\n" << app.log();
  EXPECT_EQ(0, app.exitCode()) << app.log();
  EXPECT_NE(std::string::npos, app.log().find("is not a regular file")) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompositionAppPreferences,
    ::testing::Values(PreferencesCase{"Fifo", [](const char *path) { return mkfifo(path, 0600); }},
                      PreferencesCase{"LinkToDevZero", [](const char *path) { return symlink("/dev/zero", path); }}),
    [](const ::testing::TestParamInfo<PreferencesCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Ways, CompositionAppStopWhileRecording,
                         ::testing::Values(StopCase{"Sigterm", Stop::Terminate}, StopCase{"Sigint", Stop::Interrupt},
                                           StopCase{"Sighup", Stop::Hangup}, StopCase{"StopRequest", Stop::Request},
                                           StopCase{"RunnerPidEnds", Stop::RunnerPidEnds}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST_F(CompositionApp, KeepsRunningAfterTheRunnerDiesWhenAskedTo) {
  ChildProcess runner;
  ASSERT_TRUE(runner.start({"/bin/sleep", "600"}, {}, dir.path(), "runner"));
  LAUNCH(true, {"--kez-runner-pid", std::to_string(runner.pid()), "--kez-continue-if-runner-dies"});
  runner.signal(SIGKILL);
  ASSERT_TRUE(runner.waitExit(5000));
  auto deadline = after(10000);
  while (app.log().find("The runner process ended") == std::string::npos && msLeft(deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(std::string::npos, app.log().find("The runner process ended")) << app.log();
  EXPECT_TRUE(framesKeepComing());
  EXPECT_TRUE(app.running());
  app.signal(SIGTERM);
  ASSERT_TRUE(app.waitExit(20000));
  EXPECT_EQ(0, app.exitCode()) << app.log();
}

// ---------------------------------------------------------------------------------------------
// Large grids

// The resident size of a process in bytes, 0 when it can't be read (the process has ended).
long residentBytesOf(pid_t pid) {
  long pages = 0, resident = 0;
  FILE *file = fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
  if (!file) return 0;
  if (fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(file);
  return resident * sysconf(_SC_PAGESIZE);
}

// At 512 x 512 points every frame is a large draw for the software rasteriser, from whichever
// worker the event runs on. The composition keeps showing frames, and once the first frames at
// that size are done its resident size stays where it was.
TEST_F(CompositionApp, ALargeGridKeepsRunningWithAFlatResidentSize) {
  LAUNCH();
  setAndFire("Rows", "512");
  setAndFire("Columns", "512");
  // The grid takes the sizes with the event that the fire starts.
  std::string columns;
  auto deadline = after(60000);
  while (columns != "\"512\"" && msLeft(deadline) > 0) {
    Json reply = parse(request(R"({"request":"getPortValue","port":"MakeGridPointsObject:columns"})"));
    columns = plain(member(reply.get(), "value"));
    if (columns != "\"512\"") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ("\"512\"", columns) << app.log();
  drainTelemetry();

  // Frames drawn into the window and the largest resident size, until `frames` more have been
  // drawn or the time is up (a loaded machine may draw only a frame or two a second).
  auto watch = [&](int frames, int timeoutMs, long &largest) {
    int drawn = 0;
    auto deadline = after(timeoutMs);
    KezTelemetryMessage message;
    while (drawn < frames && msLeft(deadline) > 0 && app.running()) {
      largest = std::max(largest, residentBytesOf(app.pid()));
      if (client.receive(message, std::min(200, msLeft(deadline))) && message.type == "nodeExecutionFinished" &&
          field(message, "node") == "\"RenderImageToWindow_Driver\"")
        ++drawn;
    }
    largest = std::max(largest, residentBytesOf(app.pid()));
    return drawn;
  };
  long warm = 0, later = 0;
  int warmUp = watch(8, 120000, warm);
  ASSERT_EQ(8, warmUp) << "frames at 512 x 512 stopped coming\n" << app.log();
  int measured = watch(30, 120000, later);
  EXPECT_TRUE(app.running()) << app.log();
  EXPECT_GE(measured, 8) << "frames at 512 x 512 stopped coming\n" << app.log();
  EXPECT_LT(later - warm, 128l << 20) << "resident MB after warm-up " << (warm >> 20) << ", after " << measured
                                      << " more frames " << (later >> 20);
  Picture picture;
  EXPECT_TRUE(waitForPicture([](const Picture &p) { return countPixels(p, isLit) > 10000; }, picture, 15000))
      << "the window shows no points\n" << app.log();
}

// ---------------------------------------------------------------------------------------------
// Without a display

TEST_F(CompositionApp, WithoutADisplayLogsAnErrorAndRunsHeadlessUntilStopped) {
  LAUNCH(false, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  // A line that begins "Error:" and is about the display.
  auto displayError = [&] {
    std::string log = app.log();
    for (size_t at = log.find("Error:"); at != std::string::npos; at = log.find("Error:", at + 1)) {
      std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find("display") != std::string::npos) return true;
    }
    return false;
  };
  auto deadline = after(10000);
  while (!displayError() && msLeft(deadline) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(displayError()) << app.log();
  EXPECT_TRUE(framesKeepComing()) << app.log();
  EXPECT_TRUE(app.running());
  expectOk(R"({"request":"setPublishedInput","name":"Rows","value":30})");
  expectOk(R"({"request":"stop"})");
  ASSERT_TRUE(app.waitExit(20000)) << app.log();
  EXPECT_EQ(0, app.exitCode()) << app.log();
}

}  // namespace
