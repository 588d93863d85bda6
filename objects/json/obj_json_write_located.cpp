// Writers of the located objects: signs, tracks, areas, routes and models.
#include <cmath>
#include <span>

#include "objects/records/area_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/records/model_obj.h"
#include "objects/json/obj_json_view.h"
#include "objects/json/obj_json_write.h"
#include "objects/json/obj_json_write_parts.h"
#include "objects/records/obj_point.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

namespace {

// NaN counts as set, while negative zero counts as unset like plain zero.
bool NonZero(float v) { return v != 0 || std::isnan(v); }

// Opens a nested object member: "name": break {
void OpenNested(ObjJsonWriter& w, const char* name, int level) {
  w.Name(name);
  w.Break(level);
  w.Raw('{');
}

// Closes a nested object member: break } ,
void CloseNested(ObjJsonWriter& w, int level) {
  w.DropComma();
  w.Break(level);
  w.Raw("},");
}

// One position pair as two array elements, converted for output.
void LatLngElements(ObjJsonWriter& w, const CoordOutput& coord, double lat, double lng) {
  // Converts the by-value parameters in place, so the caller's points keep their stored
  // coordinates.
  coord.Convert(&lat, &lng);
  w.RealElement(lat, 8);
  w.RealElement(lng, 8);
}

// Writes "ExtInfo" in up to two parts, or nothing when neither applies. Within a part that
// applies, zero values are written too, so a reader finds the full set of its members; only ExtIDs
// can be absent.
void WriteSignExtInfo(ObjJsonWriter& w, const SignObj& s, int level) {
  // The ext fields count here as well as the font fields. With ExtID 0 and ExtMapShow 1, for
  // example, the member is written with its font part alone.
  const bool font_part = s.FontName[0] != 0 || s.ExtTypeName[0] != 0 || s.FontZoomWithMap || s.FontWithBox ||
                         s.FontAlpha || s.FontEffect || s.FontBkStyle || s.FontBkClr || s.FontMinLevel ||
                         s.FontMaxLevel || s.FontBindLevel || s.FontSize || s.FontClr ||
                         NonZero(s.FontRotateAngle) || s.NoHotMapEvent || s.ShowComment || s.CommentAlign ||
                         s.ExtEditable || s.ExtDataLen || s.ExtMapShow || s.ExtMapThumb || s.ExtMapZoom ||
                         s.ExtMapBindLevel || s.ExtMapMinLevel || s.ExtMapMaxLevel || s.ExtMapAlpha ||
                         NonZero(s.MapRotateAngle) || s.ExtMapWidth || s.ExtMapHeight || NonZero(s.XScale) ||
                         NonZero(s.YScale);
  // ExtID alone decides this part; a type name or a list of ExtIDs without it does not bring it
  // in.
  const bool ext_part = s.ExtID != 0;
  if (!font_part && !ext_part) return;
  OpenNested(w, "ExtInfo", level);
  if (font_part) {
    w.Text("FontName", FieldText(s.FontName));
    w.Int("FontZoomWithMap", s.FontZoomWithMap);
    w.Int("FontWithBox", s.FontWithBox);
    w.Int("FontAlpha", s.FontAlpha);
    w.Int("FontEffect", s.FontEffect);
    w.Int("FontBkStyle", s.FontBkStyle);
    w.Int("FontBkClr", static_cast<uint32_t>(s.FontBkClr));
    w.Int("FontMinLevel", s.FontMinLevel);
    w.Int("FontMaxLevel", s.FontMaxLevel);
    w.Int("FontBindLevel", s.FontBindLevel);
    w.Int("FontSize", s.FontSize);
    w.Int("FontClr", static_cast<uint32_t>(s.FontClr));
    w.Real("FontRotateAngle", s.FontRotateAngle);
    w.Int("NoHotMapEvent", s.NoHotMapEvent);
    w.Int("ShowComment", s.ShowComment);
    w.Int("CommentAlign", s.CommentAlign);
  }
  if (ext_part) {
    w.Id("ExtID", s.ExtID);
    w.Text("ExtTypeName", FieldText(s.ExtTypeName));
    w.Int("ExtEditable", s.ExtEditable);
    w.Int("ExtDataLen", s.ExtDataLen);
    w.Int("ExtMapShow", s.ExtMapShow);
    w.Int("ExtMapThumb", s.ExtMapThumb);
    w.Int("ExtMapZoom", s.ExtMapZoom);
    w.Int("ExtMapBindLevel", s.ExtMapBindLevel);
    w.Int("ExtMapMinLevel", s.ExtMapMinLevel);
    w.Int("ExtMapMaxLevel", s.ExtMapMaxLevel);
    w.Int("ExtMapAlpha", s.ExtMapAlpha);
    // The font part has already written this member when it is present, so the test prevents a
    // duplicate name. Without a font part the value here is 0, since any other value would have
    // set font_part.
    if (!font_part) w.Int("NoHotMapEvent", s.NoHotMapEvent);
    w.Int("ExtMapWidth", s.ExtMapWidth);
    w.Int("ExtMapHeight", s.ExtMapHeight);
    w.Real("MapRotateAngle", s.MapRotateAngle);
    w.Real("XScale", s.XScale);
    w.Real("YScale", s.YScale);
    if (!s.ExtIDs.empty()) {
      w.Name("ExtIDs");
      w.Raw('[');
      for (int64_t id : s.ExtIDs) w.IdElement(id);
      w.CloseArray();
    }
  }
  CloseNested(w, level);
}

// The point arrays of tracks and areas after "Mtp" and "Latlng".
struct PointArrays {
  bool altitude = false;
  bool starts = false;  // a point after the first starts a segment or region
  bool time = false;
};

// Finds in one pass which optional arrays are worth writing; a single point with a value is enough
// to bring in the array for all points. The start mark is a bit inside Altitude, so starts being
// set implies that altitude is set too.
PointArrays ScanPoints(std::span<const ObjPoint> points) {
  PointArrays a;
  for (size_t i = 0; i < points.size(); ++i) {
    const ObjPoint& p = points[i];
    a.altitude |= p.Altitude != 0;
    // The first point is left out because it opens a segment whether marked or not. A mark on it
    // alone therefore does not call for the array.
    a.starts |= i > 0 && (p.Altitude & kAltitudeSegmentStart) != 0;
    a.time |= p.Time != 0;
  }
  return a;
}

bool TrackHasCad(std::span<const ObjPoint> points) {
  for (const ObjPoint& p : points) {
    // Value1 has a tolerance: 0.00005 counts as empty and 0.001 as present. The negated comparison
    // also makes NaN count as present, which a plain "greater than" test would miss.
    if (!(std::fabs(p.Cad.Value1) <= 0.0001) || p.Cad.Value2 != 0 || p.Cad.Value3 != 0 || std::isnan(p.Cad.Value3)) {
      return true;
    }
  }
  return false;
}

bool AreaHasCad(std::span<const ObjPoint> points) {
  for (const ObjPoint& p : points) {
    // Unlike TrackHasCad there is no tolerance, so a Value1 of 0.00005 is enough to write the
    // array.
    if (p.Cad.Value1 != 0 || p.Cad.Value2 != 0 || p.Cad.Value3 != 0 || std::isnan(p.Cad.Value1) ||
        std::isnan(p.Cad.Value3)) {
      return true;
    }
  }
  return false;
}

void WriteLatLngArray(ObjJsonWriter& w, std::span<const ObjPoint> points, const CoordOutput& coord) {
  w.Name("Latlng");
  w.Raw('[');
  // Each point adds two elements, latitude first, so "Mtp" 3 goes with six numbers here.
  for (const ObjPoint& p : points) LatLngElements(w, coord, p.Lat, p.Lng);
  w.CloseArray();
}

void WriteAltitudeArray(ObjJsonWriter& w, std::span<const ObjPoint> points) {
  w.Name("Altitude");
  w.Raw('[');
  // Points with altitude 0 are written as well, so element i belongs to point i. The stored
  // integer also carries the start mark and so goes through PackedAltitudeValue instead of being
  // written raw.
  for (const ObjPoint& p : points) w.RealElement(PackedAltitudeValue(p.Altitude), 6);
  w.CloseArray();
}

void WriteStartsArray(ObjJsonWriter& w, const char* name, std::span<const ObjPoint> points) {
  w.Name(name);
  w.Raw('[');
  // Index 0 is written without looking at the first point. Five points with marks on the third and
  // fifth give 0, 2, 4.
  w.IntElement(0);
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i].Altitude != 0 && (points[i].Altitude & kAltitudeSegmentStart) != 0) {
      w.IntElement(static_cast<int64_t>(i));
    }
  }
  w.CloseArray();
}

