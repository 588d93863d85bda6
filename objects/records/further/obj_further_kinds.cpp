// The further kinds' side of the object dispatch: creates, decodes, encodes
// and frees the objects of kinds 34 to 60 and the comment template (43).
#include <memory>
#include <new>

#include "objects/records/comment_template.h"
#include "objects/records/further/obj_further.h"
#include "objects/records/further/obj_kinds.h"
#include "objects/records/obj_pack.h"

namespace {

// What each kind owns, released without freeing the object itself.
void ClearOwned(Obj34& o) { FreeObj34(&o, false); }
// Passes false because Release does the delete itself; true here would free the object twice.
void ClearOwned(Obj38& o) { FreeObj38(&o, false); }
void ClearOwned(Obj42& o) { FreeObj42(&o, false); }
void ClearOwned(Obj53& o) { FreeObj53(&o, false); }
void ClearOwned(Obj54& o) { FreeObj54(&o, false); }
// Swapping with an empty temporary gives the memory back, which clear() would not do for the
// capacity.
void ClearOwned(Obj44& o) { std::vector<uint8_t>().swap(o.Data); }
void ClearOwned(Obj45& o) { std::vector<Obj45Element>().swap(o.Elements); }
void ClearOwned(Obj50& o) { std::vector<uint8_t>().swap(o.Data); }
void ClearOwned(Obj51& o) { std::vector<uint8_t>().swap(o.Data); }
void ClearOwned(Obj56& o) { std::string().swap(o.Text); }
void ClearOwned(Obj58& o) { o.Pack.reset(); }
void ClearOwned(Obj59& o) { std::vector<Obj59Element>().swap(o.Elements); }
void ClearOwned(CommentTemplateObj& o) { o.Data.reset(); }
// An exact overload above wins over this template. A new kind that owns memory needs its own
// overload ahead of Release; otherwise this empty one is picked and a call with deleteSelf false
// keeps the memory.
template <typename T>
void ClearOwned(T&) {}  // kinds that own nothing

template <typename T>
bool Release(void* object, bool deleteSelf) {
  // The cast is unchecked, so T must be the type the object was created with.
  auto* o = static_cast<T*>(object);
  // With deleteSelf false the plain values survive this step, except for kind 42, whose free
  // function resets the whole object.
  ClearOwned(*o);
  if (deleteSelf) delete o;
  return true;
}

// Decodes into a new zeroed object; without an output slot the object is
// decoded and dropped, so the record is still checked in full.
template <typename T, typename Decode>
int DecodeAs(std::span<const uint8_t> record, int size, void** out, Decode decode) {
  // The unique_ptr frees a partly filled object when decode returns false or throws; in both cases
  // *out is left as it was.
  std::unique_ptr<T> object(new (std::nothrow) T());
  if (!object || !decode(*object, record)) return 0;
  if (out != nullptr) *out = object.release();
  // The size passed in is only the success value; it plays no part in the decoding or the
  // allocation.
  return size;
}

template <typename T>
int AddRecord(ObjPack& pack, int32_t type, const void* object,
              std::vector<uint8_t> (*encode)(const T&)) {
  // Serves the encoders that need nothing but the object. Kinds 56 and 57 are added separately
  // because their encoder also takes the kind and the format.
  return pack.Add(type, encode(*static_cast<const T*>(object)));
}

}  // namespace

// These four are typed entry points with a fixed type number, and AddFurtherObj goes through them
// as well. They do not catch std::bad_alloc, so a direct caller has to expect it.
int EncodeObj36(ObjPack& pack, const Obj36& object) { return pack.Add(36, EncodeObj36Record(object)); }
int EncodeObj45(ObjPack& pack, const Obj45& object) { return pack.Add(45, EncodeObj45Record(object)); }
int EncodeObj51(ObjPack& pack, const Obj51& object) { return pack.Add(51, EncodeObj51Data(object)); }
int EncodeObj59(ObjPack& pack, const Obj59& object) { return pack.Add(59, EncodeObj59Record(object)); }

int GetFurtherObjSize(int32_t type) {
  // A 0 does not mean that no object exists: 34, 38, 39, 52, 54 and 56 to 59 give 0 here, yet
  // NewFurtherObj creates them.
  switch (type) {
    case 35: return kObj35Size;
    case 36: return kObj36Size;
    case 37: return kObj37Size;
    case 42: return kObj42Size;
    case 43: return kCommentTemplateObjSize;
    case 44: return kObj44Size;
    case 45: return kObj45Size;
    case 48: return kObj48Size;
    case 50: return kObj50Size;
    case 51: return kObj51Size;
    case 53: return kObj53Size;
    case 55: return kObj55Size;
    case 60: return kObj60Size;
    default: return 0;
  }
}

