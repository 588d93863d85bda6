// Readers of signs, tracks, areas and routes.
#include <new>
#include <vector>

#include "objects/records/area_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/json/obj_json_read.h"
#include "objects/json/obj_json_read_parts.h"
#include "objects/records/obj_point.h"
#include "objects/records/obj_types.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

namespace {

// Fills sign, track, area and route objects from their JSON envelope and detail. Each reader first
// checks the counts, the required coordinates and the comment length, and only then obtains the
// target, so a refused value allocates nothing and leaves the caller's object alone. After that
// come the name and comment, the plain fields, and for all but signs the point lists, which are
// built aside and swapped in whole. The same options go to the position conversion and to the
// coordinate label, and the two must stay in step.
bool IsPlainNumber(const Json::Value& v) {
  const JsonKind k = JsonKindOf(v);
  return k == JsonKind::kInt || k == JsonKind::kReal;
}

// A declared point count within the caps: at most kJsonMaxPoints and not far
// beyond the coordinates given.
bool PointCountOk(int64_t count, int64_t minimum, const Json::Value& coords) {
  // The number of pairs is rounded down and the slack added: 20 or 21 numbers make 10 pairs and
  // allow a count of up to 26. This keeps a short text from causing a huge allocation by its
  // declared count alone.
  return count >= minimum && count <= kJsonMaxPoints &&
         count <= static_cast<int64_t>(JsonSize(coords) / 2) + kJsonPointCountSlack;
}

// The object to fill: the caller's, or a new one of type T.
template <typename T>
T* Target(void** object) {
  // A failed allocation leaves null, which each caller must test. A given object is cast without a
  // check, so it has to be of type T already.
  if (*object == nullptr) *object = new (std::nothrow) T();
  return static_cast<T*>(*object);
}

// The result of CheckComment is ignored here because each reader has already refused an overlong
// comment. An empty one leaves the stored comment as it was, whereas the name is written in any
// case.
template <typename T>
void ReadEnvelope(const Json::Value& envelope, T* obj) {
  JsonFields(envelope).Text("Name", obj->Name);
  bool take = false;
  CheckComment(envelope, &take);
  if (take) obj->Comment = CommentText(envelope);
}

void ReadLatLng(const Json::Value& list, uint64_t pair, const ObjJsonOptions& options, double* lat, double* lng) {
  *lat = JsonGetDouble(JsonElement(list, 2 * pair));
  *lng = JsonGetDouble(JsonElement(list, 2 * pair + 1));
  // The conversion needs both coordinates, so it runs once per pair after both are read. Pair 3,
  // for example, comes from elements 6 and 7, latitude first.
  ConvertPositionFromInput(options, lat, lng);
}

// The points of a track or area; starts_name is "TrackSegIdxs" or "RgnIdxs".
void ReadObjPoints(const JsonFields& d, int64_t count, const char* starts_name, const ObjJsonOptions& options,
                   std::vector<ObjPoint>* points) {
  // The points start zeroed, so a list that is skipped below leaves its field at 0. The caller's
  // points are not touched until the swap at the end.
  std::vector<ObjPoint> fresh(static_cast<size_t>(count), ObjPoint{});
  const Json::Value& latlng = d["Latlng"];
  for (size_t i = 0; i < fresh.size(); ++i) ReadLatLng(latlng, i, options, &fresh[i].Lat, &fresh[i].Lng);
  const Json::Value& times = d["Time"];
  // A missing list counts as null and is accepted; a value of another type is passed over without
  // refusing the object.
  if (IsJsonArrayOrNull(times)) {
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i].Time = JsonTimeValue(JsonElement(times, i));
  }
  const Json::Value& altitudes = d["Altitude"];
  if (IsJsonArrayOrNull(altitudes)) {
    // PackAltitude gives the whole packed word, so this has to run before the segment starts are
    // marked, or it would wipe their flag. 12.5 metres become 12 in the low bits plus 500 shifted
    // left by 20, which is 524288012.
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i].Altitude = PackAltitude(JsonGetDouble(JsonElement(altitudes, i)));
  }
  const Json::Value& starts = d[starts_name];
  if (IsJsonArrayOrNull(starts)) {
    // The first entry is skipped whatever its value, so [0, 40, 90] marks points 40 and 90 only.
    // The flag shares the altitude word and is added with OR, so a repeated index does no harm and
    // the height is kept.
    for (uint64_t k = 1; k < JsonSize(starts); ++k) {
      const int64_t idx = JsonGetInt(JsonElement(starts, k));
      // The test is made on the 64-bit value before the cast to an index. With 50 points, an entry
      // of 90 or -1 is ignored.
      if (idx >= 0 && idx < count) fresh[static_cast<size_t>(idx)].Altitude |= kAltitudeSegmentStart;
    }
  }
  const Json::Value& cad = d["CadDetails"];
  if (IsJsonArrayOrNull(cad)) {
    // The list is flat with three numbers to a point: point 2 takes elements 6, 7 and 8, the
    // middle one as an integer.
    for (size_t i = 0; i < fresh.size(); ++i) {
      fresh[i].Cad.Value1 = JsonGetDouble(JsonElement(cad, 3 * i));
      fresh[i].Cad.Value2 = static_cast<int32_t>(JsonGetInt(JsonElement(cad, 3 * i + 1)));
      fresh[i].Cad.Value3 = JsonGetDouble(JsonElement(cad, 3 * i + 2));
    }
  }
  // The old points end up in fresh and are released with it on return.
  points->swap(fresh);
}

