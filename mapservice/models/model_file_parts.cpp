// The resource table of a model file and the pieces cut out of an open model
// for clients: children's records and chosen nodes' mesh data.
#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/codec/bytes.h"
#include "mapservice/models/model_file.h"

namespace {

void AppendI32(std::string* out, int32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, static_cast<uint32_t>(value));
  out->append(reinterpret_cast<const char*>(bytes), 4);
}

// The length is compared with what is left after offset, so the sum is not formed and cannot
// overflow. In a file of 100 bytes, offset 90 with length 10 passes and length 11 fails.
bool InFile(const ModelFile* model, int64_t offset, int64_t length) {
  const uint64_t size = model->file->Size();
  return offset >= 0 && length >= 0 && static_cast<uint64_t>(offset) <= size &&
         static_cast<uint64_t>(length) <= size - static_cast<uint64_t>(offset);
}

// 128-byte records, each followed by its bytes; damage ends the table.
void ReadLongResTable(ModelFile* model) {
  uint64_t pos = static_cast<uint64_t>(model->resTableOffset);
  // Counts entries kept, not records read: records without bytes or with id 0 do not use up
  // resCount. The loop still ends, because pos grows by at least 128 each time and reading past
  // the file's end returns.
  while (model->resources.size() < static_cast<size_t>(model->resCount)) {
    uint8_t record[kModelResRecordSize];
    if (!model->file->ReadAt(pos, record, sizeof(record))) return;
    ByteReader r(record, sizeof(record));
    ModelResEntry entry;
    entry.resId = r.I32();
    entry.secondId = r.I32();
    const int32_t length = r.I32();
    const bool noBytes = r.U8() == 1;
    // Read as a signed byte here, while the short table's value is unsigned.
    entry.value = r.I8();
    r.Skip(6);
    r.CopyTo(entry.carried, sizeof(entry.carried));
    const int32_t used = r.I32();
    if (length < 0 || used < 0 || used > length) return;
    const uint64_t bytesAt = pos + kModelResRecordSize;
    if (noBytes) {
      pos = bytesAt;
      continue;
    }
    if (!InFile(model, static_cast<int64_t>(bytesAt), length)) return;
    entry.offset = static_cast<int64_t>(bytesAt);
    // The used length is what gets served, with 0 standing for the whole. The next record is found
    // by the stored length: with length 100 and used 60, the entry has 60 bytes and pos moves on
    // by 100.
    entry.length = used > 0 ? used : length;
    if (entry.resId != 0) model->resources.push_back(entry);
    pos = bytesAt + static_cast<uint64_t>(length);
  }
}

// shortTableCount 24-byte records in one piece, all kept.
void ReadShortResTable(ModelFile* model) {
  const uint64_t bytes = uint64_t(uint32_t(model->shortTableCount)) * kModelShortResRecordSize;
  // Must come before the allocation below, which the count from the header would otherwise size
  // unchecked. Ten records need 240 bytes within the file.
  if (!InFile(model, model->resTableOffset, static_cast<int64_t>(bytes))) return;
  std::vector<uint8_t> table(bytes);
  if (!model->file->ReadAt(static_cast<uint64_t>(model->resTableOffset), table.data(), bytes))
    return;
  ByteReader r(table.data(), table.size());
  for (int32_t i = 0; i < model->shortTableCount; ++i) {
    ModelResEntry entry;
    entry.resId = r.I32();
    entry.secondId = r.I32();
    entry.offset = r.I64();
    entry.length = r.I32();
    entry.value = r.U8();
    r.Skip(3);
    // Bytes outside the file would be sent later: the table ends here.
    if (!InFile(model, entry.offset, entry.length)) return;
    model->resources.push_back(entry);
  }
}

// Builds the client form in a copy, so the loaded record stays as stored. Bytes 8 to 11, 38 to 39,
// 124 to 127 and everything from 200 on are cleared; a 200-byte record has no such tail.
void AppendNodeRecord(std::string* out, const ModelNode& node) {
  std::vector<uint8_t> record = node.record;
  memset(record.data() + 8, 0, 4);
  memset(record.data() + 38, 0, 2);
  memset(record.data() + 124, 0, 4);
  if (record.size() > 200) memset(record.data() + 200, 0, record.size() - 200);
  // Any nonzero stored flag becomes 1, and it tells the reader whether a mesh record follows.
  record[4] = node.mesh ? 1 : 0;
  StoreU32(record.data() + 32, static_cast<uint32_t>(node.childCount));
  out->append(reinterpret_cast<const char*>(record.data()), record.size());
}

