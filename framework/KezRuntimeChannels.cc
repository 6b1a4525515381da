// The runner channels: the control channel (ZeroMQ REP, JSON requests, one serial thread), the
// telemetry channel (ZeroMQ PUB fed from a queue that event threads never wait on), pause, and
// the watch on the runner process. The message format is documented in KezRuntimeServices.h.
#include "KezRuntimeChannels.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zmq.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezHeap.h"
#include "KezPortValueJson.h"
#include "KezRuntimeCore.h"
#include "KezRuntimeState.h"

using namespace kez::runtime;

namespace {

/// The published-inputs trigger port, whose queue serialises published-input sets and fires.
constexpr const char *kPublishedInputsTriggerPort = "PublishedInputsTrigger:spunOff";
constexpr int kEventOnlyType = 19;
constexpr size_t kMaxRequestSize = 1 << 20;

typedef int (*GetCountFunction)(void);
typedef char **(*GetTextsFunction)(void);
typedef char *(*GetPublishedValueFunction)(const char *, int);
typedef void (*SetPublishedValueFunction)(const char *, const char *);
typedef void (*FirePublishedFunction)(const char **, unsigned int);

int typeIndexForName(const char *typeName) {
  static const char *names[] = {"KezInteger",         "KezColor",          "KezReal",        "KezImage",
                                "KezWindowDescription", "KezRenderedLayers", "KezCoordinateUnit",
                                "KezPoint2d",         "KezTransform",      "KezSceneObject", "KezList_KezSceneObject",
                                "KezImageColorDepth", "KezMultisample",    "KezText",        "KezShader",
                                "KezTransform2d",     "KezBlendMode",      "KezBoolean",     "KezPoint3d"};
  if (!typeName) return -1;
  for (int i = 0; i < (int)(sizeof names / sizeof names[0]); ++i)
    if (!strcmp(names[i], typeName)) return i;
  return -1;
}

/// Whether a JSON value is of the right kind for a port of the type (-1: any kind). A colour
/// given as text needs its '#'; a type outside the table takes any value but for event-only ports.
bool valueFitsType(json_object *value, int typeIndex) {
  if (typeIndex == kEventOnlyType) return false;
  return kez::portjson::fitsPortType(value, (unsigned long)typeIndex, true).value_or(true);
}

/// Parses the whole text as one JSON value (trailing whitespace allowed), or NULL.
json_object *parseStrict(const char *text, size_t length) {
  if (length > (size_t)INT32_MAX) return nullptr;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return nullptr;
  json_object *value = json_tokener_parse_ex(tokener, text, (int)length);
  bool ok = value && json_tokener_get_error(tokener) == json_tokener_success;
  if (!value && json_tokener_get_error(tokener) == json_tokener_continue) {
    // A bare number is complete only at the end of the text: end it.
    value = json_tokener_parse_ex(tokener, "", 1);
    ok = value && json_tokener_get_error(tokener) == json_tokener_success;
  } else if (ok) {
    for (size_t i = json_tokener_get_parse_end(tokener); i < length; ++i)
      if (!isspace((unsigned char)text[i])) {
        ok = false;
        break;
      }
  }
  json_tokener_free(tokener);
  if (!ok) {
    json_object_put(value);
    return nullptr;
  }
  return value;
}

std::string toText(json_object *value) {
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

/// A failed request's reply, and the reason for it.
struct RequestError {
  std::string message;
};

}  // namespace

struct KezRuntimeChannels::Impl {
  KezRuntimeState *runtimeState = nullptr;
  Core *core = nullptr;
  KezCompositionState *compositionState = nullptr;

  void *zmqContext = nullptr;
  bool ownsZmqContext = false;
  void *controlSocket = nullptr;
  void *telemetrySocket = nullptr;
  std::thread controlThread;
  std::thread telemetryThread;
  std::thread runnerThread;
  std::atomic<bool> quit{false};
  int wakeFd = -1;
  int pidFd = -1;
  int runnerPipe = -1;
  pid_t runnerPid = 0;
  bool continueIfRunnerDies = false;
  bool logObserverAdded = false;

