// Writes small ".dvmod" model files for tests and fuzz seeds, from the
// layout the reader expects. Carried bytes get a pattern derived from the
// record's id so that a test can tell which record ended up where.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "mapservice/models/model_file.h"
#include "objects/records/obj_hash.h"

// One node of the tree to encode. Both item counts go into the mesh record as given, so a test can
// state a count that disagrees with what is stored.
struct TestModelNode {
  int32_t id = 0;
  bool hasMesh = false;
  int32_t count32 = 0;
  int32_t count4 = 0;
  // The mesh record still carries count32 when this is set; only the item bytes are left out.
  bool noItems = false;  // the 32-byte items are not stored
  std::vector<TestModelNode> children;
};

// One resource record. The short table has no place for noBytes and used, so they matter only when
// the long form is written.
struct TestModelRes {
  int32_t resId = 0;
  int32_t secondId = 0;
  std::string bytes;
  bool noBytes = false;
  int8_t value = 0;
  int32_t used = 0;
};

struct TestModelSpec {
  int version = 1;
  int mode = 0;
  uint8_t kind = 1;
  bool shortTable = false;
  // Taken when the spec is constructed, so a key text set afterwards changes the reader's key but
  // not this one.
  std::string keyText = ModelKeyText();
  uint8_t modelKey[16] = {'m', 'o', 'd', 'e', 'l', 'k', 'e', 'y', '0', '1', '2', '3', '4', '5', '6', '7'};
  TestModelNode root;
  std::vector<TestModelRes> resources;
  // Any negative value means "use the list's size"; 0 is a real override.
  int32_t resCountOverride = -1;  // the header's resource count, when not the list's size
};

// Arithmetic wraps to one byte: id 1 at index 2 gives 7 + 26 + 1 = 34. Callers add 500, 1000 and
// so on to the id to keep the record kinds apart.
inline uint8_t TestPattern(int32_t id, size_t i) { return static_cast<uint8_t>(id * 7 + i * 13 + 1); }

class TestModelEncoder {
 public:
  explicit TestModelEncoder(const TestModelSpec& spec) : spec_(spec) {}

  // The header is reserved first and filled in last, because the table offset is known only once
  // the tree is written. Call this once per encoder: nodeOffsets is appended to and not cleared.
  std::string Encode() {
    out_.assign(kModelHeaderSize, '\0');
    WriteNode(spec_.root);
    const uint64_t tableOffset = out_.size();
    WriteResources();
    WriteHeader(tableOffset);
    return out_;
  }

  // File offset of each node's record, by node id.
  std::vector<std::pair<int32_t, uint64_t>> nodeOffsets;

 private:
  // The pointer holds only until out_ next grows, since growing may move the buffer.
  uint8_t* At(size_t offset) { return reinterpret_cast<uint8_t*>(out_.data()) + offset; }

  void WriteHeader(uint64_t tableOffset) {
    uint8_t* h = At(0);
    for (size_t i = 4; i < kModelHeaderSize; ++i) h[i] = TestPattern(99, i);
    memcpy(h, "DVMD", 4);
    StoreU16(h + 4, static_cast<uint16_t>(spec_.version));
    const int32_t resCount = spec_.resCountOverride >= 0
                                 ? spec_.resCountOverride
                                 : static_cast<int32_t>(spec_.resources.size());
    StoreU32(h + 8, static_cast<uint32_t>(resCount));
    StoreF32(h + 12, 1.5f);
    StoreU64(h + 16, tableOffset);
    StoreU32(h + 24, static_cast<uint32_t>(spec_.mode));
    h[40] = 1;
    h[42] = spec_.kind;
    StoreU32(h + 92, spec_.shortTable ? static_cast<uint32_t>(spec_.resources.size()) : 0);
    if (spec_.mode == 1) {
      uint8_t block[kModelHeaderSize - kModelProtectedStart];
      // The order matters: the model key goes in before the digest of the first 1904 bytes is
      // taken, and the digest goes in before the whole block is enciphered over the header's
      // pattern.
      for (size_t i = 0; i < sizeof(block); ++i) block[i] = TestPattern(98, i);
      memcpy(block, spec_.modelKey, 16);
      Md5Digest(block + 1904, block, 1904);
      uint8_t key[16] = {};
      // A key text under 16 bytes is padded with zeros, and a longer one is cut to 16.
      memcpy(key, spec_.keyText.data(), std::min<size_t>(16, spec_.keyText.size()));
      CipherBuffer(key, block, h + kModelProtectedStart, sizeof(block), 1);
    }
  }

