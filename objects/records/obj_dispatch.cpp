// The dispatchers that turn records into objects and back, by type.
#include <cstring>
#include <new>

#include "foundation/sys/dm_alloc.h"
#include "objects/records/area_obj.h"
#include "objects/records/atta_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/further/obj_further.h"
#include "objects/records/item_rec.h"
#include "objects/records/model_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

namespace {

// Raw kinds become a DmMalloc copy with `zeros` zero bytes after the data.
int DecodeRaw(std::span<const uint8_t> record, size_t zeros, void** out) {
  // An empty record gives 0, the failure result: nothing is allocated for it.
  if (record.empty() || record.size() > 0x7fffffff) return 0;
  // With out null only the size is checked and nothing is copied.
  if (out) {
    void* copy = DmMallocCopy(record.size(), record.data(), zeros);
    if (!copy) return 0;
    *out = copy;
  }
  return static_cast<int>(record.size());
}

// Leaves the caller's slot untouched unless decoding succeeded, so a result of 0 or -1 never
// overwrites a pointer there.
template <typename T>
void Publish(int result, T* object, void** out) {
  if (result > 0 && out) *out = object;
}

// Success is reported as the head length, 64, however long the record is. With out null only that
// minimum length is checked; the contents are not decoded.
int DecodeItem(std::span<const uint8_t> record, void** out) {
  if (record.size() < static_cast<size_t>(kItemRecHeadLen)) return 0;
  if (!out) return kItemRecHeadLen;
  auto* item = new (std::nothrow) ObjItem();
  if (!item) return 0;
  // A plain delete is enough here, because DecodeItemRec keeps nothing in the item when it fails.
  if (!DecodeItemRec(item, record)) {
    delete item;
    return 0;
  }
  *out = item;
  return kItemRecHeadLen;
}

// Unlike DecodeItem, this decodes even when out is null, but with a budget of one item, so a check
// does not build a whole tree. Success returns the item head length, 64, not the tree's 32, since
// the object made is an ObjItem.
int DecodeTree(std::span<const uint8_t> record, void** out) {
  if (record.size() < static_cast<size_t>(kFolderTreeHeadLen)) return 0;
  auto* item = new (std::nothrow) ObjItem();
  if (!item) return 0;
  // Without an output slot only the top folder's own item is read.
  int32_t budget = 1;
  if (!DecodeFolderTreeRec(item, record, out ? nullptr : &budget)) {
    delete item;
    return 0;
  }
  if (!out) {
    // The item was built only for the check, so whatever was read into it is freed along with its
    // block.
    FreeFolderItem(item, true);
  } else {
    *out = item;
  }
  return kItemRecHeadLen;
}

}  // namespace

// Gives a constant per type, not the length of a particular record: 1808 for a model, as
// DecodeModelObj returns, and 64 for an item, as DecodeItem returns.
int GetObjSize(int32_t type) {
  switch (type) {
    case kObjSign: return kSignObjSize;
    case kObjTrack: return kTrackObjSize;
    case kObjDirections: return kDirectionsObjSize;
    case kObjArea: return kAreaObjSize;
    case kObjModel: return kModelObjSize;
    case kObjAtta: return kAttaObjSize;
    case kObjFolder: return kFolderObjSize;
    case kObjItem: return kItemRecHeadLen;
    default: return GetFurtherObjSize(type);
  }
}

// Returns a zeroed object, or null when its block cannot be allocated. Three types share ObjItem
// and two share AttaObj, so the pointer alone does not tell the type; keep the type beside it,
// because FreeObj chooses the way of freeing by it.
void* NewObj(int32_t type) {
  switch (type) {
    case kObjSign: return new (std::nothrow) SignObj();
    case kObjTrack: return new (std::nothrow) TrackObj();
    case kObjDirections: return new (std::nothrow) DirectionsObj();
    case kObjArea: return new (std::nothrow) AreaObj();
    case kObjModel: return new (std::nothrow) ModelObj();
    case kObjAtta:
    case kObjAtta49: return new (std::nothrow) AttaObj();
    case kObjFolder: return new (std::nothrow) FolderObj();
    case kObjItemRec:
    case kObjFolderTree:
    case kObjItem: return new (std::nothrow) ObjItem();
    default: return NewFurtherObj(type);
  }
}

// Records nest (an item record holds any record, a folder tree item records):
// the nesting a record may drive is capped.
static constexpr int kMaxDecodeNesting = 16;
// Kept per thread, so decoding on one thread does not use up the nesting allowed to another.
static thread_local int t_decodeNesting = 0;

