/*
 * Opens a model package and builds its node tree in memory. OpenModelFile takes a ModelSource,
 * checks the header, which fixes the version and with it the record sizes, then walks the node
 * records and last loads the resource table. Mesh items stay in the file: their extent is checked
 * here, and ReadModelMeshData fetches them later through the same source, so the source must live
 * as long as the model. A caller's out string collects the raw records in reading order. The
 * header key text is process-wide state behind a mutex, while a model's own key comes out of its
 * header.
 */
#include "mapservice/models/model_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "objects/records/model_obj.h"
#include "objects/records/obj_hash.h"
#include "platform/files/fd_io.h"

namespace {

constexpr char kBuiltInModelKeyText[] = "Dv3dModHdr7K2q9X";

std::mutex g_keyLock;  // guards g_keyText
std::string g_keyText = kBuiltInModelKeyText;

class FileSource : public ModelSource {
 public:
  // Owns fd from here on. The size is taken once at opening, so bytes added to the file later stay
  // out of reach.
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Subtracting after the offset check cannot wrap, whereas offset + n could. With size 100 and
    // offset 90, n may be at most 10.
    if (offset > size_ || n > size_ - offset) return false;
    // The leading :: selects the free function; a plain ReadAt would find this member.
    return ::ReadAt(fd_, offset, out, n);
  }

 private:
  int fd_;
  uint64_t size_;
};

class BytesSource : public ModelSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::string bytes_;
};

void Append(std::string* out, const std::vector<uint8_t>& bytes) {
  if (out != nullptr) out->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads one node record at offset (and its mesh record without items);
// pos moves past the record, the mesh record and its items.
std::unique_ptr<ModelNode> ReadModelNodeRecord(ModelFile* model, uint64_t* pos, std::string* out) {
  auto node = std::make_unique<ModelNode>();
  node->offset = *pos;
  node->record.resize(ModelNodeRecordSize(model->version));
  if (!model->file->ReadAt(*pos, node->record.data(), node->record.size())) return nullptr;
  *pos += node->record.size();
  // Fields used: id at 0, mesh flag at 4, child count at 32, sibling offset at 192. The last one
  // ends at byte 200, so it fits the short record of versions below 2 exactly.
  ByteReader r(node->record.data(), node->record.size());
  node->nodeId = r.I32();
  const bool hasMesh = r.U8() != 0;
  r.Seek(32);
  node->childCount = r.I32();
  r.Seek(192);
  node->nextSibling = r.I64();
  // The count is later compared as size_t, where a negative value would turn into a huge number of
  // expected children.
  if (node->childCount < 0) return nullptr;
  Append(out, node->record);
  if (hasMesh) {
    node->mesh = std::make_unique<ModelMesh>();
    const uint8_t* key = model->protectionMode == 1 ? model->modelKey : nullptr;
    // Null out: the items' extent is checked but their bytes are not read. The mesh record alone
    // is appended below, and pos then skips the items. At version 3, 10 items of 32 bytes and 5 of
    // 4 bytes move pos by 320 + 340 = 660.
    if (!ReadModelMeshData(node->mesh.get(), model->file.get(), key, *pos, model->version, nullptr))
      return nullptr;
    Append(out, node->mesh->record);
    *pos += node->mesh->record.size() + node->mesh->ItemBytes();
  }
  return node;
}

// Reads the tree from offset 2048 without recursion: a stack of nodes whose
// children are still being read. Every node takes a record's worth of file
// bytes in a sound file, so more nodes than fit in the file means a loop of
// sibling offsets.
bool ReadModelNode(ModelFile* model, int depth, std::string* out) {
  uint64_t pos = kModelHeaderSize;
  model->root = ReadModelNodeRecord(model, &pos, out);
  if (!model->root) return false;
  // A version 3 file of 10240 bytes allows 10240 / 256 = 40 nodes, the root included.
  const uint64_t maxNodes = model->file->Size() / ModelNodeRecordSize(model->version);
  uint64_t nodes = 1;
  struct Frame {
    ModelNode* node;
    int depth;  // levels still to read below node
  };
  std::vector<Frame> stack;
  // Frames are pushed just for nodes with children still to read. At depth 1 the root gets a
  // frame, its children have 0 levels left and get none, so their own children stay unread.
  if (depth > 0 && model->root->childCount > 0) stack.push_back({model->root.get(), depth});
  while (!stack.empty()) {
    Frame& top = stack.back();
    ModelNode* parent = top.node;
    if (parent->children.size() == static_cast<size_t>(parent->childCount)) {
      stack.pop_back();
      continue;
    }
    // From version 3 on, a further child is found through the previous child's sibling offset,
    // which also jumps over levels left unread. A first child, and any child in older versions, is
    // read at pos, where the last record and its items ended.
    if (model->version >= 3 && !parent->children.empty()) {
      const int64_t next = parent->children.back()->nextSibling;
      // The parent still expects a child here, so a missing sibling offset is damage.
      if (next <= 0) return false;
      pos = static_cast<uint64_t>(next);
    }
    if (++nodes > maxNodes) return false;
    auto child = ReadModelNodeRecord(model, &pos, out);
    if (!child) return false;
    // top points into the stack, and the push_back below may move the frames, so nothing may use
    // top after it. raw stays valid because moving the unique_ptr leaves the node where it is.
    const int childDepth = top.depth - 1;
    ModelNode* raw = child.get();
    parent->children.push_back(std::move(child));
    if (childDepth > 0 && raw->childCount > 0) stack.push_back({raw, childDepth});
  }
  return true;
}

// Ends the tree iteratively so a deep tree does not recurse in destructors.
void FreeTree(std::unique_ptr<ModelNode> root) {
  std::vector<std::unique_ptr<ModelNode>> pending;
  if (root) pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<ModelNode> node = std::move(pending.back());
    pending.pop_back();
    // Children are moved out before node is destroyed at the end of this pass, so its destructor
    // finds empty pointers and goes no deeper.
    for (auto& child : node->children) pending.push_back(std::move(child));
  }
}

}  // namespace

