/*
 * Copies the view and event blocks between their structs and fixed record offsets. Each store has
 * a load with the same layout, so the two must change together.
 */
#include "objects/records/obj_blocks.h"

#include "foundation/codec/bytes.h"

void StoreView3d(uint8_t* p, const View3dBlock& v) {
  StoreI32(p, v.ViewAux1);
  StoreI32(p + 4, v.ViewAux2);
  memcpy(p + 8, v.Obj3dView, 36);
  memcpy(p + 44, v.Reserved, 4);
}

View3dBlock LoadView3d(const uint8_t* p) {
  View3dBlock v{};
  v.ViewAux1 = LoadI32(p);
  v.ViewAux2 = LoadI32(p + 4);
  memcpy(v.Obj3dView, p + 8, 36);
  memcpy(v.Reserved, p + 44, 4);
  return v;
}

bool View3dUsed(const View3dBlock& v, bool anyFirstValue) {
  const int32_t first = LoadI32(v.Obj3dView);
  // A first value of -1 counts only when anyFirstValue is set.
  return v.ViewAux1 != 0 || (anyFirstValue ? first != 0 : first > 0) || v.Obj3dView[24] != 0;
}

void StoreEventHead(uint8_t* p, const SignEvent& e) {
  StoreI32(p, e.Radius);
  memcpy(p + 4, e.Carried1, 12);
  // Must follow the copy: offset 14 is Carried1[10], which is cleared in the record while the
  // struct keeps its value.
  p[14] = 0;
}

void StoreEventTail(uint8_t* p, const SignEvent& e) {
  StoreI32(p, e.ShowClr);
  memcpy(p + 4, e.Carried2, 4);
}

void LoadEventHead(const uint8_t* p, SignEvent* e) {
  e->Radius = LoadI32(p);
  memcpy(e->Carried1, p + 4, 12);
}

void LoadEventTail(const uint8_t* p, SignEvent* e) {
  e->ShowClr = LoadI32(p);
  memcpy(e->Carried2, p + 4, 4);
}