  // Requests that reach into the composition pass this gate: they are refused before the
  // composition has started and after it began stopping, and the stop waits for one in flight.
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool running = false;
  int inFlight = 0;

  GetCountFunction getPublishedInputPortCount = nullptr;
  GetTextsFunction getPublishedInputPortNames = nullptr;
  GetTextsFunction getPublishedInputPortTypes = nullptr;
  GetTextsFunction getPublishedInputPortDetails = nullptr;
  GetPublishedValueFunction getPublishedInputPortValue = nullptr;
  SetPublishedValueFunction setPublishedInputPortValue = nullptr;
  FirePublishedFunction firePublishedInputPortEvent = nullptr;

  void open(void *context, const char *controlUrl, const char *telemetryUrl, pid_t pid, int pipe,
            bool continueIfDies, void *handle);
  void close();
  void controlLoop();
  void telemetryLoop();
  void runnerLoop();
  std::string handle(const char *request, size_t length);
  void dispatch(const std::string &request, json_object *message, json_object *reply);
  void runnerDied(const char *how);

  // Request helpers.
  struct Gate {
    Impl *impl;
    explicit Gate(Impl *i) : impl(i) {
      std::lock_guard<std::mutex> lock(impl->gateMutex);
      if (!impl->running) throw RequestError{"Error: the composition is not running."};
      ++impl->inFlight;
    }
    ~Gate() {
      std::lock_guard<std::mutex> lock(impl->gateMutex);
      --impl->inFlight;
      impl->gateCv.notify_all();
    }
  };
  PortEntry requirePort(json_object *message, std::string &identifier);
  NodeMetadata nodeOf(const PortEntry &entry);
  std::vector<std::string> publishedNames();
  int publishedIndex(const char *name);
  void firePublished(const std::vector<const char *> &names);
};

namespace {

void logObserver(const char *message, void *context) {
  auto *impl = static_cast<KezRuntimeChannels::Impl *>(context);
  if (!message || strncmp(message, "Error:", 6) != 0) return;
  if (!impl->core->telemetryEnabled.load(std::memory_order_acquire) && !impl->core->hasObserver.load()) return;
  std::string json = "{\"message\":";
  appendJsonString(json, message);
  json += '}';
  sendTelemetry(impl->core, "error", std::move(json));
}

const char *jsonString(json_object *message, const char *key) {
  json_object *member = nullptr;
  if (!json_object_object_get_ex(message, key, &member) || json_object_get_type(member) != json_type_string)
    return nullptr;
  return json_object_get_string(member);
}

json_object *jsonMember(json_object *message, const char *key) {
  json_object *member = nullptr;
  return json_object_object_get_ex(message, key, &member) ? member : nullptr;
}

/// A published function's texts as JSON: parsed when they are JSON, else as a string.
json_object *jsonFromText(const char *text) {
  if (!text) return nullptr;
  json_object *parsed = parseStrict(text, strlen(text));
  return parsed ? parsed : json_object_new_string(text);
}

}  // namespace

void KezRuntimeChannels::Impl::open(void *context, const char *controlUrl, const char *telemetryUrl, pid_t pid,
                                    int pipe, bool continueIfDies, void *handle) {
  runnerPid = pid;
  runnerPipe = pipe;
  continueIfRunnerDies = continueIfDies;

  if (handle) {
    getPublishedInputPortCount = (GetCountFunction)dlsym(handle, "getPublishedInputPortCount");
    getPublishedInputPortNames = (GetTextsFunction)dlsym(handle, "getPublishedInputPortNames");
    getPublishedInputPortTypes = (GetTextsFunction)dlsym(handle, "getPublishedInputPortTypes");
    getPublishedInputPortDetails = (GetTextsFunction)dlsym(handle, "getPublishedInputPortDetails");
    getPublishedInputPortValue = (GetPublishedValueFunction)dlsym(handle, "getPublishedInputPortValue");
    setPublishedInputPortValue = (SetPublishedValueFunction)dlsym(handle, "setPublishedInputPortValue");
    firePublishedInputPortEvent = (FirePublishedFunction)dlsym(handle, "firePublishedInputPortEvent");
  }

  bool wantControl = controlUrl && *controlUrl;
  bool wantTelemetry = telemetryUrl && *telemetryUrl;
  if (wantControl || wantTelemetry) {
    zmqContext = context;
    if (!zmqContext) {
      zmqContext = zmq_ctx_new();
      ownsZmqContext = true;
      if (!zmqContext) throw KezException(std::string("couldn't make a ZeroMQ context: ") + zmq_strerror(errno));
    }
  }
  if (wantTelemetry) {
    telemetrySocket = zmq_socket(zmqContext, ZMQ_PUB);
    int linger = 1000;
    if (telemetrySocket) zmq_setsockopt(telemetrySocket, ZMQ_LINGER, &linger, sizeof linger);
    if (!telemetrySocket || zmq_bind(telemetrySocket, telemetryUrl) != 0)
      throw KezException(std::string("couldn't open the telemetry channel at ") + telemetryUrl + ": " +
                         zmq_strerror(errno));
    core->telemetryEnabled.store(true, std::memory_order_release);
    telemetryThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "org.kez.telemetry");
      telemetryLoop();
    });
  }
  if (wantControl) {
    controlSocket = zmq_socket(zmqContext, ZMQ_REP);
    int64_t maxSize = (int64_t)kMaxRequestSize;
    int linger = 200;
    if (controlSocket) {
      zmq_setsockopt(controlSocket, ZMQ_MAXMSGSIZE, &maxSize, sizeof maxSize);
      zmq_setsockopt(controlSocket, ZMQ_LINGER, &linger, sizeof linger);
    }
    if (!controlSocket || zmq_bind(controlSocket, controlUrl) != 0)
      throw KezException(std::string("couldn't open the control channel at ") + controlUrl + ": " +
                         zmq_strerror(errno));
    controlThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "org.kez.control");
      controlLoop();
    });
  }
  KezLog_addObserver(logObserver, this);
  logObserverAdded = true;

  if (runnerPid > 0 || runnerPipe >= 0) {
    if (runnerPid > 0) {
      pidFd = (int)syscall(SYS_pidfd_open, runnerPid, 0);
      if (pidFd < 0 && errno == ESRCH) {
        runnerDied("had already ended");
        return;
      }
    }
    if (runnerPipe >= 0 && fcntl(runnerPipe, F_GETFD) < 0) {
      KEZ_LOG("Error: the runner pipe %d is not open.", runnerPipe);
      runnerPipe = -1;
    }
    wakeFd = eventfd(0, EFD_CLOEXEC);
    runnerThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "org.kez.runner");
      runnerLoop();
    });
  }
}