// Picks the decoder by type and returns its result: above 0 is success, 0 is failure, and a
// decoder may pass on a negative value, as the model decoder does for a format that is too new. A
// null out asks for a check without keeping an object.
int DecodeObj(std::span<const uint8_t> record, int32_t type, void** out, int32_t* outType) {
  // Tested before the guard exists, so a refused call leaves the counter alone. Sixteen calls may
  // be open at once; a seventeenth inside them gets 0.
  if (t_decodeNesting >= kMaxDecodeNesting) return 0;
  // The destructor lowers the counter on every way out, exceptions included; a missed decrement
  // would shrink this thread's allowance for good.
  struct NestingGuard {
    NestingGuard() { ++t_decodeNesting; }
    ~NestingGuard() { --t_decodeNesting; }
  } guard;
  int result = 0;
  try {
    switch (type) {
      // Returns the record's length without building an object, so out stays as the caller set it
      // even when the result is positive.
      case kObjEmptyRecord: result = static_cast<int>(record.size()); break;
      case kObjText:
      case kObjText46: result = DecodeRaw(record, 16, out); break;
      case kObjWideText: result = DecodeRaw(record, 2, out); break;
      case kObjBytes22:
      case kObjBytes23:
      case kObjBytes29: result = DecodeRaw(record, 1, out); break;
      // Here and in the cases below, the decoder fills a typed local, which Publish then converts
      // to void*. Passing null instead of its address carries the check-only request through.
      case kObjSign: {
        SignObj* o = nullptr;
        result = DecodeSignObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjTrack: {
        TrackObj* o = nullptr;
        result = DecodeTrackObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjDirections: {
        DirectionsObj* o = nullptr;
        result = DecodeDirectionsObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjArea: {
        AreaObj* o = nullptr;
        result = DecodeAreaObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjModel: {
        ModelObj* o = nullptr;
        result = DecodeModelObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjAtta: {
        AttaObj* o = nullptr;
        result = DecodeAttaObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjFolder: {
        FolderObj* o = nullptr;
        result = DecodeFolderObj(record, out ? &o : nullptr);
        Publish(result, o, out);
        break;
      }
      case kObjItemRec:
      case kObjItem: result = DecodeItem(record, out); break;
      case kObjFolderTree: result = DecodeTree(record, out); break;
      // These types are refused here by name, so they do not reach DecodeFurtherObj.
      case kObjEmpty:
      case kObjCommentTemplate:
      case kObjAtta49:
      case kObjList: result = 0; break;
      default: result = DecodeFurtherObj(record, type, out); break;
    }
  } catch (const std::bad_alloc&) {
    // The decoders free what they built before a container can throw.
    result = 0;
  }
  // Written on success only, so callers must look at the result before they use outType.
  if (result > 0 && outType) *outType = type;
  return result;
}

// The type must be the one the object was made with, since the cast relies on it alone. With
// deleteSelf false the contents go and the block stays, for objects that are members of others. A
// null object gives false.
bool FreeObj(void* object, int32_t type, bool deleteSelf) {
  if (!object) return false;
  switch (type) {
    case kObjSign: FreeSignObj(static_cast<SignObj*>(object), deleteSelf); return true;
    case kObjTrack: FreeTrackObj(static_cast<TrackObj*>(object), deleteSelf); return true;
    case kObjDirections:
      FreeDirectionsObj(static_cast<DirectionsObj*>(object), deleteSelf);
      return true;
    case kObjArea: FreeAreaObj(static_cast<AreaObj*>(object), deleteSelf); return true;
    case kObjModel: FreeModelObj(static_cast<ModelObj*>(object), deleteSelf); return true;
    case kObjAtta:
    case kObjAtta49: FreeAttaObj(static_cast<AttaObj*>(object), deleteSelf); return true;
    case kObjFolder: FreeFolderObj(static_cast<FolderObj*>(object), deleteSelf); return true;
    // The three item types share ObjItem but differ in how much of a folder they free, so they
    // must not be merged.
    case kObjItemRec: return FreeItemRec(static_cast<ObjItem*>(object), deleteSelf);
    case kObjFolderTree: return FreeFolderItem(static_cast<ObjItem*>(object), deleteSelf);
    case kObjItem: return FreeObjItem(static_cast<ObjItem*>(object), deleteSelf);
    // Raw copies own nothing; the block is a DmMalloc copy (wide texts too).
    case kObjWideText:
    case kObjText:
    case kObjText46:
    case kObjBytes22:
    case kObjBytes23:
    case kObjBytes29:
      // These blocks came from DmMallocCopy in DecodeRaw, so they go back through DmFree and not
      // delete.
      if (deleteSelf) DmFree(object);
      return true;
    case kObjEmpty: return true;
    default: return FreeFurtherObj(object, type, deleteSelf);
  }
}

void DeleteObj(void* object, int32_t type) {
  if (!object) return;
  FreeObj(object, type, true);
}

// The encoders append to this pack and return 1 or 0. Raw texts and bytes give 0 because a bare
// pointer carries no length; they have to be appended with Add.
int ObjPack::AddObj(void* object, int32_t objType) {
  if (!object) return 0;
  try {
    switch (objType) {
      case kObjSign: return EncodeSignObj(*this, *static_cast<SignObj*>(object));
      case kObjTrack: return EncodeTrackObj(*this, *static_cast<TrackObj*>(object));
      case kObjDirections: return EncodeDirectionsObj(*this, *static_cast<DirectionsObj*>(object));
      case kObjArea: return EncodeAreaObj(*this, *static_cast<AreaObj*>(object));
      case kObjModel: return EncodeModelObj(*this, *static_cast<ModelObj*>(object));
      case kObjAtta: return EncodeAttaObj(*this, *static_cast<const AttaObj*>(object));
      case kObjFolder: return EncodeFolderObj(*this, static_cast<const FolderObj*>(object));
      // The type is passed explicitly, because the default of 0 would write the record as type 31.
      case kObjItem: return EncodeItemRec(*this, *static_cast<const ObjItem*>(object), kObjItem);
      case kObjText:
      case kObjEmpty:
      case kObjWideText:
      case kObjEmptyRecord:
      case kObjBytes22:
      case kObjBytes23:
      case kObjBytes29:
      case kObjItemRec:
      case kObjFolderTree:
      case kObjCommentTemplate:
      case kObjText46:
      case kObjAtta49:
      case kObjList: return 0;
      default: return AddFurtherObj(*this, object, objType);
    }
  } catch (const std::bad_alloc&) {
    // Memory that runs out while an encoder builds its bytes counts as a refusal. Add catches its
    // own failures.
    return 0;
  }
}
