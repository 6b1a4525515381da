// The runner channels with a real runtime state running the test composition from this
// executable: control requests over a real ZeroMQ socket, telemetry to a real subscriber, pause,
// and the runner process going away.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "KezControlClient.h"
#include "KezEventLoop.h"
#include "KezHeap.h"
#include "KezLogCapture.h"
#include "KezRuntimeChannels.h"
#include "KezRuntimeServices.h"
#include "KezRuntimeState.h"
#include "KezRuntimeServicesTestSupport.h"

namespace {

// Runs a runtime state inside the test process and drives it from outside through its sockets.
// start() picks fresh ipc addresses, starts the composition found in this executable and waits
// until telemetry arrives; tests then send JSON requests, read port values back or wait for
// telemetry messages, and TearDown ends the runtime. The runtime is also published in the global
// kezRuntimeState, so only one can run at a time. Some tests open further KezRuntimeChannels
// beside it, or use a child process or a pipe as the runner.
std::string runtimeDirectory() {
  const char *dir = getenv("XDG_RUNTIME_DIR");
  return dir ? dir : "/tmp";
}

/// A member of a reply or a telemetry message, as JSON text ("" when missing or not JSON).
std::string member(const std::string &json, const char *key) {
  json_object *object = json_tokener_parse(json.c_str());
  json_object *value = nullptr;
  std::string text;
  // The result is JSON text, so a string keeps its quotes: the boolean true gives true, the string
  // 4 gives "4" with quotes. The expected values in the tests are escaped to match.
  if (object && json_object_object_get_ex(object, key, &value))
    text = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  // Frees value along with object, so the text must have been copied before. Null, from a failed
  // parse, is accepted.
  json_object_put(object);
  return text;
}

// An empty reply or a missing member counts as not ok; so does the string "true", because its
// quotes are kept.
bool ok(const std::string &reply) { return member(reply, "ok") == "true"; }

class RuntimeChannelsTest : public testing::Test {
 protected:
  // Owned by the fixture. It is null until start() or a test creates it, and TearDown then has
  // nothing to end.
  KezRuntimeState *runtime_ = nullptr;
  KezControlClient client_;
  std::string control_, telemetry_;

  void start(bool paused = false, pid_t runnerPid = 0, int runnerPipe = -1, bool continueIfRunnerDies = false) {
    // Together with the process id, the counter gives each start its own addresses, so no test
    // meets the socket files of an earlier one.
    static std::atomic<int> counter{0};
    std::string base = "ipc://" + runtimeDirectory() + "/runtime-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    control_ = base + "-control";
    telemetry_ = base + "-telemetry";
    runtime_ = new KezRuntimeState;
    // Composition code finds the runtime through this global, as the hook in the stop test does,
    // so it is set before anything starts.
    kezRuntimeState = runtime_;
    // dlopen with a null path gives a handle for the main program, which is how the composition's
    // symbols are found in the test executable.
    runtime_->init(nullptr, control_.c_str(), telemetry_.c_str(), paused, runnerPid, runnerPipe,
                   continueIfRunnerDies, "", dlopen(nullptr, RTLD_NOW));
    runtime_->startComposition();
    ASSERT_TRUE(client_.connectControl(control_));
    ASSERT_TRUE(client_.connectTelemetry(telemetry_));
    // A subscriber sees messages only once its subscription has reached the publisher.
    bool joined = false;
    // A ZeroMQ publisher drops messages nobody has subscribed to yet, so an error is logged on
    // each round until one arrives. With 100 rounds of at most 100 ms, this gives up after about
    // 10 seconds.
    for (int i = 0; i < 100 && !joined; ++i) {
      KEZ_LOG("Error: telemetry sync %d", i);
      KezTelemetryMessage message;
      joined = client_.waitFor("error", &message, 100);
    }
    ASSERT_TRUE(joined);
    // Takes out the sync errors still on their way, until none comes for 50 ms. Otherwise a test
    // waiting for its own error could receive one of these.
    while (client_.waitFor("error", nullptr, 50)) {
    }
  }

  void waitUntilStopped() {
    // The test's own thread has to run the event loop while it waits. The 2000 rounds are a bound:
    // a stop that never comes fails the assertion instead of hanging.
    for (int i = 0; i < 2000 && !runtime_->isStopped(); ++i) KezEventLoop_processEvent(0);
    ASSERT_TRUE(runtime_->isStopped());
  }

  void TearDown() override {
    if (!runtime_) return;
    // May be the second fini, since the socket file test calls it itself, and may follow an init
    // that threw. It must cope with both.
    runtime_->fini();
    delete runtime_;
    runtime_ = nullptr;
    kezRuntimeState = nullptr;
  }