void* NewFurtherObj(int32_t type) {
  // The choice of class per type must stay the same as in FreeFurtherObj, since deleting an object
  // through another class is undefined. The parentheses zero the plain fields, and a failed
  // allocation gives null.
  switch (type) {
    case 34: return new (std::nothrow) Obj34();
    case 35: return new (std::nothrow) Obj35();
    case 36: return new (std::nothrow) Obj36();
    case 37: return new (std::nothrow) Obj37();
    case 38: return new (std::nothrow) Obj38();
    case 39: return new (std::nothrow) Obj39();
    case 42: return new (std::nothrow) Obj42();
    case 43: return new (std::nothrow) CommentTemplateObj();
    case 44: return new (std::nothrow) Obj44();
    case 45: return new (std::nothrow) Obj45();
    case 48: return new (std::nothrow) Obj48();
    case 50: return new (std::nothrow) Obj50();
    // 52 shares the class of 51 but has no case in DecodeFurtherObj or AddFurtherObj, so it can be
    // created, named and freed but not read or written.
    case 51:
    case 52: return new (std::nothrow) Obj51();
    case 53: return new (std::nothrow) Obj53();
    case 54: return new (std::nothrow) Obj54();
    case 55: return new (std::nothrow) Obj55();
    case 56:
    case 57: return new (std::nothrow) Obj56();
    case 58: return new (std::nothrow) Obj58();
    case 59: return new (std::nothrow) Obj59();
    case 60: return new (std::nothrow) Obj60();
    default: return nullptr;
  }
}

int DecodeFurtherObj(std::span<const uint8_t> record, int32_t type, void** out) {
  // The nothrow allocation in DecodeAs covers only the object itself; the blocks and texts that
  // the decoders copy can still throw.
  try {
    switch (type) {
      case 34: return DecodeAs<Obj34>(record, kObj34Size, out, DecodeObj34);
      case 35: return DecodeAs<Obj35>(record, kObj35Size, out, DecodeObj35);
      case 36: return DecodeAs<Obj36>(record, kObj36Size, out, DecodeObj36);
      case 37: return DecodeAs<Obj37>(record, kObj37Size, out, DecodeObj37);
      case 44: return DecodeAs<Obj44>(record, kObj44Size, out, DecodeObj44);
      case 45: return DecodeAs<Obj45>(record, kObj45Size, out, DecodeObj45);
      case 48: return DecodeAs<Obj48>(record, kObj48Size, out, DecodeObj48);
      case 50: return DecodeAs<Obj50>(record, kObj50Size, out, DecodeObj50);
      case 51: return DecodeAs<Obj51>(record, kObj51Size, out, DecodeObj51);
      case 54: return DecodeAs<Obj54>(record, kObj54Size, out, DecodeObj54);
      case 55: return DecodeAs<Obj55>(record, kObj55Size, out, DecodeObj55);
      case 56:
      case 57:
        // Both kinds share one layout, so the lambda hands on the type for DecodeObj56 to use when
        // it opens the record's head.
        return DecodeAs<Obj56>(record, kObj56Size, out, [type](Obj56& o, std::span<const uint8_t> r) {
          return DecodeObj56(type, o, r);
        });
      case 58: return DecodeAs<Obj58>(record, kObj58Size, out, DecodeObj58);
      case 59: return DecodeAs<Obj59>(record, kObj59Size, out, DecodeObj59);
      default: return 0;  // 38, 39, 42, 43, 53, 60 and unknown types
    }
  } catch (const std::bad_alloc&) {
    // By now the unique_ptr in DecodeAs has freed the partly filled object and *out is untouched,
    // so this looks like any other failed decode to the caller.
    return 0;
  }
}

int AddFurtherObj(ObjPack& pack, void* object, int32_t type) {
  // Null gives the same 0 as a type without an encoder, and nothing is appended.
  if (object == nullptr) return 0;
  try {
    switch (type) {
      case 34: return AddRecord<Obj34>(pack, type, object, EncodeObj34);
      case 35: return AddRecord<Obj35>(pack, type, object, EncodeObj35);
      case 37: return AddRecord<Obj37>(pack, type, object, EncodeObj37);
      case 38: return AddRecord<Obj38>(pack, type, object, EncodeObj38);
      case 39: return AddRecord<Obj39>(pack, type, object, EncodeObj39);
      case 44: return AddRecord<Obj44>(pack, type, object, EncodeObj44);
      case 48: return AddRecord<Obj48>(pack, type, object, EncodeObj48);
      case 50: return AddRecord<Obj50>(pack, type, object, EncodeObj50);
      case 54: return AddRecord<Obj54>(pack, type, object, EncodeObj54);
      case 58: return AddRecord<Obj58>(pack, type, object, EncodeObj58);
      case 56:
      // Format 101 is the one DecodeObj56 asks for when it reads the record back.
      case 57: return pack.Add(type, EncodeObj56(type, 101, *static_cast<const Obj56*>(object)));
      case 36: return EncodeObj36(pack, *static_cast<const Obj36*>(object));
      case 45: return EncodeObj45(pack, *static_cast<const Obj45*>(object));
      case 51: return EncodeObj51(pack, *static_cast<const Obj51*>(object));
      case 59: return EncodeObj59(pack, *static_cast<const Obj59*>(object));
      default: return 0;  // 42, 43, 52, 53, 55, 60 and unknown types
    }
  } catch (const std::bad_alloc&) {
    // The encoders build the record in a vector of its own before it is handed to the container,
    // so running short of memory while encoding leaves the container unchanged.
    return 0;
  }
}

