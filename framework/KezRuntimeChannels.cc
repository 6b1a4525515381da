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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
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
/// The most of a client's text that an error reply quotes.
constexpr size_t kMaxEchoedBytes = 200;
/// Messages queued per connection on the control socket: a client that sends faster than the
/// requests are answered is held back, and replies beyond the queue of one that does not read
/// them are dropped, instead of filling memory (at most 1 MiB a request).
constexpr int kControlRequestQueueLength = 4;
constexpr int kControlReplyQueueLength = 16;
/// Messages queued for each telemetry subscriber before newer ones are dropped.
constexpr int kTelemetryQueueLength = 1000;

typedef int (*GetCountFunction)(void);
typedef char **(*GetTextsFunction)(void);
typedef char *(*GetPublishedValueFunction)(const char *, int);
typedef void (*SetPublishedValueFunction)(const char *, const char *);
typedef void (*FirePublishedFunction)(const char **, unsigned int);

/// The composition's port types by type index.
const char *const kTypeNames[] = {"KezInteger",         "KezColor",          "KezReal",        "KezImage",
                                  "KezWindowDescription", "KezRenderedLayers", "KezCoordinateUnit",
                                  "KezPoint2d",         "KezTransform",      "KezSceneObject", "KezList_KezSceneObject",
                                  "KezImageColorDepth", "KezMultisample",    "KezText",        "KezShader",
                                  "KezTransform2d",     "KezBlendMode",      "KezBoolean",     "KezPoint3d"};
constexpr int kTypeCount = (int)(sizeof kTypeNames / sizeof kTypeNames[0]);

/// The types whose values are heap objects that a JSON value may name (by pointer, say) without
/// there being one, so that the value reads as nothing. Texts always read as a text.
bool isObjectType(int typeIndex) {
  switch (typeIndex) {
    case 3: case 4: case 5: case 9: case 10: case 14: return true;
    default: return false;
  }
}

int typeIndexForName(const char *typeName) {
  if (!typeName) return -1;
  for (int i = 0; i < kTypeCount; ++i)
    if (!strcmp(kTypeNames[i], typeName)) return i;
  return -1;
}

/// Whether a JSON value is of the right kind for a port of the type (-1: any kind). A colour
/// given as text needs its '#'; a type outside the table takes any value but for event-only ports.
bool valueFitsType(json_object *value, int typeIndex) {
  if (typeIndex == kEventOnlyType) return false;
  return kez::portjson::fitsPortType(value, (unsigned long)typeIndex, true).value_or(true);
}

/// Checks that a text is one JSON value by the letter of the grammar (RFC 8259), which json-c's
/// tokener does not hold to even when strict: no single quotes, comments, trailing commas, NaN or
/// Infinity, leading zeros, "1." or "1e", control characters inside texts, and no integer beyond
/// the 64-bit range (json-c would saturate it). The UTF-8 of texts is checked by the tokener.
class StrictJsonScanner {
 public:
  StrictJsonScanner(const char *text, size_t length) : p_(text), begin_(text), end_(text + length) {}

  /// An empty text when the whole text is one value (with white space around it), else the reason.
  std::string check() {
    skipSpace();
    if (!value(0)) return error_;
    skipSpace();
    if (p_ != end_) {
      fail("there is more after the value");
      return error_;
    }
    return {};
  }

 private:
  static constexpr int kMaxDepth = 64;
  const char *p_, *begin_, *end_;
  std::string error_;

