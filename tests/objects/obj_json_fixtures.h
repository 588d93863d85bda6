// Small map objects for the JSON form tests.
#pragma once

#include <cstring>
#include <memory>

#include "objects/records/area_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/model_obj.h"
#include "objects/json/obj_json_view.h"
#include "objects/records/obj_text.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

// Builds one small object per call for each of five map object kinds: a sign, a track, an area, a
// directions route and a model. Each call allocates a fresh object and hands it over in a
// unique_ptr, so a caller may change it without touching what another caller holds. Fields not
// assigned here keep the values their types give on construction.
inline std::unique_ptr<SignObj> MakeSign() {
  auto s = std::make_unique<SignObj>();
  SetFieldText(s->Name, "Gate \"A\"");
  s->Lat = 39.915;
  s->Lng = 116.404;
  s->CoordKind = 1;
  // Two numbers share this field: 12 in the low 20 bits and 500 above them, 524288012 in all,
  // which still fits a signed 32-bit integer.
  s->Altitude = 12 | (500 << 20);
  s->ShowLevel = 3;
  s->ShowLevelMax = 18;
  s->Event.Radius = 50;
  s->Event.ShowClr = -1;
  return s;
}

inline std::unique_ptr<TrackObj> MakeTrack() {
  auto t = std::make_unique<TrackObj>();
  SetFieldText(t->Name, "Walk");
  t->Comment = "line1\nline2";
  t->CoordKind = 0;
  t->LineClr = 0xFF0000;
  t->LineWidth = 3;
  t->Custom1 = -7;
  t->Points = {{31.2, 121.4, 1700000000, 5, {}}, {31.3, 121.5, 1700000060, kAltitudeSegmentStart | 6, {}}};
  return t;
}

inline std::unique_ptr<AreaObj> MakeArea() {
  auto a = std::make_unique<AreaObj>();
  SetFieldText(a->Name, "Field");
  a->CoordKind = 0;
  a->StartAngle = 30;
  a->EndAngle = 60;
  a->AreaClr = 0x00FF00;
  a->OuterRgnIdx = -1;
  a->Points = {{30, 120, 0, 0, {}}, {30.5, 120, 0, 0, {1.5, 2, 0}}, {30.5, 120.5, 0, 0, {}}};
  return a;
}

inline std::unique_ptr<DirectionsObj> MakeRoute() {
  auto r = std::make_unique<DirectionsObj>();
  SetFieldText(r->Name, "Route");
  SetFieldText(r->Title, "To work");
  SetFieldText(r->DirStart, "Home");
  SetFieldText(r->DirEnd, "Office");
  r->CoordKind = 0;
  r->PointStart = {31, 121};
  r->PointEnd = {31.1, 121.1};
  // Only the first of the two units is filled; the second keeps its defaults. SubCount below
  // matches the single subtitle set.
  r->Units.resize(2);
  SetFieldText(r->Units[0].Title, "Leg 1");
  SetFieldText(r->Units[0].SubTitle[0], "turn left");
  r->Units[0].SubCount = 1;
  r->Units[0].Type = 2;
  r->Units[0].Points = {{31, 121}, {31.05, 121.05}};
  return r;
}

inline std::unique_ptr<ModelObj> MakeModel() {
  auto m = std::make_unique<ModelObj>();
  SetFieldText(m->Footprint.Name, "Tower");
  SetFieldText(m->ModelName, "tower.dvm");
  m->CoordKind = 1;
  m->Lat = 22.3;
  m->Lng = 114.17;
  m->Alt = 10.5;
  m->Scale = 1;
  m->Box[0] = -1;
  m->Box[5] = 2.5f;
  m->Show = 32;
  m->Footprint.EditMode = 1;
  return m;
}
