// Directions (route) records: formats 102 and 103, and the older 101.
#include "objects/records/directions_obj.h"

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

// Format 102 ends with DirMode at byte 60. Format 103 keeps the same offsets and adds the 3D block
// at 100 and AuxInt1 at 160.
constexpr size_t kFixed102 = 61;
constexpr size_t kFixed103 = 200;
constexpr size_t kFixed101 = 34;
constexpr size_t kMinDirectionsLen = 8;
constexpr int32_t kMaxSkippedText = 254;
constexpr int kMaxUnits = 0x7fff;

// Both ends are stored as 32-bit floats, so they keep only about seven significant digits. The
// order is start latitude, start longitude, end latitude, end longitude.
void StorePoints(uint8_t* p, const DirectionsObj& r) {
  StoreF32(p, static_cast<float>(r.PointStart.Lat));
  StoreF32(p + 4, static_cast<float>(r.PointStart.Lng));
  StoreF32(p + 8, static_cast<float>(r.PointEnd.Lat));
  StoreF32(p + 12, static_cast<float>(r.PointEnd.Lng));
}

void LoadPoints(const uint8_t* p, DirectionsObj* r) {
  r->PointStart.Lat = LoadF32(p);
  r->PointStart.Lng = LoadF32(p + 4);
  r->PointEnd.Lat = LoadF32(p + 8);
  r->PointEnd.Lng = LoadF32(p + 12);
}

bool EncodeUnit(const DirectionsUnit& unit, std::vector<uint8_t>& rec) {
  // The place of the length prefix is remembered as an offset, not a pointer, because the vector
  // grows while the unit is written.
  const size_t lengthAt = rec.size();
  rec.resize(lengthAt + 4);
  // The decoder refuses a count outside 0 to 10, so the count is brought into that range and the
  // loop below writes just as many texts: 12 becomes 10, and -1 becomes 0.
  const int32_t subCount = std::clamp(unit.SubCount, 0, kMaxUnitSubTitles);
  rec.push_back(static_cast<uint8_t>(subCount));
  uint8_t type[2];
  StoreI16(type, unit.Type);
  rec.insert(rec.end(), type, type + 2);
  AppendByteLenStr(rec, FieldText(unit.Title), 127);
  for (int32_t i = 0; i < subCount; ++i) AppendByteLenStr(rec, FieldText(unit.SubTitle[i]), 127);
  if (EncodePointList(unit.Points, rec) == 0) return false;
  // The unit's size is known only now. It leaves out the prefix's own four bytes, as DecodeUnits
  // expects.
  StoreI32(rec.data() + lengthAt, static_cast<int32_t>(rec.size() - lengthAt - 4));
  return true;
}

// Reads the units behind the texts; false when one does not fit.
bool DecodeUnits(std::span<const uint8_t> rec, size_t pos, int count, DirectionsObj* r) {
  // Every unit needs at least its length prefix.
  if (pos > rec.size() || static_cast<uint64_t>(count) * 4 > rec.size() - pos) return false;
  // The check above limits this allocation by the bytes at hand: 400 remaining bytes allow at most
  // 100 units.
  r->Units.resize(static_cast<size_t>(count));
  for (DirectionsUnit& unit : r->Units) {
    // The offset never passes the end of the record, so the subtraction cannot wrap.
    if (rec.size() - pos < 4) return false;
    const int32_t len = LoadI32(rec.data() + pos);
    pos += 4;
    if (len < 0 || static_cast<uint64_t>(len) > rec.size() - pos) return false;
    // The unit sees only its own bytes, so a wrong text length inside it cannot reach into the
    // next unit.
    if (!DecodeDirectionsUnit(rec.subspan(pos, static_cast<size_t>(len)), &unit)) return false;
    // The step follows the stated length, not what the unit used, so surplus bytes or an
    // unreadable point list do not shift the units behind it.
    pos += static_cast<size_t>(len);
  }
  return true;
}

}  // namespace

bool DecodeDirectionsUnit(std::span<const uint8_t> buf, DirectionsUnit* unit) {
  if (buf.size() < 3) return false;
  // The count is read as a signed byte, so 0xFF becomes -1 and is refused. The upper bound
  // protects the fixed SubTitle array.
  const int subCount = static_cast<int8_t>(buf[0]);
  if (subCount < 0 || subCount > kMaxUnitSubTitles) return false;
  unit->SubCount = subCount;
  unit->Type = LoadI16(buf.data() + 1);
  size_t pos = 3;
  if (!ReadLenStr(buf, &pos, unit->Title, sizeof(unit->Title), 1)) return false;
  for (int i = 0; i < subCount; ++i)
    if (!ReadLenStr(buf, &pos, unit->SubTitle[i], sizeof(unit->SubTitle[i]), 1)) return false;
  // A unit whose point list cannot be read is kept without points.
  size_t used = 0;
  // A unit left without points makes EncodeDirectionsObj refuse the whole route if it is written
  // again.
  DecodePointList(buf.subspan(pos), unit->Points, &used);
  return true;
}

