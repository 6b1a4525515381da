// The composition set up on the runtime services, with stand-in node classes: setup's defaults
// and data-only transmissions, published inputs, port values, the execute and transmit rules
// with their telemetry, triggers (the display-refresh drop rule, pause) and the lifecycle.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <thread>

#include "KezColor.h"
#include "KezText.h"
#include "composition/KezCompositionGraph.h"
#include "composition/KezCompositionNodeClasses.h"
#include "KezCompositionTestSupport.h"

using namespace compositiontest;
using namespace kez::composition;

namespace {

// Joins a message's type and JSON, so that one comparison covers both and a failure prints both.
std::string msg(const std::string &type, const std::string &json) { return type + " " + json; }
// Builds the exact JSON expected for an input port. A null summary becomes a bare null; other text
// is quoted without escaping, so it must hold no quotes or backslashes.
std::string inputReport(const char *id, bool event, bool data, const char *summary) {
  std::string s = std::string("{\"port\":\"") + id + "\",\"event\":" + (event ? "true" : "false") +
                  ",\"data\":" + (data ? "true" : "false") + ",\"summary\":";
  s += summary ? std::string("\"") + summary + "\"" : "null";
  return s + "}";
}
/// The port member of a port report.
std::string portOf(const std::string &json) {
  // The 8 is the length of "port":" with its quotes. In {"port":"MakeList:list"} the match is at
  // 1, so the identifier starts at 9 and runs to the next quote. The member must be present: the
  // result of find is not checked.
  size_t start = json.find("\"port\":\"") + 8;
  return json.substr(start, json.find('"', start) - start);
}
// Plain text search: callers pass the name and value as they are serialised, without a space after
// the colon.
bool hasMember(const std::string &json, const std::string &member) { return json.find(member) != std::string::npos; }

// Asks for the data of every port in the table, so a test can tell a report left out for want of a
// subscriber from one that is not sent at all.
void subscribeAll(KezCompositionState *state) {
  for (const PortDef &p : kPorts) kezSetPortDataTelemetry(state, p.identifier, true);
}

}  // namespace

// ---- Setup

TEST_F(CompositionTest, SetupAppliesDefaultsAndDataOnlyTransmissions) {
  EXPECT_EQ(24, value<KezInteger>("PublishedInputs:Rows"));
  EXPECT_EQ(230, value<KezInteger>("PublishedInputs:Columns"));
  // Pushed downstream before any event, without events.
  EXPECT_EQ(24, value<KezInteger>("MakeGridPointsObject:rows"));
  EXPECT_EQ(230, value<KezInteger>("MakeGridPointsObject:columns"));
  EXPECT_EQ(24, value<KezInteger>("AllowFirstValue_Driver:value"));
  EXPECT_EQ(230, value<KezInteger>("AllowFirstValue_Driver2:value"));
  KezColor color = value<KezColor>("AllowFirstValue_Driver3:value");
  EXPECT_FLOAT_EQ(0.13333334f, color.r);
  EXPECT_FLOAT_EQ(1.f, color.g);
  EXPECT_FLOAT_EQ(0.97647059f, color.b);
  EXPECT_FLOAT_EQ(1.f, color.a);
  EXPECT_DOUBLE_EQ(0.32, value<KezReal>("AddNoiseTo3DObject:scale"));
  EXPECT_DOUBLE_EQ(0.32, value<KezReal>("AllowFirstValue_Driver4:value"));
  EXPECT_DOUBLE_EQ(0.22, value<KezReal>("ChangeSpeed2:speed"));
  EXPECT_DOUBLE_EQ(0.22, value<KezReal>("AllowFirstValue_Driver5:value"));
  EXPECT_DOUBLE_EQ(0.2, value<KezReal>("BlendImageWithFeedback:feedbackOpacity"));
  EXPECT_DOUBLE_EQ(0.2, value<KezReal>("AllowFirstValue_Driver6:value"));
  EXPECT_EQ(fakeList(), value<void *>("RenderSceneToImage:objects"));
  // No event flag is left set and no node ran.
  for (unsigned long n : {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 20, 22, 23}) EXPECT_FALSE(anyEvent(n)) << n;
  // Setup calls just two classes, in this order: one copies the published inputs to their outputs
  // and the other builds the list that RenderSceneToImage:objects holds above. Comparing the whole
  // vector also catches a repeated call.
  std::vector<std::string> calls = fakes().take();
  EXPECT_EQ((std::vector<std::string>{"event:publishedInputs", "event:makeList"}), calls);
  EXPECT_TRUE(recorder_.take().empty());
  // Trigger entries are installed in all six trigger ports.
  for (const TriggerDef &t : kTriggers) EXPECT_NE(nullptr, kezGetPortContextTriggerFunction(port(t.node, t.port)));
}

// Repeats the setup from the start, after a cleanup and with the earlier entry forgotten. The
// observer and the subscriptions are in place before kezSetup, so a report sent during the default
// transmissions would be recorded; the value check shows that those transmissions did happen.
TEST_F(CompositionTest, SetupReportsNothingToARunnerAskingForEveryPort) {
  kezCleanup();
  kezRuntimeServices_forget(key_);
  kezSetTelemetryObserver(state_, KezTelemetryRecorder::observe, &recorder_);
  subscribeAll(state_);
  kezSetup();
  EXPECT_EQ(24, value<KezInteger>("MakeGridPointsObject:rows"));
  EXPECT_TRUE(recorder_.take().empty());
}

// ---- Published ports

