// Populated sample objects of every main kind, for the record tests.
#pragma once

#include <cstring>
#include <string>

#include "objects/records/area_obj.h"
#include "objects/records/atta_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/model_obj.h"
#include "objects/records/obj_text.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

inline ObjPoint SamplePoint(double lat, double lng, int32_t time = 0, int32_t alt = 0) {
  ObjPoint p{};
  p.Lat = lat;
  p.Lng = lng;
  p.Time = time;
  p.Altitude = alt;
  return p;
}

// The caller owns the returned object. The fields from AlignFlag to AuxByte3 count from 1 to 11,
// so a test that compares them can tell when two have been swapped in a record.
inline SignObj* SampleSign(bool extended) {
  auto* s = new SignObj();
  s->Time = 1700000000;
  s->Lat = 39.9;
  s->Lng = 116.3;
  s->Altitude = 120;
  SetFieldText(s->Name, "Home");
  // Comment is a std::string and is assigned directly. Name is a fixed character array and has to
  // go through SetFieldText.
  s->Comment = "Note";
  s->AlignFlag = 1;
  s->PicScale = 2;
  s->TxtShowStaSet = 3;
  s->SignPicNum = 4;
  s->AuxByte2 = 5;
  s->SignPicNumOffx = 6;
  s->SignPicNumOffy = 7;
  s->SignPicNumClr = 8;
  s->SignPicNumSize = 9;
  s->AuxByte1 = 10;
  s->AuxByte3 = 11;
  s->SignPic = 77;
  s->ShowLevelMax = 18;
  s->OverlayIdx = 2;
  s->CoordKind = 1;
  s->TxtType = 1;
  s->EditMode = 1;
  s->ShowLevel = 3;
  if (extended) {
    // This replaces the TxtType of 1 set above, so the two variants differ in a shared field as
    // well as in the additional ones.
    s->TxtType = 3;
    s->SignClr = 0x112233;
    SetFieldText(s->FontName, "Sans");
    s->FontSize = 12;
    s->FontClr = 0xff00ff;
    s->ExtID = 987654321;
    // The list gets 1001 to 1012, apart from the single ExtID, so the two can't be confused.
    for (int i = 1; i <= 12; ++i) s->ExtIDs.push_back(1000 + i);
    SetFieldText(s->ExtTypeName, "jpg");
    s->ExtMapWidth = 640;
    s->ExtMapHeight = 480;
    s->XScale = 1.5f;
    s->Event.Radius = 50;
    s->Event.ShowClr = 0x445566;
    s->AuxFloat2 = 2.5f;
    s->View3d.ViewAux1 = 9;
    s->AuxShort1 = -2;
    s->AuxShort3 = 3;
  }
  return s;
}

// The caller owns the track. The view flag adds values inside View3d and leaves the rest the same,
// which lets a test compare records with and without them.
inline TrackObj* SampleTrack(bool view) {
  auto* t = new TrackObj();
  SetFieldText(t->Name, "Walk");
  t->Comment = "by the river";
  t->Digits = 8;
  t->TrackType = 2;
  t->LineClr = 0xff0000;
  t->CircleClr = 0x00ff00;
  // 300 does not fit in one byte, so a width narrowed to 8 bits would come back as 44.
  t->LineWidth = 300;
  t->CircleWidth = 4;
  t->LineAlpha = 200;
  t->ShowLevel = 5;
  t->Custom1 = -7;
  t->LineTypeScale = 0.5f;
  t->SplineDegree = 3;
  t->Close = 1;
  // Times rise by 10 and 20 seconds and the altitudes go up, then down. The last point also
  // carries the segment flag, so both parts of the altitude value are in use.
  t->Points = {SamplePoint(30.1, 120.2, 1700000000, 12), SamplePoint(30.2, 120.25, 1700000010, 15),
               SamplePoint(30.25, 120.3, 1700000030, 9 | kAltitudeSegmentStart)};
  if (view) {
    t->View3d.ViewAux1 = 1;
    t->View3d.Obj3dView[3] = 7;
  }
  return t;
}

