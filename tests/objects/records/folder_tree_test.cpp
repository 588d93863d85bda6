// Folder-tree records, the folder loader and the digests.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "objects/records/item_rec.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "obj_samples.h"
#include "record_golden.h"

namespace {

// Sends folder trees through EncodeFolderTreeRec and DecodeObj, loads children from a pack in
// stages, and pins the digest functions to known values. Trees are grown with AddChild and
// released by the Tree guard, while a decoded tree is a separate heap allocation that each test
// frees itself. Shape turns a tree into text so that the source and the decoded copy can be
// compared. The hand-built records share one form: a 32-byte head with type at 16 and length at
// 20, then the packed items.
ObjItem FolderItem(const char* name, int64_t srvId) {
  FolderObj* f = NewFolder();
  SetFieldText(f->Name, name);
  f->CreateTime = 1600000000;
  return ObjItem{f, kObjFolder, 0, srvId, 0, 0, 0, {}, 0, {}};
}

ObjItem SignItem(const char* name, int64_t srvId) {
  SignObj* s = SampleSign(false);
  SetFieldText(s->Name, name);
  return ObjItem{s, kObjSign, 0, srvId, 0, 0, 0, {}, 0, {}};
}

FolderObj* AsFolder(const ObjItem& item) { return static_cast<FolderObj*>(item.Object); }

// The child is passed by value but shares its object with the caller's copy, so later changes made
// through that object, such as a new ChildMark, show up in the tree. ChildMark is brought in line
// with the child count on each call.
void AddChild(ObjItem& folder, ObjItem child) {
  AsFolder(folder)->Items.push_back(child);
  AsFolder(folder)->ChildMark = AsFolder(folder)->Child();
}

struct Tree {
  ObjItem root;
  ~Tree() { FreeFolderItem(&root, false); }
};

std::vector<uint8_t> TreeRecord(const ObjItem& root) {
  ObjPack pack;
  EXPECT_EQ(EncodeFolderTreeRec(pack, root), 1);
  EXPECT_EQ(pack.type, kObjFolderTree);
  return pack.buffer;
}

ObjItem* DecodeTree(std::span<const uint8_t> rec) {
  void* out = nullptr;
  // A decoded tree record reports 64, and any other result is treated as a refusal.
  if (DecodeObj(rec, kObjFolderTree, &out) != 64) return nullptr;
  return static_cast<ObjItem*>(out);
}

// Names and ids in depth-first order, with the number of children of folders.
std::string Shape(const ObjItem& item) {
  // Each item reads as type, colon and SrvID, and a folder adds its children in brackets with a
  // comma after each: folder 3 holding sign 4 gives 30:3[7:4,].
  std::string s = std::to_string(item.Type) + ":" + std::to_string(item.SrvID);
  if (item.Type == kObjFolder) {
    s += "[";
    for (const ObjItem& c : AsFolder(item)->Items) s += Shape(c) + ",";
    s += "]";
  }
  return s;
}

TEST(FolderTree, EmptyFolderIsOneBareItemRecord) {
  Tree t{FolderItem("top", 1)};
  const std::vector<uint8_t> rec = TreeRecord(t.root);
  EXPECT_EQ(LoadI32(rec.data() + 16), kObjItemRec);
  EXPECT_EQ(LoadI32(rec.data() + 20), static_cast<int32_t>(rec.size() - 32));
  EXPECT_EQ(LoadI32(rec.data() + 24), 0);
  ObjItem* back = DecodeTree(rec);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->SrvID, 1);
  EXPECT_EQ(AsFolder(*back)->Child(), 0);
  EXPECT_EQ(AsFolder(*back)->LoadOk, 1);
  EXPECT_TRUE(FreeObj(back, kObjFolderTree, true));
}

TEST(FolderTree, NestedTreeRoundTrips) {
  Tree t{FolderItem("top", 1)};
  AddChild(t.root, SignItem("a", 2));
  ObjItem sub = FolderItem("sub", 3);
  AddChild(sub, SignItem("b", 4));
  AddChild(t.root, sub);
  ObjItem unloaded = FolderItem("unloaded", 5);
  AsFolder(unloaded)->LoadOk = 0;
  AsFolder(unloaded)->ChildMark = 7;  // declared, never loaded
  AddChild(t.root, unloaded);
  AddChild(t.root, SignItem("c", 6));
  AsFolder(sub)->ChildMark = 9;  // more than it holds: written as what follows

  const std::vector<uint8_t> rec = TreeRecord(t.root);
  EXPECT_EQ(LoadI32(rec.data() + 16), kObjList);
  // Offset 24 holds the top folder's direct children, so sign 4 inside the sub-folder is not
  // counted.
  EXPECT_EQ(LoadI32(rec.data() + 24), 4);
  ObjItem* back = DecodeTree(rec);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(*back), "30:1[7:2,30:3[7:4,],30:5[],7:6,]");
  EXPECT_EQ(AsFolder(AsFolder(*back)->Items[2])->Child(), 0);
  EXPECT_EQ(AsFolder(unloaded)->ChildMark, 7);  // restored after the write
  EXPECT_EQ(DecodeObj(rec, kObjFolderTree, nullptr), 64);
  FreeObj(back, kObjFolderTree, true);
}