  void WriteNode(const TestModelNode& node) {
    const size_t at = out_.size();
    nodeOffsets.push_back({node.id, at});
    const size_t size = ModelNodeRecordSize(spec_.version);
    out_.resize(at + size);
    uint8_t* r = At(at);
    for (size_t i = 0; i < size; ++i) r[i] = TestPattern(node.id, i);
    StoreU32(r, static_cast<uint32_t>(node.id));
    r[4] = node.hasMesh ? 1 : 0;
    StoreU32(r + 32, static_cast<uint32_t>(node.children.size()));
    StoreU64(r + 192, 0);
    // From here on r must not be used: the mesh and the children grow out_.
    if (node.hasMesh) WriteMesh(node);
    for (size_t c = 0; c < node.children.size(); ++c) {
      const size_t childAt = out_.size();
      WriteNode(node.children[c]);
      // The jump is filled in after the child's whole subtree, so it names the next sibling's
      // start. In a version 3 sample, node 2 starts at 2048 + 256 + 320 + 76 = 2700 and takes 580
      // bytes, so its jump is 3280. The last child keeps 0.
      if (spec_.version >= 3 && c + 1 < node.children.size())
        StoreU64(At(childAt + 192), out_.size());
    }
  }

  void WriteMesh(const TestModelNode& node) {
    const size_t at = out_.size();
    const size_t size = ModelMeshRecordSize(spec_.version);
    out_.resize(at + size);
    uint8_t* m = At(at);
    for (size_t i = 0; i < size; ++i) m[i] = TestPattern(node.id + 1000, i);
    StoreU32(m, static_cast<uint32_t>(node.id + 500));
    StoreU32(m + 4, static_cast<uint32_t>(node.count32));
    StoreU32(m + 8, static_cast<uint32_t>(node.count4));
    m[23] = node.noItems ? 1 : 0;
    if (spec_.mode == 1) {
      // The check is taken over the plain 64 bytes, then enciphered together with them, hence 68.
      // Reversing the two steps would leave a check of enciphered bytes.
      const int32_t check = HashBuf31(std::span<const uint8_t>(m + 32, 64));
      StoreU32(m + 96, static_cast<uint32_t>(check));
      CipherBuffer(spec_.modelKey, m + 32, m + 32, 68, 1);
    }
    // Node 1 of the sample gets 3 * 4 + 2 * 32 = 76 bytes.
    const size_t items = size_t(node.count4) * 4 + (node.noItems ? 0 : size_t(node.count32) * 32);
    for (size_t i = 0; i < items; ++i) out_.push_back(static_cast<char>(TestPattern(node.id + 2000, i)));
  }

  void WriteResources() {
    if (spec_.shortTable) {
      std::vector<uint64_t> offsets;
      std::string table;
      const size_t tableAt = out_.size();
      // All short records come first and all bytes after them, so each record needs an explicit
      // offset. With "abc" and "defg", the second offset is the first plus 3.
      size_t bytesAt = tableAt + spec_.resources.size() * kModelShortResRecordSize;
      for (const auto& res : spec_.resources) {
        uint8_t rec[kModelShortResRecordSize] = {};
        StoreU32(rec, static_cast<uint32_t>(res.resId));
        StoreU32(rec + 4, static_cast<uint32_t>(res.secondId));
        StoreU64(rec + 8, bytesAt);
        StoreU32(rec + 16, static_cast<uint32_t>(res.bytes.size()));
        rec[20] = static_cast<uint8_t>(res.value);
        out_.append(reinterpret_cast<const char*>(rec), sizeof(rec));
        bytesAt += res.bytes.size();
      }
      for (const auto& res : spec_.resources) out_ += res.bytes;
      return;
    }
    for (const auto& res : spec_.resources) {
      uint8_t rec[kModelResRecordSize];
      for (size_t i = 0; i < sizeof(rec); ++i) rec[i] = TestPattern(res.resId + 3000, i);
      StoreU32(rec, static_cast<uint32_t>(res.resId));
      StoreU32(rec + 4, static_cast<uint32_t>(res.secondId));
      // The size is stated even when noBytes leaves the bytes out.
      StoreU32(rec + 8, static_cast<uint32_t>(res.bytes.size()));
      rec[12] = res.noBytes ? 1 : 0;
      rec[13] = static_cast<uint8_t>(res.value);
      StoreU32(rec + 84, static_cast<uint32_t>(res.used));
      out_.append(reinterpret_cast<const char*>(rec), sizeof(rec));
      // In the long form the bytes follow their own record directly, so the next record's place
      // depends on this one's size and flag.
      if (!res.noBytes) out_ += res.bytes;
    }
  }

  TestModelSpec spec_;
  std::string out_;
};

inline std::string EncodeTestModel(const TestModelSpec& spec) {
  return TestModelEncoder(spec).Encode();
}
