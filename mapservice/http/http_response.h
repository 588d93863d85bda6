// Reading one HTTP/1.1 answer from a byte stream: the header block, the body
// by Content-Length, by chunks or until the peer closes, and gzip bodies.
// The limits keep a hostile server from taking unbounded memory or time.
#pragma once

#include <cstdint>
#include <string>

#include "mapservice/http/http_body_budget.h"

inline constexpr int kHttpMaxLineLength = 998;        // one header or chunk-size line
inline constexpr int kHttpMaxHeaderBlock = 1999;      // the whole header block
inline constexpr uint64_t kHttpMaxBody = 104857600;   // a body, raw or inflated
inline constexpr uint64_t kHttpMaxChunk = 1000000;    // one chunk
inline constexpr int kHttpMaxErrorText = 1999;        // kept from a failed answer's body

// Where the answer's bytes come from. StreamRecv waits until it can give at
// least one byte: >0 the count, 0 the peer ended the stream, or a negative
// result code (-1 exit signal, -6 time-out, -100 no socket, -4 receive error).
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual int StreamRecv(uint8_t* data, int size) = 0;
};

// Buffers the stream for line and exact-length reads.
class HttpReader {
 public:
  explicit HttpReader(HttpStream& stream) : stream_(stream) {}

  // One line up to and including CRLF into *line; its length. -4 for a line
  // longer than kHttpMaxLineLength, the peer ending or a missing socket; the
  // exit signal (-1) and the time-out (-6) are passed on.
  int RecvLine(std::string* line);
  // Appends exactly n bytes to *out; gives the count appended, fewer when the
  // peer ended, or a negative code when the stream failed.
  int64_t BlockRecv(std::string* out, uint64_t n);
  // Bytes read from the stream but not handed out (left over after an answer).
  int Buffered() const { return len_ - pos_; }

 private:
  int Fill();  // >0, 0 ended, negative code

  HttpStream& stream_;
  uint8_t buf_[65536];  // one receive takes a whole tile answer
  int pos_ = 0;
  int len_ = 0;
};

struct HttpResponse {
  // Set by the caller before the read: bytes kept (zeros) in front of the
  // body for a header of its own, and what the body may take in memory
  // (null: only the caps above).
  size_t front_room = 0;
  HttpBodyBudget* budget = nullptr;

  std::string body;        // front_room bytes, then the (inflated) body of an OK answer; a 0 byte always follows
  std::string error_text;  // the start of the body of a failed answer
  bool close_after = false;  // the connection must not be used again
  bool status_ok = false;
};

// Reads one answer. The body length (0 or more) for an OK answer, else the
// negative result code of the HTTP client's table (-4 broken answer, or a
// body the budget refuses, announced or as it comes; -5 gzip, an inflated
// body the budget refuses, or a plain failure status; -9 and -11 to -19 by
// status; -1/-6 passed on).
int ReadHttpResponse(HttpReader& reader, HttpResponse* response);