void KezRuntimeChannels::Impl::close() {
  quit.store(true);
  if (logObserverAdded) {
    KezLog_removeObserver(logObserver, this);
    logObserverAdded = false;
  }
  if (wakeFd >= 0) {
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) KEZ_LOG("Error: couldn't wake the runner watch.");
  }
  if (runnerThread.joinable()) runnerThread.join();
  if (controlThread.joinable()) controlThread.join();
  core->telemetry.wake();
  if (telemetryThread.joinable()) telemetryThread.join();
  core->telemetryEnabled.store(false, std::memory_order_release);
  if (size_t dropped = core->telemetry.dropped())
    KEZ_LOG("Warning: %zu telemetry messages were dropped because the channel fell behind.", dropped);
  if (controlSocket) zmq_close(controlSocket);
  if (telemetrySocket) zmq_close(telemetrySocket);
  controlSocket = telemetrySocket = nullptr;
  if (ownsZmqContext && zmqContext) zmq_ctx_term(zmqContext);
  zmqContext = nullptr;
  ownsZmqContext = false;
  if (wakeFd >= 0) ::close(wakeFd);
  if (pidFd >= 0) ::close(pidFd);
  wakeFd = pidFd = -1;
}

void KezRuntimeChannels::Impl::telemetryLoop() {
  std::deque<TelemetryMessage> messages;
  for (;;) {
    bool stopping = quit.load();
    core->telemetry.popAll(messages, stopping ? 0 : 100);
    for (const TelemetryMessage &message : messages) {
      zmq_send(telemetrySocket, message.type.data(), message.type.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT);
      zmq_send(telemetrySocket, message.json.data(), message.json.size(), ZMQ_DONTWAIT);
    }
    bool drained = messages.empty();
    messages.clear();
    if (stopping && drained) break;
  }
}

