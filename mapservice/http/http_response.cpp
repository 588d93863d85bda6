#include "mapservice/http/http_response.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "foundation/codec/bytes.h"
#include "mapservice/http/http_body_room.h"
#include "mapservice/http/http_gzip.h"

namespace {

constexpr uint64_t kReadPiece = 3000;  // a body read until close comes in these pieces
// A body rest of kDirectMin bytes or more is received straight into the
// body, at most kDirectPiece at a time (never more room than bytes come).
constexpr uint64_t kDirectMin = 16384;
constexpr uint64_t kDirectPiece = 262144;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// True when pattern occurs followed by at most 10 blanks and CRLF.
bool HasStatusLineEnd(std::string_view block, std::string_view pattern) {
  for (size_t at = block.find(pattern); at != std::string_view::npos;
       at = block.find(pattern, at + 1)) {
    size_t p = at + pattern.size();
    int blanks = 0;
    while (p < block.size() && block[p] == ' ' && blanks < 10) {
      ++p;
      ++blanks;
    }
    if (block.substr(p, 2) == "\r\n") return true;
  }
  return false;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The number after "content-length:"; -1 when absent, kHttpMaxBody + 1 when
// larger than the cap (the digits are not read past that).
int64_t AnnouncedLength(std::string_view block) {
  size_t at = block.find("content-length:");
  if (at == std::string_view::npos) return -1;
  size_t p = at + strlen("content-length:");
  while (p < block.size() && (block[p] == ' ' || block[p] == '\t')) ++p;
  if (p >= block.size() || !isdigit(static_cast<unsigned char>(block[p]))) return -1;
  int64_t value = 0;
  for (; p < block.size() && isdigit(static_cast<unsigned char>(block[p])); ++p) {
    value = value * 10 + (block[p] - '0');
    if (value > static_cast<int64_t>(kHttpMaxBody)) return static_cast<int64_t>(kHttpMaxBody) + 1;
  }
  return value;
}

// Chunk size in hexadecimal (extensions after ';' ignored); -1 for none or
// above the chunk cap.
int64_t ChunkSize(std::string_view line) {
  int64_t value = 0;
  size_t p = 0;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  size_t digits = 0;
  for (; p < line.size() && isxdigit(static_cast<unsigned char>(line[p])); ++p, ++digits) {
    int c = tolower(static_cast<unsigned char>(line[p]));
    value = value * 16 + (isdigit(c) ? c - '0' : c - 'a' + 10);
    if (value > static_cast<int64_t>(kHttpMaxChunk)) return -1;
  }
  return digits == 0 ? -1 : value;
}

int CodeOfFailedStatus(std::string_view block, std::string_view body) {
  if (Contains(block, "403 forbidden\r\n")) {
    if (Contains(body, "\"code\":1}")) return -14;
    if (Contains(body, "\"code\":12}")) return -15;
    if (Contains(body, "\"code\":7}")) return -16;
    return -9;
  }
  if (Contains(block, "401 unauthorized\r\n")) return -11;
  if (Contains(block, "402 payment required\r\n")) return -13;
  if (Contains(block, "429 too many requests\r\n")) return -17;
  if (Contains(block, "http/1.1 418")) return -18;
  return -5;
}

// Reads a chunked body into *body, each chunk within room; 0 or a negative code.
int ReadChunked(HttpReader& reader, HttpBodyRoom& room, std::string* body) {
  std::string line;
  for (;;) {
    int n = reader.RecvLine(&line);
    if (n <= 2) return n < 0 && n != -4 ? n : -4;
    int64_t size = ChunkSize(line);
    if (size < 0) return -4;
    if (size == 0) {
      // The last chunk: trailer lines up to the empty one.
      for (int lines = 0; lines < 64; ++lines) {
        n = reader.RecvLine(&line);
        if (n < 0) return n;
        if (n == 2) return 0;
      }
      return -4;
    }
    if (room.Length() + static_cast<uint64_t>(size) > kHttpMaxBody) return -4;
    if (!room.Ensure(static_cast<uint64_t>(size), false)) return -4;
    int64_t got = reader.BlockRecv(body, static_cast<uint64_t>(size));
    if (got != size) return got < 0 ? static_cast<int>(got) : -4;
    std::string boundary;
    got = reader.BlockRecv(&boundary, 2);
    if (got != 2 || boundary != "\r\n") return got < 0 ? static_cast<int>(got) : -4;
  }
}

// Reads until the peer closes, each piece within room; 0 or a negative code.
int ReadUntilClose(HttpReader& reader, HttpBodyRoom& room, std::string* body) {
  for (;;) {
    if (!room.Ensure(kReadPiece, false)) return -4;
    size_t before = body->size();
    int64_t got = reader.BlockRecv(body, kReadPiece);
    if (got < 0) return static_cast<int>(got);
    if (room.Length() > kHttpMaxBody) return -4;
    if (body->size() - before < kReadPiece) return 0;
  }
}

// Inflates the gzip body held in *body (after front bytes) in place of it;
// 0 or -5.
int InflateBody(HttpBodyRoom& room, size_t front, HttpBodyBudget* budget, std::string* body) {
  const std::string_view packed = std::string_view(*body).substr(front);
  if (packed.size() <= 4) return -5;
  const uint64_t plain = LoadU32(reinterpret_cast<const uint8_t*>(packed.data()) + packed.size() - 4);
  if (plain * 3 / 2 > kHttpMaxBody) return -5;
  // The plain body is made in its own room, taken before it is inflated;
  // one byte more shows a stream longer than its trailer says.
  std::string out;
  HttpBodyRoom out_room(&out, front, budget);
  if (!out_room.Ensure(plain + 1, true) ||
      GzipInflateLimited(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()),
                         plain + 1, &out) != 0 ||
      out_room.Length() != plain) {
    return -5;
  }
  room.Free();
  body->swap(out);
  return 0;
}

}  // namespace