void AppendMeshRecord(std::string* out, const ModelMesh& mesh) {
  std::vector<uint8_t> record = mesh.record;
  memset(record.data() + 12, 0, 4);
  // The no-items flag can be cleared because count32, already 0 when the flag was set, is written
  // back next. A stored flag of 1 with count 50 goes out as flag 0 with count 0.
  record[23] = 0;
  StoreU32(record.data() + 4, static_cast<uint32_t>(mesh.count32));
  out->append(reinterpret_cast<const char*>(record.data()), record.size());
}

}  // namespace

int ReadModelResTable(ModelFile* model, std::string* out) {
  // A count of 0 or below selects the long table.
  if (model->shortTableCount > 0)
    ReadShortResTable(model);
  else
    ReadLongResTable(model);
  if (out != nullptr) {
    const size_t slots = static_cast<size_t>(model->resCount);
    // A short table may hold more entries than resCount; the surplus stays in resources but is not
    // appended. Out grows by resCount * 112 bytes whatever was damaged: with 5 slots and 3 entries
    // kept, 224 zero bytes follow.
    const size_t kept = std::min(slots, model->resources.size());
    for (size_t i = 0; i < kept; ++i) AppendModelResEntry(out, model->resources[i]);
    out->append((slots - kept) * kModelResEntrySize, '\0');
  }
  return static_cast<int>(model->resources.size());
}

void AppendModelResEntry(std::string* out, const ModelResEntry& entry) {
  // Bytes 84 to 87 and 92 to 111 have no field and stay zero.
  uint8_t bytes[kModelResEntrySize] = {};
  StoreU32(bytes, static_cast<uint32_t>(entry.resId));
  StoreU32(bytes + 4, static_cast<uint32_t>(entry.secondId));
  memcpy(bytes + 8, entry.carried, sizeof(entry.carried));
  StoreU64(bytes + 72, static_cast<uint64_t>(entry.offset));
  StoreU32(bytes + 80, static_cast<uint32_t>(entry.length));
  StoreU32(bytes + 88, static_cast<uint32_t>(entry.value));
  out->append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// Each match uses up one entry of ids, so if two nodes share an id that is listed once, the first
// in pre-order is answered. Ids without a match remain in ids and are no error. Out must not be
// null, and after a 0 it may end in a partial answer.
int GetModelMeshData(ModelFile* model, std::vector<int32_t>& ids, std::string* out) {
  if (model == nullptr || !model->root) return 0;
  const uint8_t* key = model->protectionMode == 1 ? model->modelKey : nullptr;
  std::vector<const ModelNode*> pending{model->root.get()};
  while (!pending.empty() && !ids.empty()) {
    const ModelNode* node = pending.back();
    pending.pop_back();
    // Pushed in reverse so that the first child is popped first, which gives pre-order.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.push_back(it->get());
    if (!node->mesh) continue;
    auto found = std::find(ids.begin(), ids.end(), node->nodeId);
    if (found == ids.end()) continue;
    ids.erase(found);
    const uint64_t length = node->mesh->record.size() + node->mesh->ItemBytes();
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
    AppendI32(out, node->nodeId);
    AppendI32(out, static_cast<int32_t>(length));
    ModelMesh mesh;
    // Reads the record again together with its items, which are not kept in memory. It appends
    // exactly the length announced above.
    if (!ReadModelMeshData(&mesh, model->file.get(), key, node->mesh->offset, model->version, out))
      return 0;
  }
  return 1;
}

// An unknown id, a node without children and a node at the depth limit all give an empty string.
std::string GetModelChildren(const ModelFile* model, int32_t nodeId) {
  std::string out;
  if (model == nullptr || !model->root) return out;
  std::vector<const ModelNode*> pending{model->root.get()};
  while (!pending.empty()) {
    const ModelNode* node = pending.back();
    pending.pop_back();
    if (node->nodeId == nodeId) {
      for (const auto& child : node->children) {
        AppendNodeRecord(&out, *child);
        if (child->mesh) AppendMeshRecord(&out, *child->mesh);
      }
      return out;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.push_back(it->get());
  }
  return out;
}

int64_t CountModelNodes(const ModelNode* node) {
  if (node == nullptr) return 0;
  // Counts a node when its parent lists it, so the starting node is left out: a root with 2
  // children, one of which has 3, gives 5.
  int64_t count = 0;
  std::vector<const ModelNode*> pending{node};
  while (!pending.empty()) {
    const ModelNode* next = pending.back();
    pending.pop_back();
    for (const auto& child : next->children) {
      ++count;
      pending.push_back(child.get());
    }
  }
  return count;
}