void KezRuntimeChannels::Impl::controlLoop() {
  while (!quit.load()) {
    zmq_pollitem_t item = {controlSocket, 0, ZMQ_POLLIN, 0};
    int rc = zmq_poll(&item, 1, 100);
    if (rc < 0) {
      if (errno == ETERM) break;
      continue;
    }
    if (!(item.revents & ZMQ_POLLIN)) continue;
    // Read every frame of the request; a request is one frame.
    std::string request;
    int frames = 0;
    bool more = true;
    while (more) {
      zmq_msg_t part;
      zmq_msg_init(&part);
      if (zmq_msg_recv(&part, controlSocket, 0) < 0) {
        zmq_msg_close(&part);
        more = false;
        frames = -1;
        break;
      }
      if (frames == 0) request.assign((const char *)zmq_msg_data(&part), zmq_msg_size(&part));
      ++frames;
      more = zmq_msg_more(&part);
      zmq_msg_close(&part);
    }
    if (frames < 0) continue;
    std::string reply = frames == 1 ? handle(request.data(), request.size())
                                    : "{\"ok\":false,\"error\":\"Error: a request is one message frame.\"}";
    zmq_send(controlSocket, reply.data(), reply.size(), 0);
  }
}

void KezRuntimeChannels::Impl::runnerDied(const char *how) {
  if (continueIfRunnerDies) {
    KEZ_LOG("The runner process %s; the composition keeps running.", how);
    return;
  }
  KEZ_LOG("The runner process %s; stopping the composition.", how);
  if (runtimeState) runtimeState->stopCompositionAsOrderedByRunner();
}

void KezRuntimeChannels::Impl::runnerLoop() {
  bool pollPid = runnerPid > 0 && pidFd < 0;  // no pidfd: look every half second
  int pipeFd = runnerPipe;
  for (;;) {
    struct pollfd fds[3];
    int n = 0;
    fds[n++] = {wakeFd, POLLIN, 0};
    int pidIndex = -1, pipeIndex = -1;
    if (pidFd >= 0) {
      pidIndex = n;
      fds[n++] = {pidFd, POLLIN, 0};
    }
    if (pipeFd >= 0) {
      pipeIndex = n;
      fds[n++] = {pipeFd, POLLIN, 0};
    }
    if (n == 1 && !pollPid) return;
    int rc = poll(fds, (nfds_t)n, pollPid ? 500 : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      KEZ_LOG("Error: watching the runner failed: %s", strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    if (pidIndex >= 0 && fds[pidIndex].revents) {
      runnerDied("ended");
      return;
    }
    if (pipeIndex >= 0 && fds[pipeIndex].revents) {
      if (fds[pipeIndex].revents & POLLNVAL) {
        pipeFd = -1;
        continue;
      }
      char buffer[256];
      ssize_t got = read(pipeFd, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        runnerDied("closed its pipe");
        return;
      }
    }
    if (pollPid && kill(runnerPid, 0) < 0 && errno == ESRCH) {
      runnerDied("ended");
      return;
    }
  }
}

std::string KezRuntimeChannels::Impl::handle(const char *text, size_t length) {
  json_object *reply = json_object_new_object();
  json_object *message = parseStrict(text, length);
  try {
    if (!message || json_object_get_type(message) != json_type_object)
      throw RequestError{"Error: the request is not a JSON object."};
    const char *request = jsonString(message, "request");
    if (!request) throw RequestError{"Error: the request has no \"request\" text."};
    dispatch(request, message, reply);
    json_object_object_add(reply, "ok", json_object_new_boolean(1));
  } catch (const RequestError &error) {
    json_object_put(reply);
    reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(0));
    json_object_object_add(reply, "error", json_object_new_string(error.message.c_str()));
  } catch (const std::exception &exception) {
    KEZ_LOG("Error: a control request failed: %s", exception.what());
    json_object_put(reply);
    reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(0));
    json_object_object_add(reply, "error", json_object_new_string("Error: the request failed."));
  }
  json_object_put(message);
  std::string out = toText(reply);
  json_object_put(reply);
  return out;
}

