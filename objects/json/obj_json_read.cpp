// The reader's entry points, the folder reader and the shared reading terms.
#include "objects/json/obj_json_read.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"
#include "foundation/text/utf.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/json/obj_json_read_parts.h"
#include "objects/json/obj_json_view.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

// Turns JSON values into map objects and items. The "Type" number of an object picks one of five
// readers, and a folder sends its children back through the same dispatch one level deeper, so a
// whole tree is read by recursion. Each step reports the type it read or 0, and the caller keeps
// or drops the result by that. Memory failure is caught where the type is dispatched, so it costs
// the object being read there. The small functions for times, ids, texts, comments and views are
// shared with the readers of signs, tracks, areas and routes.
int32_t JsonTimeValue(const Json::Value& value) {
  const int64_t t = ParseTimeText(JsonGetStr(value));
  // The seconds are kept as unsigned bits in a signed field: 3000000000 is stored as -1294967296
  // and has to be cast back to uint32_t before use. Zero, negative and larger values become 0.
  return t > 0 && t <= UINT32_MAX ? static_cast<int32_t>(static_cast<uint32_t>(t)) : 0;
}

int64_t JsonIdValue(const Json::Value& value) { return ParseInt64Text(JsonGetStr(value)); }

int32_t JsonFields::Time(const char* name) const { return JsonTimeValue((*this)[name]); }

int64_t JsonFields::Id(const char* name) const { return JsonIdValue((*this)[name]); }

// The UTF-8 cut runs on the field after the copy, so it judges the bytes that really landed there.
void SetCutText(char* field, size_t size, const char* text) {
  SetFieldText(field, size, text);
  CutInvalidUtf8(field);
}

void JsonFields::Text(const char* name, char* field, size_t size) const { SetCutText(field, size, Str(name)); }

// The block is loaded first and stored last, so whatever ReadObj3dViewJson leaves alone in the
// view goes back as it was.
void ReadViewInto(const Json::Value& value, View3dBlock* block) {
  Obj3dView view = LoadObj3dView(*block);
  ReadObj3dViewJson(&view, value);
  StoreObj3dView(view, block);
}

// Returns whether the length is allowed, while take tells whether there is a text at all. A
// missing or empty comment is therefore accepted with take false; 1048576 bytes pass and 1048577
// do not.
bool CheckComment(const Json::Value& envelope, bool* take) {
  const char* text = JsonGetStr(JsonMember(envelope, "Comment"));
  const size_t length = std::strlen(text);
  *take = length > 0;
  return length <= kJsonMaxCommentLen;
}

std::string CommentText(const Json::Value& envelope) {
  std::string text = JsonGetStr(JsonMember(envelope, "Comment"));
  // The cut works inside the string's own buffer and its result becomes the new length.
  text.resize(static_cast<size_t>(CutInvalidUtf8(text.data())));
  return text;
}

namespace {

// Releases an object the reader made, a folder with its whole tree.
void DeleteReadObject(void* object, int32_t type) {
  // A temporary item carries the object, because FreeObjItem needs the type beside the pointer to
  // release it properly.
  ObjItem holder{};
  holder.Object = object;
  holder.Type = type;
  FreeObjItem(&holder, false);
}

// Declared ahead because items, objects and folders call each other in a circle.
int ReadObjectAt(const Json::Value& value, void** object, const ObjJsonOptions& options, int depth);
bool ReadItemAt(const Json::Value& value, ObjItem** item, const ObjJsonOptions& options, int depth);

int ReadFolderJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                   const ObjJsonOptions& options, int depth) {
  // The outermost folder has depth 0, so depths 0 to 63 are read. Only folders are limited: a sign
  // inside the last folder is still read, while a folder there is dropped from its parent's list.
  if (depth >= kJsonMaxFolderDepth) return 0;
  const bool own = *object == nullptr;
  FolderObj* f = own ? new (std::nothrow) FolderObj() : static_cast<FolderObj*>(*object);
  // The folder is put into *object right after this test, before any work that can throw, so the
  // handler in ReadObjectAt can find and release it half filled.
  if (f == nullptr) return 0;
  *object = f;
  const JsonFields d(detail);
  JsonFields(envelope).Text("Name", f->Name);
  d.Text("LinkUrl", f->LinkUrl);
  f->LoadOk = static_cast<uint8_t>(d.Int("LoadOk"));
  f->SaveMerge = static_cast<uint8_t>(d.Int("SaveMerge"));
  f->Group = static_cast<uint8_t>(d.Int("Group"));
  f->AutoLoad = static_cast<uint8_t>(d.Int("AutoLoad"));
  f->ShowLevelMax = static_cast<uint8_t>(d.Int("ShowLevelMax"));
  f->Share = static_cast<uint8_t>(d.Int("Share"));
  f->ReadOnly = static_cast<uint8_t>(d.Int("ReadOnly"));
  f->NotHotId = static_cast<uint8_t>(d.Int("NotHotId"));
  f->Relate = static_cast<uint8_t>(d.Int("Relate"));
  f->Bind = static_cast<int32_t>(d.Int("Bind"));
  f->BindCheck = static_cast<int32_t>(d.Int("BindCheck"));
  f->Link = static_cast<uint8_t>(d.Int("Link"));
  f->LinkAutoCheck = static_cast<uint8_t>(d.Int("LinkAutoCheck"));
  f->ChildiOverlay = static_cast<int32_t>(d.Int("ChildiOverlay"));
  f->LineClr = static_cast<int32_t>(d.Int("LineClr"));
  f->LineAlpha = static_cast<uint8_t>(d.Int("LineAlpha"));
  f->LineType = static_cast<uint8_t>(d.Int("LineType"));
  f->LineWid = static_cast<uint8_t>(d.Int("LineWid"));
  f->ShowLevel = d.ShowLevel("ShowLevel");
  const Json::Value& children = d["ObjChildren"];
  // Without an array the folder keeps its items and ChildMark; an empty array clears both.
  if (children.type() != Json::arrayValue) return kObjFolder;
  // The children a folder held before are replaced, and released with it.
  for (ObjItem& old : f->Items) FreeObjItem(&old, false);
  f->Items.clear();
  const uint64_t n = JsonSize(children);
  // ChildMark counts the array's elements, not the items kept: five elements with one unreadable
  // give ChildMark 5 and four items.
  f->ChildMark = static_cast<int32_t>(n);
  std::vector<ObjItem> items(static_cast<size_t>(n), ObjItem{});
  size_t used = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const Json::Value& element = JsonElement(children, k);
    // A null element ends the list, so in [a, null, b] only a is read.
    if (element.isNull()) break;
    ObjItem* slot = &items[used];
    // The slot exists already, so the item is filled in place. After a failure the next element
    // reuses the slot, and resize drops what is left over.
    if (ReadItemAt(element, &slot, options, depth + 1)) ++used;
  }
  items.resize(used);
  f->Items.swap(items);
  return kObjFolder;
}

