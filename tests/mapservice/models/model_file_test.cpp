/*
 * Encodes a small node tree with resources in memory, opens it with the model reader, and compares
 * the loaded fields, the rebuilt output and the fetched records with the encoded bytes. The tests
 * start from SampleSpec and vary its version, mode, resource table or single bytes; a refused file
 * shows as a null model. The key text is a setting that outlives a test, so the tests that change
 * it put it back before they end. The last test only writes seed files, and only when its
 * environment variable is set.
 */
#include "mapservice/models/model_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/codec/bytes.h"
#include "objects/records/model_obj.h"
#include "tests/mapservice/model_file_encoder.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Lets unique_ptr release a model through ModelFile::Free instead of delete; unique_ptr does not
// call it for a null pointer.
struct ModelDeleter {
  void operator()(ModelFile* model) const { ModelFile::Free(model); }
};
using ModelPtr = std::unique_ptr<ModelFile, ModelDeleter>;

// Returns null when the reader refuses the bytes. When out is given, it receives the rebuilt
// header, records and resource table.
ModelPtr Open(const std::string& bytes, int depth = -1, std::string* out = nullptr) {
  return ModelPtr(OpenModelFile(ModelSourceFromBytes(bytes), depth, out));
}

// Root 1 (mesh) with children 2 (mesh, no-items) and 3; 3 has child 4 (mesh).
TestModelSpec SampleSpec(int version, int mode) {
  TestModelSpec spec;
  spec.version = version;
  spec.mode = mode;
  spec.root = {1, true, 2, 3, false, {}};
  // States five 32-byte items but stores none, so the reader has to bring the count down to 0
  // itself.
  TestModelNode n2{2, true, 5, 1, true, {}};
  TestModelNode n4{4, true, 1, 2, false, {}};
  // Node 4 is copied into the list here, so it has to be complete before node 3 is built.
  TestModelNode n3{3, false, 0, 0, false, {n4}};
  spec.root.children = {n2, n3};
  spec.resources = {{7, 70, "texture-bytes", false, -3, 0},
                    {0, 71, "ignored", false, 0, 0},
                    {8, 80, "", true, 0, 0},
                    {9, 90, "longer-bytes", false, 5, 6}};
  // The list has four records but the header says 3. Resource 9 is the fourth and is still
  // expected, so the count cannot be taken as the number of records to walk.
  spec.resCountOverride = 3;
  return spec;
}

uint32_t U32At(const std::string& s, size_t at) {
  return LoadU32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

TEST(ModelFile, Version1FileReadBackFieldByField) {
  const std::string bytes = EncodeTestModel(SampleSpec(1, 0));
  std::string out;
  ModelPtr model = Open(bytes, -1, &out);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->version, 1);
  EXPECT_EQ(model->resCount, 3);
  EXPECT_EQ(model->protectionMode, 0);
  EXPECT_FALSE(model->tiled);
  // Header bytes the encoder sets no field in still hold the pattern, which gives this field a
  // value to compare.
  EXPECT_EQ(model->extra[0], static_cast<int64_t>(LoadU64(reinterpret_cast<const uint8_t*>(bytes.data()) + 48)));

  const ModelNode& root = *model->root;
  EXPECT_EQ(root.nodeId, 1);
  EXPECT_EQ(root.offset, 2048u);
  EXPECT_EQ(root.record.size(), 200u);
  ASSERT_TRUE(root.mesh);
  EXPECT_EQ(root.mesh->record.size(), 200u);
  EXPECT_EQ(root.mesh->meshId, 501);
  EXPECT_EQ(root.mesh->count32, 2);
  EXPECT_EQ(root.mesh->count4, 3);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->nodeId, 2);
  EXPECT_TRUE(root.children[0]->mesh->noItems);
  EXPECT_EQ(root.children[0]->mesh->count32, 0);
  EXPECT_EQ(root.children[1]->nodeId, 3);
  ASSERT_EQ(root.children[1]->children.size(), 1u);
  EXPECT_EQ(root.children[1]->children[0]->nodeId, 4);
  // The tree has four nodes, so this count is not the tree's size.
  EXPECT_EQ(CountModelNodes(&root), 3);

  // Entries 7 and 9 kept; the id-0 record and the no-bytes record are passed over.
  ASSERT_EQ(model->resources.size(), 2u);
  EXPECT_EQ(model->resources[0].resId, 7);
  EXPECT_EQ(model->resources[0].secondId, 70);
  EXPECT_EQ(model->resources[0].value, -3);
  // Offsets are positions in the source file, so the bytes can be cut straight from the encoded
  // text.
  EXPECT_EQ(bytes.substr(model->resources[0].offset, model->resources[0].length), "texture-bytes");
  EXPECT_EQ(model->resources[1].resId, 9);
  EXPECT_EQ(model->resources[1].length, 6);  // the used length
  EXPECT_EQ(bytes.substr(model->resources[1].offset, 6), "longer");

  // Output: header, 4 node records, 3 mesh records, 3 table slots (last zero).
  ASSERT_EQ(out.size(), 2048u + 4 * 200 + 3 * 200 + 3 * 112);
  EXPECT_EQ(out.substr(0, 2048), bytes.substr(0, 2048));
  // Covers the root's node record and mesh record, 200 bytes each. Past them the output and the
  // file differ, because the file has the mesh's 76 item bytes next and the output leaves items
  // out.
  EXPECT_EQ(out.substr(2048, 400), bytes.substr(2048, 400));
  // Four node and three mesh records of 200 bytes put the table at 2048 + 1400 = 3448.
  const size_t table = 2048 + 7 * 200;
  EXPECT_EQ(U32At(out, table), 7u);
  EXPECT_EQ(U32At(out, table + 4), 70u);
  // The length of "texture-bytes".
  EXPECT_EQ(U32At(out, table + 80), 13u);
  EXPECT_EQ(U32At(out, table + 88), 0xFFFFFFFDu);  // sign-extended value
  // Kept entries are packed: 9 takes the second slot although it was the fourth record, and the
  // third slot stays zero.
  EXPECT_EQ(U32At(out, table + 112), 9u);
  EXPECT_EQ(out.substr(table + 224), std::string(112, '\0'));
}

