/*
 * Turns object fields into JSON text and maps positions and altitudes between their stored and
 * exchanged forms. The coordinate functions work in pairs: CoordLabel names the system that
 * ConvertPositionForOutput produces, and CoordKindFromLabel names what ConvertPositionFromInput
 * leaves behind, so each pair must change together. The writer's own element and text methods end
 * in a comma, which DropComma or CloseArray later removes.
 */
#include "objects/json/obj_json_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/codec/json_fragments.h"
#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"
#include "objects/geo/china_region.h"
#include "objects/geo/coord_convert.h"

int CoordLabel(uint8_t coord_kind, const ObjJsonOptions& options) {
  // Tested before the switch, because as-is points stay unconverted even when BD-09 output is on.
  if (coord_kind == kCoordAsIs) return 0;
  if (options.coord_switch == kCoordSwitchBd09) return 2;
  if (coord_kind == kCoordWgs84) return 0;
  if (coord_kind == kCoordGcj02) return 1;
  return 2;
}

void ConvertPositionForOutput(uint8_t coord_kind, const ObjJsonOptions& options, double* lat, double* lng) {
  if (options.coord_switch != kCoordSwitchBd09 || coord_kind == kCoordAsIs) return;
  if (coord_kind == kCoordWgs84) {
    // ToBd09 itself offsets a point of Hong Kong, Macau or Taiwan; where that
    // overlaps the mainland's territory (Kinmen, Matsu, Penghu) the offset is
    // applied once, not twice.
    if (!(*lat == 0 && *lng == 0) && IsInChina(*lat, *lng) && !IsInHkMoTw(*lat, *lng))
      Wgs84ToGcj02(*lat, *lng, lat, lng);
    ToBd09(lat, lng);
  } else if (coord_kind == kCoordGcj02) {
    // Any other kind is BD-09 already and passes through unchanged.
    ToBd09(lat, lng);
  }
}

uint8_t CoordKindFromLabel(int64_t label, const ObjJsonOptions& options) {
  // With the switch on, FromBd09 has moved the point into the stored system, so the incoming label
  // no longer matters.
  if (options.coord_switch == kCoordSwitchBd09) return kCoordGcj02;
  return label == 0 ? kCoordWgs84 : kCoordGcj02;
}

void ConvertPositionFromInput(const ObjJsonOptions& options, double* lat, double* lng) {
  if (options.coord_switch == kCoordSwitchBd09) FromBd09(lat, lng);
}

// Whole metres go in the low 16 bits and thousandths from bit 20 up: 12.345 becomes 345 << 20 | 12
// = 361758732.
int32_t PackAltitude(double metres) {
  constexpr int32_t kHighest = 65535 | (999 << 20);
  if (!(metres > 0)) return 0;  // negative, zero and NaN
  if (metres >= 65535.999) return kHighest;
  // Truncated to whole thousandths; the tiny allowance keeps a stored value
  // such as 12.345 (just below 0.345 as a double) from losing a thousandth.
  const double whole = std::trunc(metres);
  // The cap matters for a value like 12.9999999999, where the allowance lifts the product to 1000;
  // stored like that, it would read back as 13.
  const double thousandths = std::min(std::trunc((metres - whole) * 1000 + 1e-6), 999.0);
  return (static_cast<int32_t>(thousandths) << 20) | static_cast<int32_t>(whole);
}

double PackedAltitudeValue(int32_t packed) {
  // Unsigned, so the shift brings in no sign bits.
  const uint32_t bits = static_cast<uint32_t>(packed);
  return static_cast<double>(bits & 0xFFFF) + static_cast<double>((bits >> 20) & 0x3FF) / 1000;
}

void FlipAnglePair(double* start, double* end) {
  // A full circle is its own mirror image; the arithmetic below would turn it into 180 to 540.
  if (*start == 0 && *end == 360) return;
  // Mirrors left and right. The ends swap roles so that start stays below end: 30 to 90 becomes 90
  // to 150. 100 to 200 gives -20 to 80, then 340 to 440, so the end may pass 360.
  double new_start = 180 - *end;
  double new_end = 180 - *start;
  if (new_start < 0 || new_end < 0) {
    new_start += 360;
    new_end += 360;
  }
  *start = new_start;
  *end = new_end;
}

void AppendObjJsonString(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  size_t run = 0;
  for (size_t i = 0;; ++i) {
    // The position past the end reads as 0, so the last run is flushed by the same code as the
    // others. A zero byte inside the value ends the text there too.
    const auto u = i < value.size() ? static_cast<uint8_t>(value[i]) : 0;
    const bool lettered = u == '\b' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
    if (u != 0 && (u >= 0x20 || lettered)) continue;
    // Runs between the numbered control bytes take the shared escaping (which
    // also replaces malformed UTF-8); those bytes get upper-case hex here.
    JsonEscapeAppend(out, value.substr(run, i - run));
    if (u == 0) break;
    out += "\\u00";
    out += kHex[u >> 4];
    out += kHex[u & 15];
    run = i + 1;
  }
  out += '"';
}

void ObjJsonWriter::Break(int level) { JsonIndent(text_, level); }

void ObjJsonWriter::DropComma() {
  if (!text_.empty() && text_.back() == ',') text_.pop_back();
}

// The name is written without escaping, so it must hold no quotes, backslashes or control
// characters.
void ObjJsonWriter::Name(const char* name) {
  text_ += '"';
  text_ += name;
  text_ += "\":";
}

void ObjJsonWriter::Int(const char* name, int64_t value) { JsonPutInt(text_, name, value, ","); }

void ObjJsonWriter::Real(const char* name, double value) { JsonPutDouble(text_, name, value, ","); }

void ObjJsonWriter::Text(const char* name, std::string_view value) {
  Name(name);
  AppendObjJsonString(text_, value);
  text_ += ',';
}

void ObjJsonWriter::Id(const char* name, int64_t value) { JsonPutInt64Text(text_, name, value, ","); }

void ObjJsonWriter::Time(const char* name, uint32_t seconds) { JsonPutTime(text_, name, seconds, ","); }

void ObjJsonWriter::RealElement(double value, int decimals) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) value = 0;
  // The largest double has 309 digits before the point; with sign and point, that leaves room for
  // 89 decimals.
  char digits[400];
  const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) text_.append(digits, r.ptr);
  text_ += ',';
}

void ObjJsonWriter::IntElement(int64_t value) {
  char digits[kInt64TextSize];
  text_ += Int64ToText(value, digits);
  text_ += ',';
}

void ObjJsonWriter::TextElement(std::string_view value) {
  AppendObjJsonString(text_, value);
  text_ += ',';
}

void ObjJsonWriter::IdElement(int64_t value) {
  char digits[kInt64TextSize];
  // Quoted, because readers that hold numbers as doubles would round ids above 2^53.
  text_ += '"';
  text_ += Int64ToText(value, digits);
  text_ += "\",";
}

void ObjJsonWriter::TimeElement(uint32_t seconds) {
  char time_text[kTimeTextSize];
  text_ += '"';
  // Widened from unsigned, so times past 2^31 seconds stay positive.
  text_ += FormatTimeText(int64_t{seconds}, time_text);
  text_ += "\",";
}

void ObjJsonWriter::CloseArray() {
  // "[1,2," closes as "[1,2],", while a bare "[" has no comma to drop and becomes "[],".
  if (!text_.empty() && text_.back() == ',') text_.pop_back();
  text_ += "],";
}
