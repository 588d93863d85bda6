// Small blocks shared by several object kinds and carried unchanged in records.
#pragma once

#include <cstdint>
#include <cstring>

// The 3D view of an object (48 bytes in every record that carries it).
struct View3dBlock {
  int32_t ViewAux1;
  int32_t ViewAux2;
  uint8_t Obj3dView[36];
  uint8_t Reserved[4];
};
static_assert(sizeof(View3dBlock) == 48);

// The event block of signs and areas (24 bytes).
struct SignEvent {
  int32_t Radius;
  uint8_t Carried1[12];
  int32_t ShowClr;
  uint8_t Carried2[4];
};
static_assert(sizeof(SignEvent) == 24);

void StoreView3d(uint8_t* p, const View3dBlock& v);
View3dBlock LoadView3d(const uint8_t* p);
// Whether the view needs the newer record formats: ViewAux1 set, the first
// int32 of Obj3dView positive (or, for signs, non-zero) or its byte 24 set.
bool View3dUsed(const View3dBlock& v, bool anyFirstValue);

// Bytes 0-15 and 16-23 of an event block; byte 14 is written as 0.
void StoreEventHead(uint8_t* p, const SignEvent& e);
void StoreEventTail(uint8_t* p, const SignEvent& e);
void LoadEventHead(const uint8_t* p, SignEvent* e);
void LoadEventTail(const uint8_t* p, SignEvent* e);

// True when any byte of the object representation is non-zero (a float -0.0
// or NaN counts as set).
template <typename T>
bool AnyByteSet(const T& v) {
  unsigned char bytes[sizeof(T)];
  memcpy(bytes, &v, sizeof(T));
  for (unsigned char b : bytes)
    if (b) return true;
  return false;
}