PortEntry KezRuntimeChannels::Impl::requirePort(json_object *message, std::string &identifier) {
  const char *port = jsonString(message, "port");
  if (!port) throw RequestError{"Error: the request has no \"port\" text."};
  identifier = port;
  std::shared_lock<std::shared_mutex> lock(core->metadataMutex);
  auto it = core->ports.find(identifier);
  if (it == core->ports.end()) throw RequestError{"Error: there is no port \"" + identifier + "\"."};
  return it->second;
}

NodeMetadata KezRuntimeChannels::Impl::nodeOf(const PortEntry &entry) {
  std::shared_lock<std::shared_mutex> lock(core->metadataMutex);
  if (entry.nodeIndex >= core->nodes.size()) throw RequestError{"Error: the port's node is gone."};
  NodeMetadata node = core->nodes[entry.nodeIndex];
  node.ports.clear();
  return node;
}

std::vector<std::string> KezRuntimeChannels::Impl::publishedNames() {
  std::vector<std::string> names;
  if (!getPublishedInputPortCount || !getPublishedInputPortNames) return names;
  int count = getPublishedInputPortCount();
  char **list = getPublishedInputPortNames();
  for (int i = 0; list && i < count; ++i) names.push_back(list[i] ? list[i] : "");
  return names;
}

int KezRuntimeChannels::Impl::publishedIndex(const char *name) {
  std::vector<std::string> names = publishedNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return (int)i;
  return -1;
}

void KezRuntimeChannels::Impl::firePublished(const std::vector<const char *> &names) {
  if (!firePublishedInputPortEvent) throw RequestError{"Error: the composition has no published-input events."};
  struct Fire {
    FirePublishedFunction fire;
    const std::vector<const char *> *names;
  } fire = {firePublishedInputPortEvent, &names};
  auto run = [](void *context) {
    auto *f = static_cast<Fire *>(context);
    InlineTriggerWorkers inlineWorker;
    f->fire(f->names->empty() ? nullptr : const_cast<const char **>(f->names->data()), (unsigned)f->names->size());
  };
  // The fire claims the published-inputs node, and its trigger worker, which releases it, runs
  // on the published-inputs queue. A published-input set queued there meanwhile would wait for
  // that node ahead of the worker, for ever. So the fire runs as a block on that queue and its
  // worker runs inline in the same block, before any set queued behind it.
  KezPortContext *trigger = kezGetPortContextForPort(compositionState, kPublishedInputsTriggerPort);
  KezDispatchQueue queue = kezGetPortContextTriggerQueue(trigger);
  if (!queue || !KezDispatch_sync_f(queue, &fire, run)) run(&fire);
}

