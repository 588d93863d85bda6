// Track records: formats 103 and 104 (with the 3D view), and the older 101 and 102.
#include "objects/records/track_obj.h"

#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

constexpr size_t kFixed103 = 100;
constexpr size_t kFixed104 = 200;
// Covers the 19 fixed bytes of format 101 and one length byte for the name. Newer formats are
// checked against their own sizes.
constexpr size_t kMinTrackLen = 20;
constexpr int32_t kMaxSkippedText = 254;
constexpr int kDefaultDigits = 8;

// The hash covers the coded points followed by the 8 bytes of OwnerID. It depends on the coded
// form, so coding the same points with other Digits can also make the check fail.
bool OwnerCheckHolds(const TrackObj& t, std::span<const uint8_t> codedPoints) {
  std::vector<uint8_t> buf(codedPoints.begin(), codedPoints.end());
  uint8_t id[8];
  StoreI64(id, t.OwnerID);
  buf.insert(buf.end(), id, id + 8);
  return MakeObjIdHash(buf) == t.OwnerCheck;
}

// Only a well-formed block rides in the comment, so that the reader finds it again.
bool HasDrawDetail(const TrackObj& t) { return IsDrawDetailBlock(t.DrawDetail); }

// Expects a zeroed buffer of the format's fixed size. Offsets 2-3 are left at zero, and
// DecodeTrackObj reads them as the format a reader must know.
void StoreFixed(uint8_t* p, int16_t format, const TrackObj& t, bool drawDetail) {
  StoreI16(p, format);
  p[4] = t.Digits;
  p[5] = t.OverlayIdx;
  p[6] = t.CoordKind;
  p[7] = t.AuxByte4;
  StoreI64(p + 8, t.OwnerID);
  StoreI64(p + 16, t.OwnerCheck);
  StoreI64(p + 24, t.AuxLong1);
  p[32] = t.TrackType;
  p[33] = t.AuxByte1;
  p[34] = t.LineType;
  p[35] = t.ShowLevelMax;
  StoreI32(p + 36, t.Custom1);
  StoreI32(p + 40, t.Custom2);
  p[44] = t.CustomType1;
  p[45] = t.CustomType2;
  p[46] = t.CustomType3;
  p[47] = t.CustomType4;
  StoreI32(p + 48, t.AltitudeColor);
  StoreI32(p + 52, t.CircleClr);
  StoreI32(p + 56, t.LineClr);
  StoreU16(p + 60, t.LineWidth);
  // This byte and the next are stored a second time at 72 and 64. LoadFixed103 takes the values
  // from those later places.
  p[62] = t.CadLineShowWid;
  p[63] = t.CircleWidth;
  // Fills offsets 64-75. The tenth entry, at 73, tells the reader that a drawing block rides
  // behind the comment.
  const uint8_t bytes[12] = {t.CircleWidth, t.LineAlpha, t.Edit,           t.ShowName,
                             t.ShowLevel,   t.ShowType,  t.Close,          t.AuxByte2,
                             t.CadLineShowWid, static_cast<uint8_t>(drawDetail ? 1 : 0),
                             t.SplineDegree,   t.AuxByte3};
  memcpy(p + 64, bytes, 12);
  StoreI32(p + 76, t.LineTypeCustom);
  StoreI32(p + 80, t.AuxInt2);
  StoreI32(p + 84, t.AuxInt1);
  StoreF32(p + 88, t.LineTypeScale);
  StoreI32(p + 92, t.AuxInt3);
  StoreI32(p + 96, t.AuxInt4);
  // Only the 200-byte buffer has room for the view; in a 100-byte format 103 buffer this would
  // write past the end.
  if (format >= 104) StoreView3d(p + 100, t.View3d);
}