int HttpReader::Fill() {
  if (pos_ < len_) return len_ - pos_;
  pos_ = len_ = 0;
  int n = stream_.StreamRecv(buf_, sizeof(buf_));
  if (n > 0) len_ = std::min<int>(n, sizeof(buf_));
  return n;
}

int HttpReader::RecvLine(std::string* line) {
  line->clear();
  for (;;) {
    int n = Fill();
    if (n <= 0) return (n == -1 || n == -6) ? n : -4;
    while (pos_ < len_) {
      char c = static_cast<char>(buf_[pos_++]);
      line->push_back(c);
      if (c == '\n' && line->size() >= 2 && (*line)[line->size() - 2] == '\r') {
        return static_cast<int>(line->size());
      }
      if (line->size() > static_cast<size_t>(kHttpMaxLineLength)) return -4;
    }
  }
}

int64_t HttpReader::BlockRecv(std::string* out, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    if (pos_ == len_ && n - got >= kDirectMin) {
      // A large rest is received straight into its place: no pass through
      // the buffer, and no more bytes are asked for than the answer has.
      const size_t at = out->size();
      const int want = static_cast<int>(std::min<uint64_t>(n - got, kDirectPiece));
      out->resize(at + static_cast<size_t>(want));
      const int r = stream_.StreamRecv(reinterpret_cast<uint8_t*>(out->data() + at), want);
      out->resize(at + static_cast<size_t>(std::max(r, 0)));
      if (r == 0) break;
      if (r < 0) return r;
      got += static_cast<uint64_t>(r);
      continue;
    }
    int r = Fill();
    if (r == 0) break;
    if (r < 0) return r;
    uint64_t take = std::min<uint64_t>(n - got, static_cast<uint64_t>(len_ - pos_));
    out->append(reinterpret_cast<const char*>(buf_ + pos_), take);
    pos_ += static_cast<int>(take);
    got += take;
  }
  return static_cast<int64_t>(got);
}

int ReadHttpResponse(HttpReader& reader, HttpResponse* response) {
  response->body.clear();
  response->error_text.clear();
  response->close_after = true;  // until the answer has been read whole
  response->status_ok = false;

  std::string block;
  std::string line;
  for (;;) {
    int n = reader.RecvLine(&line);
    if (n < 0) return n;
    block += line;
    if (block.size() > static_cast<size_t>(kHttpMaxHeaderBlock)) return -4;
    if (n == 2 && block.size() > 2) break;  // the empty line ends the block
    if (n == 2) block.clear();              // stray empty line before the status
  }
  const std::string lower = Lower(block);
  if (Contains(lower, "204 no content")) return -19;
  const bool ok = HasStatusLineEnd(lower, "200 ok") || HasStatusLineEnd(lower, "http/1.1 200");
  const bool gzip = Contains(lower, "content-encoding: gzip");
  const bool chunked = Contains(lower, "transfer-encoding: chunked");
  const bool close_header = Contains(lower, "connection: close");
  const int64_t length = AnnouncedLength(lower);
  if (length > static_cast<int64_t>(kHttpMaxBody)) return -4;

  const size_t front = response->front_room;
  std::string body;
  HttpBodyRoom room(&body, front, response->budget);
  bool read_until_close = false;
  if (length > 0) {
    // An announced body gets its whole room before it is read, or none.
    if (!room.Ensure(static_cast<uint64_t>(length), true)) return -4;
    int64_t got = reader.BlockRecv(&body, static_cast<uint64_t>(length));
    if (got != length) return got < 0 ? static_cast<int>(got) : -4;
  } else if (chunked) {
    int rc = ReadChunked(reader, room, &body);
    if (rc < 0) return rc;
  } else if (length < 0) {
    int rc = ReadUntilClose(reader, room, &body);
    if (rc < 0) return rc;
    read_until_close = true;
  } else if (!room.Ensure(0, true)) {  // Content-Length: 0, an empty body
    return -4;
  }

  if (!ok) {
    const std::string_view text = std::string_view(body).substr(front);
    response->error_text = text.substr(0, kHttpMaxErrorText);
    return CodeOfFailedStatus(lower, text);
  }
  if (gzip) {
    if (int rc = InflateBody(room, front, response->budget, &body); rc < 0) return rc;
  }
  response->body = std::move(body);
  response->status_ok = true;
  // Bytes behind the answer mean the two ends disagree on where it ended.
  response->close_after = close_header || read_until_close || reader.Buffered() > 0;
  return static_cast<int>(response->body.size() - front);
}
