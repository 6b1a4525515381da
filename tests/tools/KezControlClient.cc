/*
 * Talks to a running composition over ZeroMQ from a test. KezControlClient pairs a REQ socket,
 * which strictly alternates request and reply, with a SUB socket whose first two frames become a
 * message's type and JSON. KezSendOnlyClient sends through a DEALER socket without reading
 * replies, and learns of connection changes from a monitor socket. Each object owns its own
 * context, and a channel must be connected before use; until then its calls return false or empty
 * text.
 */
#include "KezControlClient.h"

#include <zmq.h>

#include <stdint.h>
#include <string.h>

#include <chrono>

KezControlClient::KezControlClient() { context_ = zmq_ctx_new(); }

// The sockets close before the context because zmq_ctx_term blocks while any remain open. Zero
// linger discards unsent messages, which would also hold it up.
KezControlClient::~KezControlClient() {
  int linger = 0;
  if (control_) {
    zmq_setsockopt(control_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(control_);
  }
  if (telemetry_) {
    zmq_setsockopt(telemetry_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(telemetry_);
  }
  zmq_ctx_term(context_);
}

bool KezControlClient::connectControl(const std::string &address) {
  // Reached again after a timed-out request: closing the old socket drops the request still
  // awaiting its reply.
  if (control_) {
    int linger = 0;
    zmq_setsockopt(control_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(control_);
  }
  controlAddress_ = address;
  control_ = zmq_socket(context_, ZMQ_REQ);
  return control_ && zmq_connect(control_, address.c_str()) == 0;
}

bool KezControlClient::connectTelemetry(const std::string &address) {
  telemetry_ = zmq_socket(context_, ZMQ_SUB);
  if (!telemetry_) return false;
  zmq_setsockopt(telemetry_, ZMQ_SUBSCRIBE, "", 0);
  return zmq_connect(telemetry_, address.c_str()) == 0;
}

std::string KezControlClient::request(const std::string &json, int timeoutMs) {
  return requestFrames({json}, timeoutMs);
}

std::string KezControlClient::requestFrames(const std::vector<std::string> &frames, int timeoutMs) {
  if (!control_) return "";
  // Every frame but the last carries ZMQ_SNDMORE: of three frames the first two have the flag, and
  // all arrive as one message.
  for (size_t i = 0; i < frames.size(); ++i)
    zmq_send(control_, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
  zmq_pollitem_t item = {control_, 0, ZMQ_POLLIN, 0};
  if (zmq_poll(&item, 1, timeoutMs) <= 0 || !(item.revents & ZMQ_POLLIN)) {
    connectControl(controlAddress_);  // a REQ socket without its reply can't send again
    return "";
  }
  zmq_msg_t reply;
  zmq_msg_init(&reply);
  std::string text;
  if (zmq_msg_recv(&reply, control_, 0) >= 0) text.assign((const char *)zmq_msg_data(&reply), zmq_msg_size(&reply));
  zmq_msg_close(&reply);
  return text;
}

bool KezControlClient::receive(KezTelemetryMessage &message, int timeoutMs) {
  if (!telemetry_) return false;
  zmq_pollitem_t item = {telemetry_, 0, ZMQ_POLLIN, 0};
  if (zmq_poll(&item, 1, timeoutMs) <= 0 || !(item.revents & ZMQ_POLLIN)) return false;
  message = {};
  // Reads to the message's last frame although only the first two are kept; otherwise the next
  // call would start in the middle of this message.
  for (int frame = 0;; ++frame) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    if (zmq_msg_recv(&part, telemetry_, 0) < 0) {
      zmq_msg_close(&part);
      return false;
    }
    std::string text((const char *)zmq_msg_data(&part), zmq_msg_size(&part));
    // Has to be asked before zmq_msg_close releases the part.
    bool more = zmq_msg_more(&part);
    zmq_msg_close(&part);
    if (frame == 0)
      message.type = text;
    else if (frame == 1)
      message.json = text;
    if (!more) break;
  }
  return true;
}

bool KezControlClient::waitFor(const std::string &type, KezTelemetryMessage *found, int timeoutMs,
                               std::vector<KezTelemetryMessage> *seen) {
  // One deadline covers the whole wait: with 1000 ms, an unrelated message after 300 ms leaves
  // about 700 for the next receive.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    KezTelemetryMessage message;
    if (!receive(message, left)) return false;
    if (seen) seen->push_back(message);
    if (message.type == type) {
      if (found) *found = message;
      return true;
    }
  }
}

// ---------------------------------------------------------------------------------------------

KezSendOnlyClient::KezSendOnlyClient() { context_ = zmq_ctx_new(); }

KezSendOnlyClient::~KezSendOnlyClient() {
  int linger = 0;
  if (socket_) {
    zmq_socket_monitor(socket_, nullptr, 0);
    zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(socket_);
  }
  if (monitor_) {
    zmq_setsockopt(monitor_, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(monitor_);
  }
  zmq_ctx_term(context_);
}

bool KezSendOnlyClient::connect(const std::string &address, int queueLength, int timeoutMs) {
  socket_ = zmq_socket(context_, ZMQ_DEALER);
  if (!socket_) return false;
  // Both limits must be set before zmq_connect, as they apply only to later connections.
  zmq_setsockopt(socket_, ZMQ_SNDHWM, &queueLength, sizeof queueLength);
  zmq_setsockopt(socket_, ZMQ_RCVHWM, &queueLength, sizeof queueLength);
  std::string monitorAddress = "inproc://monitor-" + std::to_string((uintptr_t)this);
  // Monitoring starts before the connect below, so the connected event can't be missed.
  if (zmq_socket_monitor(socket_, monitorAddress.c_str(), ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED) != 0)
    return false;
  monitor_ = zmq_socket(context_, ZMQ_PAIR);
  if (!monitor_ || zmq_connect(monitor_, monitorAddress.c_str()) != 0) return false;
  if (zmq_connect(socket_, address.c_str()) != 0) return false;
  return waitEvent(ZMQ_EVENT_CONNECTED, timeoutMs);
}

bool KezSendOnlyClient::send(const std::string &request, int timeoutMs) {
  if (!socket_) return false;
  zmq_setsockopt(socket_, ZMQ_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
  // The empty frame stands for the envelope that a REQ socket would add.
  return zmq_send(socket_, "", 0, ZMQ_SNDMORE) == 0 &&
         zmq_send(socket_, request.data(), request.size(), 0) == (int)request.size();
}

bool KezSendOnlyClient::waitDisconnected(int timeoutMs) { return waitEvent(ZMQ_EVENT_DISCONNECTED, timeoutMs); }

// Other events are read and discarded, so a disconnect that arrives during the wait for the
// connection isn't seen by a later waitDisconnected.
bool KezSendOnlyClient::waitEvent(int event, int timeoutMs) {
  if (!monitor_) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    zmq_pollitem_t item = {monitor_, 0, ZMQ_POLLIN, 0};
    // A timeout and an interrupted poll both go back to the deadline check.
    if (zmq_poll(&item, 1, left) <= 0) continue;
    // An event is two frames: 16-bit event number and 32-bit value, then the address.
    zmq_msg_t first, second;
    zmq_msg_init(&first);
    zmq_msg_init(&second);
    int got = -1;
    // Six bytes are the 16-bit number plus the 32-bit value. A shorter or failed read leaves got
    // at -1, which matches no event.
    if (zmq_msg_recv(&first, monitor_, 0) >= 6) {
      uint16_t number;
      memcpy(&number, zmq_msg_data(&first), sizeof number);
      got = number;
    }
    // Takes the address frame off the socket, so that the next read starts at an event number.
    if (zmq_msg_more(&first)) zmq_msg_recv(&second, monitor_, 0);
    zmq_msg_close(&first);
    zmq_msg_close(&second);
    if (got == event) return true;
  }
}
