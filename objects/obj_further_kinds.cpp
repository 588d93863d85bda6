// Placeholder until the further kinds' codec is in: no further kind is known.
#include "objects/obj_further.h"

int GetFurtherObjSize(int32_t) { return 0; }
int DecodeFurtherObj(std::span<const uint8_t>, int32_t, void**) { return 0; }
int AddFurtherObj(ObjPack&, void*, int32_t) { return 0; }
bool FreeFurtherObj(void*, int32_t, bool) { return false; }
void* NewFurtherObj(int32_t) { return nullptr; }