void KezRuntimeChannels::Impl::dispatch(const std::string &request, json_object *message, json_object *reply) {
  if (request == "ping") return;
  if (request == "stop") {
    if (!runtimeState) throw RequestError{"Error: there is no runtime to stop."};
    runtimeState->stopCompositionAsOrderedByRunner();
    return;
  }
  if (request == "pause" || request == "unpause") {
    core->paused.store(request == "pause", std::memory_order_release);
    json_object_object_add(reply, "paused", json_object_new_boolean(request == "pause"));
    return;
  }
  if (request == "isPaused") {
    json_object_object_add(reply, "paused", json_object_new_boolean(core->paused.load()));
    return;
  }
  if (request == "subscribe" || request == "unsubscribe") {
    std::string port;
    requirePort(message, port);
    kezSetPortDataTelemetry(compositionState, port.c_str(), request == "subscribe");
    return;
  }
  if (request == "unsubscribeAll") {
    std::lock_guard<std::mutex> lock(core->subscriptionMutex);
    core->subscribedPorts.clear();
    core->anySubscribed.store(false);
    return;
  }
  if (request == "getPortValue") {
    std::string port;
    PortEntry entry = requirePort(message, port);
    int form = 1;
    if (json_object *member = jsonMember(message, "form")) {
      if (json_object_get_type(member) != json_type_int) throw RequestError{"Error: \"form\" must be 0, 1 or 2."};
      int64_t f = json_object_get_int64(member);
      if (f < 0 || f > 2) throw RequestError{"Error: \"form\" must be 0, 1 or 2."};
      form = (int)f;
    }
    if (entry.typeIndex == kEventOnlyType) throw RequestError{"Error: the port \"" + port + "\" carries no data."};
    Gate gate(this);
    NodeMetadata node = nodeOf(entry);
    if (!node.getPortValue) throw RequestError{"Error: the port \"" + port + "\" can't be read."};
    char *value = node.getPortValue(compositionState, port.c_str(), form, 1);
    if (!value) throw RequestError{"Error: the port \"" + port + "\" has no value."};
    json_object_object_add(reply, "port", json_object_new_string(port.c_str()));
    json_object_object_add(reply, "form", json_object_new_int(form));
    json_object_object_add(reply, "value", json_object_new_string(value));
    free(value);
    return;
  }
  if (request == "setPortValue") {
    std::string port;
    PortEntry entry = requirePort(message, port);
    json_object *value = nullptr;
    if (!json_object_object_get_ex(message, "value", &value)) throw RequestError{"Error: the request has no \"value\"."};
    if (entry.typeIndex == kEventOnlyType) throw RequestError{"Error: the port \"" + port + "\" carries no data."};
    if (!valueFitsType(value, (int)entry.typeIndex))
      throw RequestError{"Error: the value is not of the type of the port \"" + port + "\"."};
    Gate gate(this);
    NodeMetadata node = nodeOf(entry);
    if (!node.setPortValue) throw RequestError{"Error: the port \"" + port + "\" can't be set."};
    std::string text = toText(value);
    node.setPortValue(compositionState, port.c_str(), text.c_str(), 1, 1, 1, 1, 1);
    return;
  }
  if (request == "fireTriggerPort") {
    std::string port;
    PortEntry entry = requirePort(message, port);
    KezPortContext *context = kezGetPortContextForPort(compositionState, port.c_str());
    if (!kezGetPortContextTriggerQueue(context)) throw RequestError{"Error: \"" + port + "\" is not a trigger port."};
    Gate gate(this);
    if (port == kPublishedInputsTriggerPort) {
      // This trigger's event is started by the published-input fire, which claims its nodes
      // first; firing the bare trigger would run its chains on unclaimed nodes.
      firePublished({});
      return;
    }
    NodeMetadata node = nodeOf(entry);
    if (!node.fireTriggerPortEvent) throw RequestError{"Error: \"" + port + "\" can't be fired."};
    node.fireTriggerPortEvent(compositionState, port.c_str());
    return;
  }
  if (request == "getPublishedInputs") {
    Gate gate(this);
    json_object *inputs = json_object_new_array();
    json_object_object_add(reply, "inputs", inputs);
    json_object_object_add(reply, "outputs", json_object_new_array());
    if (!getPublishedInputPortCount || !getPublishedInputPortNames) return;
    int count = getPublishedInputPortCount();
    char **names = getPublishedInputPortNames();
    char **types = getPublishedInputPortTypes ? getPublishedInputPortTypes() : nullptr;
    char **details = getPublishedInputPortDetails ? getPublishedInputPortDetails() : nullptr;
    for (int i = 0; names && i < count; ++i) {
      if (!names[i]) continue;
      json_object *input = json_object_new_object();
      json_object_object_add(input, "name", json_object_new_string(names[i]));
      json_object_object_add(input, "type", json_object_new_string(types && types[i] ? types[i] : ""));
      json_object_object_add(input, "details", details && details[i] ? jsonFromText(details[i]) : json_object_new_object());
      char *value = getPublishedInputPortValue ? getPublishedInputPortValue(names[i], 1) : nullptr;
      json_object_object_add(input, "value", jsonFromText(value));
      free(value);
      json_object_array_add(inputs, input);
    }
    return;
  }
  if (request == "setPublishedInput") {
    const char *name = jsonString(message, "name");
    if (!name) throw RequestError{"Error: the request has no \"name\" text."};
    json_object *value = nullptr;
    if (!json_object_object_get_ex(message, "value", &value)) throw RequestError{"Error: the request has no \"value\"."};
    Gate gate(this);
    int index = publishedIndex(name);
    if (index < 0 || !setPublishedInputPortValue)
      throw RequestError{std::string("Error: there is no published input \"") + name + "\"."};
    char **types = getPublishedInputPortTypes ? getPublishedInputPortTypes() : nullptr;
    if (!valueFitsType(value, typeIndexForName(types ? types[index] : nullptr)))
      throw RequestError{std::string("Error: the value is not of the type of the published input \"") + name + "\"."};
    std::string text = toText(value);
    setPublishedInputPortValue(name, text.c_str());
    return;
  }
  if (request == "firePublishedInputs") {
    json_object *names = jsonMember(message, "names");
    if (names && json_object_get_type(names) != json_type_array)
      throw RequestError{"Error: \"names\" must be an array of texts."};
    std::vector<const char *> list;
    for (size_t i = 0; names && i < json_object_array_length(names); ++i) {
      json_object *name = json_object_array_get_idx(names, i);
      if (json_object_get_type(name) != json_type_string) throw RequestError{"Error: \"names\" must be an array of texts."};
      list.push_back(json_object_get_string(name));
    }
    Gate gate(this);
    for (const char *name : list)
      if (publishedIndex(name) < 0) throw RequestError{std::string("Error: there is no published input \"") + name + "\"."};
    firePublished(list);
    return;
  }
  throw RequestError{"Error: unknown request \"" + request + "\"."};
}