TEST_F(CompositionTest, PublishedPortDescriptions) {
  EXPECT_EQ(6, getPublishedInputPortCount());
  EXPECT_EQ(0, getPublishedOutputPortCount());
  // The three arrays run in parallel with the getters: index i describes the same port in each, so
  // a new published input needs an entry at the same place in all of them and a higher count.
  const char *names[] = {"Rows", "Columns", "Color", "NoiseScale", "NoiseSpeed", "TracerAmount"};
  const char *types[] = {"KezInteger", "KezInteger", "KezColor", "KezReal", "KezReal", "KezReal"};
  // Numbers are written with up to 17 significant digits. That gives 0.20000000000000001 for 0.2,
  // but plain 0.22 for 0.22, whose 17 digits end in zeros. The colour parts are floats widened to
  // double, hence 0.13333334028720856 for 0.13333334f.
  const char *details[] = {
      "{\"suggestedMin\":3,\"suggestedMax\":100,\"default\":24}",
      "{\"suggestedMin\":3,\"suggestedMax\":230,\"default\":230}",
      "{\"default\":{\"r\":0.13333334028720856,\"g\":1,\"b\":0.97647058963775635,\"a\":1}}",
      "{\"suggestedMin\":0.20000000000000001,\"suggestedMax\":0.5,\"default\":0.32000000000000001}",
      "{\"suggestedMin\":-0.5,\"suggestedMax\":0.5,\"default\":0.22}",
      "{\"suggestedMin\":0.20000000000000001,\"suggestedMax\":0.69999999999999996,\"suggestedStep\":0.01,"
      "\"default\":0.20000000000000001}"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(names[i], getPublishedInputPortNames()[i]);
    EXPECT_STREQ(types[i], getPublishedInputPortTypes()[i]);
    EXPECT_STREQ(details[i], getPublishedInputPortDetails()[i]);
  }
  // With no published outputs the arrays still exist and hold a null first entry, so a caller that
  // walks to the null stops at once.
  EXPECT_EQ(nullptr, getPublishedOutputPortNames()[0]);
  EXPECT_EQ(nullptr, getPublishedOutputPortTypes()[0]);
  EXPECT_EQ(nullptr, getPublishedOutputPortDetails()[0]);
  EXPECT_EQ(nullptr, getPublishedOutputPortValue("Rows", 1));
}

TEST_F(CompositionTest, PublishedInputValuesByName) {
  // The text belongs to the caller, who frees it.
  char *rows = getPublishedInputPortValue("Rows", 1);
  EXPECT_STREQ("24", rows);
  free(rows);
  char *scale = getPublishedInputPortValue("NoiseScale", 1);
  ASSERT_NE(nullptr, scale);
  // Compared as a number, because the text may carry all 17 digits of 0.32.
  EXPECT_DOUBLE_EQ(0.32, strtod(scale, nullptr));
  free(scale);
  EXPECT_EQ(nullptr, getPublishedInputPortValue("rows", 1));  // names are case-sensitive
  EXPECT_EQ(nullptr, getPublishedInputPortValue("Nothing", 1));
  EXPECT_EQ(nullptr, getPublishedInputPortValue(nullptr, 1));
}

TEST_F(CompositionTest, SettingAPublishedInputPushesItDownstreamWithoutAnEvent) {
  // Every port is subscribed so that the reports carry data. The two takes then drop whatever was
  // recorded earlier, and the counts below cover this one call.
  subscribeAll(state_);
  recorder_.take();
  fakes().take();
  setPublishedInputPortValue("Rows", "50");
  EXPECT_EQ(50, value<KezInteger>("PublishedInputs:Rows"));
  EXPECT_EQ(50, value<KezInteger>("MakeGridPointsObject:rows"));
  EXPECT_EQ(50, value<KezInteger>("AllowFirstValue_Driver:value"));
  EXPECT_EQ(230, value<KezInteger>("MakeGridPointsObject:columns"));
  // Port 3 of node 20 is MakeGridPointsObject:rows, which has just received 50; the value arrived
  // without marking an event there or on the published-inputs node.
  EXPECT_FALSE(event(20, 3));
  EXPECT_FALSE(anyEvent(2));
  auto messages = recorder_.take();
  // Setting one input transmits all six, changed or not, and each feeds two downstream ports: 6 *
  // 2 = 12 reports, plus one for the port that was set.
  ASSERT_EQ(13u, messages.size());
  // Twelve input reports in cable order, then the report of the port that was set.
  const char *order[] = {"MakeGridPointsObject:rows", "AllowFirstValue_Driver:value", "AllowFirstValue_Driver2:value",
                         "MakeGridPointsObject:columns", "AllowFirstValue_Driver3:value", "MakeUnlitColorShader:color",
                         "AddNoiseTo3DObject:scale", "AllowFirstValue_Driver4:value", "ChangeSpeed2:speed",
                         "AllowFirstValue_Driver5:value", "BlendImageWithFeedback:feedbackOpacity",
                         "AllowFirstValue_Driver6:value", "PublishedInputs:Rows"};
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ("inputPortUpdated", messages[i].first);
    EXPECT_EQ(order[i], portOf(messages[i].second));
    EXPECT_TRUE(hasMember(messages[i].second, "\"event\":false"));
  }
  EXPECT_TRUE(hasMember(messages[0].second, "\"data\":true"));
  EXPECT_TRUE(hasMember(messages[12].second, "\"summary\":\"50\""));
  // No node executed; the class of the published inputs ran to copy the values.
  EXPECT_EQ((std::vector<std::string>{"event:publishedInputs"}), fakes().take());
}