inline AreaObj* SampleArea(bool protect) {
  auto* a = new AreaObj();
  SetFieldText(a->Name, "Field");
  a->Comment = "wheat";
  a->Digits = 9;
  a->ShowFlag = 1;
  a->AreaClr = 0x123456;
  a->LineClr = 0x654321;
  a->StartAngle = 30;
  // An angle above 360 shows whether the value is kept as given.
  a->EndAngle = 400;
  a->AreaAlpha = 128;
  // The two bytes differ, so a change of byte order would be visible.
  a->OuterRgnIdx = 0x1234;
  a->FillPattern = 5;
  a->FillRotate = 45.0f;
  a->Event.Radius = 3;
  a->View3d.ViewAux2 = 4;
  a->AuxInt2 = 8;
  a->bLlProtect = protect ? 1 : 0;
  a->Points = {SamplePoint(1, 1), SamplePoint(1, 2), SamplePoint(2, 2), SamplePoint(2, 1)};
  return a;
}

inline DirectionsObj* SampleRoute(bool newer) {
  auto* r = new DirectionsObj();
  SetFieldText(r->Title, "To work");
  SetFieldText(r->Name, "Route");
  r->Comment = "fast";
  r->LineClr = 0x0000ff;
  r->LineWidth = 6;
  r->ShowLevel = 2;
  r->PointStart = {39.5, 116.25};
  r->PointEnd = {40.0, 116.5};
  r->DirMode = 1;
  // The newer variant differs in this one field alone, 5 against 0.
  r->AuxInt1 = newer ? 5 : 0;
  for (int u = 0; u < 2; ++u) {
    DirectionsUnit unit{};
    SetFieldText(unit.Title, u ? "second" : "first");
    unit.SubCount = 2;
    SetFieldText(unit.SubTitle[0], "left");
    SetFieldText(unit.SubTitle[1], "right");
    unit.Type = static_cast<int16_t>(u + 1);
    // The second unit ends at 117.375 instead of 116.375. All these coordinates are exact binary
    // fractions, so a double holds them without rounding.
    unit.Points = {{39.5, 116.25}, {39.75, 116.375 + u}};
    r->Units.push_back(unit);
  }
  return r;
}

inline ModelObj* SampleModel() {
  auto* m = new ModelObj();
  SetFieldText(m->ModelName, "tower.dmd");
  SetFieldText(m->Footprint.Name, "Tower");
  m->Footprint.Comment = "tall";
  m->Footprint.AreaClr = 0x777777;
  m->Footprint.ShowLevel = 1;
  // The negative index shows whether the sign survives storage.
  m->Footprint.OuterRgnIdx = -2;
  m->Footprint.View3d.Obj3dView[0] = 1;
  m->Footprint.Points = {SamplePoint(10, 20), SamplePoint(10, 21), SamplePoint(11, 21),
                         SamplePoint(11, 20)};
  m->Scale = 2;
  m->RotateZ = 90;
  m->Box[5] = 30;
  // 20.5 and 10.5 are the centre of the footprint square above, which runs from 20 to 21 in
  // longitude and 10 to 11 in latitude.
  m->Lng = 20.5;
  m->Lat = 10.5;
  m->Alt = 12;
  m->TotalVector = 1234;
  m->AltType = 1;
  m->Show = 1;
  m->AuxByte5 = 9;
  m->AuxLong1 = 77;
  return m;
}

inline AttaObj* SampleAtta() {
  auto* a = new AttaObj();
  a->AttaID = 555;
  a->Data = {1, 2, 3, 4, 5};
  a->tmCreate = 1600000000;
  // One second after tmCreate, so that swapped times are noticed.
  a->tmModify = 1600000001;
  SetFieldText(a->Name, "photo.jpg");
  SetFieldText(a->ExtTypeName, "jpg");
  SetFieldText(a->AuxText, "aux");
  a->ExtSave = 1;
  return a;
}

inline FolderObj* SampleFolder() {
  // The folder comes from NewFolder() and the fields below are set on top of what it provides. No
  // entry is put in Items here.
  FolderObj* f = NewFolder();
  SetFieldText(f->Name, "Trips");
  SetFieldText(f->LinkUrl, "https://example.org/x");
  f->CreateTime = 1650000000;
  f->LineClr = 0xabcdef;
  f->Share = 1;
  f->ShowLevelMax = 17;
  f->Carried[15] = 3;
  f->Bind = 4;
  f->AuxByte3 = 2;
  f->ChildMark = 2;
  return f;
}