// Fixed part of formats 103 and up; the draw-detail flag is returned.
bool LoadFixed103(const uint8_t* p, TrackObj* t) {
  t->Digits = p[4];
  t->OverlayIdx = p[5];
  t->CoordKind = p[6];
  t->AuxByte4 = p[7];
  t->OwnerID = LoadI64(p + 8);
  t->OwnerCheck = LoadI64(p + 16);
  t->AuxLong1 = LoadI64(p + 24);
  t->TrackType = p[32];
  t->AuxByte1 = p[33];
  t->LineType = p[34];
  t->ShowLevelMax = p[35];
  t->Custom1 = LoadI32(p + 36);
  t->Custom2 = LoadI32(p + 40);
  t->CustomType1 = p[44];
  t->CustomType2 = p[45];
  t->CustomType3 = p[46];
  t->CustomType4 = p[47];
  t->AltitudeColor = LoadI32(p + 48);
  t->CircleClr = LoadI32(p + 52);
  t->LineClr = LoadI32(p + 56);
  t->LineWidth = LoadU16(p + 60);
  t->CircleWidth = p[64];
  t->LineAlpha = p[65];
  t->Edit = p[66];
  t->ShowName = p[67];
  t->ShowLevel = p[68];
  t->ShowType = p[69];
  t->Close = p[70];
  t->AuxByte2 = p[71];
  t->CadLineShowWid = p[72];
  t->SplineDegree = p[74];
  t->AuxByte3 = p[75];
  t->LineTypeCustom = LoadI32(p + 76);
  t->AuxInt2 = LoadI32(p + 80);
  t->AuxInt1 = LoadI32(p + 84);
  t->LineTypeScale = LoadF32(p + 88);
  t->AuxInt3 = LoadI32(p + 92);
  t->AuxInt4 = LoadI32(p + 96);
  // The flag describes the record and not the track, so it is handed back for the caller to decide
  // whether to call SplitDrawDetail.
  return p[73] != 0;
}

// Reads up to offset 50. Fields this format lacks, such as Close or SplineDegree, keep the zeros
// of the new object.
void LoadFixed102(const uint8_t* p, TrackObj* t) {
  t->Digits = p[4];
  t->OverlayIdx = p[5];
  t->CoordKind = p[6];
  t->OwnerID = LoadI64(p + 8);
  t->OwnerCheck = LoadI64(p + 16);
  t->TrackType = p[24];
  t->AuxByte1 = p[25];
  t->LineType = p[26];
  t->ShowLevelMax = p[27];
  t->AltitudeColor = LoadI32(p + 32);
  t->CircleClr = LoadI32(p + 36);
  t->LineClr = LoadI32(p + 40);
  t->CircleWidth = p[44];
  t->LineAlpha = p[45];
  // The width is split over two places, the high byte at 28 and the low byte at 46: 1 and 44 give
  // 256 + 44 = 300.
  t->LineWidth = static_cast<uint16_t>((p[28] << 8) | p[46]);
  t->Edit = p[47];
  t->ShowName = p[48];
  t->ShowLevel = p[49];
  t->ShowType = p[50];
}

void LoadFixed101(const uint8_t* p, TrackObj* t) {
  t->CircleClr = LoadI32(p + 4);
  t->LineClr = LoadI32(p + 8);
  t->CircleWidth = p[12];
  t->LineAlpha = p[13];
  t->LineWidth = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(p[14])));
  t->Edit = p[15];
  t->ShowName = p[16];
  t->ShowLevel = p[17];
  t->ShowType = p[18];
}

// Moves a drawing-detail block that rides behind the comment's NUL into the track.
void SplitDrawDetail(TrackObj* t) {
  const size_t nul = t->Comment.find('\0');
  if (nul == std::string::npos) return;
  const auto* tail = reinterpret_cast<const uint8_t*>(t->Comment.data() + nul + 1);
  const std::span<const uint8_t> block(tail, t->Comment.size() - nul - 1);
  // The block is copied before the comment is cut, because it points into the comment's own
  // storage. A malformed block is dropped, and the comment is still cut at the NUL.
  if (IsDrawDetailBlock(block)) t->DrawDetail.assign(block.begin(), block.end());
  t->Comment.resize(nul);
}

}  // namespace

bool IsDrawDetailBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < 9 || LoadI32(bytes.data()) != 0) return false;
  int64_t size = 9;
  // The length must be 9 plus the sum of the five signed bytes at 4-8. With 2, 0, 3, 0, 0 the
  // block has to be exactly 14 bytes long.
  for (int i = 4; i <= 8; ++i) size += static_cast<int8_t>(bytes[i]);
  return size == static_cast<int64_t>(bytes.size());
}