void SetModelKeyText(std::string_view key) {
  std::lock_guard<std::mutex> lock(g_keyLock);
  g_keyText = key.empty() ? std::string(kBuiltInModelKeyText) : std::string(key);
}

// Returns a copy, so callers work with the text outside the lock even if it is replaced meanwhile.
std::string ModelKeyText() {
  std::lock_guard<std::mutex> lock(g_keyLock);
  return g_keyText;
}

std::unique_ptr<ModelSource> OpenModelSourceFile(const std::string& path) {
  return ModelSourceFromFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Ownership passes at the call: when the size cannot be found, as with a pipe, fd is closed here.
// A failed open arrives as -1 and becomes null.
std::unique_ptr<ModelSource> ModelSourceFromFd(int fd) {
  if (fd < 0) return nullptr;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(size));
}

std::unique_ptr<ModelSource> ModelSourceFromBytes(std::string bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

int ParseModelHeader(const uint8_t header[kModelHeaderSize], ModelFile* model) {
  ByteReader r(header, kModelHeaderSize);
  if (memcmp(header, "DVMD", 4) != 0) return 0;
  r.Seek(4);
  const uint16_t version = r.U16();
  r.Seek(8);
  const int32_t resCount = r.I32();
  const float scale = r.F32();
  const int64_t tableOffset = r.I64();
  const int32_t mode = r.I32();
  // Checked before anything is stored, so a header refused here leaves model untouched. Writing
  // the scale test as !(scale > 0) also refuses NaN.
  if (version > kModelMaxVersion || resCount < 0 || !(scale > 0.0f) || tableOffset <= 0 ||
      (mode != 0 && mode != 1))
    return 0;
  model->version = version;
  model->resCount = resCount;
  model->resTableOffset = tableOffset;
  model->protectionMode = mode;
  r.Seek(40);
  const bool hasExtra = r.U8() != 0;
  r.Seek(42);
  model->modelKind = r.U8();
  r.Seek(48);
  for (int64_t& value : model->extra) value = r.I64();
  // The three values are read regardless of the flag and cleared when it is not set.
  if (!hasExtra) memset(model->extra, 0, sizeof(model->extra));
  r.Seek(92);
  model->shortTableCount = r.I32();
  if (mode == 1) {
    // Holds header bytes 128 to 2047, 1920 in all: 1904 protected bytes followed by their 16-byte
    // MD5 digest.
    uint8_t block[kModelHeaderSize - kModelProtectedStart];
    const std::string keyText = ModelKeyText();
    uint8_t key[kCipherKeySize] = {};
    // A shorter key text is padded with zero bytes, a longer one is cut to the key size.
    memcpy(key, keyText.data(), std::min<size_t>(keyText.size(), sizeof(key)));
    CipherBuffer(key, header + kModelProtectedStart, block, sizeof(block), 0);
    uint8_t digest[kMd5DigestSize];
    Md5Digest(digest, block, kModelProtectedDigestAt - kModelProtectedStart);
    // The digest covers the deciphered bytes, so a wrong key text fails here just like damage
    // does. The header values above are already filled in at that point; the model key is not.
    if (memcmp(digest, block + (kModelProtectedDigestAt - kModelProtectedStart), 16) != 0)
      return 0;
    memcpy(model->modelKey, block, kModelKeySize);
  }
  return 1;
}

int ReadModelMeshData(ModelMesh* mesh, ModelSource* file, const uint8_t* key, uint64_t offset,
                      int version, std::string* out) {
  mesh->offset = offset;
  mesh->record.resize(ModelMeshRecordSize(version));
  if (!file->ReadAt(offset, mesh->record.data(), mesh->record.size())) return 0;
  ByteReader r(mesh->record.data(), mesh->record.size());
  mesh->meshId = r.I32();
  mesh->count32 = r.I32();
  mesh->count4 = r.I32();
  r.Seek(23);
  mesh->noItems = r.U8() != 0;
  if (mesh->count32 < 0 || mesh->count4 < 0) return 0;
  // The flag drops the 32-byte items alone; 4-byte items still count in ItemBytes.
  if (mesh->noItems) mesh->count32 = 0;
  if (key != nullptr) {
    // Record bytes 32 to 99: 64 bytes and their hash. The deciphered copy serves the check alone;
    // mesh->record keeps the bytes as stored, which is what clients get.
    uint8_t area[68];
    CipherBuffer(key, mesh->record.data() + 32, area, sizeof(area), 0);
    if (HashBuf31(std::span<const uint8_t>(area, 64)) != static_cast<int32_t>(LoadU32(area + 64)))
      return 0;
  }
  const uint64_t itemsAt = offset + mesh->record.size();
  const uint64_t size = file->Size();
  // Checked even without out, since ReadModelNodeRecord moves pos by ItemBytes afterwards. It also
  // comes before the resize below, so a false count cannot ask for more memory than the file has
  // bytes.
  if (itemsAt > size || mesh->ItemBytes() > size - itemsAt) return 0;
  if (out != nullptr) {
    Append(out, mesh->record);
    const size_t start = out->size();
    out->resize(start + mesh->ItemBytes());
    if (!file->ReadAt(itemsAt, out->data() + start, mesh->ItemBytes())) return 0;
  }
  return 1;
}

ModelFile* OpenModelFile(std::unique_ptr<ModelSource> file, int depth, std::string* out) {
  if (!file) return nullptr;
  auto model = std::make_unique<ModelFile>();
  model->file = std::move(file);
  if (!model->file->ReadAt(0, model->header, kModelHeaderSize)) return nullptr;
  if (!ParseModelHeader(model->header, model.get())) return nullptr;
  // Each resource takes at least a short record: a larger count cannot be sound.
  if (static_cast<uint64_t>(model->resCount) > model->file->Size() / kModelShortResRecordSize)
    return nullptr;
  if (out != nullptr) out->append(reinterpret_cast<const char*>(model->header), kModelHeaderSize);
  if (model->version >= 3 &&
      (model->modelKind == 3 || model->modelKind == 5 || model->modelKind == 8)) {
    model->tiled = true;
    // Just the default is shallow: a caller that passes a depth for a tiled model gets that depth.
    if (depth < 0) depth = 1;
  }
  // Here -1 for a model that is not tiled becomes 1000, as does anything above 1000.
  if (depth < 0 || depth > kModelMaxDepth) depth = kModelMaxDepth;
  if (!ReadModelNode(model.get(), depth, out)) {
    FreeTree(std::move(model->root));
    return nullptr;
  }
  // The result is ignored on purpose: a damaged table shortens the resource list but does not stop
  // the model from opening.
  if (model->resCount > 0) ReadModelResTable(model.get(), out);
  // The caller now owns the model and ends it with ModelFile::Free, which takes the tree apart
  // without recursion; a plain delete would recurse through the children.
  return model.release();
}

ModelFile* OpenModelFile(const std::string& path, int depth, std::string* out) {
  return OpenModelFile(OpenModelSourceFile(path), depth, out);
}

void ModelFile::Free(ModelFile* model) {
  if (model == nullptr) return;
  FreeTree(std::move(model->root));
  delete model;
}

void InstallModelFileFree() { SetModelFileFree(&ModelFile::Free); }