// Each text fails for its own reason: the wrong JSON type, a fraction for an integer, cut-off or
// empty text, a second value after the first, an object without all its members, or a number out
// of range. 1e999 exceeds a double, the twenty-digit number exceeds 64 bits, and NaN is no JSON at
// all.
TEST_F(CompositionTest, AValueOfTheWrongTypeFromOutsideIsRefusedAndChangesNothing) {
  struct Case {
    const char *name;
    const char *value;
  } cases[] = {
      {"Rows", "\"abc\""}, {"Rows", "1.5"},         {"Rows", "{"},          {"Rows", ""},
      {"Rows", "24 25"},   {"Columns", "true"},     {"NoiseScale", "\"x\""}, {"NoiseSpeed", "[1]"},
      {"Color", "7"},      {"Color", "{\"r\":1}"}, {"TracerAmount", "null"}, {"NoiseScale", "1e999"},
      {"NoiseScale", "NaN"}, {"Rows", "99999999999999999999"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    // A fresh capture for each case, so the count of one error belongs to this value alone.
    KezLogCapture errors;
    recorder_.take();
    setPublishedInputPortValue(c.name, c.value);
    EXPECT_EQ(1u, errors.countStartingWith("Error:"));
    EXPECT_TRUE(recorder_.take().empty());
  }
  // Checked after the whole loop, at the published port and downstream, so a value that slipped
  // through in any case would show here.
  EXPECT_EQ(24, value<KezInteger>("MakeGridPointsObject:rows"));
  EXPECT_EQ(24, value<KezInteger>("PublishedInputs:Rows"));
  EXPECT_EQ(230, value<KezInteger>("PublishedInputs:Columns"));
  EXPECT_DOUBLE_EQ(0.32, value<KezReal>("PublishedInputs:NoiseScale"));
  EXPECT_FLOAT_EQ(1.f, value<KezColor>("PublishedInputs:Color").g);

  // The same refusal holds for ports set by identifier. The text ports are given a number and an
  // object, and colorDepth keeps the "8bpc" it had.
  KezLogCapture errors;
  kezSetInputPortValue("ChangeSpeed2:speed", "true");
  kezSetInputPortValue("RenderSceneToImage:colorDepth", "8");
  kezSetInputPortValue("RenderSceneToImage:cameraName", "{}");
  EXPECT_EQ(3u, errors.countStartingWith("Error:"));
  EXPECT_DOUBLE_EQ(0.22, value<KezReal>("ChangeSpeed2:speed"));
  EXPECT_EQ("\"8bpc\"", text("RenderSceneToImage:colorDepth"));

  // Values that fit are taken.
  setPublishedInputPortValue("Color", "{\"r\":0.5,\"g\":0.25,\"b\":0,\"a\":1}");
  EXPECT_FLOAT_EQ(0.25f, value<KezColor>("MakeUnlitColorShader:color").g);
  setPublishedInputPortValue("NoiseSpeed", "-0.5");
  EXPECT_DOUBLE_EQ(-0.5, value<KezReal>("ChangeSpeed2:speed"));
}

// A published-input event marks the inputs it names and leaves the others unmarked, so only nodes
// behind NoiseSpeed and Color run. The name Unknown matches no input and is passed over without
// stopping the event.
TEST_F(CompositionTest, FiringPublishedInputsSetsOnlyTheNamedInputs) {
  makeInstances();
  fakes().take();
  const char *names[] = {"NoiseSpeed", "Color", "Unknown"};
  firePublishedInputPortEvent(names, 3);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  std::vector<std::string> ran = recorder_.ofType("nodeExecutionStarted");
  // Requires a count of exactly one, so a node that runs twice in the same event fails as well as
  // one that does not run.
  auto ranNode = [&](const char *node) {
    return std::count(ran.begin(), ran.end(), std::string("{\"node\":\"") + node + "\"}") == 1;
  };
  EXPECT_TRUE(ranNode("ChangeSpeed2"));             // through "speed", a wall
  EXPECT_TRUE(ranNode("AllowFirstValue_Driver5"));  // NoiseSpeed
  EXPECT_TRUE(ranNode("AllowFirstValue_Driver3"));  // Color
  EXPECT_TRUE(ranNode("MakeUnlitColorShader"));
  EXPECT_FALSE(ranNode("AllowFirstValue_Driver"));  // Rows was not named
  EXPECT_FALSE(ranNode("PublishedInputs"));         // never reported
}

TEST_F(CompositionTest, FiringThePublishedInputsTriggerByIdentifierIsAPublishedInputEvent) {
  makeInstances();
  fakes().take();
  // Fired by identifier, the event carries no list of names, so no input is marked. It must still
  // end with an eventFinished report, which the wait relies on.
  KezComposition7XIieb__compositionFireTriggerPortEvent(state_, "PublishedInputsTrigger:spunOff");
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  // With no input marked, the published-inputs node does not run, and nothing downstream does.
  EXPECT_TRUE(recorder_.ofType("nodeExecutionStarted").empty());
  EXPECT_TRUE(fakes().take().empty());
  // A published-input event with count 0 behaves the same.
  firePublishedInputPortEvent(nullptr, 0);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  waitIdle();
  EXPECT_TRUE(recorder_.ofType("nodeExecutionStarted").empty());
}

// ---- Port values by identifier

TEST_F(CompositionTest, ReadingPortValues) {
  // Pairs a port and a text form with the expected result. A null means that no text comes back,
  // which covers ports that carry only an event and a node that does not exist.
  struct Case {
    const char *port;
    int form;
    const char *expected;  // NULL: no text
  } cases[] = {
      {"RenderSceneToImage:colorDepth", 1, "\"8bpc\""}, {"RenderSceneToImage:colorDepth", 2, "\"8bpc\""},
      {"MakeGridPointsObject:rows", 1, "24"},           {"MakeGridPointsObject:rows", 2, "24"},
      {"PublishedInputs:refresh", 1, nullptr},          {"AllowFirstEvent:event", 0, nullptr},
      {"NoSuchNode:port", 1, nullptr},
  };
  for (const Case &c : cases) {
    char *t = KezComposition7XIieb__compositionGetPortValue(state_, c.port, c.form, 1);
    if (c.expected)
      EXPECT_STREQ(c.expected, t) << c.port << " form " << c.form;
    else
      EXPECT_EQ(nullptr, t) << c.port;
    // The caller owns the text; free accepts the null of the cases without one.
    free(t);
  }
  char *summary = KezComposition7XIieb__compositionGetPortValue(state_, "MakeGridPointsObject:rows", 0, 0);
  EXPECT_NE(nullptr, summary);
  free(summary);
  // Node 20 owns the rows port read above. A lock left behind by a read would keep later events
  // from claiming the node.
  EXPECT_EQ(0u, kezGetNodeLockHolder(state_, 20));
}

TEST_F(CompositionTest, SettingAPortValueReportsIt) {
  kezSetInputPortValue("ChangeSpeed2:speed", "0.5");
  EXPECT_DOUBLE_EQ(0.5, value<KezReal>("ChangeSpeed2:speed"));
  auto messages = recorder_.take();
  ASSERT_EQ(1u, messages.size());
  // The expected summary comes from the type's own function, so the test does not fix the number
  // format; that text is freed below.
  char *summary = KezReal_getSummary(0.5);
  EXPECT_EQ(msg("inputPortUpdated", inputReport("ChangeSpeed2:speed", false, true, summary)),
            msg(messages[0].first, messages[0].second));
  free(summary);
  // Node 9 is ChangeSpeed2: setting the port must give up its lock once the value is stored and
  // reported.
  EXPECT_EQ(0u, kezGetNodeLockHolder(state_, 9));
  // Store clear: the report has no summary, the value stays.
  KezComposition7XIieb__compositionSetPortValue(state_, "ChangeSpeed2:speed", "0.75", 1, 1, 1, 1, 0);
  // The 0.75 passed in was not stored, so the earlier 0.5 is still there, although a report was
  // sent.
  EXPECT_DOUBLE_EQ(0.5, value<KezReal>("ChangeSpeed2:speed"));
  messages = recorder_.take();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(inputReport("ChangeSpeed2:speed", false, false, nullptr), messages[0].second);
  // A trigger port's value is stored and fires nothing.
  kezSetInputPortValue("FireOnDisplayRefresh_Driver:requestedFrame", "12.5");
  EXPECT_DOUBLE_EQ(12.5, value<KezReal>("FireOnDisplayRefresh_Driver:requestedFrame"));
  EXPECT_TRUE(recorder_.ofType("eventFinished").empty());
}

// Setting an input of MakeList runs its class at once and moves the new list on to the renderer.
// This passes data only: no event flag stays set, and the renderer's node is neither run nor left
// locked.
TEST_F(CompositionTest, SettingTheListItemRemakesTheListDownstream) {
  fakes().take();
  kezSetInputPortValue("MakeList:1", "null");
  EXPECT_EQ((std::vector<std::string>{"event:makeList"}), fakes().take());
  EXPECT_EQ(fakeList(), value<void *>("RenderSceneToImage:objects"));
  EXPECT_FALSE(anyEvent(11));
  EXPECT_FALSE(event(22, 1));
  EXPECT_EQ(0u, kezGetNodeLockHolder(state_, 22));
  // The reports follow the path of the data: the list output, the renderer's input, then the port
  // that was set. The first two have no subscriber and carry no data, while the last does. It is
  // compared by its beginning only, which leaves its summary open.
  std::vector<std::string> reports;
  for (auto &m : recorder_.take()) reports.push_back(m.first + " " + m.second);
  ASSERT_EQ(3u, reports.size());
  EXPECT_EQ("outputPortUpdated {\"port\":\"MakeList:list\",\"event\":false,\"data\":false,\"summary\":null}",
            reports[0]);
  EXPECT_EQ("inputPortUpdated " + inputReport("RenderSceneToImage:objects", false, false, nullptr), reports[1]);
  EXPECT_EQ(0u, reports[2].find("inputPortUpdated {\"port\":\"MakeList:1\",\"event\":false,\"data\":true"));
}

// Follows the reference count of a text port through a replacement and a release. The port owns
// one reference to its text; replacing the text gives that one up, and a release also clears the
// cell so the same reference cannot be given up twice.
TEST_F(CompositionTest, TextPortsHoldOneReferenceAndAReleaseClearsThePort) {
  kezSetInputPortValue("RenderSceneToImage:cameraName", "\"first\"");
  KezText first = value<KezText>("RenderSceneToImage:cameraName");
  ASSERT_NE(nullptr, first);
  // With this extra reference the count of the first text goes from 2 to 1 when the port lets go.
  // Without it the text would be freed and its count could not be read.
  KezRetain(first);  // keep it to watch its count
  kezSetInputPortValue("RenderSceneToImage:cameraName", "\"second\"");
  KezText second = value<KezText>("RenderSceneToImage:cameraName");
  EXPECT_STREQ("second", second);
  EXPECT_EQ(1, KezHeap_getReferenceCount(first));  // only ours is left
  EXPECT_EQ(1, KezHeap_getReferenceCount(second));
  KezRelease(first);

  // A release without a new value leaves no reference behind to release or read again.
  KezComposition7XIieb__compositionSetPortValue(state_, "RenderSceneToImage:cameraName", nullptr, 0, 0, 0, 1, 0);
  EXPECT_EQ(nullptr, value<KezText>("RenderSceneToImage:cameraName"));
  KezLogCapture errors;
  // The cell is already null here, so this second release must be a quiet no-op.
  KezComposition7XIieb__compositionReleasePortData(data("RenderSceneToImage:cameraName"), 13);
  EXPECT_EQ(0u, errors.countStartingWith("Error:"));

  kezSetInputPortValue("RenderSceneToImage:cameraName", "\"third\"");
  // This time the cell holds a text: the release drops it and writes null back through the pointer
  // it was given.
  KezComposition7XIieb__compositionReleasePortData(data("RenderSceneToImage:cameraName"), 13);
  EXPECT_EQ(nullptr, value<KezText>("RenderSceneToImage:cameraName"));
  EXPECT_EQ(0u, errors.countStartingWith("Error:"));
}

// ---- Execute steps

TEST_F(CompositionTest, ExecuteStepPassesEventsByInputKind) {
  // An input event makes a node run, but the input's kind decides what goes on. A wall passes
  // nothing, a door passes what the class flags, and the remaining inputs pass regardless of the
  // class. For node 3, an event on port 0 sets output 3 with the class flag false, while port 1
  // needs the flag to be true.
  makeInstances();
  struct Case {
    const char *what;
    unsigned long node;
    std::vector<unsigned long> inputs;  // ports given an event
    bool classFlag;
    std::vector<std::pair<unsigned long, bool>> outputs;
  } cases[] = {
      {"refresh passes whatever the class says", 3, {0}, false, {{3, true}}},
      {"a door passes what the class lets through", 3, {1}, true, {{3, true}}},
      {"a door passes nothing the class holds back", 3, {1}, false, {{3, false}}},
      {"a wall passes nothing", 4, {2}, true, {{3, false}}},
      {"a hold's value is a wall", 13, {2}, true, {{3, false}}},
      {"a hold's update passes", 13, {1}, false, {{3, true}}},
      {"window dimensions: the unit is a wall", 29, {2}, true, {{3, false}, {4, false}, {5, false}, {6, false}, {7, false}}},
      {"window dimensions: the window is a door", 29, {1}, true, {{3, true}, {4, true}, {5, true}, {6, true}, {7, true}}},
      {"change speed: speed is a wall", 9, {2}, true, {{4, false}}},
      {"change speed: time passes over the class flag", 9, {1}, false, {{4, true}}},
      {"make list: the item passes over the class flag", 11, {1}, false, {{2, true}}},
      {"published inputs: doors", 2, {1}, true, {{7, true}, {8, false}, {9, false}, {10, false}, {11, false}, {12, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The fake classes take their output event flags from here, so each case can set the class
    // against the rule for the input and show which of the two wins.
    fakes().outFlags = c.classFlag;
    for (unsigned long p : c.inputs) setEvent(c.node, p);
    recorder_.take();
    EXPECT_TRUE(executeNode(state_, c.node, kezGetNextEventId(state_)));
    // Outputs expected to stay clear are listed too. For the published inputs, an event on port 1
    // reaches output 7 only, although the class flag is true for all six outputs.
    for (auto [p, expected] : c.outputs) EXPECT_EQ(expected, event(c.node, p)) << "port " << p;
    auto messages = recorder_.take();
    // The published-inputs node runs like the others but sends no execution reports.
    if (c.node == kPublishedInputsNode) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(2u, messages.size());
      std::string node = std::string("{\"node\":\"") + kNodes[c.node].identifier + "\"}";
      EXPECT_EQ(msg("nodeExecutionStarted", node), msg(messages[0].first, messages[0].second));
      EXPECT_EQ(msg("nodeExecutionFinished", node), msg(messages[1].first, messages[1].second));
    }
    // The execute step leaves the input and output flags set. Several cases use the same node, so
    // stale flags would let one case decide the next.
    kezResetNodeContextEvents(kezGetNodeContext(state_, c.node));
  }
}

TEST_F(CompositionTest, ExecuteStepWithoutAnEventDoesNothing) {
  makeInstances();
  fakes().take();
  // A node runs only when one of its inputs has an event. Without one the step returns false
  // before calling the class or sending a report.
  for (unsigned long n : {3, 4, 9, 13, 20, 22, 29}) {
    EXPECT_FALSE(executeNode(state_, n, kezGetNextEventId(state_))) << n;
    EXPECT_FALSE(anyEvent(n));
  }
  EXPECT_TRUE(fakes().take().empty());
  EXPECT_TRUE(recorder_.take().empty());
  // The published-outputs node reports the event finished all the same.
  uint64_t id = kezGetNextEventId(state_);
  EXPECT_FALSE(executeNode(state_, kPublishedOutputsNode, id));
  auto finished = recorder_.ofType("eventFinished");
  ASSERT_EQ(1u, finished.size());
  // The report repeats the event id handed to the step, which ties it to one event. Since it is
  // sent even when nothing reached this node, a wait for eventFinished also ends for events that
  // stop early.
  EXPECT_EQ("{\"eventId\":" + std::to_string(id) + "}", finished[0]);
}

TEST_F(CompositionTest, ExecuteStepKeepsTheInstanceCountWhenTheClassLeavesIt) {
  makeInstances();
  // The instance data is the address of a cell that holds the instance pointer, hence the extra
  // dereference.
  void *instance = *(void **)kezGetNodeContextInstanceData(kezGetNodeContext(state_, 3));
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(1, KezHeap_getReferenceCount(instance));
  setEvent(3, 1);
  executeNode(state_, 3, kezGetNextEventId(state_));
  // The class did not replace the instance, so whatever the step retains it must also release. A
  // count of 2 would be a leak, and a count of 0 would mean a freed instance still in the cell.
  EXPECT_EQ(1, KezHeap_getReferenceCount(instance));
  kezResetNodeContextEvents(kezGetNodeContext(state_, 3));
}

// Follows one object through the output of node 28 and the window node's input. A new value has to
// be retained before the old one is released, because both may be the same object: released first,
// an object with no other holder would be freed before it could be retained.
TEST_F(CompositionTest, ReferenceCountedOutputsAreRetainedBeforeTheOldOnesAreReleased) {
  KezWindowDescription *output = (KezWindowDescription *)data("ChangeWindowSize_Driver:changedWindowDescription");
  // The cast gives the address of the output cell, so each later read of *output sees the current
  // value.
  auto run = [&] {
    setEvent(28, 1);
    EXPECT_TRUE(executeNode(state_, 28, kezGetNextEventId(state_)));
    transmitNode(state_, 28, true);
    // The transmit step clears node 28 itself but marks the window node as having received an
    // event. That node does not run here, so its flags are cleared by hand.
    kezResetNodeContextEvents(kezGetNodeContext(state_, 24));
  };
  run();
  KezWindowDescription first = *output;
  ASSERT_NE(nullptr, first);
  // Held by the output and by the window node's input.
  EXPECT_EQ(2, KezHeap_getReferenceCount(first));
  EXPECT_EQ(first, value<KezWindowDescription>("RenderImageToWindow_Driver:setWindowDescription"));

  // A class that leaves its output alone leaves its count; storing it again downstream keeps it.
  fakes().replaceOutput = false;
  run();
  // The same pointer is stored over itself in both places, so the count stays at 2 rather than
  // growing by one for each run.
  EXPECT_EQ(first, *output);
  EXPECT_EQ(2, KezHeap_getReferenceCount(first));

  // A class that replaces it hands the old one back: freed once the input lets go too.
  fakes().replaceOutput = true;
  run();
  KezWindowDescription second = *output;
  // The window input still holds the first object while the class makes the second, so the two
  // cannot share an address.
  EXPECT_NE(first, second);
  // The output drops the count from 2 to 1 and the input's new value drops it to 0. After that the
  // old pointer serves only as an address to look up and must not be read through.
  EXPECT_FALSE(KezHeap_isRegistered(first));
  EXPECT_EQ(2, KezHeap_getReferenceCount(second));
}

// ---- Transmit steps

TEST_F(CompositionTest, TransmitReportsAndCopiesByCableKind) {
  // Checks what a subscription adds to the reports for each kind of cable. An event-only cable
  // moves no data, so data stays false, yet a subscribed input still shows the value it already
  // holds. On a data cable, a subscription at the input alone also gives the output report its
  // data, while one at the output alone leaves the input report bare.
  struct Case {
    const char *what;
    unsigned long node, output;
    std::vector<const char *> subscribed;
    std::vector<std::string> reports;  // "type port data summary?" with summary as "s" or "-"
  } cases[] = {
      {"event-only cable, nobody asks", 4, 3, {},
       {"outputPortUpdated AllowFirstValue_Driver:firstValue false -",
        "inputPortUpdated MakeGridPointsObject:rows false -"}},
      {"event-only cable, the guarded port asks for its own value", 4, 3, {"MakeGridPointsObject:rows"},
       {"outputPortUpdated AllowFirstValue_Driver:firstValue false -",
        "inputPortUpdated MakeGridPointsObject:rows false s"}},
      {"event output, everyone asks", 3, 3, {"AllowFirstEvent:firstEvent", "MakeUnlitColorShader:color"},
       {"outputPortUpdated AllowFirstEvent:firstEvent false -", "inputPortUpdated MakeUnlitColorShader:color false s"}},
      {"data cable, only the output asks", 30, 2, {"Round_Driver:rounded"},
       {"outputPortUpdated Round_Driver:rounded true s", "inputPortUpdated HoldValue_Driver2:value false -"}},
      {"data cable, only the input asks", 30, 2, {"HoldValue_Driver2:value"},
       {"outputPortUpdated Round_Driver:rounded true s", "inputPortUpdated HoldValue_Driver2:value true s"}},
      {"published inputs send no output report", 2, 7, {"AllowFirstValue_Driver:value"},
       {"inputPortUpdated MakeGridPointsObject:rows false -", "inputPortUpdated AllowFirstValue_Driver:value true s"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *p : c.subscribed) kezSetPortDataTelemetry(state_, p, true);
    setEvent(c.node, c.output);
    // Port 0 is marked as well, so the check for cleared flags further down covers more than the
    // output that was transmitted.
    setEvent(c.node, 0);
    recorder_.take();
    transmitNode(state_, c.node, true);
    std::vector<std::string> reports;
    // Reduces each message to type, port, data flag and a mark for the summary, so the
    // expectations do not depend on the format of the values.
    for (auto &m : recorder_.take())
      reports.push_back(m.first + " " + portOf(m.second) + (hasMember(m.second, "\"data\":true") ? " true" : " false") +
                        (hasMember(m.second, "\"summary\":null") ? " -" : " s"));
    EXPECT_EQ(c.reports, reports);
    EXPECT_FALSE(anyEvent(c.node));  // the transmit step clears the node's flags
    for (const char *p : c.subscribed) kezSetPortDataTelemetry(state_, p, false);
    // Transmitting marks nodes downstream, so all nodes are cleared before the next case.
    for (unsigned long n = 0; n < kNodeCount; ++n) kezResetNodeContextEvents(kezGetNodeContext(state_, n));
  }
}

TEST_F(CompositionTest, TransmitCopiesDataAndSetsEvents) {
  // An event-only cable sets the event and keeps the guarded value.
  *(KezInteger *)data("AllowFirstValue_Driver:firstValue") = 99;
  setEvent(4, 3);
  transmitNode(state_, 4, true);
  EXPECT_TRUE(event(20, 3));
  EXPECT_EQ(24, value<KezInteger>("MakeGridPointsObject:rows"));
  // A data cable copies the value.
  *(KezInteger *)data("Round_Driver:rounded") = 7;
  setEvent(30, 2);
  transmitNode(state_, 30, true);
  EXPECT_EQ(7, value<KezInteger>("HoldValue_Driver2:value"));
  EXPECT_TRUE(event(13, 2));
  // An output without an event is neither copied nor reported.
  *(KezInteger *)data("Round_Driver:rounded") = 8;
  // Port 1 is an input, so the node has an event but its output has none. The 8 waiting in the
  // output must not travel, and the input downstream keeps 7.
  setEvent(30, 1);
  recorder_.take();
  transmitNode(state_, 30, true);
  EXPECT_EQ(7, value<KezInteger>("HoldValue_Driver2:value"));
  EXPECT_TRUE(recorder_.take().empty());
  // A node the event did not reach keeps its flags.
  setEvent(30, 2);
  // The last argument says whether the event reached the node. With false the step must touch
  // nothing, since the flags may belong to another event.
  transmitNode(state_, 30, false);
  EXPECT_TRUE(event(30, 2));
  EXPECT_TRUE(recorder_.take().empty());
  for (unsigned long n = 0; n < kNodeCount; ++n) kezResetNodeContextEvents(kezGetNodeContext(state_, n));
}

TEST_F(CompositionTest, PublishedOutputsReportsRefreshOnly) {
  // An event on port 1 alone produces no report. Port 0, the refresh, produces one, and the
  // transmit step clears the node's flags afterwards.
  setEvent(36, 1);
  transmitNode(state_, 36, true);
  EXPECT_TRUE(recorder_.take().empty());
  setEvent(36, 0);
  transmitNode(state_, 36, true);
  auto messages = recorder_.take();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("publishedOutputPortUpdated", messages[0].first);
  EXPECT_EQ("{\"port\":\"refresh\",\"data\":false,\"summary\":null}", messages[0].second);
  EXPECT_FALSE(anyEvent(36));
}

// ---- Triggers

TEST_F(CompositionTest, DisplayRefreshDropsARequestWhileThePreviousOneWaits) {
  makeInstances();
  // The port stores the trigger function without its type, so the cast has to name the real
  // signature. This one takes a KezReal, while the window trigger takes rendered layers.
  auto requestedFrame =
      reinterpret_cast<void (*)(KezReal)>(kezGetPortContextTriggerFunction(port(0, 1)));
  ASSERT_NE(nullptr, requestedFrame);
  // Another event holds a node that the display-refresh event must claim.
  uint64_t other = kezGetNextEventId(state_);
  // Keeps the first request waiting, so the second is certain to arrive before the first has
  // stored its value. Without the lock the outcome would depend on timing.
  kezLockNode(state_, 3, other);
  requestedFrame(1.0);
  // This request is dropped on the spot and reported, not queued behind the first.
  requestedFrame(2.0);
  auto dropped = recorder_.ofType("eventDropped");
  ASSERT_EQ(1u, dropped.size());
  EXPECT_EQ("{\"port\":\"FireOnDisplayRefresh_Driver:requestedFrame\"}", dropped[0]);
  kezUnlockNode(state_, 3);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  // The first request's time came through, not the later 2.0. With the default speed of 0.22 the
  // changed time is 1.0 * 0.22 = 0.22.
  EXPECT_DOUBLE_EQ(1.0, value<KezReal>("FireOnDisplayRefresh_Driver:requestedFrame"));
  EXPECT_DOUBLE_EQ(1.0 * 0.22, value<KezReal>("ChangeSpeed2:changedTime"));
  // Once the value is pushed, the next request is taken.
  requestedFrame(3.0);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  waitIdle();
  // Still the one drop from before, so the third request found the way clear again.
  EXPECT_EQ(1u, recorder_.ofType("eventDropped").size());
  EXPECT_DOUBLE_EQ(3.0, value<KezReal>("FireOnDisplayRefresh_Driver:requestedFrame"));
}

TEST_F(CompositionTest, DisplayRefreshRunsItsNodesInChainOrder) {
  makeInstances();
  auto requestedFrame = reinterpret_cast<void (*)(KezReal)>(kezGetPortContextTriggerFunction(port(0, 1)));
  requestedFrame(0.5);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  // Cuts the node name out of the report: 9 characters come before it and 2 after it, so 11 are
  // taken off the length. {"node":"MakeList"} has 19 characters and yields the 8 from position 9.
  std::vector<std::string> ran;
  for (auto &m : recorder_.take())
    if (m.first == "nodeExecutionStarted") ran.push_back(m.second.substr(9, m.second.size() - 11));
  // An absent node gets the position just past the end. It could then pass as the later of a pair,
  // so the loop below first requires presence. The nodes missing from that loop each stand on the
  // left of some comparison, where an absent one fails.
  auto at = [&](const char *node) { return std::find(ran.begin(), ran.end(), node) - ran.begin(); };
  for (const char *node : {"AllowFirstEvent", "ChangeSpeed2", "AddNoiseTo3DObject", "MakeList", "RenderSceneToImage",
                           "BlendImageWithFeedback", "RenderImageToWindow_Driver", "HoldValue_Driver2"})
    EXPECT_LT((size_t)at(node), ran.size()) << node;
  // Only the order between connected nodes is fixed. Nodes on separate branches may run in either
  // order, so the test compares pairs and not a whole sequence.
  EXPECT_LT(at("ChangeSpeed2"), at("AddNoiseTo3DObject"));
  EXPECT_LT(at("MakeUnlitColorShader"), at("MakeGridPointsObject"));
  EXPECT_LT(at("MakeGridPointsObject"), at("Transform3DObject"));
  EXPECT_LT(at("Transform3DObject"), at("AddNoiseTo3DObject"));
  EXPECT_LT(at("SelectLatest_Driver2"), at("RenderSceneToImage"));
  EXPECT_LT(at("SelectLatest_Driver"), at("RenderSceneToImage"));
  EXPECT_LT(at("MakeList"), at("RenderSceneToImage"));
  EXPECT_LT(at("RenderSceneToImage"), at("BlendImageWithFeedback"));
  EXPECT_LT(at("AllowFirstValue_Driver6"), at("BlendImageWithFeedback"));
  EXPECT_LT(at("BlendImageWithFeedback"), at("RenderImageToWindow_Driver"));
}

// While paused, triggers accept events and report them finished, but no node runs and no value is
// stored. Each trigger also has to undo what it took or marked on the way in, or the first event
// after the pause would be affected.
TEST_F(CompositionTest, APausedCompositionRunsNoNodeAndReportsEveryEventFinished) {
  makeInstances();
  kezSetPaused(state_, true);
  auto requestedFrame = reinterpret_cast<void (*)(KezReal)>(kezGetPortContextTriggerFunction(port(0, 1)));
  requestedFrame(4.0);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  requestedFrame(5.0);  // the semaphore was given back: not dropped
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  waitIdle();
  const char *names[] = {"Rows"};
  firePublishedInputPortEvent(names, 1);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 3));
  waitIdle();
  EXPECT_TRUE(recorder_.ofType("eventDropped").empty());
  EXPECT_TRUE(recorder_.ofType("nodeExecutionStarted").empty());
  // Neither 4.0 nor 5.0 was written to the port.
  EXPECT_DOUBLE_EQ(0.0, value<KezReal>("FireOnDisplayRefresh_Driver:requestedFrame"));  // the port keeps its value
  EXPECT_FALSE(anyEvent(2));  // the published-input event left no marked inputs behind
  kezSetPaused(state_, false);
}

// Checks who holds the layers handed to the window trigger. Paused, the event neither stores nor
// retains them. Running, it stores them in the trigger port and passes them to the window
// dimensions node, each place with its own reference.
TEST_F(CompositionTest, TheWindowTriggerPassesItsLayersAndLeavesThemAloneWhenPaused) {
  makeInstances();
  auto updatedWindow = reinterpret_cast<void (*)(KezRenderedLayers)>(kezGetPortContextTriggerFunction(port(24, 3)));
  ASSERT_NE(nullptr, updatedWindow);
  // The address serves as an opaque handle; the fakes keep the count for it.
  static char layersValue;
  auto layers = reinterpret_cast<KezRenderedLayers>(&layersValue);

  kezSetPaused(state_, true);
  updatedWindow(layers);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  EXPECT_EQ(0, fakes().layerCount(layers));
  EXPECT_EQ(nullptr, value<KezRenderedLayers>("RenderImageToWindow_Driver:updatedWindow"));
  EXPECT_TRUE(recorder_.ofType("nodeExecutionStarted").empty());

  // The paused event left nothing behind, so the counts below come from this second update alone.
  kezSetPaused(state_, false);
  fakes().take();
  updatedWindow(layers);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  waitIdle();
  // One reference for the trigger port (the entry's), one for the window input.
  EXPECT_EQ(layers, value<KezRenderedLayers>("RenderImageToWindow_Driver:updatedWindow"));
  EXPECT_EQ(layers, value<KezRenderedLayers>("GetWindowDimensions_Driver:window"));
  EXPECT_EQ(2, fakes().layerCount(layers));
  std::vector<std::string> ran = recorder_.ofType("nodeExecutionStarted");
  for (const char *node : {"GetWindowDimensions_Driver", "Round_Driver", "Round_Driver2", "Round_Driver3",
                           "Round_Driver4", "HoldValue_Driver2", "HoldValue_Driver", "HoldValue_Driver4",
                           "HoldValue_Driver3"})
    EXPECT_EQ(1, std::count(ran.begin(), ran.end(), std::string("{\"node\":\"") + node + "\"}")) << node;
  // One dimensions node, four rounding nodes and four hold nodes make 9. The exact total shows
  // that no other node ran.
  EXPECT_EQ(9u, ran.size());  // the hold nodes' values are walls: nothing goes further
  // The same layers again: the port keeps one reference.
  updatedWindow(layers);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 3));
  waitIdle();
  // Storing the same layers again takes and gives back one reference in each of the two places, so
  // the count is still 2.
  EXPECT_EQ(2, fakes().layerCount(layers));
}

