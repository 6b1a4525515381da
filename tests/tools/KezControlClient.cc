#include "KezControlClient.h"

#include <zmq.h>

#include <chrono>

KezControlClient::KezControlClient() { context_ = zmq_ctx_new(); }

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
  for (int frame = 0;; ++frame) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    if (zmq_msg_recv(&part, telemetry_, 0) < 0) {
      zmq_msg_close(&part);
      return false;
    }
    std::string text((const char *)zmq_msg_data(&part), zmq_msg_size(&part));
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