int EncodeDirectionsObj(ObjPack& pack, DirectionsObj& route) {
  // The unit count is stored as a signed 16-bit number, and the decoder refuses a count below 1,
  // which sets both limits.
  if (route.Units.empty() || route.Units.size() > static_cast<size_t>(kMaxUnits)) return 0;
  for (const DirectionsUnit& unit : route.Units)
    if (unit.Points.empty()) return 0;
  // The longer format is written only when one of the two fields it adds is in use; other routes
  // keep the 61-byte head.
  const bool newer = route.AuxInt1 != 0 || View3dUsed(route.View3d, false);
  std::vector<uint8_t> rec(newer ? kFixed103 : kFixed102, 0);
  uint8_t* p = rec.data();
  StoreI16(p, newer ? 103 : 102);
  StoreI64(p + 16, route.AuxLong1);
  p[24] = route.AuxByte1;
  p[25] = route.ShowLevelMax;
  p[26] = route.AuxByte2;
  p[27] = route.OverlayIdx;
  StoreI16(p + 28, static_cast<int16_t>(route.Units.size()));
  p[30] = route.AuxByte3;
  p[31] = route.CoordKind;
  p[32] = route.LineWidth;
  p[33] = route.LineAlpha;
  StoreI32(p + 34, route.LineClr);
  p[38] = route.Edit;
  p[39] = route.ShowLevel;
  StoreI32(p + 40, route.AuxInt2);
  StorePoints(p + 44, route);
  p[60] = static_cast<uint8_t>(route.DirMode);
  if (newer) {
    StoreView3d(p + 100, route.View3d);
    StoreI32(p + 160, route.AuxInt1);
  }
  // The head must be complete here, since appending may move the vector. The text order is title,
  // name, an empty text, then the comment.
  AppendByteLenStr(rec, FieldText(route.Title), 127);
  AppendByteLenStr(rec, FieldText(route.Name), 99);
  rec.push_back(0);
  AppendLenStr(rec, route.Comment, kMaxCommentLen);
  for (const DirectionsUnit& unit : route.Units)
    if (!EncodeUnit(unit, rec)) return 0;
  return pack.Add(kObjDirections, rec);
}

int DecodeDirectionsObj(std::span<const uint8_t> record, DirectionsObj** out) {
  // Eight bytes cover the two leading numbers; each layout then checks its own head length.
  if (record.size() < kMinDirectionsLen) return 0;
  const uint8_t* p = record.data();
  if (LoadI16(p + 2) > kDirectionsFormatNewest) return -1;
  std::unique_ptr<DirectionsObj> r(new (std::nothrow) DirectionsObj());
  if (!r) return 0;
  const int format = LoadI16(p);
  size_t pos = 0;
  int units = 0;
  bool ok = true;
  if (format == 101) {
    if (record.size() < kFixed101) return 0;
    const int high = static_cast<int8_t>(p[2]);
    // The count is held in base 128: a high byte of 2 and a low byte of 5 give 261 units. A high
    // byte of zero or below adds nothing.
    units = static_cast<int8_t>(p[4]) + (high > 0 ? high * 128 : 0);
    r->LineWidth = p[5];
    r->LineAlpha = p[6];
    r->LineClr = LoadI32(p + 7);
    r->Edit = p[11];
    r->ShowLevel = p[12];
    r->AuxInt2 = LoadI32(p + 13);
    LoadPoints(p + 17, r.get());
    r->DirMode = static_cast<int8_t>(p[33]);
    pos = kFixed101;
    // In format 101 the comment stands before the skipped text and has a one-byte length; the
    // newer formats turn that order round.
    ok = ReadLenStr(record, &pos, r->Title, sizeof(r->Title), 1) &&
         ReadLenStr(record, &pos, r->Name, sizeof(r->Name), 1) &&
         ReadLenStr(record, &pos, &r->Comment, 255, 1, !out) &&
         ReadLenStr(record, &pos, static_cast<std::string*>(nullptr), kMaxSkippedText, 1, true);
  } else {
    pos = format >= 103 ? kFixed103 : kFixed102;
    if (record.size() < pos) return 0;
    r->AuxLong1 = LoadI64(p + 16);
    r->AuxByte1 = p[24];
    r->ShowLevelMax = p[25];
    r->AuxByte2 = p[26];
    r->OverlayIdx = p[27];
    units = LoadI16(p + 28);
    r->AuxByte3 = p[30];
    r->CoordKind = p[31];
    r->LineWidth = p[32];
    r->LineAlpha = p[33];
    r->LineClr = LoadI32(p + 34);
    r->Edit = p[38];
    r->ShowLevel = p[39];
    r->AuxInt2 = LoadI32(p + 40);
    LoadPoints(p + 44, r.get());
    r->DirMode = static_cast<int8_t>(p[60]);
    // Offsets 100 and up lie inside the head only for the 200-byte form; in a 61-byte head they
    // would fall on texts or units.
    if (format >= 103) {
      r->View3d = LoadView3d(p + 100);
      r->AuxInt1 = LoadI32(p + 160);
    }
    ok = ReadLenStr(record, &pos, r->Title, sizeof(r->Title), 1) &&
         ReadLenStr(record, &pos, r->Name, sizeof(r->Name), 1) &&
         ReadLenStr(record, &pos, static_cast<std::string*>(nullptr), kMaxSkippedText, 1, true) &&
         ReadLenStr(record, &pos, &r->Comment, kMaxCommentLen, 4, !out);
  }
  if (!ok || units < 1) return 0;
  // A size query stops before the units are read, so its success says nothing about them.
  if (!out) return kDirectionsObjSize;
  if (!DecodeUnits(record, pos, units, r.get())) return 0;
  *out = r.release();
  return kDirectionsObjSize;
}

void FreeDirectionsUnits(DirectionsObj* route) {
  // Name, comment and the other fields stay, so the route object can be filled with new units.
  if (route) std::vector<DirectionsUnit>().swap(route->Units);
}

void FreeDirectionsObj(DirectionsObj* route, bool deleteSelf) {
  if (!route) return;
  FreeDirectionsUnits(route);
  std::string().swap(route->Comment);
  if (deleteSelf) delete route;
}