  bool fail(const char *why) {
    if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool literal(const char *word) {
    size_t n = strlen(word);
    if ((size_t)(end_ - p_) < n || memcmp(p_, word, n) != 0) return fail("there is no JSON value");
    p_ += n;
    return true;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool value(int depth) {
    if (p_ == end_) return fail("the text ends before a value");
    switch (*p_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  bool object(int depth) {
    if (depth > kMaxDepth) return fail("the value is nested too deeply");
    ++p_;
    skipSpace();
    if (p_ < end_ && *p_ == '}') return ++p_, true;
    for (;;) {
      skipSpace();
      if (p_ == end_ || *p_ != '"') return fail("a member name in double quotes is expected");
      if (!string()) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return fail("':' is expected");
      ++p_;
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == '}') return ++p_, true;
      return fail("',' or '}' is expected");
    }
  }
  bool array(int depth) {
    if (depth > kMaxDepth) return fail("the value is nested too deeply");
    ++p_;
    skipSpace();
    if (p_ < end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      skipSpace();
      if (!value(depth)) return false;
      skipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == ']') return ++p_, true;
      return fail("',' or ']' is expected");
    }
  }
  bool string() {
    ++p_;
    while (p_ < end_) {
      unsigned char c = (unsigned char)*p_;
      if (c == '"') return ++p_, true;
      if (c < 0x20) return fail("a control character must be escaped in a text");
      if (c == '\\') {
        if (++p_ == end_) break;
        char e = *p_;
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i)
            if (p_ + i >= end_ || !isHex(p_[i])) return fail("\\u needs four hexadecimal digits");
          p_ += 4;
        } else if (!strchr("\"\\/bfnrt", e) || e == 0) {
          return fail("an unknown escape in a text");
        }
      }
      ++p_;
    }
    return fail("a text is not closed");
  }
  bool number() {
    const char *start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return fail("there is no JSON value");
    const char *digits = p_;
    if (*p_ == '0') ++p_;
    else
      while (p_ < end_ && isDigit(*p_)) ++p_;
    size_t integerDigits = (size_t)(p_ - digits);
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return fail("a digit is expected after '.'");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return fail("a digit is expected in the exponent");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && isDigit(*p_)) return fail("a number may not begin with 0");
    if (integral) {
      // From -9223372036854775808 to 18446744073709551615, the integers that json-c holds exactly.
      const char *limit = *start == '-' ? "9223372036854775808" : "18446744073709551615";
      size_t limitDigits = strlen(limit);
      if (integerDigits > limitDigits ||
          (integerDigits == limitDigits && memcmp(digits, limit, limitDigits) > 0)) {
        p_ = start;
        return fail("an integer is beyond the 64-bit range");
      }
    }
    return true;
  }
};

/// Parses the whole text as one JSON value (white space around it allowed), or NULL. With
/// `strict`, the text must hold to the JSON grammar (see StrictJsonScanner) and be valid UTF-8;
/// `why` then tells what is wrong.
json_object *parseJson(const char *text, size_t length, bool strict, std::string *why = nullptr) {
  if (length > (size_t)INT32_MAX - 1) return nullptr;
  if (strict) {
    std::string reason = StrictJsonScanner(text, length).check();
    if (!reason.empty()) {
      if (why) *why = reason;
      return nullptr;
    }
  }
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return nullptr;
  if (strict) json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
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
  if (!ok && why) *why = json_tokener_error_desc(json_tokener_get_error(tokener));
  json_tokener_free(tokener);
  if (!ok) {
    json_object_put(value);
    return nullptr;
  }
  return value;
}

