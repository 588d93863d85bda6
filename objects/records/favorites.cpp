/*
 * Writes a tree of objects as a flat run of fixed-length headers, each followed by its object's
 * record, and rebuilds a tree from such a run. PackObjectTree writes the siblings of a level
 * before it enters their folders, and ObjItemMakeHeader encodes each object and completes its
 * header. BuildFolderTree reads the run in order and finds an item's folder through a map keyed by
 * server id, so a folder must come before the items it is to receive. StoreFavoriteItemRec and
 * LoadFavoriteItemRec must keep the same byte offsets. An object belongs to the tree once its item
 * is added.
 */
#include "objects/records/favorites.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "foundation/codec/bytes.h"
#include "objects/records/area_obj.h"
#include "objects/records/atta_obj.h"
#include "objects/records/comment_template.h"
#include "objects/records/directions_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/further/obj_kinds.h"
#include "objects/records/item_rec.h"
#include "objects/records/model_obj.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

namespace {

// Line colours whose top byte is this mark carry no line style.
constexpr uint32_t kNoLineStyleMark = 0xFD;

// Puts both levels into one number, with ShowLevel above the low byte: 3 and 18 give 0x0312.
// FolderFromHeader takes it apart again.
template <typename T>
int32_t ShowLevelOf(const void* object) {
  const auto* o = static_cast<const T*>(object);
  return (o->ShowLevel << 8) | o->ShowLevelMax;
}

int32_t ShowLevelOf(const ObjItem& item) {
  if (item.Object == nullptr) return 0;
  switch (item.Type) {
    case kObjFolder: return ShowLevelOf<FolderObj>(item.Object);
    case kObjSign: return ShowLevelOf<SignObj>(item.Object);
    case kObjTrack: return ShowLevelOf<TrackObj>(item.Object);
    case kObjArea: return ShowLevelOf<AreaObj>(item.Object);
    case kObjDirections: return ShowLevelOf<DirectionsObj>(item.Object);
    // Models have other field names for the pair: Show takes the upper place and AuxByte2 the
    // lower.
    case kObjModel: {
      const auto* model = static_cast<const ModelObj*>(item.Object);
      return (model->Show << 8) | model->AuxByte2;
    }
    default: return 0;
  }
}

// The sort number of the i-th of count siblings between minSn and maxSn.
uint32_t SortNumber(uint32_t minSn, uint32_t maxSn, int32_t count, int32_t i, int32_t rnd) {
  const uint32_t span = maxSn - minSn;
  const uint32_t d = span / static_cast<uint32_t>(count + 1);
  // The range is too narrow for a step of 1, so siblings can share a number. From 10 to 13 with
  // five siblings, the first two both get 10 and the last gets 12.
  if (d == 0) {
    const uint32_t product = span * static_cast<uint32_t>(i);
    return minSn + static_cast<uint32_t>(static_cast<double>(product) / (count + 1));
  }
  // The numbers simply follow each other from minSn + 1, and the last one stays below maxSn.
  if (d == 1) return minSn + 1 + static_cast<uint32_t>(i);
  // Spread evenly with a random offset; the arithmetic wraps as 32-bit values.
  const int32_t sd = static_cast<int32_t>(d);
  // From 0 to 100 with four siblings the step is 20; with rnd 7 they get 17, 37, 57 and 77. The
  // same offset applies to the whole level, so the order of the siblings is kept.
  const int64_t sn = static_cast<int64_t>(static_cast<int32_t>(minSn)) + static_cast<int64_t>(i) * sd +
                     rnd % sd + sd / 2;
  return static_cast<uint32_t>(sn);
}

// False when an item other than a folder has no record: a header with no data
// would end every reading of the package at that item.
bool PackLevel(std::span<ObjItem> items, int64_t parentId, uint32_t minSn, uint32_t maxSn, int32_t rnd,
               std::vector<uint8_t>& buffer, int depth) {
  const int32_t count = static_cast<int32_t>(items.size());
  for (int32_t i = 0; i < count; ++i) {
    ObjItem& item = items[static_cast<size_t>(i)];
    // A skipped item still counts in the numbering, so it leaves a gap between its neighbours.
    if (item.Object == nullptr) continue;
    FavoriteItemRec header{};
    header.ObjID = item.ObjID;
    header.ParentID = item.ParentID;
    header.type = item.Type;
    header.pid = parentId;
    // The sort number must be set before ObjItemMakeHeader runs, because that mixes it into the
    // md5 field.
    header.sn = SortNumber(minSn, maxSn, count, i, rnd);
    std::vector<uint8_t> record = ObjItemMakeHeader(item, rnd, header);
    // Folders have no record of their own, so an empty one is normal for them. On false, the
    // headers and records already appended stay in the buffer.
    if (item.Type != kObjFolder && record.empty()) return false;
    const size_t at = buffer.size();
    buffer.resize(at + kFavoriteItemRecLen);
    StoreFavoriteItemRec(header, buffer.data() + at);
    buffer.insert(buffer.end(), record.begin(), record.end());
  }
  // Contents of folders at this depth are not written, which also bounds the recursion.
  if (depth >= kMaxFolderDepth) return true;
  // A second pass keeps the siblings together and puts each folder's header ahead of its contents.
  for (ObjItem& item : items) {
    if (item.Type != kObjFolder || item.Object == nullptr) continue;
    auto* folder = static_cast<FolderObj*>(item.Object);
    // Below the first level items carry pid 0 and are placed by their local ids.
    if (!PackLevel(folder->Items, 0, 1, 0x7fffffff, rnd, buffer, depth + 1)) return false;
  }
  return true;
}

// A folder of the tree being filled, with its nesting depth below the root.
struct PlacedFolder {
  // Only borrowed: the tree owns the folder. The pointer survives growth of an Items list, since
  // items refer to their objects by pointer.
  FolderObj* folder;
  int depth;
};

// Indexes the folders already under the root by server id (the first one in
// depth-first order wins), down to the nesting limit.
void IndexFolders(FolderObj* folder, int depth, std::unordered_map<int64_t, PlacedFolder>& index) {
  if (depth >= kMaxFolderDepth) return;
  for (ObjItem& item : folder->Items) {
    if (item.Type != kObjFolder || item.Object == nullptr) continue;
    auto* child = static_cast<FolderObj*>(item.Object);
    index.emplace(item.SrvID, PlacedFolder{child, depth + 1});
    IndexFolders(child, depth + 1, index);
  }
}

FolderObj* FolderFromHeader(const FavoriteItemRec& header) {
  FolderObj* folder = NewFolder();
  if (folder == nullptr) return nullptr;
  SetFieldText(folder->Name, FieldText(header.name));
  folder->ShowLevel = static_cast<uint8_t>(header.showlevel >> 8);
  folder->ShowLevelMax = static_cast<uint8_t>(header.showlevel);
  if (header.groupattr & kGroupNotHotId) folder->NotHotId = 1;
  if (header.groupattr & kGroupRelate) folder->Relate = 1;
  // Without the flag the header's line fields are ignored and the folder keeps what NewFolder gave
  // it.
  if (header.groupattr & kGroupLineStyle) {
    folder->LineClr = header.LineClr;
    folder->LineAlpha = header.LineAlpha;
  }
  return folder;
}

// The record of a non-folder item: its bytes and type, the first inner record
// when it is a list. False when it does not fit.
bool ItemRecord(std::span<const uint8_t> data, int32_t type, std::span<const uint8_t>* record,
                int32_t* recordType) {
  if (type != kObjList) {
    *record = data;
    *recordType = type;
    return true;
  }
  // A list starts with the first record's length and type, four bytes each. A length of 20
  // therefore needs at least 28 bytes; anything behind that record is passed over.
  if (data.size() < 8) return false;
  const int32_t n = LoadI32(data.data());
  if (n < 0 || n >= kMaxObjRecordLen || static_cast<uint64_t>(n) > data.size() - 8) return false;
  *record = data.subspan(8, static_cast<size_t>(n));
  *recordType = LoadI32(data.data() + 4);
  return true;
}

}  // namespace

