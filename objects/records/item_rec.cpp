// Item records, folder-tree records and the folder loader that rebuilds trees.
#include "objects/records/item_rec.h"

#include <cstring>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"

namespace {

constexpr int64_t kMaxRecordLen = 0x7ffffbff;

// Guards the casts of Object to FolderObj: it holds only for a non-null item of folder type with
// an object set.
bool HoldsFolder(const ObjItem* item) {
  return item && item->Type == kObjFolder && item->Object;
}

// A container read in place: its type and bytes.
struct PackView {
  int32_t type;
  // Borrowed, not owned: the bytes must outlive the view and every record span cut from it.
  std::span<const uint8_t> bytes;
};

// Walks the {int32 length, int32 type, bytes} entries of a list and stops at the first that does
// not fit, so only whole records count. With 100 bytes and lengths 20, 30 and 40, the first two
// end at 66, the third needs 48 of the 34 left, and the result is 2. A non-empty container of
// another type is one record.
int CountRecords(const PackView& view) {
  if (view.type == 0 || view.bytes.empty()) return 0;
  if (view.type != kObjList) return 1;
  int records = 0;
  size_t pos = 0;
  while (view.bytes.size() - pos >= 8) {
    const int64_t n = LoadI32(view.bytes.data() + pos);
    if (n < 0 || static_cast<uint64_t>(n) > view.bytes.size() - pos - 8) break;
    pos += 8 + static_cast<size_t>(n);
    ++records;
  }
  return records;
}

// Writes an item record with the folder head's ChildMark set to the number of
// item records that follow it in a tree: the items it holds. A folder never
// loaded holds none and declares none; one a web client sent whole may say
// it was not loaded and still hold items, which follow it all the same.
int EncodeTreeItem(ObjPack& pack, const ObjItem& item) {
  if (!HoldsFolder(&item)) return EncodeItemRec(pack, item, kObjItemRec);
  auto* folder = static_cast<FolderObj*>(item.Object);
  const int32_t saved = folder->ChildMark;
  // The folder itself is changed for the time of the encoding and put back after it, although item
  // is const, so two threads must not encode the same folder at once. LoadItemsAt later uses the
  // number written here to tell which records belong to this folder.
  folder->ChildMark = folder->Child();
  const int result = EncodeItemRec(pack, item, kObjItemRec);
  folder->ChildMark = saved;
  return result;
}

// Writes the item and then its children, depth first. A negative depth has no limit; 0 writes
// nothing; 1 writes an item but skips a folder. Depth 2 on a folder therefore writes it and its
// direct items, but no subfolders. Reaching the depth limit counts as success, while passing
// kMaxFolderDepth, counted by level, is a failure.
bool EncodeTreeAt(const ObjItem* item, ObjPack& pack, bool skipSelf, int depth, int level) {
  if (!item || !item->Object) return false;
  if (level > kMaxFolderDepth) return false;
  if (depth == 0) return true;
  const bool folder = item->Type == kObjFolder;
  if (folder && depth == 1) return true;
  if (!skipSelf && !EncodeTreeItem(pack, *item)) return false;
  if (!folder) return true;
  // skipSelf applies to the starting item only, so children are passed false.
  for (const ObjItem& child : static_cast<FolderObj*>(item->Object)->Items)
    if (!EncodeTreeAt(&child, pack, false, depth > 0 ? depth - 1 : depth, level + 1)) return false;
  return true;
}

// The next record at *pos; false (and *pos 0) when none fits.
bool NextRecord(const PackView& view, int32_t* pos, std::span<const uint8_t>* record,
                int32_t* type) {
  const size_t at = static_cast<size_t>(*pos < 0 ? 0 : *pos);
  if (view.type == 0 || view.bytes.empty() || at > view.bytes.size()) return false;
  if (view.type != kObjList) {
    *record = view.bytes.subspan(at);
    *type = view.type;
    *pos = static_cast<int32_t>(view.bytes.size());
    // The first call hands out all the bytes and moves *pos to the end; the next one gets an empty
    // record and reports false.
    return !record->empty();
  }
  const size_t left = view.bytes.size() - at;
  if (left < 8) return false;
  const int64_t d = LoadI32(view.bytes.data() + at);
  // left is at least 8 here, so left - 8 cannot wrap.
  if (d < 0 || d > kMaxRecordLen || static_cast<uint64_t>(d) > left - 8) {
    *pos = 0;
    return false;
  }
  *record = view.bytes.subspan(at + 8, static_cast<size_t>(d));
  *type = LoadI32(view.bytes.data() + at + 4);
  *pos = static_cast<int32_t>(at + 8 + static_cast<size_t>(d));
  return true;
}

// Rebuilds the tree from a flat run of records. limit and loaded belong to one folder, while done,
// pos, counter and budget are shared by the whole recursion. For records A (declares 2), B
// (declares 1), x, y, the loop puts B in A, descends to put x in B, returns, and puts y in A. A
// negative limit takes records until total is reached.
bool LoadItemsAt(const PackView& view, ObjItem* folderItem, int32_t total, int32_t limit,
                 int32_t* done, int32_t* pos, int32_t* counter, const int32_t* stop,
                 int32_t* budget, int level) {
  if (!HoldsFolder(folderItem) || level > kMaxFolderDepth) return false;
  auto* folder = static_cast<FolderObj*>(folderItem->Object);
  if (folder->LoadOk == 0) folder->LoadOk = 1;
  // A declared count is only trusted as far as records remain.
  const int32_t left = total - *done;
  if (limit > 0 && !folder->Reserve(limit < left ? limit : left)) return false;
  if (*done >= total) return true;
  for (int32_t loaded = 0;;) {
    // Tested before a record is taken, so a folder declaring 0 consumes none. A raised stop flag
    // returns true and leaves the part loaded so far.
    if ((limit >= 0 && loaded >= limit) || (stop && *stop)) return true;
    // Room is made before decoding, so a failure here leaves no decoded object without an owner.
    if (!folder->Reserve(1)) return false;
    std::span<const uint8_t> record;
    int32_t type = 0;
    if (!NextRecord(view, pos, &record, &type)) return false;
    if (type != kObjItemRec) return false;
    void* decoded = nullptr;
    if (DecodeObj(record, type, &decoded) < 1) return false;
    auto* item = static_cast<ObjItem*>(decoded);
    folder->Items.push_back(*item);
    // The list holds a copy with the same Object pointer, so only the shell is deleted and the
    // object stays with the folder.
    delete item;
    folder->ChildMark = folder->Child();
    ++loaded;
    ++*done;
    if (counter) ++*counter;
    // The item is already in the folder when the budget is counted down, so a budget of 1 still
    // adds one. A new folder that uses it up returns before its children are read.
    if (budget && --*budget < 1) return true;
    ObjItem& added = folder->Items.back();
    if (added.Type == kObjFolder) {
      auto* sub = static_cast<FolderObj*>(added.Object);
      // Saved first, because the nested call rewrites ChildMark with the number of items really
      // loaded; the declared number becomes that call's limit.
      const int32_t declared = sub->ChildMark;
      sub->ChildMark = 0;
      if (!LoadItemsAt(view, &added, total, declared, done, pos, counter, stop, budget, level + 1))
        return false;
    }
    if (*done >= total) return true;
  }
}

}  // namespace