/// At most the first 200 bytes of a client's text, for an error reply (cut before a UTF-8
/// sequence that would not fit whole, and marked as cut).
std::string echo(const std::string &text) {
  if (text.size() <= kMaxEchoedBytes) return text;
  size_t cut = kMaxEchoedBytes - 3;
  while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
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

  /// The object types' readers and reference counting, found in the composition's executable.
  struct TypeReader {
    void *(*make)(const char *) = nullptr;
    void (*retain)(void *) = nullptr;
    void (*release)(void *) = nullptr;
  };
  TypeReader readers[kTypeCount];
  bool readsAsSomething(int typeIndex, const std::string &text);

  /// The file of an ipc socket that this process bound.
  struct SocketFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  SocketFile controlFile, telemetryFile;

  void open(void *context, const char *controlUrl, const char *telemetryUrl, pid_t pid, int pipe,
            bool continueIfDies, void *handle);
  static void checkAddress(const char *what, const char *url);
  static void bindChannel(void *socket, const char *what, const char *url, SocketFile &file);
  static void removeSocketFile(SocketFile &file);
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

/// Whether a JSON text holds a NUL character (written \u0000), which a C text would end at.
bool holdsNul(json_object *text) { return strlen(json_object_get_string(text)) != (size_t)json_object_get_string_len(text); }

/// A text member (a request, a name or an identifier), or NULL when it is missing or not a text.
/// A NUL inside it is refused: the text would otherwise name what comes before the NUL.
const char *jsonString(json_object *message, const char *key) {
  json_object *member = nullptr;
  if (!json_object_object_get_ex(message, key, &member) || json_object_get_type(member) != json_type_string)
    return nullptr;
  if (holdsNul(member)) throw RequestError{std::string("Error: \"") + key + "\" holds a NUL character."};
  return json_object_get_string(member);
}

json_object *jsonMember(json_object *message, const char *key) {
  json_object *member = nullptr;
  return json_object_object_get_ex(message, key, &member) ? member : nullptr;
}

/// A published function's texts as JSON: parsed when they are JSON, else as a string.
json_object *jsonFromText(const char *text) {
  if (!text) return nullptr;
  json_object *parsed = parseJson(text, strlen(text), false);
  return parsed ? parsed : json_object_new_string(text);
}

}  // namespace

/// Refuses an address that ZeroMQ would take wrongly or that would harm another channel: an
/// empty one, a tcp port beyond 65535 (ZeroMQ would wrap it), an ipc path where a file that is
/// not a socket lies (ZeroMQ would delete it) or where a live socket answers (ZeroMQ would take
/// the path from its owner, who could then not be reached). A stale socket may be replaced. A tcp
/// address that other machines can reach is taken with a warning: the channels have no
/// authentication.
void KezRuntimeChannels::Impl::checkAddress(const char *what, const char *url) {
  std::string address(url);
  auto refuse = [&](const std::string &why) {
    throw KezException(std::string("Error: couldn't open the ") + what + " channel at \"" + address + "\": " + why);
  };
  if (address.empty()) refuse("the address is empty");
  if (address.rfind("tcp://", 0) == 0) {
    size_t colon = address.rfind(':');
    std::string host = address.substr(6, colon == std::string::npos || colon < 6 ? std::string::npos : colon - 6);
    std::string port = colon == std::string::npos || colon < 6 ? "" : address.substr(colon + 1);
    bool portOk = port == "*" || (!port.empty() && port.size() <= 5 &&
                                  port.find_first_not_of("0123456789") == std::string::npos && atoi(port.c_str()) <= 65535);
    if (!portOk) refuse("the port must be a number from 0 to 65535 or *");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    bool loopback = host == "localhost" || host == "lo" || host == "::1" || host.rfind("127.", 0) == 0;
    if (!loopback)
      KEZ_LOG("Warning: the %s channel at %s can be reached from other machines, and it has no authentication.", what,
              url);
    return;
  }
  if (address.rfind("ipc://", 0) != 0) return;
  std::string path = address.substr(6);
  if (path.empty()) refuse("the address is empty");
  if (path[0] == '@' || path == "*") return;  // an abstract name, or one that ZeroMQ makes up: no file
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (!S_ISSOCK(status.st_mode)) refuse("a file that is not a socket is at that path");
  struct sockaddr_un peer = {};
  peer.sun_family = AF_UNIX;
  if (path.size() >= sizeof peer.sun_path) return;  // too long for a socket: the bind says so
  memcpy(peer.sun_path, path.c_str(), path.size() + 1);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  bool live = connect(probe, (struct sockaddr *)&peer, sizeof peer) == 0 || errno == EAGAIN;
  ::close(probe);
  if (live) refuse("another process is listening there");
}