TEST(FolderTree, DepthLimitsWhatIsWritten) {
  Tree t{FolderItem("top", 1)};
  AddChild(t.root, SignItem("a", 2));
  ObjItem sub = FolderItem("sub", 3);
  AddChild(sub, SignItem("b", 4));
  AddChild(t.root, sub);
  ObjPack pack;
  EXPECT_TRUE(EncodeFolderTree(&t.root, pack, false, 1));
  EXPECT_EQ(pack.Count(), 0);
  // The pack is reused, but depth 1 added nothing, so both records counted below come from this
  // call.
  EXPECT_TRUE(EncodeFolderTree(&t.root, pack, false, 2));
  EXPECT_EQ(pack.Count(), 2);  // the folder and its sign, nothing for the sub-folder
  ObjPack all;
  // The tree has four items and -1 sets no depth limit; with true the top folder itself is left
  // out, which makes three records.
  EXPECT_TRUE(EncodeFolderTree(&t.root, all, true, -1));
  EXPECT_EQ(all.Count(), 3);
  EXPECT_FALSE(EncodeFolderTree(nullptr, all, false, -1));
}

TEST(FolderTree, BadInnerListsFail) {
  Tree a{FolderItem("a", 1)};
  Tree b{FolderItem("b", 2)};
  ObjPack inner;
  ASSERT_TRUE(EncodeFolderTree(&a.root, inner, false, -1));
  ASSERT_TRUE(EncodeFolderTree(&b.root, inner, false, -1));
  Golden g(32);
  g.I32(16, inner.type).I32(20, inner.length).Raw(inner.bytes());
  EXPECT_EQ(DecodeTree(g.bytes()), nullptr);  // two top-level folders

  std::vector<uint8_t> bad = g.bytes();
  // The declared length is now one byte more than what follows the head.
  StoreI32(bad.data() + 20, inner.length + 1);
  EXPECT_EQ(DecodeTree(bad), nullptr);
  // A sign as the only top item is not a folder.
  ObjPack one;
  ObjItem sign = SignItem("s", 3);
  ASSERT_EQ(EncodeItemRec(one, sign), 1);
  FreeObjItem(&sign, false);
  Golden s(32);
  s.I32(16, one.type).I32(20, one.length).Raw(one.bytes());
  EXPECT_EQ(DecodeTree(s.bytes()), nullptr);
  EXPECT_EQ(DecodeTree(std::span(s.bytes()).first(31)), nullptr);
}

TEST(FolderTree, NestingBeyondTheCapIsRefused) {
  Tree t{FolderItem("top", 1)};
  ObjItem* at = &t.root;
  for (int i = 0; i < kMaxFolderDepth + 5; ++i) {
    AddChild(*at, FolderItem("deep", 10 + i));
    // The pointer stays good because each Items vector receives a single child, so no later push
    // moves the element it points to.
    at = &AsFolder(*at)->Items.back();
  }
  ObjPack pack;
  // Writing refuses the whole tree with 0 instead of cutting it at the cap.
  EXPECT_EQ(EncodeFolderTreeRec(pack, t.root), 0);
  // A hand-made record that declares one more level each time.
  ObjPack inner;
  for (int i = 0; i < kMaxFolderDepth + 5; ++i) {
    ObjItem f = FolderItem("deep", i);
    // The folder holds no child, but the mark of 1 makes a reader take the next record as its
    // child, so the flat run of records nests one level deeper each time.
    AsFolder(f)->ChildMark = 1;
    ASSERT_EQ(EncodeItemRec(inner, f), 1);
    FreeFolderItem(&f, false);
  }
  Golden g(32);
  g.I32(16, inner.type).I32(20, inner.length).Raw(inner.bytes());
  EXPECT_EQ(DecodeTree(g.bytes()), nullptr);
}

