// Shared pieces of the map-object JSON form: the per-call options, the
// coordinate labels and conversions, packed altitudes, area angles, and the
// writer that prints members into a growing text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Options of one writer or reader call. coord_switch 2 selects BD-09 output
// (writers) and input (reader); any other value the stored coordinates. Each
// call carries its own, so threads serving sessions in different modes never
// see each other's choice.
struct ObjJsonOptions {
  int coord_switch = 1;
};
constexpr int kCoordSwitchBd09 = 2;

// State of one top-level write: a folder tree whose text passes the limit is
// abandoned as a whole.
struct ObjJsonWriteState {
  ObjJsonOptions options;
  bool abort = false;
};
constexpr int64_t kObjJsonTextLimit = 2000000000;

// The "Gcj02" label of a located object.
int CoordLabel(uint8_t coord_kind, const ObjJsonOptions& options);
// A position as the writers print it (converted to BD-09 in BD-09 mode).
void ConvertPositionForOutput(uint8_t coord_kind, const ObjJsonOptions& options, double* lat, double* lng);
// CoordKind of an object read with the given "Gcj02" value.
uint8_t CoordKindFromLabel(int64_t label, const ObjJsonOptions& options);
// A position as the reader stores it (from BD-09 in BD-09 mode).
void ConvertPositionFromInput(const ObjJsonOptions& options, double* lat, double* lng);

// Packed altitude: bits 0-15 whole metres, bits 20-29 thousandths (truncated);
// negative values and NaN give 0, values from 65535.999 up give 65535.999.
// Bit 16 is never set here.
int32_t PackAltitude(double metres);
double PackedAltitudeValue(int32_t packed);

// Converts an area's start and end angles between the stored and the JSON
// convention; the same step serves both directions.
void FlipAnglePair(double* start, double* end);

// Prints members into text. Each member writer appends the member and a comma;
// Close() drops the comma that ends the last member.
class ObjJsonWriter {
 public:
  explicit ObjJsonWriter(std::string& text) : text_(text) {}

  std::string& text() { return text_; }
  void Raw(const char* piece) { text_ += piece; }
  void Raw(char c) { text_ += c; }
  // CR LF and four blanks per level; nothing for level 0 or less.
  void Break(int level);
  void DropComma();

  void Name(const char* name);  // "name":
  void Int(const char* name, int64_t value);
  void Real(const char* name, double value);  // %.8lf, non-finite as 0
  void Text(const char* name, std::string_view value);  // up to a NUL
  void Id(const char* name, int64_t value);  // decimal digits as a string
  void Time(const char* name, uint32_t seconds);

  // Array elements: each appends the element and a comma.
  void RealElement(double value, int decimals);  // fixed, non-finite as 0
  void IntElement(int64_t value);
  void TextElement(std::string_view value);
  void IdElement(int64_t value);
  void TimeElement(uint32_t seconds);
  // "]" after dropping the last element's comma, then a comma.
  void CloseArray();

 private:
  std::string& text_;
};

// Appends a JSON string value (with its quotes) the way the map-object form
// escapes it: '"' and '\' escaped, BS HT LF FF CR as letters, other control
// bytes as \u00XX in upper-case hex, malformed UTF-8 as U+FFFD. The text
// ends at the first NUL, as a stored text does.
void AppendObjJsonString(std::string& out, std::string_view value);
