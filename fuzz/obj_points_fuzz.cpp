// Decodes point lists and object point codes with the digits of the first
// input byte; decoded points are encoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "objects/records/obj_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int digits = data[0] % 18;
  const std::span<const uint8_t> code(data + 1, size - 1);
  std::vector<RoutePoint> route;
  size_t used = 0;
  if (DecodePointListHp(code, route, &used, digits) > 0 && used > code.size()) __builtin_trap();
  DecodePointList(code, route, &used);
  std::vector<ObjPoint> points;
  if (DecodeObjPoints(code, points, digits) > 0) {
    std::vector<uint8_t> again;
    if (EncodeObjPoints(points, again, digits) > 0) {
      std::vector<ObjPoint> back;
      if (DecodeObjPoints(again, back, digits) != static_cast<int>(points.size())) __builtin_trap();
    }
  }
  return 0;
}
