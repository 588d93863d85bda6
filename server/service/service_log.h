// The service log: the administrators' record of starts, stops, logins,
// settings changes and database events. Time-stamped lines in one text file
// kept under a size limit by cutting away its oldest quarter; read backwards
// a page at a time and searched by administrator command 151.
#pragma once

#include <cstdint>
#include <string>

#include "platform/threads/event.h"

class ServiceLog {
 public:
  // Lines longer than this come back from ReadLogLines in pieces.
  static constexpr size_t kMaxPieceBytes = 1000;
  // Caps on what one request may ask for.
  static constexpr int kMaxPageLines = 1000;
  static constexpr int kMaxSearchHits = 100;
  static constexpr size_t kMaxSearchBytes = 102400;

  ServiceLog();

  // Path and size limit in megabytes (0 means 100); read at each start.
  void Configure(const std::string& path, int64_t max_megabytes);
  std::string path() const;
  uint64_t limit_bytes() const;

  // Appends one time-stamped line. Control bytes in the text are escaped
  // (LogSafeLine) so that no one can start a line of their own; fields from
  // outside go through LogSafeText first.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteText(const std::string& text);

  // Up to count lines (0 means 100) going backwards from the end (continue_flag
  // 0) or from position; each line in file order followed by CR LF. position
  // is given back for the next page; 0 once the start of the log was reached.
  // False when there is nothing to read or the log cannot be read.
  bool ReadLogLines(int32_t continue_flag, int32_t count, uint64_t& position, std::string& out);

  // Up to 100 lines that contain text (case-sensitive), newest first, each as
  // "\n" + line as stored + "\n". False when there is nothing to search.
  bool SearchLog(const std::string& text, std::string& out);

 private:
  void CutLocked(uint64_t size);

  mutable DEvent lock_;  // guards path_, limit_ and every change of the file
  std::string path_;
  uint64_t limit_ = 104857600;
};