  std::string request(const std::string &json) { return client_.request(json); }
  // Form 1 gives the value as JSON text, which the reply carries as a string: a speed of 1 comes
  // back as "1" in quotes, and the text hi is quoted twice. A refused request has no value and
  // gives an empty string.
  std::string portValue(const char *port, int form = 1) {
    return member(request(std::string("{\"request\":\"getPortValue\",\"port\":\"") + port + "\",\"form\":" +
                          std::to_string(form) + "}"),
                  "value");
  }
};

// The rows run in order on one runtime, so expectations carry over: speed is 1 up to the row that
// sets 2.5 and stays 2.5 after it, because the later rows are refused or set another port.
TEST_F(RuntimeChannelsTest, EveryRequestIsAnsweredAndAFailedOneChangesNothing) {
  start();
  struct Case {
    std::string request;
    bool ok;
    const char *scalePeed;  // Scale:speed's JSON text afterwards
  } cases[] = {
      {"not json", false, "\"1\""},
      {"[1]", false, "\"1\""},
      {"{\"request\":\"ping\"} trailing", false, "\"1\""},
      {"{}", false, "\"1\""},
      {"{\"request\":42}", false, "\"1\""},
      {"{\"request\":\"bogus\"}", false, "\"1\""},
      {"{\"request\":\"ping\"}", true, "\"1\""},
      {"{\"request\":\"getPortValue\",\"port\":\"Nope:x\"}", false, "\"1\""},
      {"{\"request\":\"getPortValue\",\"port\":\"Scale:refresh\"}", false, "\"1\""},
      {"{\"request\":\"getPortValue\",\"port\":\"Scale:speed\",\"form\":3}", false, "\"1\""},
      {"{\"request\":\"getPortValue\",\"port\":\"Scale:speed\",\"form\":\"1\"}", false, "\"1\""},
      {"{\"request\":\"getPortValue\"}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\",\"value\":\"abc\"}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\",\"value\":NaN}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\",\"value\":1e400}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\"}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Nope:x\",\"value\":1}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\",\"value\":2.5}", true, "\"2.5\""},
      {"{\"request\":\"setPortValue\",\"port\":\"PublishedInputs:Name\",\"value\":5}", false, "\"2.5\""},
      {"{\"request\":\"setPortValue\",\"port\":\"PublishedInputs:Name\",\"value\":\"hi\"}", true, "\"2.5\""},
      {"{\"request\":\"fireTriggerPort\",\"port\":\"Scale:time\"}", false, "\"2.5\""},
      {"{\"request\":\"subscribe\",\"port\":\"Nope:x\"}", false, "\"2.5\""},
      {"{\"request\":\"setPublishedInput\",\"name\":\"Speed\",\"value\":\"fast\"}", false, "\"2.5\""},
      {"{\"request\":\"setPublishedInput\",\"name\":\"speed\",\"value\":3}", false, "\"2.5\""},
      {"{\"request\":\"firePublishedInputs\",\"names\":[\"Nope\"]}", false, "\"2.5\""},
      {"{\"request\":\"firePublishedInputs\",\"names\":\"Speed\"}", false, "\"2.5\""},
  };
  for (const Case &c : cases) {
    std::string reply = request(c.request);
    // An empty reply means that none came, which ok() alone couldn't tell from a refusal.
    ASSERT_FALSE(reply.empty()) << c.request;
    EXPECT_EQ(ok(reply), c.ok) << c.request << " -> " << reply;
    if (!c.ok) {
      // Calling rfind with position 0 tests for a prefix. The prefix includes a quote because
      // member() keeps the JSON quotes.
      EXPECT_EQ(member(reply, "error").rfind("\"Error:", 0), 0u) << reply;
    }
    EXPECT_EQ(portValue("Scale:speed"), c.scalePeed) << c.request;
  }
  EXPECT_EQ(portValue("PublishedInputs:Name"), "\"\\\"hi\\\"\"");

  // An integer port takes integral numbers in the 64-bit range only.
  struct IntegerCase {
    const char *value;
    bool ok;
    const char *after;
  } integers[] = {
      {"7", true, "\"7\""},     {"-2", true, "\"-2\""},  {"4.0", true, "\"4\""},
      {"4.5", false, "\"4\""},  {"\"5\"", false, "\"4\""}, {"true", false, "\"4\""},
      {"99999999999999999999", false, "\"4\""}, {"-1e300", false, "\"4\""}, {"null", false, "\"4\""},
      {"9223372036854775808", false, "\"4\""}, {"18446744073709551616", false, "\"4\""},
      {"-9223372036854775809", false, "\"4\""},
  };
  // The bounds are tried one step outside: 9223372036854775808 is 2^63, one above the largest
  // 64-bit signed value, and -9223372036854775809 is one below the smallest. 4.0 is integral and
  // is stored as 4, which the refused rows after it must leave in place.
  for (const IntegerCase &c : integers) {
    std::string reply =
        request(std::string("{\"request\":\"setPortValue\",\"port\":\"Scale:steps\",\"value\":") + c.value + "}");
    EXPECT_EQ(ok(reply), c.ok) << c.value << " -> " << reply;
    EXPECT_EQ(portValue("Scale:steps"), c.after) << c.value;
  }
  // Form 0 gives the bare text, so only the reply's own quotes are left, against two layers with
  // form 1 above.
  EXPECT_EQ(portValue("PublishedInputs:Name", 0), "\"hi\"");
  // The first frame alone would be a valid ping; the second one makes the whole message refused.
  // The ping after it shows that the connection still works.
  std::string framed = client_.requestFrames({"{\"request\":\"ping\"}", "more"});
  EXPECT_FALSE(ok(framed)) << framed;
  EXPECT_TRUE(ok(request("{\"request\":\"ping\"}")));
}

TEST_F(RuntimeChannelsTest, RequestsAreStrictJsonAndNamesHoldNoNul) {
  start();
  // Ends just before the value, so each row adds the value and the closing brace.
  const std::string set = "{\"request\":\"setPortValue\",\"port\":\"Scale:speed\",\"value\":";
  // Well-formed JSON with 100 nested arrays inside the object; it is refused for its depth alone.
  std::string deep = "{\"request\":\"ping\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
  struct Case {
    std::string request;
    bool ok;
    const char *speed;  // Scale:speed's JSON text afterwards
  } cases[] = {
      {"{'request':'ping'}", false, "\"1\""},
      {"{\"request\":\"ping\",}", false, "\"1\""},
      {"{\"request\":\"ping\"} /* note */", false, "\"1\""},
      {"{\"request\":\"ping\" // note\n}", false, "\"1\""},
      {set + "01}", false, "\"1\""},
      {set + "1e}", false, "\"1\""},
      {set + "1.}", false, "\"1\""},
      {set + ".5}", false, "\"1\""},
      {set + "+2}", false, "\"1\""},
      {set + "Infinity}", false, "\"1\""},
      {set + "-Infinity}", false, "\"1\""},
      {set + "NaN}", false, "\"1\""},
      {set + "[1,]}", false, "\"1\""},
      {set + "TRUE}", false, "\"1\""},
      {set + "18446744073709551616}", false, "\"1\""},
      {set + "-9223372036854775809}", false, "\"1\""},
      {set + "99999999999999999999}", false, "\"1\""},
      {"{\"request\":\"ping\",\"x\":\"a\tb\"}", false, "\"1\""},
      {"{\"request\":\"ping\",\"x\":\"\xff\"}", false, "\"1\""},
      {"{\"request\":\"ping\",\"x\":\"\\q\"}", false, "\"1\""},
      {"{\"request\":\"ping\",\"x\":\"\\u12\"}", false, "\"1\""},
      {deep, false, "\"1\""},
      // A NUL would end the name early: "Scale:speed\u0000x" must not reach Scale:speed.
      {"{\"request\":\"ping\\u0000\"}", false, "\"1\""},
      {"{\"request\":\"setPortValue\",\"port\":\"Scale:speed\\u0000x\",\"value\":5}", false, "\"1\""},
      {"{\"request\":\"getPortValue\",\"port\":\"Scale:speed\\u0000x\"}", false, "\"1\""},
      {"{\"request\":\"setPublishedInput\",\"name\":\"Speed\\u0000x\",\"value\":5}", false, "\"1\""},
      {"{\"request\":\"firePublishedInputs\",\"names\":[\"Speed\\u0000x\"]}", false, "\"1\""},
      // What the grammar allows is taken.
      {" \n{\"request\":\"ping\",\"x\":\"caf\\u00e9 \xc3\xa9 \\ud83d\\ude00 \\\" \\\\ \\/\"}\r\n", true, "\"1\""},
      {set + "1E+2}", true, "\"100\""},
      {set + "-0.5e-1}", true, "\"-0.050000000000000003\""},
      {set + "18446744073709551615}", true, "\"1.8446744073709552e+19\""},
      {set + "2}", true, "\"2\""},
  };
  // The accepted numbers come back as doubles: 18446744073709551615, which is 2^64 - 1, reads as
  // 1.8446744073709552e+19, while one more is refused. -0.5e-1 is -0.05, which 17 significant
  // digits spell as -0.050000000000000003.
  for (const Case &c : cases) {
    std::string reply = request(c.request);
    ASSERT_FALSE(reply.empty()) << c.request;
    EXPECT_EQ(ok(reply), c.ok) << c.request << " -> " << reply;
    if (!c.ok) {
      EXPECT_EQ(member(reply, "error").rfind("\"Error:", 0), 0u) << c.request << " -> " << reply;
    }
    EXPECT_EQ(portValue("Scale:speed"), c.speed) << c.request;
  }
}

// The error's text, unquoted.
std::string errorText(const std::string &reply) {
  json_object *object = json_tokener_parse(reply.c_str());
  json_object *error = nullptr;
  std::string text;
  // Unlike member(), this returns the decoded string, so lengths can be measured without quotes
  // and escapes. A missing error, or one that isn't a string, gives an empty text.
  if (object && json_object_object_get_ex(object, "error", &error) && json_object_get_type(error) == json_type_string)
    text = json_object_get_string(error);
  json_object_put(object);
  return text;
}

TEST_F(RuntimeChannelsTest, ErrorsQuoteAtMost200BytesOfTheClientsText) {
  start();
  // 1048576 bytes. The first row fills its identifier so that the request has exactly this size;
  // the 2 subtracted there is for the closing quote and brace.
  const size_t limit = 1 << 20;
  const std::string head = "{\"request\":\"getPortValue\",\"port\":\"";
  struct Case {
    const char *what;
    std::string request;
    std::string unit;  // what the client's text is made of
  } cases[] = {
      {"an identifier as large as a request may be", head + std::string(limit - head.size() - 2, 'A') + "\"}", "A"},
      {"an unknown request", "{\"request\":\"" + std::string(5000, 'B') + "\"}", "B"},
      {"a published input's name",
       "{\"request\":\"setPublishedInput\",\"name\":\"" + std::string(3000, 'C') + "\",\"value\":1}", "C"},
      // Two-byte characters: the cut never splits one.
      {"a name in two-byte characters", head + [] {
         std::string text;
         for (int i = 0; i < 1000; ++i) text += "\xc3\xa9";
         return text;
       }() + "\"}", "\xc3\xa9"},
  };
  for (const Case &c : cases) {
    ASSERT_LE(c.request.size(), limit) << c.what;
    std::string reply = request(c.request);
    ASSERT_FALSE(reply.empty()) << c.what;
    EXPECT_FALSE(ok(reply)) << c.what;
    // Bounds the whole reply, so a message that repeated the client's text somewhere else would be
    // noticed too.
    EXPECT_LT(reply.size(), 400u) << c.what;
    std::string error = errorText(reply);
    EXPECT_EQ(error.rfind("Error:", 0), 0u) << c.what << ": " << reply.substr(0, 400);
    // The quoted part is measured from the first to the last occurrence of the unit. That works
    // only while the rest of the message doesn't contain the unit, which is why the rows use
    // capitals and a two-byte character.
    size_t first = error.find(c.unit), last = error.rfind(c.unit);
    ASSERT_NE(first, std::string::npos) << c.what << ": " << error;
    EXPECT_LE(last + c.unit.size() - first, 200u) << c.what << ": " << error;
    // The dots show the reader that the text was cut.
    EXPECT_NE(error.find("..."), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_TRUE(ok(request("{\"request\":\"ping\"}")));
}

TEST_F(RuntimeChannelsTest, ARequestOverTheLimitDropsTheClientAndOthersAreStillAnswered) {
  start();
  const size_t limit = 1 << 20;
  // Exactly at the limit: read and answered.
  const std::string head = "{\"request\":\"getPortValue\",\"port\":\"";
  std::string atLimit = head + std::string(limit - head.size() - 2, 'A') + "\"}";
  ASSERT_EQ(atLimit.size(), limit);
  std::string reply = request(atLimit);
  ASSERT_FALSE(reply.empty()) << "a request at the limit got no reply";
  EXPECT_FALSE(ok(reply));

  // One byte more: not read, the client's connection is dropped.
  KezSendOnlyClient careless;
  // A separate client takes the loss, as its connection is the one to be dropped; client_ must
  // stay connected for the checks that follow.
  ASSERT_TRUE(careless.connect(control_, 4, 20000));
  // The added space keeps the request valid JSON, so its size, 1048577 bytes, is the only ground
  // for dropping it.
  ASSERT_TRUE(careless.send(atLimit + " ", 20000));
  EXPECT_TRUE(careless.waitDisconnected(20000)) << "the channel kept the connection of a client over the limit";
  EXPECT_TRUE(ok(request("{\"request\":\"ping\"}")));
  EXPECT_EQ(portValue("Scale:speed"), "\"1\"");
}

/// The mode bits of a file, or -1 when there is none.
int fileMode(const std::string &path) {
  struct stat status;
  // lstat looks at the path itself and not at a link's target. The mask removes the file type, so
  // a real mode is never negative and can't be mistaken for -1.
  return lstat(path.c_str(), &status) == 0 ? (int)(status.st_mode & 07777) : -1;
}

std::string pathOf(const std::string &ipcAddress) { return ipcAddress.substr(strlen("ipc://")); }

TEST_F(RuntimeChannelsTest, IpcSocketsAreTheUsersAloneAndGoneAtTheEnd) {
  // With an empty umask, the 0600 checked below has to come from the channels themselves and not
  // from the environment of the test run.
  mode_t mask = umask(0);
  start();
  // Restored before anything is checked, so that a failure can't leave the empty mask to later
  // tests.
  umask(mask);
  // A failed ASSERT inside start() leaves only start(), so the test has to ask before going on.
  if (HasFatalFailure()) return;
  EXPECT_EQ(fileMode(pathOf(control_)), 0600);
  EXPECT_EQ(fileMode(pathOf(telemetry_)), 0600);
  runtime_->fini();
  EXPECT_EQ(fileMode(pathOf(control_)), -1) << "the control socket's file is left behind";
  EXPECT_EQ(fileMode(pathOf(telemetry_)), -1) << "the telemetry socket's file is left behind";
}

TEST_F(RuntimeChannelsTest, AnAddressInUseOrNotASocketIsRefusedAndAStaleSocketIsReplaced) {
  start();
  std::string base = runtimeDirectory() + "/runtime-" + std::to_string(getpid()) + "-other";
  // A regular file at the path: kept as it is.
  std::string file = base + "-file";
  FILE *out = fopen(file.c_str(), "w");
  ASSERT_TRUE(out);
  fputs("keep me", out);
  fclose(out);
  // A socket whose process is gone: bound, then closed without removing its file.
  std::string stale = base + "-stale";
  // An earlier process with the same id may have left this file, and bind fails on an existing
  // path.
  unlink(stale.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating NUL that strcpy writes.
  ASSERT_LT(stale.size(), sizeof address.sun_path);
  strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, (struct sockaddr *)&address, sizeof address), 0);
  // Closing a bound Unix socket leaves its file in place, which gives exactly the stale socket
  // needed here.
  close(fd);
  ASSERT_NE(fileMode(stale), -1);

  struct Case {
    const char *what;
    std::string control, telemetry;
    bool opens;
  } cases[] = {
      {"the live control path", control_, "", false},
      {"the live telemetry path", "", telemetry_, false},
      {"the live control path for telemetry", "", control_, false},
      {"a regular file", "ipc://" + file, "", false},
      {"one address for both", "ipc://" + base + "-both", "ipc://" + base + "-both", false},
      {"a stale socket", "ipc://" + stale, "", true},
  };
  // Only the address of this int is used, in place of a runtime state. That holds as long as init
  // and fini, called as below, don't read the state behind the pointer.
  static int key;
  for (const Case &c : cases) {
    KezRuntimeChannels other(reinterpret_cast<KezRuntimeState *>(&key));
    const char *control = c.control.empty() ? nullptr : c.control.c_str();
    const char *telemetry = c.telemetry.empty() ? nullptr : c.telemetry.c_str();
    if (c.opens) {
      EXPECT_NO_THROW(other.init(nullptr, control, telemetry, false, 0, -1, false, nullptr)) << c.what;
    } else {
      EXPECT_THROW(other.init(nullptr, control, telemetry, false, 0, -1, false, nullptr), KezException) << c.what;
    }
    // Also runs after a refused init, and must then not remove a socket file that belongs to the
    // running composition; the checks below would find it missing.
    other.fini();
    // The running composition is still reachable at its own paths.
    EXPECT_TRUE(ok(request("{\"request\":\"ping\"}"))) << c.what;
    EXPECT_EQ(fileMode(pathOf(control_)), 0600) << c.what;
    EXPECT_EQ(fileMode(pathOf(telemetry_)), 0600) << c.what;
  }
  char kept[16] = {};
  FILE *in = fopen(file.c_str(), "r");
  ASSERT_TRUE(in);
  EXPECT_TRUE(fgets(kept, sizeof kept, in));
  fclose(in);
  EXPECT_STREQ(kept, "keep me");
  // init replaced the stale file with its own socket, and fini then removed that one, so nothing
  // may be left at the path.
  EXPECT_EQ(fileMode(stale), -1) << "the replaced socket's file is left behind";
  unlink(file.c_str());
}

TEST_F(RuntimeChannelsTest, ATcpChannelOthersCanReachIsOpenedWithAWarning) {
  struct Case {
    const char *address;
    bool warned;
  } cases[] = {{"tcp://127.0.0.1:*", false}, {"tcp://lo:*", false}, {"tcp://*:*", true}, {"tcp://0.0.0.0:*", true}};
  static int key;
  // The port * lets the system choose a free one. The loopback address and the interface lo stay
  // on this machine and give no warning; the two addresses that mean all interfaces do.
  for (const Case &c : cases) {
    // A new capture for each row, so that the warning of an earlier row can't count for a later
    // one.
    KezLogCapture log;
    KezRuntimeChannels other(reinterpret_cast<KezRuntimeState *>(&key));
    EXPECT_NO_THROW(other.init(nullptr, c.address, nullptr, false, 0, -1, false, nullptr)) << c.address;
    other.fini();
    EXPECT_EQ(log.contains("Warning:") && log.contains("no authentication"), c.warned) << c.address;
  }
}

TEST_F(RuntimeChannelsTest, PublishedInputsAreListedSetAndFired) {
  start();
  std::string list = request("{\"request\":\"getPublishedInputs\"}");
  ASSERT_TRUE(ok(list)) << list;
  // Compared as text, so the order of the members and the plain spacing are part of what is
  // checked.
  EXPECT_EQ(member(list, "inputs"),
            "[{\"name\":\"Speed\",\"type\":\"KezReal\",\"details\":{\"suggestedMin\":0,\"suggestedMax\":10,\"default\":0},"
            "\"value\":0},{\"name\":\"Name\",\"type\":\"KezText\",\"details\":{\"default\":\"none\"},\"value\":\"none\"}]");
  EXPECT_EQ(member(list, "outputs"), "[]");

  ASSERT_TRUE(ok(request("{\"request\":\"setPublishedInput\",\"name\":\"Speed\",\"value\":3}")));
  EXPECT_EQ(portValue("Scale:speed"), "\"3\"");  // pushed downstream at once

  ASSERT_TRUE(ok(request("{\"request\":\"setPortValue\",\"port\":\"Scale:time\",\"value\":2}")));
  ASSERT_TRUE(ok(request("{\"request\":\"setPublishedInput\",\"name\":\"Speed\",\"value\":5}")));
  // Setting an input passes its value on, but it takes this fire to run the node: speed 5 times
  // time 2 gives the 10 read below.
  ASSERT_TRUE(ok(request("{\"request\":\"firePublishedInputs\",\"names\":[\"Speed\"]}")));
  // The result is ready only once the event has ended; reading the port earlier could still show
  // the old value.
  ASSERT_TRUE(client_.waitFor("eventFinished", nullptr, 20000));
  EXPECT_EQ(portValue("Scale:scaled"), "\"10\"");

  // The bare published-inputs trigger runs as a published-input event with no input set.
  KezLogCapture log;
  ASSERT_TRUE(ok(request("{\"request\":\"fireTriggerPort\",\"port\":\"PublishedInputsTrigger:spunOff\"}")));
  ASSERT_TRUE(client_.waitFor("eventFinished", nullptr, 20000));
  EXPECT_FALSE(log.contains("Error:"));

  // Fires and sets in quick succession never wedge the published-inputs queue.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(ok(request("{\"request\":\"firePublishedInputs\",\"names\":[\"Speed\",\"Name\"]}")));
    ASSERT_TRUE(ok(request("{\"request\":\"setPublishedInput\",\"name\":\"Speed\",\"value\":" + std::to_string(i) + "}")));
  }
  // The loop's last set was 19, so reading it here shows that the sets took effect in order and
  // that none is left over.
  EXPECT_EQ(portValue("PublishedInputs:Speed"), "\"19\"");
}

TEST_F(RuntimeChannelsTest, PublishedInputSetsFromAnotherThreadNeverWedgeTheFires) {
  start();
  // A set waits on the published-inputs queue for the published-inputs node; a fire holds that
  // node until its trigger worker, queued on the same queue, has run.
  std::thread setter([] {
    // Calls the function directly instead of sending a request, so the sets really run beside the
    // fires rather than in turn with them on the control socket.
    for (int i = 0; i < 300; ++i) setPublishedInputPortValue("Speed", std::to_string(i % 7).c_str());
  });
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(ok(request("{\"request\":\"firePublishedInputs\",\"names\":[\"Speed\"]}"))) << i;
  setter.join();
  // An empty list of names is a valid fire, used here to show that the queue still works once the
  // other thread is done.
  ASSERT_TRUE(ok(request("{\"request\":\"firePublishedInputs\",\"names\":[]}")));
}

TEST_F(RuntimeChannelsTest, TelemetryReportsEventsAndSubscribedPortData) {
  start();
  ASSERT_TRUE(ok(request("{\"request\":\"setPortValue\",\"port\":\"Clock:tick\",\"value\":4}")));
  std::vector<KezTelemetryMessage> seen;
  ASSERT_TRUE(ok(request("{\"request\":\"fireTriggerPort\",\"port\":\"Clock:tick\"}")));
  // Messages that arrive before the awaited one are collected in seen, so the whole event can be
  // examined afterwards.
  ASSERT_TRUE(client_.waitFor("eventFinished", nullptr, 20000, &seen));
  bool started = false;
  for (auto &m : seen) {
    // Each start message overwrites the flag, so the last node to start has to be Scale.
    if (m.type == "nodeExecutionStarted") started = member(m.json, "node") == "\"Scale\"";
    if (m.type == "inputPortUpdated" && member(m.json, "port") == "\"Scale:time\"") {
      EXPECT_EQ(member(m.json, "data"), "false");  // nobody asked for its data
      EXPECT_EQ(member(m.json, "summary"), "null");
    }
  }
  EXPECT_TRUE(started);

  ASSERT_TRUE(ok(request("{\"request\":\"subscribe\",\"port\":\"Scale:time\"}")));
  ASSERT_TRUE(ok(request("{\"request\":\"fireTriggerPort\",\"port\":\"Clock:tick\"}")));
  KezTelemetryMessage update;
  bool found = false;
  // Other ports report updates as well, so messages are skipped until the subscribed port appears,
  // at most 50 of them.
  for (int i = 0; i < 50 && !found; ++i) {
    ASSERT_TRUE(client_.waitFor("inputPortUpdated", &update, 20000));
    found = member(update.json, "port") == "\"Scale:time\"";
  }
  EXPECT_EQ(member(update.json, "data"), "true");
  // The 4 set on Clock:tick at the beginning, passed on to Scale:time by the fire.
  EXPECT_EQ(member(update.json, "summary"), "\"4\"");
  ASSERT_TRUE(client_.waitFor("eventFinished", nullptr, 20000));

  KEZ_LOG("Error: something went wrong");
  KezTelemetryMessage error;
  ASSERT_TRUE(client_.waitFor("error", &error, 20000));
  EXPECT_EQ(member(error.json, "message"), "\"Error: something went wrong\"");
}

TEST_F(RuntimeChannelsTest, PauseStopsNodesAndStopEndsTheComposition) {
  start();
  std::string paused = request("{\"request\":\"pause\"}");
  EXPECT_EQ(member(paused, "paused"), "true");
  EXPECT_TRUE(runtime_->channels->isPaused());
  // The counter is a global that other tests add to, so it is reset after the pause and before the
  // fire.
  testcomposition::scaleRuns = 0;
  ASSERT_TRUE(ok(request("{\"request\":\"fireTriggerPort\",\"port\":\"Clock:tick\"}")));
  // The event runs to its end even while paused. Waiting for that makes the 0 below mean that the
  // node was skipped, not that it hasn't run yet.
  ASSERT_TRUE(client_.waitFor("eventFinished", nullptr, 20000));
  EXPECT_EQ(testcomposition::scaleRuns.load(), 0);
  EXPECT_EQ(member(request("{\"request\":\"unpause\"}"), "paused"), "false");
  EXPECT_EQ(member(request("{\"request\":\"isPaused\"}"), "paused"), "false");

  ASSERT_TRUE(ok(request("{\"request\":\"stop\"}")));
  ASSERT_TRUE(client_.waitFor("stopped", nullptr, 20000));
  waitUntilStopped();
  // A port can't be read after the stop. Getting no reply at all would pass as well, since ok() is
  // false for an empty one.
  std::string late = request("{\"request\":\"getPortValue\",\"port\":\"Scale:speed\"}");
  EXPECT_FALSE(ok(late)) << late;
}

TEST_F(RuntimeChannelsTest, AChannelThatCannotBeOpenedFailsTheInit) {
  // start() can't be used because init is expected to throw. One state serves all attempts, so a
  // failed init must leave it fit for another, and for the fini in TearDown.
  runtime_ = new KezRuntimeState;
  kezRuntimeState = runtime_;
  // Each address is tried for control and then for telemetry. 65536 is one above the largest port
  // number; the last rows have a port that is empty, negative or followed by a letter.
  for (const char *bad : {"bogus://nowhere", "tcp://256.1.1.1:1", "", "ipc://", "tcp://*:99999",
                          "tcp://127.0.0.1:65536", "tcp://127.0.0.1:", "tcp://127.0.0.1:-1", "tcp://127.0.0.1:8x"}) {
    EXPECT_THROW(runtime_->init(nullptr, bad, nullptr, false, 0, -1, false, "", dlopen(nullptr, RTLD_NOW)), KezException)
        << bad;
    EXPECT_THROW(runtime_->init(nullptr, nullptr, bad, false, 0, -1, false, "", dlopen(nullptr, RTLD_NOW)), KezException)
        << bad;
  }
}

TEST_F(RuntimeChannelsTest, AStopAskedForInsideAnEventEndsTheCompositionInOrder) {
  start();
  // Runs inside Scale's execution, so the stop is asked for by the very event that has to finish
  // before the teardown.
  testcomposition::onScaleExecute = [] {
    static_cast<KezRuntimeState *>(kezRuntimeState)->stopCompositionAsOrderedByComposition();
  };
  ASSERT_TRUE(ok(request("{\"request\":\"fireTriggerPort\",\"port\":\"Clock:tick\"}")));
  std::vector<KezTelemetryMessage> seen;
  ASSERT_TRUE(client_.waitFor("stopped", nullptr, 20000, &seen));
  // The hook is global and would stop the compositions of later tests. It is cleared only after
  // the stopped message, when Scale no longer runs.
  testcomposition::onScaleExecute = nullptr;
  waitUntilStopped();
  // The event that asked for the stop still ran to its end before the teardown.
  bool finished = false;
  // seen holds what came before the stopped message, so finding eventFinished in it proves the
  // order.
  for (auto &m : seen) finished |= m.type == "eventFinished";
  EXPECT_TRUE(finished);
}

TEST_F(RuntimeChannelsTest, StartsPausedWhenAsked) {
  start(true);
  EXPECT_EQ(member(request("{\"request\":\"isPaused\"}"), "paused"), "true");
}

/// A runner stand-in: a child process that exits when the returned descriptor is closed.
pid_t spawnRunner(int &release) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The child has to close its copy of the write end, or its read would never see the end of the
    // pipe.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) > 0) {
    }
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(0);
  }
  close(fds[0]);
  // The caller closes this descriptor to end the child, and then has to collect the child with
  // waitpid.
  release = fds[1];
  return pid;
}