int EncodeTrackObj(ObjPack& pack, TrackObj& track) {
  if (track.Points.empty()) return 0;
  // Set before the points are coded and before the fixed part is stored, so the record names the
  // digits really used. The default also stays in the caller's track.
  if (track.Digits == 0) track.Digits = kDefaultDigits;
  std::vector<uint8_t> points;
  if (EncodeObjPoints(track.Points, points, track.Digits) == 0) return 0;
  // The points must be coded by now, since the check hashes them. A failed check clears the owner
  // in the caller's track too.
  if (track.OwnerID > 0 && !OwnerCheckHolds(track, points)) track.OwnerID = 0;
  const bool view = View3dUsed(track.View3d, false);
  const bool drawDetail = HasDrawDetail(track);
  std::vector<uint8_t> rec(view ? kFixed104 : kFixed103, 0);
  StoreFixed(rec.data(), view ? 104 : 103, track, drawDetail);
  AppendByteLenStr(rec, FieldText(track.Name), 99);
  rec.push_back(0);
  if (drawDetail) {
    // Comment, NUL and block share one length limit, and the comment gives way. With a 14-byte
    // block, 1048576 - 1 - 14 = 1048561 bytes of comment remain; a negative room leaves none.
    const int64_t room = kMaxCommentLen - 1 - static_cast<int64_t>(track.DrawDetail.size());
    std::string field = track.Comment.substr(0, room > 0 ? static_cast<size_t>(room) : 0);
    field.push_back('\0');
    field.append(reinterpret_cast<const char*>(track.DrawDetail.data()), track.DrawDetail.size());
    AppendLenStr(rec, field);
  } else {
    AppendLenStr(rec, track.Comment, kMaxCommentLen);
  }
  // The points come last without a length of their own in front; the decoder hands everything
  // behind the comment to DecodeObjPoints.
  rec.insert(rec.end(), points.begin(), points.end());
  return pack.Add(kObjTrack, rec);
}

int DecodeTrackObj(std::span<const uint8_t> record, TrackObj** out) {
  if (record.size() < kMinTrackLen) return 0;
  const uint8_t* p = record.data();
  if (LoadI16(p + 2) > kTrackFormatNewest) return -1;
  std::unique_ptr<TrackObj> t(new (std::nothrow) TrackObj());
  if (!t) return 0;
  const int format = LoadI16(p);
  size_t pos = 0;
  bool drawDetail = false;
  // Formats from 102 on store the comment length in four bytes. Format 101 uses a single byte,
  // hence its limit of 255.
  int32_t commentWidth = 4;
  int32_t commentMax = kMaxCommentLen;
  if (format == 101) {
    LoadFixed101(p, t.get());
    pos = 19;
    commentWidth = 1;
    commentMax = 255;
  } else if (format == 102) {
    if (record.size() < 51) return 0;
    LoadFixed102(p, t.get());
    pos = 51;
  } else {
    // A format number above 104 is read with the 104 layout, provided the check on offset 2 let it
    // through.
    pos = format >= 104 ? kFixed104 : kFixed103;
    if (record.size() < pos) return 0;
    drawDetail = LoadFixed103(p, t.get());
    if (format >= 104) t->View3d = LoadView3d(p + 100);
  }
  if (!ReadLenStr(record, &pos, t->Name, sizeof(t->Name), 1) ||
      !ReadLenStr(record, &pos, static_cast<std::string*>(nullptr), kMaxSkippedText, 1, true) ||
      !ReadLenStr(record, &pos, &t->Comment, commentMax, commentWidth, !out))
    return 0;
  if (drawDetail) SplitDrawDetail(t.get());
  // A track with an owner loads with Edit 0. Format 101 carries no owner, so its stored Edit is
  // kept.
  if (format >= 102 && t->OwnerID > 0) t->Edit = 0;
  // Without out the points are not decoded, so success here says nothing about whether they are
  // well formed.
  if (!out) return kTrackObjSize;
  // Format 101 has no digits byte, and 0 is passed in its place. If the points fail to decode, the
  // unique_ptr frees the track and *out is not set.
  const int digits = format == 101 ? 0 : t->Digits;
  if (DecodeObjPoints(record.subspan(pos), t->Points, digits) == 0) return 0;
  *out = t.release();
  return kTrackObjSize;
}

void FreeTrackObj(TrackObj* track, bool deleteSelf) {
  if (!track) return;
  // As with the sign, the swaps release the memory itself, so the track can stay in use, emptied,
  // when deleteSelf is false.
  std::string().swap(track->Comment);
  std::vector<ObjPoint>().swap(track->Points);
  std::vector<int32_t>().swap(track->SegIdxs);
  std::vector<uint8_t>().swap(track->DrawDetail);
  if (deleteSelf) delete track;
}