// A window update while paused reaches no node; the first frame after the pause has the window
// send it again, and a stop lets go of one that was never sent again.
TEST_F(CompositionTest, AWindowUpdateMissedWhilePausedIsSentAgainAfterThePause) {
  makeInstances();
  auto updatedWindow = reinterpret_cast<void (*)(KezRenderedLayers)>(kezGetPortContextTriggerFunction(port(24, 3)));
  auto requestedFrame = reinterpret_cast<void (*)(KezReal)>(kezGetPortContextTriggerFunction(port(0, 1)));
  static char layersValue;
  auto layers = reinterpret_cast<KezRenderedLayers>(&layersValue);
  // Counts the calls since the last look, because take empties the record. Each check below
  // therefore covers only the events after the previous one.
  auto sent = [] {
    std::vector<std::string> calls = fakes().take();
    return std::count(calls.begin(), calls.end(), "sendUpdatedWindow");
  };

  kezSetPaused(state_, true);
  updatedWindow(layers);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  // The missed update leaves one reference to the window, kept until the update can be asked for
  // again.
  EXPECT_EQ(1, fakes().windowCount);
  fakes().take();
  requestedFrame(1.0);  // still paused: nothing is sent
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  waitIdle();
  EXPECT_EQ(0, sent());

  kezSetPaused(state_, false);
  requestedFrame(2.0);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 3));
  waitIdle();
  // The first frame after the pause asks the window to send its update, and the reference kept for
  // it is given up. The next frame finds none waiting and asks for nothing.
  EXPECT_EQ(1, sent());
  EXPECT_EQ(0, fakes().windowCount);
  requestedFrame(3.0);  // once only
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 4));
  waitIdle();
  EXPECT_EQ(0, sent());

  // Misses another update, but this time no frame follows the pause. Trigger stop then has to give
  // up the reference, since no later frame will.
  kezSetPaused(state_, true);
  updatedWindow(layers);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 5));
  waitIdle();
  kezSetPaused(state_, false);
  EXPECT_EQ(1, fakes().windowCount);
  KezComposition7XIieb__nodeInstanceTriggerStop(state_, nullptr);
  EXPECT_EQ(0, fakes().windowCount);
}

