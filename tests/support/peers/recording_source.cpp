/*
 * Answers each request with the one fixed body; the server's handler stores the request head under
 * the same lock that reading and clearing the heads take.
 */
#include "tests/support/peers/recording_source.h"

#include <utility>

RecordingSource::RecordingSource(std::string body)
    : body_(std::move(body)), server_([this](const HttpTestRequest& request) {
        {
          // Held only for the push: the reply needs nothing but the constant body.
          std::lock_guard<std::mutex> guard(lock_);
          heads_.push_back(request.head);
        }
        HttpTestReply reply;
        reply.bytes = HttpTestAnswer("200 OK", body_);
        return reply;
      }) {}

std::string RecordingSource::LastHead() const {
  std::lock_guard<std::mutex> guard(lock_);
  return heads_.empty() ? "nothing received" : heads_.back();
}

void RecordingSource::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  heads_.clear();
}