void WriteTimeArray(ObjJsonWriter& w, std::span<const ObjPoint> points) {
  w.Name("Time");
  w.Raw('[');
  // Zero times keep their place, for the same match by index as in the altitude array.
  for (const ObjPoint& p : points) w.TimeElement(static_cast<uint32_t>(p.Time));
  w.CloseArray();
}

void WriteCadArray(ObjJsonWriter& w, std::span<const ObjPoint> points) {
  w.Name("CadDetails");
  w.Raw('[');
  // Three elements per point, so the values of point i start at element 3 * i. Points without
  // details still take up their three places.
  for (const ObjPoint& p : points) {
    w.RealElement(p.Cad.Value1, 6);
    w.IntElement(p.Cad.Value2);
    w.RealElement(p.Cad.Value3, 6);
  }
  w.CloseArray();
}

}  // namespace

// A sign has no condition to refuse on, so this always returns true.
bool AppendSignJson(std::string& out, const SignObj& s, int level, const ObjJsonOptions& options) {
  ObjJsonWriter w(out);
  const int L = level;
  OpenEnvelope(w, s.Name, sizeof s.Name, kObjSign, &s.Comment, L);
  const CoordOutput coord(s.CoordKind, options);
  // Convert changes its arguments in place, so it works on copies and the const sign stays as it
  // is.
  double lat = s.Lat, lng = s.Lng;
  coord.Convert(&lat, &lng);
  w.Real("Lat", lat);
  w.Real("Lng", lng);
  // Taken from the same CoordOutput that converted the position, so that label and numbers belong
  // together. The "Gcj02" inside "Obj3dView" is a separate flag, for the view position, which is
  // written without conversion.
  w.Int("Gcj02", coord.label());
  // Appends to out through a writer of its own. That works between two members of w because both
  // writers add to the same string, and the view ends with a comma and a break ready for the next
  // member.
  WriteObj3dViewJson(LoadObj3dView(s.View3d), out, L + 1);
  w.Real("Altitude", PackedAltitudeValue(s.Altitude));
  w.Int("EditMode", s.EditMode);
  w.Int("OverlayIdx", s.OverlayIdx);
  w.Int("TxtType", s.TxtType);
  w.Int("ShowLevel", int64_t{s.ShowLevel} + 1);
  w.Int("ShowLevelMax", s.ShowLevelMax);
  w.Int("TimeUncertain", s.TimeUncertain);
  OpenNested(w, "SignEvent", L + 2);
  w.Int("Radius", static_cast<uint32_t>(s.Event.Radius));
  w.Int("ShowClr", static_cast<uint32_t>(s.Event.ShowClr));
  CloseNested(w, L + 2);
  if (s.Time != 0) w.Time("Time", static_cast<uint32_t>(s.Time));
  // One nonzero field brings in the whole group, zeros included; when all nine are zero the member
  // is left out. "SignEvent" above is written in either case.
  if (s.SignPic || s.AlignFlag || s.SignClr || s.PicScale || s.SignPicNum || s.SignPicNumOffx ||
      s.SignPicNumOffy || s.SignPicNumClr || s.SignPicNumSize) {
    OpenNested(w, "SignPic", L + 2);
    w.Int("SignPic", s.SignPic);
    w.Int("AlignFlag", s.AlignFlag);
    w.Int("SignClr", static_cast<uint32_t>(s.SignClr));
    w.Int("PicScale", s.PicScale);
    w.Int("SignPicNum", s.SignPicNum);
    w.Int("SignPicNumOffx", s.SignPicNumOffx);
    w.Int("SignPicNumOffy", s.SignPicNumOffy);
    w.Int("SignPicNumClr", s.SignPicNumClr);
    w.Int("SignPicNumSize", s.SignPicNumSize);
    CloseNested(w, L + 2);
  }
  // May add nothing; the members after it do not depend on it, since the text already ends in a
  // comma either way.
  WriteSignExtInfo(w, s, L + 2);
  w.Int("TxtShowSta", s.TxtShowSta);
  w.Int("TxtShowStaSet", s.TxtShowStaSet);
  CloseEnvelope(w, L);
  return true;
}

