// The plug-in point of the further object kinds (34-60, and the type-39 and
// type-44 records). The dispatchers of obj_types.h and ObjPack::AddObj hand
// every type they do not know themselves to these four functions, which the
// further kinds' codec implements (obj_further_kinds.cpp).
#pragma once

#include <cstdint>
#include <span>

struct ObjPack;

// Size of the kind's in-memory object; 0 when the type is not a further kind.
int GetFurtherObjSize(int32_t type);
// Decodes a record of a further kind (DecodeObj rules: size, 0 or -1; with out
// null nothing stays allocated). 0 for a type that is not a further kind.
int DecodeFurtherObj(std::span<const uint8_t> record, int32_t type, void** out);
// Appends the record of a further-kind object; 0 when not added.
int AddFurtherObj(ObjPack& pack, void* object, int32_t type);
// Frees a further-kind object as FreeObj; false for a type it does not know.
bool FreeFurtherObj(void* object, int32_t type, bool deleteSelf);
// Allocates a zeroed further-kind object; null for a type without one.
void* NewFurtherObj(int32_t type);