void StoreFavoriteItemRec(const FavoriteItemRec& h, uint8_t* out) {
  // Clearing first gives the bytes that no field covers, such as 171, a fixed value.
  memset(out, 0, kFavoriteItemRecLen);
  StoreI64(out, h.id);
  StoreI64(out + 8, h.pid);
  StoreI64(out + 16, h.userid);
  StoreI32(out + 24, h.ObjID);
  StoreI32(out + 28, h.ParentID);
  memcpy(out + 32, h.name, sizeof h.name);
  StoreU32(out + 132, h.sn);
  StoreI32(out + 136, h.type);
  StoreI32(out + 140, h.showlevel);
  StoreU32(out + 144, h.groupattr);
  StoreI32(out + 148, h.allcnt);
  StoreI32(out + 152, h.mtime);
  StoreI32(out + 156, h.md5);
  StoreI32(out + 160, h.datalen);
  StoreI32(out + 164, h.Right);
  out[168] = h.ChildChgFlag;
  out[169] = h.LineAlpha;
  out[170] = h.LineAttr;
  StoreI32(out + 172, h.LineClr);
}

FavoriteItemRec LoadFavoriteItemRec(const uint8_t* in) {
  FavoriteItemRec h{};
  h.id = LoadI64(in);
  h.pid = LoadI64(in + 8);
  h.userid = LoadI64(in + 16);
  h.ObjID = LoadI32(in + 24);
  h.ParentID = LoadI32(in + 28);
  memcpy(h.name, in + 32, sizeof h.name - 1);  // always NUL-terminated here
  h.sn = LoadU32(in + 132);
  h.type = LoadI32(in + 136);
  h.showlevel = LoadI32(in + 140);
  h.groupattr = LoadU32(in + 144);
  h.allcnt = LoadI32(in + 148);
  h.mtime = LoadI32(in + 152);
  h.md5 = LoadI32(in + 156);
  h.datalen = LoadI32(in + 160);
  h.Right = LoadI32(in + 164);
  h.ChildChgFlag = in[168];
  h.LineAlpha = in[169];
  h.LineAttr = in[170];
  h.LineClr = LoadI32(in + 172);
  return h;
}