TEST(FolderTree, RandomTreesSurviveRecordRoundTrips) {
  // The fixed seed makes every run build the same trees, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    int64_t nextId = 1;
    Tree t{FolderItem("top", nextId++)};
    std::function<void(ObjItem&, int)> grow = [&](ObjItem& folder, int depth) {
      const int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        // Folders stop at depth 6, which ends the recursion; above that about one child in three
        // is a folder.
        if (depth < 6 && rng() % 3 == 0) {
          ObjItem sub = FolderItem("f", nextId++);
          AddChild(folder, sub);
          // The recursion pushes only into the sub-folder's own Items, so this reference into the
          // parent's vector is not moved while it is in use.
          grow(AsFolder(folder)->Items.back(), depth + 1);
          AsFolder(folder)->ChildMark = AsFolder(folder)->Child();
        } else {
          // Only the chosen branch runs, so each item uses up exactly one id and the ids have no
          // gaps.
          ObjItem item = rng() % 2 ? SignItem("s", nextId++)
                                   : ObjItem{SampleAtta(), kObjAtta, 0, nextId++, 0, 0, 0, {}, 0, {}};
          item.ObjID = static_cast<int32_t>(rng());
          item.tmModify = static_cast<int32_t>(rng());
          AddChild(folder, item);
        }
      }
    };
    grow(t.root, 0);
    const std::vector<uint8_t> rec = TreeRecord(t.root);
    ObjItem* back = DecodeTree(rec);
    ASSERT_NE(back, nullptr) << round;
    EXPECT_EQ(Shape(*back), Shape(t.root));
    // Encoding the decoded tree again also compares recorded fields that Shape leaves out.
    EXPECT_EQ(TreeRecord(*back), rec);
    for (int64_t id = 1; id < nextId; ++id) {
      ObjItem* found = FindFolderItem(back, id);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->SrvID, id);
    }
    // nextId has not been given to any item, so the search must come back empty.
    EXPECT_EQ(FindFolderItem(back, nextId), nullptr);
    FreeFolderItem(back, true);
  }
}

TEST(FolderLoadItems, StopsOnRequestAndCounts) {
  ObjPack pack;
  for (int i = 0; i < 5; ++i) {
    ObjItem s = SignItem("s", i + 1);
    ASSERT_EQ(EncodeItemRec(pack, s), 1);
    FreeObjItem(&s, false);
  }
  Tree t{FolderItem("top", 100)};
  AsFolder(t.root)->LoadOk = 0;
  int32_t done = 0, pos = 0, counter = 0, stop = 0;
  ASSERT_TRUE(FolderLoadItems(pack, &t.root, 5, 3, &done, &pos, &counter, &stop, nullptr));
  EXPECT_EQ(AsFolder(t.root)->Child(), 3);
  EXPECT_EQ(AsFolder(t.root)->LoadOk, 1);
  EXPECT_EQ(counter, 3);
  // done and pos carry over from the call above, so loading resumes at the fourth record; -1 lifts
  // the limit of three.
  ASSERT_TRUE(FolderLoadItems(pack, &t.root, 5, -1, &done, &pos, &counter, &stop, nullptr));
  EXPECT_EQ(AsFolder(t.root)->Child(), 5);
  EXPECT_EQ(AsFolder(t.root)->ChildMark, 5);
  EXPECT_EQ(done, 5);
  stop = 1;
  done = 0;
  pos = 0;
  // With stop already set the call succeeds but reads nothing. The null counter shows that
  // argument is optional.
  EXPECT_TRUE(FolderLoadItems(pack, &t.root, 5, -1, &done, &pos, nullptr, &stop, nullptr));
  EXPECT_EQ(done, 0);
  // A header that runs past the pack resets the position and fails.
  stop = 0;
  StoreI32(pack.buffer.data(), pack.length);
  EXPECT_FALSE(FolderLoadItems(pack, &t.root, 5, -1, &done, &pos, nullptr, &stop, nullptr));
  EXPECT_EQ(pos, 0);
}

TEST(Digests, KnownValuesAndItemKeys) {
  // MD5("") = d41d8cd98f00b204e9800998ecf8427e (RFC 1321).
  EXPECT_EQ(HashBuf31({}), 0x598c1dd4);
  // Both digests read the leading MD5 bytes as a little-endian number with the sign bit cleared:
  // d4 1d 8c d9 is 0xd98c1dd4, which becomes 0x598c1dd4 in 31 bits. The eight-byte value has that
  // bit clear already.
  EXPECT_EQ(HashBuf63({}), 0x04b2008fd98c1dd4);
  const uint8_t ff[] = {0xff};
  EXPECT_GE(HashBuf31(ff), 0);
  EXPECT_GE(HashBuf63(ff), 0);

  // Two 20-byte entries shrink to two 16-byte keys. The int32 at entry offset 12 moves to key
  // offset 8, the byte at 16 moves to 12, and the three bytes after it must be zero.
  uint8_t entries[40] = {};
  StoreI64(entries, 11);
  StoreI32(entries + 8, 0x5555);  // not part of the key
  StoreI32(entries + 12, 22);
  entries[16] = 1;
  entries[17] = 9;  // not part of the key
  StoreI64(entries + 20, 33);
  StoreI32(entries + 32, 44);
  uint8_t keys[32] = {};
  StoreI64(keys, 11);
  StoreI32(keys + 8, 22);
  keys[12] = 1;
  StoreI64(keys + 16, 33);
  StoreI32(keys + 24, 44);
  EXPECT_EQ(HashItems(entries, 2), HashBuf31(keys));
  EXPECT_EQ(HashItems(entries, 0), 0);
  EXPECT_EQ(HashItems({}, 1), 0);
  EXPECT_EQ(HashItems(entries, 3), 0);  // more entries than bytes
}

}  // namespace