TEST_F(RuntimeChannelsTest, TheRunnerEndingStopsTheComposition) {
  int release = -1;
  // Forked before start(), so the child gets no copies of the runtime's sockets, which would stay
  // open in it.
  pid_t runner = spawnRunner(release);
  ASSERT_GT(runner, 0);
  start(false, runner);
  EXPECT_FALSE(runtime_->isStopped());
  close(release);
  waitUntilStopped();
  // The child is collected only after the stop, so the runtime has to notice its end while it is
  // still a zombie.
  waitpid(runner, nullptr, 0);
}

TEST_F(RuntimeChannelsTest, TheRunnerPipeClosingStopsTheComposition) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  start(false, 0, fds[0]);
  EXPECT_FALSE(runtime_->isStopped());
  // The runtime holds the read end and sees the end of the pipe as soon as this last write end
  // closes.
  close(fds[1]);
  waitUntilStopped();
  close(fds[0]);
}

TEST_F(RuntimeChannelsTest, TheCompositionOutlivesTheRunnerWhenToldTo) {
  KezLogCapture log;
  int release = -1;
  pid_t runner = spawnRunner(release);
  ASSERT_GT(runner, 0);
  start(false, runner, -1, true);
  close(release);
  waitpid(runner, nullptr, 0);
  // The message shows that the runtime has noticed the runner's end. Without waiting for it, the
  // check that the composition still runs could pass simply because it came too early.
  for (int i = 0; i < 2000 && !log.contains("keeps running"); ++i) KezEventLoop_processEvent(0);
  EXPECT_TRUE(log.contains("keeps running"));
  EXPECT_FALSE(runtime_->isStopped());
  EXPECT_TRUE(ok(request("{\"request\":\"ping\"}")));
}

}  // namespace