TEST(ModelFile, Version2ProtectedFileHasLargerRecordsAndCheckedMeshes) {
  const std::string bytes = EncodeTestModel(SampleSpec(2, 1));
  ModelPtr model = Open(bytes);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->root->record.size(), 256u);
  EXPECT_EQ(model->root->mesh->record.size(), 320u);
  EXPECT_EQ(memcmp(model->modelKey, "modelkey01234567", 16), 0);

  // Mesh data of nodes 4 and 2 (4 first in the list, pre-order in the answer).
  std::vector<int32_t> ids{4, 2, 77};
  std::string data;
  // Found ids are taken out of the list, so 77, which no node has, is what remains.
  ASSERT_EQ(GetModelMeshData(model.get(), ids, &data), 1);
  EXPECT_EQ(ids, std::vector<int32_t>{77});
  const ModelMesh& mesh2 = *model->root->children[0]->mesh;
  const ModelMesh& mesh4 = *model->root->children[1]->children[0]->mesh;
  // Node 2 gives 320 + 4 = 324 bytes, without its unstored items, and node 4 gives 320 + 8 + 32 =
  // 360. Each is preceded by 8 bytes holding the node id and the length.
  const size_t len2 = 320 + 1 * 4, len4 = 320 + 2 * 4 + 32;
  ASSERT_EQ(data.size(), 8 + len2 + 8 + len4);
  EXPECT_EQ(U32At(data, 0), 2u);
  EXPECT_EQ(U32At(data, 4), len2);
  // The comparison is with the file's own bytes, so mesh data is handed out as stored, with its
  // protected part still enciphered.
  EXPECT_EQ(data.substr(8, len2), bytes.substr(mesh2.offset, len2));
  EXPECT_EQ(U32At(data, 8 + len2), 4u);
  EXPECT_EQ(data.substr(16 + len2), bytes.substr(mesh4.offset, len4));
}

TEST(ModelFile, ChangedProtectedBytesAreRefused) {
  const std::string bytes = EncodeTestModel(SampleSpec(2, 1));
  std::string header = bytes;
  // The enciphered block holds at least the 1904 digested bytes and their 16-byte digest, so it
  // begins at 128 or earlier and takes in byte 500.
  header[500] ^= 1;
  EXPECT_FALSE(Open(header));
  std::string mesh = bytes;
  mesh[2048 + 256 + 40] ^= 1;  // inside the root mesh's protected area
  EXPECT_FALSE(Open(mesh));
  // The file is unchanged here; only the reader's key differs, which must be enough to refuse it.
  SetModelKeyText("another-key-text");
  EXPECT_FALSE(Open(bytes));
  // Besides restoring the setting for later tests, this shows that the earlier refusals came from
  // the key and not from the bytes.
  SetModelKeyText("");
  EXPECT_TRUE(Open(bytes));
}

TEST(ModelFile, KeyTextIsASetting) {
  TestModelSpec spec = SampleSpec(1, 1);
  // Only the encoder gets this key at first, so the first open has to fail.
  spec.keyText = "0123456789abcdef";
  const std::string bytes = EncodeTestModel(spec);
  EXPECT_FALSE(Open(bytes));
  SetModelKeyText("0123456789abcdef");
  EXPECT_TRUE(Open(bytes));
  SetModelKeyText("");
}