// The result points into the object and lasts only as long as it does. Types without a case of
// their own go to FurtherObjName.
const char* ObjItemGetName(const ObjItem& item) {
  const void* o = item.Object;
  if (o == nullptr) return nullptr;
  switch (item.Type) {
    case kObjSign: return static_cast<const SignObj*>(o)->Name;
    case kObjTrack: return static_cast<const TrackObj*>(o)->Name;
    case kObjDirections: return static_cast<const DirectionsObj*>(o)->Name;
    case kObjArea: return static_cast<const AreaObj*>(o)->Name;
    case kObjModel: return static_cast<const ModelObj*>(o)->Footprint.Name;
    case kObjAtta:
    case kObjAtta49: return static_cast<const AttaObj*>(o)->Name;
    case kObjFolder: return static_cast<const FolderObj*>(o)->Name;
    case kObjCommentTemplate: return static_cast<const CommentTemplateObj*>(o)->Name;
    default: return FurtherObjName(o, item.Type);
  }
}

std::vector<uint8_t> ObjItemMakeHeader(ObjItem& item, int32_t folderCheck, FavoriteItemRec& header) {
  std::vector<uint8_t> record;
  if (item.Type == kObjFolder && item.Object != nullptr) {
    const auto* folder = static_cast<const FolderObj*>(item.Object);
    if (folder->NotHotId) header.groupattr |= kGroupNotHotId;
    if (folder->Relate) header.groupattr |= kGroupRelate;
    const uint32_t clr = static_cast<uint32_t>(folder->LineClr);
    // A line style is written when the alpha is set or the colour is neither zero nor marked: with
    // alpha 0, 0xFD112233 writes none, while 0xFF112233 does.
    if (folder->LineAlpha != 0 || (clr != 0 && (clr >> 24) != kNoLineStyleMark)) {
      header.LineAlpha = folder->LineAlpha;
      header.LineClr = folder->LineClr;
      header.groupattr |= kGroupLineStyle;
    }
    header.md5 = folderCheck;
  } else {
    ObjPack pack;
    // If encoding fails the record stays empty and datalen becomes 0, which PackLevel reports as
    // failure.
    if (item.Object != nullptr && pack.AddObj(item.Object, item.Type) == 1) {
      record.assign(pack.buffer.begin(), pack.buffer.begin() + pack.length);
    }
    header.datalen = static_cast<int32_t>(record.size());
    // The check value depends on the sort number as well as the bytes, so the same record under
    // another number gets a different value. The caller must have set sn already.
    header.md5 = HashBuf31(record) ^ static_cast<int32_t>(header.sn);
  }
  if (const char* name = ObjItemGetName(item)) {
    SetFieldText(header.name, std::string_view(name, strnlen(name, sizeof header.name - 1)));
  }
  header.showlevel = ShowLevelOf(item);
  return record;
}