/// Binds the socket; an ipc socket is made under the umask 077, so that only this user can
/// connect to it (mode 0600), and its file is remembered so that it can be removed at the end.
void KezRuntimeChannels::Impl::bindChannel(void *socket, const char *what, const char *url, SocketFile &file) {
  if (!socket)
    throw KezException(std::string("Error: couldn't open the ") + what + " channel at " + url + ": " + zmq_strerror(errno));
  bool ipc = !strncmp(url, "ipc://", 6);
  mode_t mask = ipc ? umask(077) : 0;
  int rc = zmq_bind(socket, url);
  int error = errno;
  if (ipc) umask(mask);
  if (rc != 0)
    throw KezException(std::string("Error: couldn't open the ") + what + " channel at " + url + ": " + zmq_strerror(error));
  struct stat status;
  if (ipc && url[6] != '@' && stat(url + 6, &status) == 0 && S_ISSOCK(status.st_mode)) {
    if ((status.st_mode & 0777) != 0600 && chmod(url + 6, 0600) != 0)
      KEZ_LOG("Warning: couldn't make the %s channel's socket %s private: %s", what, url + 6, strerror(errno));
    file = {url + 6, status.st_dev, status.st_ino};
  }
}

/// Removes a channel's socket file, unless another socket has taken the path since.
void KezRuntimeChannels::Impl::removeSocketFile(SocketFile &file) {
  if (file.path.empty()) return;
  struct stat status;
  if (stat(file.path.c_str(), &status) == 0 && status.st_dev == file.device && status.st_ino == file.inode)
    unlink(file.path.c_str());
  file = {};
}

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
    for (int type = 0; type < kTypeCount; ++type) {
      if (!isObjectType(type)) continue;
      std::string name = kTypeNames[type];
      TypeReader &reader = readers[type];
      reader.make = (void *(*)(const char *))dlsym(handle, (name + "_makeFromString").c_str());
      reader.retain = (void (*)(void *))dlsym(handle, (name + "_retain").c_str());
      reader.release = (void (*)(void *))dlsym(handle, (name + "_release").c_str());
    }
  }

  bool wantControl = controlUrl != nullptr;
  bool wantTelemetry = telemetryUrl != nullptr;
  if (wantControl) checkAddress("control", controlUrl);
  if (wantTelemetry) checkAddress("telemetry", telemetryUrl);
  if (wantControl && wantTelemetry && !strcmp(controlUrl, telemetryUrl))
    throw KezException(std::string("Error: the control and telemetry channels can't share the address ") + controlUrl);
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
    int linger = 1000, queue = kTelemetryQueueLength;
    if (telemetrySocket) {
      zmq_setsockopt(telemetrySocket, ZMQ_LINGER, &linger, sizeof linger);
      zmq_setsockopt(telemetrySocket, ZMQ_SNDHWM, &queue, sizeof queue);
    }
    bindChannel(telemetrySocket, "telemetry", telemetryUrl, telemetryFile);
    core->telemetryEnabled.store(true, std::memory_order_release);
    telemetryThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "org.kez.telemetry");
      telemetryLoop();
    });
  }
  if (wantControl) {
    controlSocket = zmq_socket(zmqContext, ZMQ_REP);
    int64_t maxSize = (int64_t)kMaxRequestSize;
    int linger = 200, requests = kControlRequestQueueLength, replies = kControlReplyQueueLength;
    if (controlSocket) {
      zmq_setsockopt(controlSocket, ZMQ_MAXMSGSIZE, &maxSize, sizeof maxSize);
      zmq_setsockopt(controlSocket, ZMQ_LINGER, &linger, sizeof linger);
      zmq_setsockopt(controlSocket, ZMQ_RCVHWM, &requests, sizeof requests);
      zmq_setsockopt(controlSocket, ZMQ_SNDHWM, &replies, sizeof replies);
    }
    bindChannel(controlSocket, "control", controlUrl, controlFile);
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
  removeSocketFile(controlFile);
  removeSocketFile(telemetryFile);
  zmqContext = nullptr;
  ownsZmqContext = false;
  if (wakeFd >= 0) ::close(wakeFd);
  if (pidFd >= 0) ::close(pidFd);
  wakeFd = pidFd = -1;
}