TEST(ModelFile, TiledVersion3ModelIsReadOneLevelDeep) {
  TestModelSpec spec = SampleSpec(3, 0);
  spec.kind = 5;
  TestModelNode n5{5, true, 1, 1, false, {}};
  // Placed after node 3, whose own child is not loaded at this depth. Node 5 can be reached only
  // by jumping over node 3's subtree.
  spec.root.children.push_back(n5);
  const std::string bytes = EncodeTestModel(spec);
  ModelPtr model = Open(bytes);
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->tiled);
  ASSERT_EQ(model->root->children.size(), 3u);
  EXPECT_EQ(model->root->children[2]->nodeId, 5);  // reached through the sibling jumps
  const ModelNode& n3 = *model->root->children[1];
  // The stated child count survives even where the children themselves were not loaded.
  EXPECT_EQ(n3.childCount, 1);
  EXPECT_TRUE(n3.children.empty());
  EXPECT_EQ(CountModelNodes(model->root.get()), 3);

  // An explicit depth replaces the one-level limit, so node 4 is loaded as well.
  ModelPtr full = Open(bytes, 5);
  ASSERT_TRUE(full);
  EXPECT_EQ(CountModelNodes(full->root.get()), 4);
}

TEST(ModelFile, ChildrenRecordsComeFromLoadedFields) {
  const std::string bytes = EncodeTestModel(SampleSpec(2, 0));
  ModelPtr model = Open(bytes);
  ASSERT_TRUE(model);
  const std::string children = GetModelChildren(model.get(), 1);
  // Node 2's record and mesh record, then node 3's record, which has no mesh: 832 bytes. Mesh
  // items and node 4 are not part of the answer.
  ASSERT_EQ(children.size(), 256u + 320 + 256);
  const ModelNode& n2 = *model->root->children[0];
  std::string expected = bytes.substr(n2.offset, 256);
  // The answer is rebuilt from the loaded fields, so the byte ranges cleared here are the ones
  // that come back as zero instead of the file's pattern.
  std::fill(expected.begin() + 8, expected.begin() + 12, '\0');
  std::fill(expected.begin() + 38, expected.begin() + 40, '\0');
  std::fill(expected.begin() + 124, expected.begin() + 128, '\0');
  std::fill(expected.begin() + 200, expected.end(), '\0');
  EXPECT_EQ(children.substr(0, 256), expected);
  // The no-items mesh reports 0 items and a clear flag.
  EXPECT_EQ(U32At(children, 256 + 4), 0u);
  EXPECT_EQ(children[256 + 23], 0);
  EXPECT_EQ(U32At(children, 256 + 12), 0u);
  // Node 3's record starts after node 2's record and mesh record, at 256 + 320 = 576.
  EXPECT_EQ(U32At(children, 576), 3u);
  EXPECT_EQ(U32At(children, 576 + 32), 1u);
  EXPECT_TRUE(GetModelChildren(model.get(), 4).empty());  // a leaf
  EXPECT_TRUE(GetModelChildren(model.get(), 99).empty());
}

TEST(ModelFile, ShortResourceTable) {
  TestModelSpec spec = SampleSpec(1, 0);
  spec.shortTable = true;
  spec.resCountOverride = -1;
  spec.resources = {{11, 110, "abc", false, -1, 0}, {12, 120, "defg", false, 2, 0}};
  const std::string bytes = EncodeTestModel(spec);
  std::string out;
  ModelPtr model = Open(bytes, -1, &out);
  ASSERT_TRUE(model);
  ASSERT_EQ(model->resources.size(), 2u);
  EXPECT_EQ(model->resources[0].value, 255);  // zero-extended
  EXPECT_EQ(bytes.substr(model->resources[1].offset, model->resources[1].length), "defg");
  // The output uses 112-byte table slots for the short form too: 2048 + 1400 + 224 = 3672.
  EXPECT_EQ(out.size(), 2048u + 7 * 200 + 2 * 112);
}

TEST(ModelFile, DamagedResourceTableKeepsEntriesBeforeTheDamage) {
  TestModelSpec spec = SampleSpec(1, 0);
  // "longer-bytes" has 12 bytes, so a used length of 100 makes the record invalid. Resource 7
  // comes before it and has to stay.
  spec.resources[3].used = 100;  // above the length
  spec.resCountOverride = 3;
  ModelPtr model = Open(EncodeTestModel(spec));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->resources.size(), 1u);
}