bool AppendTrackJson(std::string& out, const TrackObj& t, int level, const ObjJsonOptions& options) {
  // Tested before anything is appended, so a refusal leaves out untouched, also for callers that
  // do not roll back.
  if (t.Points.empty()) return false;
  ObjJsonWriter w(out);
  const int L = level;
  OpenEnvelope(w, t.Name, sizeof t.Name, kObjTrack, &t.Comment, L);
  const CoordOutput coord(t.CoordKind, options);
  w.Int("Gcj02", coord.label());
  WriteObj3dViewJson(LoadObj3dView(t.View3d), out, L + 1);
  w.Int("OverlayIdx", t.OverlayIdx);
  w.Int("TrackType", t.TrackType);
  w.Int("ShowLevel", int64_t{t.ShowLevel} + 1);
  w.Int("ShowLevelMax", t.ShowLevelMax);
  w.Int("AltitudeColor", static_cast<uint32_t>(t.AltitudeColor));
  w.Int("ShowName", t.ShowName);
  w.Int("Edit", t.Edit);
  // The custom members appear only when nonzero, so an absent one stands for 0.
  if (t.CustomType1) w.Int("CustomType1", t.CustomType1);
  if (t.CustomType2) w.Int("CustomType2", t.CustomType2);
  if (t.CustomType3) w.Int("CustomType3", t.CustomType3);
  if (t.CustomType4) w.Int("CustomType4", t.CustomType4);
  if (t.Custom1) w.Int("Custom1", t.Custom1);
  if (t.Custom2) w.Int("Custom2", t.Custom2);
  OpenNested(w, "TrackDraw", L + 2);
  w.Int("LineClr", static_cast<uint32_t>(t.LineClr));
  w.Int("LineWidth", t.LineWidth);
  w.Int("CadLineShowWid", t.CadLineShowWid);
  w.Int("LineAlpha", t.LineAlpha);
  w.Int("ShowType", t.ShowType);
  w.Int("LineType", t.LineType);
  w.Int("CircleClr", static_cast<uint32_t>(t.CircleClr));
  w.Int("CircleWidth", t.CircleWidth);
  w.Int("SplineDegree", t.SplineDegree);
  w.Int("LineTypeCustom", static_cast<uint32_t>(t.LineTypeCustom));
  w.Real("LineTypeScale", t.LineTypeScale);
  w.Int("NeedDrawDetail", t.NeedDrawDetail);
  w.Int("Close", t.Close);
  CloseNested(w, L + 2);
  const std::span<const ObjPoint> points(t.Points);
  // The count comes before the arrays and gives their scale: two elements per point in "Latlng",
  // one in "Altitude" and "Time", three in "CadDetails".
  w.Int("Mtp", static_cast<int64_t>(points.size()));
  WriteLatLngArray(w, points, coord);
  // Scanned once, after which the optional arrays follow in a fixed order. A track whose points
  // have neither altitude nor time ends up with "Latlng" and possibly "CadDetails".
  const PointArrays arrays = ScanPoints(points);
  if (arrays.altitude) WriteAltitudeArray(w, points);
  if (arrays.starts) WriteStartsArray(w, "TrackSegIdxs", points);
  if (arrays.time) WriteTimeArray(w, points);
  if (TrackHasCad(points)) WriteCadArray(w, points);
  CloseEnvelope(w, L);
  return true;
}