int ReadObjectAt(const Json::Value& value, void** object, const ObjJsonOptions& options, int depth) {
  if (!IsJsonObjectOrNull(value)) return 0;
  const Json::Value& type = JsonMember(value, "Type");
  if (JsonKindOf(type) != JsonKind::kInt) return 0;
  const Json::Value& detail = JsonMember(value, "ObjectDetail");
  if (!IsJsonObjectOrNull(detail)) return 0;
  // Remembers whether the caller supplied the object, since the readers overwrite *object when
  // they make one.
  void* const given = *object;
  try {
    switch (JsonGetInt(type)) {
      case kObjSign: return ReadSignJson(value, detail, object, options);
      case kObjTrack: return ReadTrackJson(value, detail, object, options);
      case kObjArea: return ReadAreaJson(value, detail, object, options);
      case kObjDirections: return ReadDirectionsJson(value, detail, object, options);
      case kObjFolder: return ReadFolderJson(value, detail, object, options, depth);
      default: return 0;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory part way: a new object is released, the caller's is left.
    if (given == nullptr && *object != nullptr) {
      DeleteReadObject(*object, static_cast<int32_t>(JsonGetInt(type)));
      *object = nullptr;
    }
    return 0;
  }
}

bool ReadItemAt(const Json::Value& value, ObjItem** item, const ObjJsonOptions& options, int depth) {
  if (!IsJsonObjectOrNull(value)) return false;
  const bool own = *item == nullptr;
  ObjItem* it = own ? new (std::nothrow) ObjItem() : *item;
  if (it == nullptr) return false;
  const JsonFields v(value);
  // These values are written before the object is tried, so a caller's item changes even when the
  // result is false.
  it->Type = static_cast<int32_t>(v.Int("Type"));
  it->ObjID = static_cast<int32_t>(v.Int("ObjID"));
  it->SrvID = v.Id("SrvID");
  it->ParentID = static_cast<int32_t>(v.Int("ParentID"));
  it->tmModify = v.Time("tmModify");
  it->TmpID = static_cast<int32_t>(v.Int("TmpID"));
  void* object = nullptr;
  const int got = ReadObjectAt(v["Object"], &object, options, depth);
  bool has_object = false;
  // The item and its object each state a type and they must agree: an item of type 7 holding an
  // object of type 8 gets nothing.
  if (got != 0 && got == it->Type) {
    // An object the item held before is released, not leaked.
    FreeObjItem(it, false);
    it->Type = got;
    it->Object = object;
    has_object = true;
  } else if (got != 0) {
    DeleteReadObject(object, got);
  }
  // Only an item made here is deleted or handed out; on failure *item stays null.
  if (own) {
    if (has_object) {
      *item = it;
    } else {
      delete it;
    }
  }
  return has_object;
}

}  // namespace

int ReadObjectJson(const Json::Value& value, void** object, const ObjJsonOptions& options) {
  return ReadObjectAt(value, object, options, 0);
}

bool ReadObjItemJson(const Json::Value& value, ObjItem** item, const ObjJsonOptions& options) {
  return ReadItemAt(value, item, options, 0);
}