TEST(ModelFile, DamagedFilesAreRefused) {
  const TestModelSpec base = SampleSpec(3, 0);
  // Kept as an object because the sibling cases need its nodeOffsets, which are filled in by
  // Encode.
  TestModelEncoder encoder(base);
  const std::string good = encoder.Encode();
  // The root's mesh record follows the header and the root's 256-byte node record.
  const uint64_t meshAt = 2048 + 256;
  // Builds a damage step that overwrites one 32-bit field. The offset and value are captured by
  // copy, because the step runs after this call has returned.
  auto patch32 = [](uint64_t at, uint32_t v) {
    return [at, v](std::string& s) { StoreU32(reinterpret_cast<uint8_t*>(s.data()) + at, v); };
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"magic", [](std::string& s) { s[0] = 'X'; }},
      {"version 4", [](std::string& s) { s[4] = 4; }},
      {"negative resource count", patch32(8, 0x80000000u)},
      {"hostile resource count", patch32(8, 0x7FFFFFFFu)},
      {"scale 0", patch32(12, 0)},
      {"table offset 0", [](std::string& s) { memset(s.data() + 16, 0, 8); }},
      {"mode 2", patch32(24, 2)},
      {"negative child count", patch32(2048 + 32, 0xFFFFFFFFu)},
      {"hostile child count", patch32(2048 + 32, 0x7FFFFFFFu)},
      {"negative mesh count", patch32(meshAt + 4, 0xFFFFFFF0u)},
      {"hostile item count", patch32(meshAt + 8, 0x7FFFFFFFu)},
      {"hostile 32-byte count", patch32(meshAt + 4, 0x40000000u)},
      {"sibling loop", [&](std::string& s) {
         // Root claims many children; the first child's jump points at itself.
         const uint64_t n2 = encoder.nodeOffsets[1].second;
         // With the true count of 2 the loop would end after two steps; a million claimed children
         // makes the reader meet the same node again and again unless it rejects the jump.
         StoreU32(reinterpret_cast<uint8_t*>(s.data()) + 2048 + 32, 1000000);
         StoreU64(reinterpret_cast<uint8_t*>(s.data()) + n2 + 192, n2);
       }},
      {"zero sibling jump", [&](std::string& s) {
         // Node 2 is not the last child, so a jump of 0 leaves no way on to node 3.
         const uint64_t n2 = encoder.nodeOffsets[1].second;
         StoreU64(reinterpret_cast<uint8_t*>(s.data()) + n2 + 192, 0);
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the damage does not add up.
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(Open(bytes)) << c.name;
  }
  // Every truncation that cuts the header or the tree is refused.
  const size_t treeEnd = static_cast<size_t>(LoadU64(reinterpret_cast<const uint8_t*>(good.data()) + 16));
  // The lengths fall inside the header, the root's node record, its mesh record and its items; the
  // last one drops only the tree's final byte.
  for (size_t len : {size_t(0), size_t(4), size_t(2047), size_t(2048), size_t(2048 + 255),
                     size_t(meshAt + 100), size_t(meshAt + 320 + 3), treeEnd - 1})
    EXPECT_FALSE(Open(good.substr(0, len))) << "truncated to " << len;
  // Cutting only the resource table keeps the model.
  ModelPtr cut = Open(good.substr(0, treeEnd + 10));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->resources.empty());
}

TEST(ModelFile, OpensFromAFileAndFreesThroughTheObjectHook) {
  TempDir dir;
  const std::string path = dir.File("house.dvmod");
  WriteFileText(path, EncodeTestModel(SampleSpec(1, 0)));
  ModelPtr model(OpenModelFile(path, -1));
  ASSERT_TRUE(model);
  std::vector<int32_t> ids{1};
  std::string data;
  EXPECT_EQ(GetModelMeshData(model.get(), ids, &data), 1);
  // An 8-byte head, the 200-byte mesh record, 12 bytes of 4-byte items and 64 of 32-byte items:
  // 284 bytes.
  EXPECT_EQ(data.size(), 8u + 200 + 3 * 4 + 2 * 32);
  EXPECT_FALSE(OpenModelFile(dir.File("missing.dvmod"), -1));
  InstallModelFileFree();
}

// Writes the fuzz seeds when DRAVIK_MODEL_SEEDS names a folder.
TEST(ModelFile, WritesFuzzSeeds) {
  const char* folder = getenv("DRAVIK_MODEL_SEEDS");
  if (folder == nullptr) GTEST_SKIP();
  TestModelSpec tiled = SampleSpec(3, 0);
  tiled.kind = 5;
  TestModelSpec shortTable = SampleSpec(0, 0);
  shortTable.shortTable = true;
  shortTable.resCountOverride = -1;
  const std::pair<const char*, TestModelSpec> seeds[] = {
      {"v1_plain", SampleSpec(1, 0)}, {"v2_protected", SampleSpec(2, 1)},
      {"v3_tiled", tiled},           {"v0_short_table", shortTable}};
  for (const auto& [name, spec] : seeds) {
    // The folder has to exist already, since ofstream creates files but no directories.
    std::ofstream file(std::string(folder) + "/" + name, std::ios::binary);
    file << EncodeTestModel(spec);
  }
}

}  // namespace