bool AppendAreaJson(std::string& out, const AreaObj& a, int level, const ObjJsonOptions& options) {
  // Applies before bLlProtect is looked at, so a protected area with fewer than two points gives
  // no text either.
  if (a.Points.size() < 2) return false;
  ObjJsonWriter w(out);
  const int L = level;
  OpenEnvelope(w, a.Name, sizeof a.Name, kObjArea, &a.Comment, L);
  const CoordOutput coord(a.CoordKind, options);
  w.Int("Gcj02", coord.label());
  WriteObj3dViewJson(LoadObj3dView(a.View3d), out, L + 1);
  w.Int("OverlayIdx", a.OverlayIdx);
  w.Int("ShowLevel", int64_t{a.ShowLevel} + 1);
  w.Int("ShowLevelMax", a.ShowLevelMax);
  // The cast shows a negative index as its unsigned 16-bit value: -1 is written as 65535.
  w.Int("OuterRgnIdx", static_cast<uint16_t>(a.OuterRgnIdx));
  w.Int("EditMode", a.EditMode);
  w.Int("ShowFlag", a.ShowFlag);
  w.Int("LineClr", static_cast<uint32_t>(a.LineClr));
  w.Int("LineWidth", a.LineWidth);
  w.Int("CadLineShowWid", a.CadLineShowWid);
  w.Int("LineAlpha", a.LineAlpha);
  w.Int("AreaClr", static_cast<uint32_t>(a.AreaClr));
  w.Int("AreaAlpha", a.AreaAlpha);
  // The angles are adjusted as a pair on local doubles, so both have to be loaded before the call
  // and written after it; the area keeps its stored values.
  double start = a.StartAngle, end = a.EndAngle;
  FlipAnglePair(&start, &end);
  w.Real("StartAngle", start);
  w.Real("EndAngle", end);
  w.Int("FillType", a.FillType);
  w.Int("FillSubType", a.FillSubType);
  w.Int("FillPattern", static_cast<uint32_t>(a.FillPattern));
  w.Int("FillChgClr", static_cast<uint32_t>(a.FillChgClr));
  w.Real("FillRotate", a.FillRotate);
  w.Real("FillScale", a.FillScale);
  w.Real("FillOffsetX", a.FillOffsetX);
  w.Real("FillOffsetY", a.FillOffsetY);
  const std::span<const ObjPoint> points(a.Points);
  // A set flag is written in place of "Mtp", "Latlng", "Altitude", "RgnIdxs" and "Time". When it
  // is clear the flag itself is absent, so a reader sees either the flag or the count.
  if (a.bLlProtect) {
    w.Int("bLlProtect", a.bLlProtect);
  } else {
    w.Int("Mtp", static_cast<int64_t>(points.size()));
    WriteLatLngArray(w, points, coord);
    const PointArrays arrays = ScanPoints(points);
    if (arrays.altitude) {
      WriteAltitudeArray(w, points);
      // Nesting this under the altitude test loses no region starts, because a marked point has a
      // nonzero Altitude and so sets both flags.
      if (arrays.starts) WriteStartsArray(w, "RgnIdxs", points);
    }
    if (arrays.time) WriteTimeArray(w, points);
  }
  if (AreaHasCad(points)) WriteCadArray(w, points);
  CloseEnvelope(w, L);
  return true;
}

