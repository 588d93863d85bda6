// Reader of ".dvmod" 3D model packages: a 2048-byte header, a pre-order tree
// of node records (each optionally with a mesh record and its items) and a
// resource table. Only the fields needed to find the way are interpreted;
// the rest is carried to clients unchanged. Every offset, count and length
// in a file is checked against the file's size before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kModelHeaderSize = 2048;
inline constexpr int kModelProtectedStart = 128;
inline constexpr int kModelProtectedDigestAt = 2032;
inline constexpr int kModelKeySize = 16;
inline constexpr int kModelResRecordSize = 128;
inline constexpr int kModelShortResRecordSize = 24;
inline constexpr int kModelResEntrySize = 112;
inline constexpr int kModelMaxDepth = 1000;
inline constexpr int kModelMaxVersion = 3;

// Record sizes by file version.
inline int ModelNodeRecordSize(int version) { return version >= 2 ? 256 : 200; }
inline int ModelMeshRecordSize(int version) { return version >= 2 ? 320 : 200; }

// The 16-character key text of protected headers. Built in, replaceable
// through the setting "ModelKeyText"; an empty text restores the built-in one.
// Never logged.
void SetModelKeyText(std::string_view key);
std::string ModelKeyText();

// Random access to the bytes of a model file.
class ModelSource {
 public:
  virtual ~ModelSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes at offset; false on a short read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;
};
std::unique_ptr<ModelSource> OpenModelSourceFile(const std::string& path);
std::unique_ptr<ModelSource> ModelSourceFromBytes(std::string bytes);
// Takes over an open descriptor (closed with the source); null for fd < 0.
std::unique_ptr<ModelSource> ModelSourceFromFd(int fd);

struct ModelMesh {
  std::vector<uint8_t> record;  // as stored in the file
  int32_t meshId = 0;
  int32_t count32 = 0;  // 32-byte items (0 with the no-items flag)
  int32_t count4 = 0;   // 4-byte items
  bool noItems = false;
  uint64_t offset = 0;  // file offset of the record; the items follow it
  uint64_t ItemBytes() const {
    return uint64_t(uint32_t(count4)) * 4 + uint64_t(uint32_t(count32)) * 32;
  }
};

struct ModelNode {
  std::vector<uint8_t> record;  // as stored in the file
  int32_t nodeId = 0;
  int32_t childCount = 0;  // children read (the stored count at the depth limit)
  int64_t nextSibling = 0;
  uint64_t offset = 0;  // file offset of the record
  std::unique_ptr<ModelMesh> mesh;
  std::vector<std::unique_ptr<ModelNode>> children;
};

struct ModelResEntry {
  int32_t resId = 0;
  int32_t secondId = 0;
  uint8_t carried[64] = {};
  int64_t offset = 0;  // file offset of the bytes
  int32_t length = 0;
  int32_t value = 0;
};

struct ModelFile {
  uint8_t header[kModelHeaderSize] = {};  // as stored in the file
  int version = 0;
  int32_t resCount = 0;
  int64_t resTableOffset = 0;
  int32_t protectionMode = 0;
  uint8_t modelKind = 0;
  int32_t shortTableCount = 0;
  int64_t extra[3] = {};  // the int64 at 48, 56, 64 (0 unless the flag at 40 is set)
  uint8_t modelKey[kModelKeySize] = {};
  bool tiled = false;
  std::unique_ptr<ModelNode> root;
  std::vector<ModelResEntry> resources;
  std::unique_ptr<ModelSource> file;

  // Frees the tree, the meshes, the resource table and closes the file.
  static void Free(ModelFile* model);
};

// Checks the header; 1 when it is a model file (filling the header values
// and, in mode 1, the model key), else 0.
int ParseModelHeader(const uint8_t header[kModelHeaderSize], ModelFile* model);

// Opens a model. depth -1: as deep as needed (1 level for a tiled model).
// With out, every record read is appended as read: the header, each node
// record and its mesh record, then the resource table in its 112-byte form
// (resource-count slots). Returns nullptr on any damage but the table's.
ModelFile* OpenModelFile(std::unique_ptr<ModelSource> file, int depth, std::string* out = nullptr);
ModelFile* OpenModelFile(const std::string& path, int depth, std::string* out = nullptr);

// Reads the resource table (a damaged table keeps the entries before the
// damage) and, with out, appends resource-count 112-byte slots. Returns the
// number of entries kept.
int ReadModelResTable(ModelFile* model, std::string* out);

// Reads a mesh record at offset (deciphering and checking its protected area
// with the key when key is not null); with items, appends record and items to
// out. Returns 1 or 0 on damage.
int ReadModelMeshData(ModelMesh* mesh, ModelSource* file, const uint8_t* key, uint64_t offset,
                      int version, std::string* out);

// For each loaded node with a mesh whose id is in ids (taken out of ids):
// int32 node id, int32 length, mesh record and items. Returns 0 on a read error.
int GetModelMeshData(ModelFile* model, std::vector<int32_t>& ids, std::string* out);

// Records of the children of the first node (pre-order) with this id.
std::string GetModelChildren(const ModelFile* model, int32_t nodeId);

// Number of nodes read below node.
int64_t CountModelNodes(const ModelNode* node);

// Appends the 112-byte form of a resource entry.
void AppendModelResEntry(std::string* out, const ModelResEntry& entry);

// Points the map-object model's model release at ModelFile::Free.
void InstallModelFileFree();