// Encodes the object into a container of its own, whose bytes follow the fixed head. Returns 0
// without touching pack when the object cannot be encoded. A recordType of 0 means kObjItemRec.
int EncodeItemRec(ObjPack& pack, const ObjItem& item, int32_t recordType) {
  ObjPack object;
  if (object.AddObj(item.Object, item.Type) == 0) return 0;
  uint8_t head[kItemRecHeadLen] = {};
  StoreI32(head + 16, object.length);
  StoreI32(head + 20, item.Type);
  StoreI32(head + 24, item.ObjID);
  StoreI32(head + 28, item.ParentID);
  StoreI32(head + 32, item.tmModify);
  StoreI64(head + 44, item.SrvID);
  return pack.Add(recordType ? recordType : kObjItemRec, object.bytes(), head);
}

bool DecodeItemRec(ObjItem* item, std::span<const uint8_t> record) {
  if (record.size() < static_cast<size_t>(kItemRecHeadLen)) return false;
  const uint8_t* p = record.data();
  const int32_t n = LoadI32(p + 16);
  // The size test above keeps the subtraction from wrapping. Bytes after the object are tolerated,
  // as n only has to fit.
  if (n < 0 || static_cast<uint64_t>(n) > record.size() - kItemRecHeadLen) return false;
  const int32_t type = LoadI32(p + 20);
  void* object = nullptr;
  if (DecodeObj(record.subspan(kItemRecHeadLen, static_cast<size_t>(n)), type, &object) <= 0)
    return false;
  // Cleared only after the object has decoded, so a refused record leaves *item as it was.
  memset(item, 0, sizeof(*item));
  item->Object = object;
  item->Type = type;
  item->SrvID = LoadI64(p + 44);
  item->ObjID = LoadI32(p + 24);
  item->ParentID = LoadI32(p + 28);
  item->tmModify = LoadI32(p + 32);
  return true;
}

bool EncodeFolderTree(const ObjItem* item, ObjPack& pack, bool skipSelf, int depth) {
  // A false result can leave records already added in pack.
  return EncodeTreeAt(item, pack, skipSelf, depth, 0);
}