// There is no minimum of points or units: a route without units is still written, with "Unit" 0
// and an empty "DirectionsUnits" array.
bool AppendDirectionsJson(std::string& out, const DirectionsObj& r, int level, const ObjJsonOptions& options) {
  ObjJsonWriter w(out);
  const int L = level;
  OpenEnvelope(w, r.Name, sizeof r.Name, kObjDirections, &r.Comment, L);
  w.Text("Title", FieldText(r.Title));
  w.Text("DirStart", FieldText(r.DirStart));
  w.Text("DirEnd", FieldText(r.DirEnd));
  const CoordOutput coord(r.CoordKind, options);
  w.Int("Gcj02", coord.label());
  WriteObj3dViewJson(LoadObj3dView(r.View3d), out, L + 1);
  w.Int("OverlayIdx", r.OverlayIdx);
  w.Int("ShowLevel", int64_t{r.ShowLevel} + 1);
  w.Int("ShowLevelMax", r.ShowLevelMax);
  w.Int("LineClr", static_cast<uint32_t>(r.LineClr));
  w.Int("LineWidth", r.LineWidth);
  w.Int("LineAlpha", r.LineAlpha);
  w.Int("Edit", r.Edit);
  w.Int("Unit", static_cast<int64_t>(r.Units.size()));
  OpenNested(w, "DirectionsSrh", L + 2);
  w.Int("DirMode", r.DirMode);
  // Pairs each end with its member name by index, so both arrays must keep the same order.
  const RoutePoint* ends[2] = {&r.PointStart, &r.PointEnd};
  const char* end_names[2] = {"PointStart", "PointEnd"};
  for (int k = 0; k < 2; ++k) {
    // Fresh copies for each end, converted with the route's one CoordOutput, which also serves the
    // via points and the unit points below.
    double lat = ends[k]->Lat, lng = ends[k]->Lng;
    coord.Convert(&lat, &lng);
    OpenNested(w, end_names[k], L + 3);
    w.Real("Lat", lat);
    w.Real("Lng", lng);
    CloseNested(w, L + 3);
  }
  w.Name("PointVia");
  w.Raw('[');
  // Via points are bare number pairs in one flat array, unlike the two ends, which are objects
  // with named members.
  for (const RoutePoint& via : r.PointVia) LatLngElements(w, coord, via.Lat, via.Lng);
  w.CloseArray();
  CloseNested(w, L + 2);
  w.Name("DirectionsUnits");
  w.Raw('[');
  for (size_t u = 0; u < r.Units.size(); ++u) {
    const DirectionsUnit& unit = r.Units[u];
    w.Break(L + 3);
    // As with folder children, the comma leads every unit after the first, so the closing bracket
    // can follow the last unit directly.
    if (u > 0) w.Raw(',');
    w.Raw('{');
    w.Int("Mp", static_cast<int64_t>(unit.Points.size()));
    // Written as stored, not counted from the "SubTitle" array, which lists every element of
    // unit.SubTitle. "Mp" above is counted from the points, so "PointList" holds twice that many
    // numbers.
    w.Int("SubCount", unit.SubCount);
    w.Int("Type", unit.Type);
    w.Text("Title", FieldText(unit.Title));
    w.Name("SubTitle");
    w.Raw('[');
    for (const auto& sub : unit.SubTitle) w.TextElement(FieldText(sub));
    w.CloseArray();
    w.Name("PointList");
    w.Raw('[');
    for (const RoutePoint& p : unit.Points) LatLngElements(w, coord, p.Lat, p.Lng);
    w.CloseArray();
    // Closing an array leaves a comma for a next member; "PointList" is the last one here, so it
    // has to go before the brace.
    w.DropComma();
    w.Break(L + 3);
    w.Raw('}');
  }
  w.Raw("],");
  CloseEnvelope(w, L);
  return true;
}