bool PackObjectTree(std::span<ObjItem> items, int64_t parentId, uint32_t minSn, uint32_t maxSn, int32_t rnd,
                    std::vector<uint8_t>& buffer) {
  // The given parent id and number range apply to the first level only; deeper levels use pid 0
  // and the range 1 to 0x7fffffff.
  return PackLevel(items, parentId, minSn, maxSn, rnd, buffer, 0);
}

int32_t BuildFolderTree(std::span<const uint8_t> buffer, ObjItem& rootItem) {
  if (rootItem.Type != kObjFolder || rootItem.Object == nullptr) return 0;
  if (buffer.size() < kFavoriteItemRecLen) return 0;
  auto* root = static_cast<FolderObj*>(rootItem.Object);
  std::unordered_map<int64_t, PlacedFolder> folders;
  PlacedFolder current{root, 0};
  int32_t count = 0;
  bool haveParent = false;
  int64_t lastParent = 0;
  void* object = nullptr;  // decoded and not yet placed in the tree
  int32_t type = 0;
  try {
    // The root is entered first, so its own server id leads to it even if a folder below carries
    // the same id.
    folders.emplace(rootItem.SrvID, current);
    IndexFolders(root, 0, folders);
    size_t pos = 0;
    while (buffer.size() - pos >= kFavoriteItemRecLen) {
      const FavoriteItemRec header = LoadFavoriteItemRec(buffer.data() + pos);
      pos += kFavoriteItemRecLen;
      // A header of type 0 ends the run, even with bytes left behind it.
      if (header.type == 0) break;
      // The type is kept beside the pending object, because FreeObj needs it if the object is
      // never placed.
      type = header.type;
      if (header.type == kObjFolder) {
        // No record follows a folder header.
        object = FolderFromHeader(header);
        if (object == nullptr) break;
      } else {
        if (header.datalen < 0 || static_cast<uint64_t>(header.datalen) > buffer.size() - pos) break;
        std::span<const uint8_t> record;
        if (!ItemRecord(buffer.subspan(pos, static_cast<size_t>(header.datalen)), header.type, &record, &type)) break;
        // An unreadable record ends the whole reading; the items placed before it stay and are
        // counted.
        if (DecodeObj(record, type, &object, &type) <= 0) break;
        pos += static_cast<size_t>(header.datalen);
      }
      // The first item goes into the root whatever its pid is. That pid becomes the reference, and
      // a lookup happens only when a later one differs.
      if (!haveParent) {
        haveParent = true;
        lastParent = header.pid;
      } else if (header.pid != lastParent) {
        // An unknown parent id leaves the current folder unchanged, so the item lands beside the
        // one before it.
        auto found = folders.find(header.pid);
        if (found != folders.end()) current = found->second;
        lastParent = header.pid;
      }
      if (type == kObjFolder) {
        // Folders nest no deeper than the folder-tree records allow.
        if (current.depth >= kMaxFolderDepth) break;
        // The folder is registered before it is placed. If this or the push below throws, the
        // object is still pending and is freed at the end.
        folders.emplace(header.id, PlacedFolder{static_cast<FolderObj*>(object), current.depth + 1});
      }
      ObjItem item{};
      item.SrvID = header.id;
      item.Type = type;
      item.Object = object;
      item.tmModify = header.mtime;
      current.folder->Items.push_back(item);
      // The tree owns the object now; clearing the pointer keeps the cleanup after the loop from
      // freeing it.
      object = nullptr;
      // Keeps the declared count in step, so the folder can be written again.
      current.folder->ChildMark = current.folder->Child();
      ++count;
    }
  } catch (const std::bad_alloc&) {
    // Items added so far stay in the tree.
  }
  // A decoded object that did not make it into the tree.
  if (object != nullptr) FreeObj(object, type, true);
  // Folders count as well as other objects, but items that were in the tree before the call do
  // not.
  return count;
}