bool FreeFurtherObj(void* object, int32_t type, bool deleteSelf) {
  // False means that nothing was released, for null as for an unknown type, so a caller can tell
  // whether the object is still its own to handle.
  if (object == nullptr) return false;
  switch (type) {
    case 34: return Release<Obj34>(object, deleteSelf);
    case 35: return Release<Obj35>(object, deleteSelf);
    case 36: return Release<Obj36>(object, deleteSelf);
    case 37: return Release<Obj37>(object, deleteSelf);
    case 38: return Release<Obj38>(object, deleteSelf);
    case 39: return Release<Obj39>(object, deleteSelf);
    case 42: return Release<Obj42>(object, deleteSelf);
    case 43: return Release<CommentTemplateObj>(object, deleteSelf);
    case 44: return Release<Obj44>(object, deleteSelf);
    case 45: return Release<Obj45>(object, deleteSelf);
    case 48: return Release<Obj48>(object, deleteSelf);
    case 50: return Release<Obj50>(object, deleteSelf);
    // Must pair with the classes NewFurtherObj creates: 52 is an Obj51 and 57 an Obj56.
    case 51:
    case 52: return Release<Obj51>(object, deleteSelf);
    case 53: return Release<Obj53>(object, deleteSelf);
    case 54: return Release<Obj54>(object, deleteSelf);
    case 55: return Release<Obj55>(object, deleteSelf);
    case 56:
    case 57: return Release<Obj56>(object, deleteSelf);
    case 58: return Release<Obj58>(object, deleteSelf);
    case 59: return Release<Obj59>(object, deleteSelf);
    case 60: return Release<Obj60>(object, deleteSelf);
    default: return false;
  }
}

const char* FurtherObjName(const void* object, int32_t type) {
  if (object == nullptr) return nullptr;
  // The result points into the object and is valid only as long as the object lives. Kinds 35 and
  // 37 answer with a text field; 39, 44 and 54 have a Name but give null here.
  switch (type) {
    case 35: return static_cast<const Obj35*>(object)->Text;
    case 36: return static_cast<const Obj36*>(object)->Name;
    case 37: return static_cast<const Obj37*>(object)->Text1;
    case 42: return static_cast<const Obj42*>(object)->Name;
    case 43: return static_cast<const CommentTemplateObj*>(object)->Name;
    case 51:
    case 52: return static_cast<const Obj51*>(object)->Name;
    case 53: return static_cast<const Obj53*>(object)->Name;
    default: return nullptr;
  }
}

// ---- Kinds without a record: 42 and 53 (and their parts).
void FreeObj42(Obj42* o, bool deleteSelf) {
  if (o == nullptr) return;
  // Deleting needs no reset first, as the destructor releases what the object owns. Without it the
  // assignment below also clears the plain values, which the free functions of 34, 38, 53 and 54
  // leave alone.
  if (deleteSelf) {
    delete o;
    return;
  }
  // The object is left zeroed.
  *o = Obj42{};
}

void FreeObjPart(int32_t, std::unique_ptr<Obj53Part>& part) {
  // Whatever buffers the part's kind uses, they go with the part.
  part.reset();
}

void FreeObj53(Obj53* o, bool deleteSelf) {
  if (o == nullptr) return;
  std::vector<uint8_t>().swap(o->Buffer1);
  std::vector<uint8_t>().swap(o->Buffer2);
  // The parts go before the array that holds them; afterwards the object has no buffers or parts
  // and can be filled again.
  for (Obj53PartRef& ref : o->Parts) FreeObjPart(ref.Kind, ref.Part);
  std::vector<Obj53PartRef>().swap(o->Parts);
  std::vector<uint8_t>().swap(o->LastBuffer);
  if (deleteSelf) delete o;
}
