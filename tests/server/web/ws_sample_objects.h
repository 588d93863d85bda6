// Small map objects for the web form tests, made without the object model's
// field-text helpers (their name clashes with the settings' one that the
// session headers bring in).
#pragma once

#include <cstdio>
#include <memory>

#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

template <size_t N>
void SetName(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

inline std::unique_ptr<SignObj> SampleSign(const char* name = "Gate") {
  auto s = std::make_unique<SignObj>();
  SetName(s->Name, name);
  s->Lat = 39.915;
  s->Lng = 116.404;
  s->CoordKind = 1;
  s->ShowLevel = 3;
  s->ShowLevelMax = 18;
  return s;
}

inline std::unique_ptr<TrackObj> SampleTrack() {
  auto t = std::make_unique<TrackObj>();
  SetName(t->Name, "Walk");
  t->LineClr = 0xFF0000;
  t->LineWidth = 3;
  t->Points = {{31.2, 121.4, 1700000000, 5, {}}, {31.3, 121.5, 1700000060, 6, {}}};
  return t;
}