// Overwrites the extended fields of a sign whether or not their members are present. The caller
// has made sure that the value is an object or null.
void ReadSignExtInfo(const Json::Value& value, SignObj* s) {
  const JsonFields e(value);
  e.Text("FontName", s->FontName);
  e.Text("ExtTypeName", s->ExtTypeName);
  s->FontZoomWithMap = static_cast<uint8_t>(e.Int("FontZoomWithMap"));
  s->FontWithBox = static_cast<uint8_t>(e.Int("FontWithBox"));
  s->FontAlpha = static_cast<uint8_t>(e.Int("FontAlpha"));
  s->FontEffect = static_cast<uint8_t>(e.Int("FontEffect"));
  s->FontBkStyle = static_cast<uint8_t>(e.Int("FontBkStyle"));
  s->FontBindLevel = static_cast<uint8_t>(e.Int("FontBindLevel"));
  s->FontMinLevel = static_cast<uint8_t>(e.Int("FontMinLevel"));
  s->FontMaxLevel = static_cast<uint8_t>(e.Int("FontMaxLevel"));
  s->FontSize = static_cast<int32_t>(e.Int("FontSize"));
  s->FontClr = static_cast<int32_t>(e.Int("FontClr"));
  s->FontBkClr = static_cast<int32_t>(e.Int("FontBkClr"));
  s->ShowComment = static_cast<uint8_t>(e.Int("ShowComment"));
  s->CommentAlign = static_cast<uint8_t>(e.Int("CommentAlign"));
  s->ExtEditable = static_cast<uint8_t>(e.Int("ExtEditable"));
  s->ExtDataLen = static_cast<int32_t>(e.Int("ExtDataLen"));
  s->ExtMapShow = static_cast<uint8_t>(e.Int("ExtMapShow"));
  s->ExtMapThumb = static_cast<uint8_t>(e.Int("ExtMapThumb"));
  s->ExtMapZoom = static_cast<uint8_t>(e.Int("ExtMapZoom"));
  s->ExtMapBindLevel = static_cast<uint8_t>(e.Int("ExtMapBindLevel"));
  s->ExtMapMinLevel = static_cast<uint8_t>(e.Int("ExtMapMinLevel"));
  s->ExtMapMaxLevel = static_cast<uint8_t>(e.Int("ExtMapMaxLevel"));
  s->ExtMapAlpha = static_cast<uint8_t>(e.Int("ExtMapAlpha"));
  s->NoHotMapEvent = static_cast<uint8_t>(e.Int("NoHotMapEvent"));
  s->ExtMapWidth = static_cast<int32_t>(e.Int("ExtMapWidth"));
  s->ExtMapHeight = static_cast<int32_t>(e.Int("ExtMapHeight"));
  s->FontRotateAngle = static_cast<float>(e.Real("FontRotateAngle"));
  s->MapRotateAngle = static_cast<float>(e.Real("MapRotateAngle"));
  s->XScale = static_cast<float>(e.Real("XScale"));
  s->YScale = static_cast<float>(e.Real("YScale"));
  // Ids travel as decimal text, since a JSON number handled as a double loses exactness above 2 to
  // the power 53.
  s->ExtID = e.Id("ExtID");
  const Json::Value& ids = e["ExtIDs"];
  // The old ids are dropped first, so a sign filled again does not gather ids from both texts.
  s->ExtIDs.clear();
  // The limit is tested on the ids stored, and further elements are ignored rather than refusing
  // the sign. A null element ends the list early.
  for (uint64_t k = 0; k < JsonSize(ids) && s->ExtIDs.size() < static_cast<size_t>(kMaxSignExtIds); ++k) {
    const Json::Value& id = JsonElement(ids, k);
    if (id.isNull()) break;
    s->ExtIDs.push_back(JsonIdValue(id));
  }
}

}  // namespace

int ReadSignJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                 const ObjJsonOptions& options) {
  const JsonFields d(detail);
  bool take_comment = false;
  // Both coordinates must be real JSON numbers, so a missing or quoted one refuses the sign
  // instead of placing it at 0.
  if (!IsPlainNumber(d["Lat"]) || !IsPlainNumber(d["Lng"]) || !CheckComment(envelope, &take_comment)) return 0;
  SignObj* s = Target<SignObj>(object);
  if (s == nullptr) return 0;
  ReadEnvelope(envelope, s);
  s->Lat = d.Real("Lat");
  s->Lng = d.Real("Lng");
  // The position is converted in place, so both raw values must be stored by now, and it must
  // happen only once.
  ConvertPositionFromInput(options, &s->Lat, &s->Lng);
  s->CoordKind = CoordKindFromLabel(d.Int("Gcj02"), options);
  const JsonFields event(d["SignEvent"]);
  s->Event.Radius = static_cast<int32_t>(event.Int("Radius"));
  s->Event.ShowClr = static_cast<int32_t>(event.Int("ShowClr"));
  ReadViewInto(d["Obj3dView"], &s->View3d);
  s->Altitude = PackAltitude(d.Real("Altitude"));
  s->Time = d.Time("Time");
  s->EditMode = static_cast<uint8_t>(d.Int("EditMode"));
  s->OverlayIdx = static_cast<uint8_t>(d.Int("OverlayIdx"));
  s->TxtType = static_cast<uint8_t>(d.Int("TxtType"));
  s->ShowLevelMax = static_cast<uint8_t>(d.Int("ShowLevelMax"));
  s->TimeUncertain = static_cast<uint8_t>(d.Int("TimeUncertain"));
  s->ShowLevel = d.ShowLevel("ShowLevel");
  // A missing SignPic passes as null, and the picture fields are then overwritten as for absent
  // members. Only a value of another type leaves them as they were.
  if (IsJsonObjectOrNull(d["SignPic"])) {
    const JsonFields pic(d["SignPic"]);
    s->SignPic = static_cast<int32_t>(pic.Int("SignPic"));
    s->AlignFlag = static_cast<uint8_t>(pic.Int("AlignFlag"));
    s->SignClr = static_cast<int32_t>(pic.Int("SignClr"));
    s->PicScale = static_cast<uint8_t>(pic.Int("PicScale"));
    s->SignPicNum = static_cast<uint8_t>(pic.Int("SignPicNum"));
    s->SignPicNumOffx = static_cast<uint8_t>(pic.Int("SignPicNumOffx"));
    s->SignPicNumOffy = static_cast<uint8_t>(pic.Int("SignPicNumOffy"));
    s->SignPicNumClr = static_cast<uint8_t>(pic.Int("SignPicNumClr"));
    s->SignPicNumSize = static_cast<uint8_t>(pic.Int("SignPicNumSize"));
  }
  if (IsJsonObjectOrNull(d["ExtInfo"])) ReadSignExtInfo(d["ExtInfo"], s);
  // Clients send the display flags as "NameShowSta"; the writer's own names
  // are taken when those are absent, so written text reads back whole.
  const char* sta = d["NameShowSta"].isNull() ? "TxtShowSta" : "NameShowSta";
  // The two names are chosen separately: a text with NameShowSta but no NameShowStaSet takes the
  // second flag from TxtShowStaSet.
  const char* sta_set = d["NameShowStaSet"].isNull() ? "TxtShowStaSet" : "NameShowStaSet";
  s->TxtShowSta = static_cast<uint8_t>(d.Int(sta));
  s->TxtShowStaSet = static_cast<uint8_t>(d.Int(sta_set));
  return kObjSign;
}

int ReadTrackJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                  const ObjJsonOptions& options) {
  const JsonFields d(detail);
  bool take_comment = false;
  // Mtp, not the length of Latlng, decides how many points the track gets. With Mtp 10 and 30
  // pairs the first 10 are read; with 14 pairs Mtp may be up to 30.
  const int64_t count = d.Int("Mtp");
  // Latlng has to be an array here, as null is not enough, and a track needs at least one point.
  if (d["Latlng"].type() != Json::arrayValue || !PointCountOk(count, 1, d["Latlng"]) ||
      !CheckComment(envelope, &take_comment)) {
    return 0;
  }
  TrackObj* t = Target<TrackObj>(object);
  if (t == nullptr) return 0;
  ReadEnvelope(envelope, t);
  t->CoordKind = CoordKindFromLabel(d.Int("Gcj02"), options);
  ReadViewInto(d["Obj3dView"], &t->View3d);
  t->OverlayIdx = static_cast<uint8_t>(d.Int("OverlayIdx"));
  t->ShowLevelMax = static_cast<uint8_t>(d.Int("ShowLevelMax"));
  t->TrackType = static_cast<uint8_t>(d.Int("TrackType"));
  t->ShowName = static_cast<uint8_t>(d.Int("ShowName"));
  t->AltitudeColor = static_cast<int32_t>(d.Int("AltitudeColor"));
  t->Edit = static_cast<uint8_t>(d.Int("Edit"));
  t->CustomType1 = static_cast<uint8_t>(d.Int("CustomType1"));
  t->CustomType2 = static_cast<uint8_t>(d.Int("CustomType2"));
  t->CustomType3 = static_cast<uint8_t>(d.Int("CustomType3"));
  t->CustomType4 = static_cast<uint8_t>(d.Int("CustomType4"));
  t->Custom1 = static_cast<int32_t>(d.Int("Custom1"));
  t->Custom2 = static_cast<int32_t>(d.Int("Custom2"));
  t->ShowLevel = d.ShowLevel("ShowLevel");
  // A TrackDraw of the wrong type only skips the drawing style; the area reader refuses the whole
  // object for it.
  if (IsJsonObjectOrNull(d["TrackDraw"])) {
    const JsonFields draw(d["TrackDraw"]);
    t->LineClr = static_cast<int32_t>(draw.Int("LineClr"));
    t->CircleClr = static_cast<int32_t>(draw.Int("CircleClr"));
    // A track's width keeps 16 bits, while areas and routes narrow theirs to 8, so this cast does
    // not carry over to them.
    t->LineWidth = static_cast<uint16_t>(draw.Int("LineWidth"));
    t->CadLineShowWid = static_cast<uint8_t>(draw.Int("CadLineShowWid"));
    t->CircleWidth = static_cast<uint8_t>(draw.Int("CircleWidth"));
    t->LineAlpha = static_cast<uint8_t>(draw.Int("LineAlpha"));
    t->ShowType = static_cast<uint8_t>(draw.Int("ShowType"));
    t->LineType = static_cast<uint8_t>(draw.Int("LineType"));
    t->SplineDegree = static_cast<uint8_t>(draw.Int("SplineDegree"));
    t->LineTypeCustom = static_cast<int32_t>(draw.Int("LineTypeCustom"));
    t->NeedDrawDetail = static_cast<uint8_t>(draw.Int("NeedDrawDetail"));
    t->Close = static_cast<uint8_t>(draw.Int("Close"));
    t->LineTypeScale = static_cast<float>(draw.Real("LineTypeScale"));
  }
  // The count has passed the caps above, which ReadObjPoints relies on because it allocates
  // without a check of its own.
  ReadObjPoints(d, count, "TrackSegIdxs", options, &t->Points);
  return kObjTrack;
}

int ReadAreaJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                 const ObjJsonOptions& options) {
  const JsonFields d(detail);
  bool take_comment = false;
  const int64_t count = d.Int("Mtp");
  // TrackDraw is only checked for its type; the area's colours and widths come from the detail
  // itself. The smallest accepted count is 2, against 1 for a track.
  if (!IsJsonObjectOrNull(d["TrackDraw"]) || d["Latlng"].type() != Json::arrayValue ||
      !PointCountOk(count, 2, d["Latlng"]) || !CheckComment(envelope, &take_comment)) {
    return 0;
  }
  AreaObj* a = Target<AreaObj>(object);
  if (a == nullptr) return 0;
  ReadEnvelope(envelope, a);
  ReadViewInto(d["Obj3dView"], &a->View3d);
  a->CoordKind = CoordKindFromLabel(d.Int("Gcj02"), options);
  a->OverlayIdx = static_cast<uint8_t>(d.Int("OverlayIdx"));
  a->ShowLevelMax = static_cast<uint8_t>(d.Int("ShowLevelMax"));
  a->OuterRgnIdx = static_cast<int16_t>(d.Int("OuterRgnIdx"));
  a->LineClr = static_cast<int32_t>(d.Int("LineClr"));
  a->AreaClr = static_cast<int32_t>(d.Int("AreaClr"));
  a->CadLineShowWid = static_cast<uint8_t>(d.Int("CadLineShowWid"));
  a->LineWidth = static_cast<uint8_t>(d.Int("LineWidth"));
  a->LineAlpha = static_cast<uint8_t>(d.Int("LineAlpha"));
  a->AreaAlpha = static_cast<uint8_t>(d.Int("AreaAlpha"));
  a->ShowFlag = static_cast<uint8_t>(d.Int("ShowFlag"));
  a->EditMode = static_cast<uint8_t>(d.Int("EditMode"));
  a->FillType = static_cast<uint8_t>(d.Int("FillType"));
  a->FillSubType = static_cast<uint8_t>(d.Int("FillSubType"));
  a->FillPattern = static_cast<int32_t>(d.Int("FillPattern"));
  a->FillChgClr = static_cast<int32_t>(d.Int("FillChgClr"));
  a->ShowLevel = d.ShowLevel("ShowLevel");
  a->FillRotate = static_cast<float>(d.Real("FillRotate"));
  a->FillScale = static_cast<float>(d.Real("FillScale"));
  a->FillOffsetX = static_cast<float>(d.Real("FillOffsetX"));
  a->FillOffsetY = static_cast<float>(d.Real("FillOffsetY"));
  // Any nonzero number becomes 1. A plain cast to eight bits would turn 256 into 0.
  a->bLlProtect = d.Int("bLlProtect") != 0 ? 1 : 0;
  a->StartAngle = d.Real("StartAngle");
  a->EndAngle = d.Real("EndAngle");
  // Both angles must be read before this step, because it works on the pair. A second call would
  // turn them back to the JSON convention.
  FlipAnglePair(&a->StartAngle, &a->EndAngle);
  ReadObjPoints(d, count, "RgnIdxs", options, &a->Points);
  return kObjArea;
}

int ReadDirectionsJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                       const ObjJsonOptions& options) {
  const JsonFields d(detail);
  bool take_comment = false;
  const int64_t unit_count = d.Int("Unit");
  const Json::Value& units = d["DirectionsUnits"];
  // The declared unit count may pass the array's length by the slack: 20 units given allow up to
  // 36. Units past the end are then read as absent ones.
  if (unit_count < 1 || unit_count > kJsonMaxUnits ||
      unit_count > static_cast<int64_t>(JsonSize(units)) + kJsonUnitCountSlack ||
      !IsJsonObjectOrNull(d["DirectionsSrh"]) || units.type() != Json::arrayValue ||
      !CheckComment(envelope, &take_comment)) {
    return 0;
  }
  // Every unit's point count is checked before anything is written.
  int64_t total_points = 0;
  // This pass only checks. Since all units are examined before the target is obtained, a bad count
  // in the last unit cannot leave a caller's route half changed.
  for (int64_t u = 0; u < unit_count; ++u) {
    const JsonFields unit(JsonElement(units, static_cast<uint64_t>(u)));
    const int64_t mp = unit.Int("Mp");
    if (mp < 0 || !PointCountOk(mp, 0, unit["PointList"])) return 0;
    total_points += mp;
    // The cap applies to the whole route as well: two units of 6000000 points each pass alone but
    // are refused together. Testing after each addition also keeps the sum small.
    if (total_points > kJsonMaxPoints) return 0;
  }
  DirectionsObj* r = Target<DirectionsObj>(object);
  if (r == nullptr) return 0;
  ReadEnvelope(envelope, r);
  ReadViewInto(d["Obj3dView"], &r->View3d);
  r->CoordKind = CoordKindFromLabel(d.Int("Gcj02"), options);
  r->OverlayIdx = static_cast<uint8_t>(d.Int("OverlayIdx"));
  r->ShowLevelMax = static_cast<uint8_t>(d.Int("ShowLevelMax"));
  r->LineClr = static_cast<int32_t>(d.Int("LineClr"));
  r->LineWidth = static_cast<uint8_t>(d.Int("LineWidth"));
  r->LineAlpha = static_cast<uint8_t>(d.Int("LineAlpha"));
  r->Edit = static_cast<uint8_t>(d.Int("Edit"));
  r->ShowLevel = d.ShowLevel("ShowLevel");
  d.Text("Title", r->Title);
  d.Text("DirStart", r->DirStart);
  d.Text("DirEnd", r->DirEnd);
  const JsonFields search(d["DirectionsSrh"]);
  r->DirMode = static_cast<int32_t>(search.Int("DirMode"));
  const JsonFields start(search["PointStart"]);
  // The start and end are objects with named members, unlike the via points, which form a flat
  // list of pairs.
  r->PointStart = {start.Real("Lat"), start.Real("Lng")};
  ConvertPositionFromInput(options, &r->PointStart.Lat, &r->PointStart.Lng);
  const JsonFields end(search["PointEnd"]);
  r->PointEnd = {end.Real("Lat"), end.Real("Lng")};
  ConvertPositionFromInput(options, &r->PointEnd.Lat, &r->PointEnd.Lng);
  const Json::Value& via = search["PointVia"];
  if (IsJsonArrayOrNull(via)) {
    // Eight slots are refilled however long the list is, so via points from an earlier read do not
    // survive a shorter list. Slot 7 takes elements 14 and 15, and anything later is ignored.
    for (uint64_t k = 0; k < 8; ++k) ReadLatLng(via, k, options, &r->PointVia[k].Lat, &r->PointVia[k].Lng);
  }
  FreeDirectionsUnits(r);
  // The units are built aside, so the route receives the list only when each unit is complete.
  std::vector<DirectionsUnit> fresh(static_cast<size_t>(unit_count));
  for (size_t u = 0; u < fresh.size(); ++u) {
    const JsonFields unit(JsonElement(units, u));
    DirectionsUnit& out = fresh[u];
    out.Type = static_cast<int16_t>(unit.Int("Type"));
    out.SubCount = static_cast<int32_t>(unit.Int("SubCount"));
    unit.Text("Title", out.Title);
    const Json::Value& subtitles = unit["SubTitle"];
    // Each subtitle slot is written, with absent elements read as such, and subtitles beyond
    // kMaxUnitSubTitles are ignored.
    for (uint64_t k = 0; k < static_cast<uint64_t>(kMaxUnitSubTitles); ++k) {
      // The size is that of the array inside the unit; it would be wrong if SubTitle became a list
      // of pointers.
      SetCutText(out.SubTitle[k], sizeof out.SubTitle[k], JsonGetStr(JsonElement(subtitles, k)));
    }
    // Mp is read again from the same unchanged value that the checking pass accepted, so it is
    // within the caps and not negative.
    out.Points.assign(static_cast<size_t>(unit.Int("Mp")), RoutePoint{});
    const Json::Value& list = unit["PointList"];
    for (size_t l = 0; l < out.Points.size(); ++l) ReadLatLng(list, l, options, &out.Points[l].Lat, &out.Points[l].Lng);
  }
  // The swap hands over the finished units without copying their point lists.
  r->Units.swap(fresh);
  return kObjDirections;
}