/// Whether the value (not null) reads as an object of the type: tried with the type's own reader,
/// and the object made is let go at once. A value that reads as nothing would clear the port.
bool KezRuntimeChannels::Impl::readsAsSomething(int typeIndex, const std::string &text) {
  if (typeIndex < 0 || typeIndex >= kTypeCount || !isObjectType(typeIndex)) return true;
  const TypeReader &reader = readers[typeIndex];
  if (!reader.make || !reader.retain || !reader.release) return true;
  void *made = reader.make(text.c_str());
  if (!made) return false;
  reader.retain(made);
  reader.release(made);
  return true;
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
  std::string why;
  json_object *message = parseJson(text, length, true, &why);
  try {
    if (!message) throw RequestError{"Error: the request is not JSON: " + why + "."};
    if (json_object_get_type(message) != json_type_object)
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
  if (it == core->ports.end()) throw RequestError{"Error: there is no port \"" + echo(identifier) + "\"."};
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
    if (entry.typeIndex == kEventOnlyType) throw RequestError{"Error: the port \"" + echo(port) + "\" carries no data."};
    Gate gate(this);
    NodeMetadata node = nodeOf(entry);
    if (!node.getPortValue) throw RequestError{"Error: the port \"" + echo(port) + "\" can't be read."};
    char *value = node.getPortValue(compositionState, port.c_str(), form, 1);
    if (!value) throw RequestError{"Error: the port \"" + echo(port) + "\" has no value."};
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
    if (entry.typeIndex == kEventOnlyType) throw RequestError{"Error: the port \"" + echo(port) + "\" carries no data."};
    if (!valueFitsType(value, (int)entry.typeIndex))
      throw RequestError{"Error: the value is not of the type of the port \"" + echo(port) + "\"."};
    Gate gate(this);
    NodeMetadata node = nodeOf(entry);
    if (!node.setPortValue) throw RequestError{"Error: the port \"" + echo(port) + "\" can't be set."};
    std::string text = toText(value);
    if (json_object_get_type(value) != json_type_null && !readsAsSomething((int)entry.typeIndex, text))
      throw RequestError{"Error: the value names no " + std::string(kTypeNames[entry.typeIndex]) +
                         " for the port \"" + echo(port) + "\"; it is unchanged."};
    node.setPortValue(compositionState, port.c_str(), text.c_str(), 1, 1, 1, 1, 1);
    return;
  }
  if (request == "fireTriggerPort") {
    std::string port;
    PortEntry entry = requirePort(message, port);
    KezPortContext *context = kezGetPortContextForPort(compositionState, port.c_str());
    if (!kezGetPortContextTriggerQueue(context)) throw RequestError{"Error: \"" + echo(port) + "\" is not a trigger port."};
    Gate gate(this);
    if (port == kPublishedInputsTriggerPort) {
      // This trigger's event is started by the published-input fire, which claims its nodes
      // first; firing the bare trigger would run its chains on unclaimed nodes.
      firePublished({});
      return;
    }
    NodeMetadata node = nodeOf(entry);
    if (!node.fireTriggerPortEvent) throw RequestError{"Error: \"" + echo(port) + "\" can't be fired."};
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
      throw RequestError{"Error: there is no published input \"" + echo(name) + "\"."};
    char **types = getPublishedInputPortTypes ? getPublishedInputPortTypes() : nullptr;
    if (!valueFitsType(value, typeIndexForName(types ? types[index] : nullptr)))
      throw RequestError{"Error: the value is not of the type of the published input \"" + echo(name) + "\"."};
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
      if (holdsNul(name)) throw RequestError{"Error: \"names\" holds a NUL character."};
      list.push_back(json_object_get_string(name));
    }
    Gate gate(this);
    for (const char *name : list)
      if (publishedIndex(name) < 0) throw RequestError{"Error: there is no published input \"" + echo(name) + "\"."};
    firePublished(list);
    return;
  }
  throw RequestError{"Error: unknown request \"" + echo(request) + "\"."};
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
