#pragma once
/**
 * A small client for a running composition's runner channels (tests): requests over the
 * control channel (ZeroMQ REQ) and messages from the telemetry channel (ZeroMQ SUB), in the
 * format documented in framework/KezRuntimeServices.h.
 */
#include <string>
#include <vector>

struct KezTelemetryMessage {
  std::string type;
  std::string json;
};

class KezControlClient {
 public:
  KezControlClient();
  ~KezControlClient();
  KezControlClient(const KezControlClient &) = delete;
  KezControlClient &operator=(const KezControlClient &) = delete;

  /// Connects the control socket. Returns false when the address is refused.
  bool connectControl(const std::string &address);
  /// Connects the telemetry socket, subscribed to every message type.
  bool connectTelemetry(const std::string &address);

  /// Sends one request (a JSON text, or any bytes) and waits up to `timeoutMs` for its reply.
  /// Returns the reply text, or "" on a timeout (the control socket is then reopened).
  std::string request(const std::string &json, int timeoutMs = 10000);
  /// Sends a request made of several frames (to check that the peer refuses it).
  std::string requestFrames(const std::vector<std::string> &frames, int timeoutMs = 10000);

  /// The next telemetry message, or false after `timeoutMs` without one.
  bool receive(KezTelemetryMessage &message, int timeoutMs);
  /// Receives until a message of the type arrives (true) or `timeoutMs` passes; the messages
  /// received on the way are appended to `seen` when it is given.
  bool waitFor(const std::string &type, KezTelemetryMessage *found, int timeoutMs,
               std::vector<KezTelemetryMessage> *seen = nullptr);

 private:
  void *context_ = nullptr;
  void *control_ = nullptr;
  void *telemetry_ = nullptr;
  std::string controlAddress_;
};

/// A client that sends control requests without reading the replies (a ZeroMQ DEALER socket),
/// as a careless or hostile client would, and that can tell when the channel dropped its
/// connection.
class KezSendOnlyClient {
 public:
  KezSendOnlyClient();
  ~KezSendOnlyClient();
  KezSendOnlyClient(const KezSendOnlyClient &) = delete;
  KezSendOnlyClient &operator=(const KezSendOnlyClient &) = delete;

  /// Connects (with at most `queueLength` messages queued on this side) and waits up to
  /// `timeoutMs` for the connection to be made.
  bool connect(const std::string &address, int queueLength, int timeoutMs);
  /// Sends one request; false when it could not be queued within `timeoutMs`.
  bool send(const std::string &request, int timeoutMs);
  /// Waits up to `timeoutMs` for the peer to drop the connection.
  bool waitDisconnected(int timeoutMs);

 private:
  bool waitEvent(int event, int timeoutMs);
  void *context_ = nullptr;
  void *socket_ = nullptr;
  void *monitor_ = nullptr;
};