int EncodeFolderTreeRec(ObjPack& pack, const ObjItem& item) {
  if (!HoldsFolder(&item)) return 0;
  ObjPack inner;
  if (!EncodeTreeItem(inner, item)) return 0;
  // The root took level 0, so its children start at 1; depth -1 writes them all the way down.
  for (const ObjItem& child : static_cast<FolderObj*>(item.Object)->Items)
    if (!EncodeTreeAt(&child, inner, false, -1, 1)) return 0;
  uint8_t head[kFolderTreeHeadLen] = {};
  // The reader needs the container type, since a list is walked entry by entry and other types are
  // taken whole.
  StoreI32(head + 16, inner.type);
  StoreI32(head + 20, inner.length);
  StoreI32(head + 24, static_cast<FolderObj*>(item.Object)->Child());
  return pack.Add(kObjFolderTree, inner.bytes(), head);
}

// total counts records over the whole tree, not for one folder. done and pos must be non-null and
// are advanced for the caller; counter, stop and budget may be null.
bool FolderLoadItems(const ObjPack& pack, ObjItem* folderItem, int32_t total, int32_t limit,
                     int32_t* done, int32_t* pos, int32_t* counter, const int32_t* stop,
                     int32_t* budget) {
  const PackView view{pack.type, pack.bytes()};
  return LoadItemsAt(view, folderItem, total, limit, done, pos, counter, stop, budget, 0);
}

bool DecodeFolderTreeRec(ObjItem* item, std::span<const uint8_t> record, int32_t* budget) {
  if (record.size() < static_cast<size_t>(kFolderTreeHeadLen)) return false;
  const int32_t innerType = LoadI32(record.data() + 16);
  const int32_t innerLen = LoadI32(record.data() + 20);
  if (innerLen < 0 || static_cast<uint64_t>(innerLen) > record.size() - kFolderTreeHeadLen)
    return false;
  const PackView view{innerType, record.subspan(kFolderTreeHeadLen, static_cast<size_t>(innerLen))};
  FolderObj* root = NewFolder();
  if (!root) return false;
  ObjItem rootItem{};
  rootItem.Object = root;
  rootItem.Type = kObjFolder;
  const int count = CountRecords(view);
  if (count >= 1) {
    int32_t done = 0, pos = 0;
    // The holder root gets limit -1 because no record declares its size; nested folders are still
    // bounded by their own counts.
    if (!LoadItemsAt(view, &rootItem, count, -1, &done, &pos, nullptr, nullptr, budget, 0)) {
      FreeFolderTree(root);
      return false;
    }
  }
  // Exactly one folder may stand at the top. For A (declares 1), x, y, the record y lands beside
  // A, giving two items, and the tree is refused. An empty container fails here too.
  if (root->Items.size() != 1 || !HoldsFolder(&root->Items[0])) {
    FreeFolderTree(root);
    return false;
  }
  *item = root->Items[0];
  // A plain delete, because FreeFolderTree would free the tree just handed over as well.
  delete root;  // the tree now belongs to item
  return true;
}

bool FreeFolderItem(ObjItem* item, bool deleteSelf) {
  if (!HoldsFolder(item)) return false;
  FreeFolderTree(static_cast<FolderObj*>(item->Object));
  memset(item, 0, sizeof(*item));
  if (deleteSelf) delete item;
  return true;
}

// Searches depth first and returns the first match, the item itself included. The pointer leads
// into a folder's Items, so it must not be used after that list grows or is freed.
ObjItem* FindFolderItem(ObjItem* item, int64_t srvId) {
  if (!item) return nullptr;
  if (item->SrvID == srvId) return item;
  if (!HoldsFolder(item)) return nullptr;
  for (ObjItem& child : static_cast<FolderObj*>(item->Object)->Items) {
    if (child.Type == kObjFolder) {
      if (ObjItem* hit = FindFolderItem(&child, srvId)) return hit;
    } else if (child.SrvID == srvId) {
      return &child;
    }
  }
  return nullptr;
}

bool FreeObjItem(ObjItem* item, bool deleteSelf) {
  if (!item) return false;
  if (item->Object) {
    if (item->Type == kObjFolder) {
      FreeFolderTree(static_cast<FolderObj*>(item->Object));
    } else {
      FreeObj(item->Object, item->Type, true);
    }
  }
  // Clearing Object makes a second call on a kept item harmless. The ids stay, unlike in
  // FreeFolderItem, which zeroes the whole item and accepts only folders.
  item->Object = nullptr;
  item->Type = 0;
  if (deleteSelf) delete item;
  return true;
}

bool FreeItemRec(ObjItem* item, bool deleteSelf) {
  // A folder held by an item record is freed with its tree, as for type 47,
  // so that no children are left behind.
  return FreeObjItem(item, deleteSelf);
}