// ---------------------------------------------------------------------------------------------

KezRuntimeChannels::KezRuntimeChannels(KezRuntimeState *state) : impl(new Impl) {
  impl->runtimeState = state;
  impl->core = getCore((const void *)state);
  impl->compositionState = kezCreateCompositionState(state, "Top");
}

KezRuntimeChannels::~KezRuntimeChannels() {
  fini();
  kezFreeCompositionState(impl->compositionState);
  KezRuntimeState *state = impl->runtimeState;
  delete impl;
  impl = nullptr;
  kezRuntimeServices_forget(state);
}

void KezRuntimeChannels::init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                              pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                              void *compositionBinaryHandle) {
  paused_ = isPaused;
  impl->core->paused.store(isPaused, std::memory_order_release);
  try {
    impl->open(zmqContext, controlUrl, telemetryUrl, runnerPid, runnerPipe, continueIfRunnerDies,
               compositionBinaryHandle);
  } catch (...) {
    impl->close();
    throw;
  }
}

void KezRuntimeChannels::compositionStarted() {
  std::lock_guard<std::mutex> lock(impl->gateMutex);
  impl->running = true;
}

void KezRuntimeChannels::compositionStopping() {
  std::unique_lock<std::mutex> lock(impl->gateMutex);
  impl->running = false;
  impl->gateCv.wait(lock, [this] { return impl->inFlight == 0; });
}

void KezRuntimeChannels::sendStopped() { sendTelemetry(impl->core, "stopped", "{}"); }

void KezRuntimeChannels::fini() {
  if (!impl) return;
  compositionStopping();
  impl->close();
}

bool KezRuntimeChannels::isPaused() { return impl->core->paused.load(std::memory_order_acquire); }