bool AppendModelJson(std::string& out, const ModelObj& m, int level, const ObjJsonOptions& options) {
  ObjJsonWriter w(out);
  const int L = level;
  // A model keeps its name, comment, view, ShowLevel and EditMode in its footprint area, while
  // coordinate kind and position come from the model itself. The footprint's points are not
  // written.
  const AreaObj& f = m.Footprint;
  OpenEnvelope(w, f.Name, sizeof f.Name, kObjModel, &f.Comment, L);
  const CoordOutput coord(m.CoordKind, options);
  w.Int("Gcj02", coord.label());
  WriteObj3dViewJson(LoadObj3dView(f.View3d), out, L + 1);
  w.Text("ModelName", FieldText(m.ModelName));
  w.Int("DnLatlng", m.DnLatlng);
  w.Int("TotalVector", m.TotalVector);
  w.Real("MinDistShow", m.MinDistShow);
  w.Real("MaxDistShow", m.MaxDistShow);
  w.Real("Scale", m.Scale);
  w.Real("ScaleX", m.ScaleX);
  w.Real("ScaleY", m.ScaleY);
  w.Real("ScaleZ", m.ScaleZ);
  w.Real("RotateX", m.RotateX);
  w.Real("RotateY", m.RotateY);
  w.Real("RotateZ", m.RotateZ);
  w.Real("MiterScale", m.MiterScale);
  double lat = m.Lat, lng = m.Lng;
  // Only latitude and longitude are converted; Alt is written as stored.
  coord.Convert(&lat, &lng);
  w.Real("Lng", lng);
  w.Real("Lat", lat);
  w.Real("Alt", m.Alt);
  w.Int("AltType", m.AltType);
  w.Int("AltFlag", m.AltFlag);
  w.Name("Box");
  w.Raw('[');
  for (float v : m.Box) w.RealElement(v, 6);
  w.CloseArray();
  w.Int("NoClickEvent", m.NoClickEvent);
  w.Int("NeedSaveFlag", m.NeedSaveFlag);
  // A stored 32 is written as 0 and every other value, 0 included, as 1, so the text does not
  // carry the original number.
  w.Int("Show", m.Show == 32 ? 0 : 1);
  // The footprint's ShowLevel is reduced to the same two states here, not shown as a level plus
  // one as in the other writers.
  w.Int("Show2dBox", f.ShowLevel == 32 ? 0 : 1);
  w.Int("KeepInMemory", m.KeepInMemory);
  w.Int("EditMode", f.EditMode);
  CloseEnvelope(w, L);
  return true;
}