TEST_F(CompositionTest, TheManuallyFirableTriggerReportsOnlyItsOutput) {
  makeInstances();
  KezComposition7XIieb__compositionFireTriggerPortEvent(state_, "ManuallyFirableTrigger:spunOff");
  waitIdle();
  // This trigger sends no eventFinished report to wait for, so the test polls for the output
  // report instead, for up to 200 * 5 ms, or one second of sleeping.
  for (int i = 0; i < 200 && recorder_.ofType("outputPortUpdated").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  waitIdle();
  auto messages = recorder_.take();
  // One message in all: the event ran no node and sent no eventFinished report.
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(msg("outputPortUpdated", "{\"port\":\"ManuallyFirableTrigger:spunOff\",\"event\":true,\"data\":false,"
                                      "\"summary\":null}"),
            msg(messages[0].first, messages[0].second));
  // An identifier that names no trigger does nothing.
  KezComposition7XIieb__compositionFireTriggerPortEvent(state_, "MakeList:list");
  KezComposition7XIieb__compositionFireTriggerPortEvent(state_, nullptr);
  waitIdle();
  EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(CompositionTest, FiringTheDisplayRefreshTriggerPassesItsStoredTime) {
  makeInstances();
  // Setting the value only stores it. Firing by identifier then takes the time from the port,
  // where a call to the trigger function would bring its own, so 10 * 0.22 = 2.2 comes out.
  kezSetInputPortValue("FireOnDisplayRefresh_Driver:requestedFrame", "10");
  KezComposition7XIieb__compositionFireTriggerPortEvent(state_, "FireOnDisplayRefresh_Driver:requestedFrame");
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  EXPECT_DOUBLE_EQ(10 * 0.22, value<KezReal>("ChangeSpeed2:changedTime"));
}

// ---- Lifecycle

TEST_F(CompositionTest, LifecycleCallsTheClassesInOrder) {
  fakes().take();
  makeInstances();
  EXPECT_EQ((std::vector<std::string>{"init:allowFirstValue", "init:allowFirstValue", "init:allowFirstValue",
                                      "init:allowChanges", "init:renderWindow", "init:getDimensions", "init:fireOnStart",
                                      "init:fireOnReload", "init:fireOnDisplayRefresh", "init:allowChanges",
                                      "init:allowFirstValue", "init:allowFirst",
                                      "init:changeSpeed", "init:allowFirstValue", "init:allowFirstValue"}),
            fakes().take());
  // A second init makes nothing: no node is being added or replaced.
  kezInstanceInit();
  EXPECT_TRUE(fakes().take().empty());

  kezInstanceTriggerStart();
  // The start event fired from inside trigger start runs once trigger start has let go of the
  // nodes: it reaches the window node after the four trigger starts.
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  waitIdle();
  EXPECT_EQ((std::vector<std::string>{"start:renderWindow", "start:fireOnStart", "start:fireOnReload",
                                      "start:fireOnDisplayRefresh", "event:windowSize", "event:renderWindow"}),
            fakes().take());
  kezInstanceTriggerStop();
  // When trigger stop returns, no node is locked and no event is still scheduled, so fini can take
  // the instances away without an event running on them.
  for (unsigned long n = 0; n < kNodeCount; ++n) EXPECT_EQ(0u, kezGetNodeLockHolder(state_, n)) << n;
  EXPECT_EQ(0u, kezGetScheduledEventCount(state_));
  EXPECT_EQ((std::vector<std::string>{"stop:renderWindow", "stop:fireOnDisplayRefresh"}), fakes().take());

  kezInstanceFini();
  // This test has finished the instances itself, so the fixture's flag has to say that none are
  // left.
  instances_ = false;
  // The same order as init, not the reverse. fireOnReload appears in init but has no entry here.
  EXPECT_EQ((std::vector<std::string>{"fini:allowFirstValue", "fini:allowFirstValue", "fini:allowFirstValue",
                                      "fini:allowChanges", "fini:renderWindow", "fini:getDimensions",
                                      "fini:fireOnStart", "fini:fireOnDisplayRefresh", "fini:allowChanges",
                                      "fini:allowFirstValue", "fini:allowFirst",
                                      "fini:changeSpeed", "fini:allowFirstValue", "fini:allowFirstValue"}),
            fakes().take());
}

TEST_F(CompositionTest, AClassThatReplacesItsInstanceLeavesOneReferenceToTheNewOne) {
  makeInstances();
  // The cell stays where it is and only the pointer in it changes, so the same address shows the
  // old and the new instance.
  void **cell = (void **)kezGetNodeContextInstanceData(kezGetNodeContext(state_, 0));
  void *before = *cell;
  fakes().replaceInstanceOnStart = true;
  kezInstanceTriggerStart();
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  kezInstanceTriggerStop();
  EXPECT_NE(before, *cell);
  EXPECT_FALSE(KezHeap_isRegistered(before));  // the old one was handed back and freed
  // The cell's own reference is the only one left. Trigger start and stop must neither add one for
  // the new instance nor release it.
  EXPECT_EQ(1, KezHeap_getReferenceCount(*cell));
}

TEST_F(CompositionTest, LifecycleRunsOffTheMainThread) {
  // The rule can only be seen when the calls come from the main thread; from another thread the
  // final check would pass without proving anything.
  if (!KezDispatch_isMainThread()) GTEST_SKIP() << "the test does not run on the main thread";
  // Trigger start waits for every node, and a node may be waiting for the main thread: on the
  // main thread the entry points hand their work to a thread of their own.
  makeInstances();
  kezInstanceTriggerStart();
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  kezInstanceTriggerStop();
  EXPECT_FALSE(fakes().classOnMainThread);
}
