// The model service's answers: the model list and the model data of each
// request type, packed behind the reply header.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/debug_log.h"
#include "foundation/sys/dir_util.h"
#include "mapservice/models/ds_model_get.h"
#include "platform/threads/clock.h"
#include "server/engine/skb.h"

namespace {

constexpr size_t kPackMin = 100;        // smaller payloads are never compressed
constexpr size_t kHeaderPackMin = 512;  // the same for header answers

// zlib level 1 into out; false when zlib fails.
bool Deflate(const std::string& in, std::string* out) {
  // room goes in as the buffer's capacity and comes back as the bytes written, so out is sized for
  // the worst case first and cut afterwards.
  uLongf room = compressBound(static_cast<uLong>(in.size()));
  out->resize(room);
  if (compress2(reinterpret_cast<Bytef*>(out->data()), &room, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), 1) != Z_OK) {
    return false;
  }
  out->resize(room);
  return true;
}

// Level at byte 0, mark at byte 1, raw length at byte 4, the rest zero. The callers pass a raw
// length of 0 for a payload that is not compressed.
std::string ReplyHeader(int level, int mark, int32_t raw_length) {
  uint8_t h[kModelReplyHdrSize] = {};
  h[0] = static_cast<uint8_t>(level);
  h[1] = static_cast<uint8_t>(mark);
  StoreU32(h + 4, static_cast<uint32_t>(raw_length));
  return std::string(reinterpret_cast<const char*>(h), sizeof(h));
}

void AppendI32(std::string* out, int32_t v) {
  uint8_t b[4];
  StoreU32(b, static_cast<uint32_t>(v));
  out->append(reinterpret_cast<const char*>(b), 4);
}

}  // namespace

// The key is the MD5 of an 8-byte id followed by digest2_. Level 1 takes the user id, other levels
// the machine code, so a reply is bound to that user or machine.
void DsModelGet::EncipherReply(std::string* payload, int level, const ModelRequest& request) const {
  uint8_t keySource[8 + kMd5DigestSize];
  StoreU64(keySource, static_cast<uint64_t>(level == 1 ? request.userId : request.machineCode));
  memcpy(keySource + 8, digest2_, kMd5DigestSize);
  uint8_t key[kMd5DigestSize];
  Md5Digest(key, keySource, sizeof(keySource));
  // The tag is appended before enciphering, so it is enciphered along with the payload and makes
  // it longer by the tag's size.
  payload->append(reinterpret_cast<const char*>(kModelCheckTag), sizeof(kModelCheckTag));
  CipherBuffer(key, payload->data(), payload->data(), static_cast<int32_t>(payload->size()), 1);
}

std::string DsModelGet::PackReply(std::string payload, const ModelRequest& request,
                                  const ModelAccess& access) const {
  int32_t rawLength = 0;
  if (payload.size() > kPackMin) {
    std::string packed;
    // Compression must save more than a tenth: 1000 bytes have to shrink below 900. If zlib fails,
    // the payload simply goes out uncompressed.
    if (Deflate(payload, &packed) && packed.size() < payload.size() * 9 / 10) {
      rawLength = static_cast<int32_t>(payload.size());
      payload.swap(packed);
    }
  }
  // Enciphering follows compression, since enciphered bytes would hardly shrink. The raw length
  // therefore counts neither the tag nor the cipher.
  if (access.level > 0) EncipherReply(&payload, access.level, request);
  return ReplyHeader(access.level, access.mark, rawLength) + payload;
}

std::string DsModelGet::GetModelList(const ModelAccess& access) {
  if (!access.allowed) {
    std::string refused;
    // A refusal is this bare int32, without a reply header.
    AppendI32(&refused, -4);
    return refused;
  }
  std::string folder;
  {
    // Held just for the copy, so the directory is read without blocking others.
    std::lock_guard<std::mutex> guard(lock_);
    folder = folder_;
  }
  std::string payload;
  DirListEntry* entries = nullptr;
  const int count = ListDirU8(folder.c_str(), &entries);
  for (int i = 0; i < count; ++i) {
    const DirListEntry& e = entries[i];
    if (e.is_dir != 0) continue;
    const std::string_view name = std::string_view(e.name).substr(0, kModelListNameMax);
    const size_t at = name.find(".dvmod");
    // The first ".dvmod" must end the name: "a.dvmod" has it at 1, and 1 + 6 is its length of 7.
    // "a.dvmod.bak" and "a.dvmod.dvmod" are passed over.
    if (at == std::string_view::npos || at + 6 != name.size()) continue;
    struct stat st {};
    const std::string full = folder + "/" + e.name;
    // lstat does not follow links, so a symbolic link to a model is not listed.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    uint8_t entry[kModelListEntrySize] = {};
    memcpy(entry, name.data(), name.size());
    StoreU64(entry + 120, static_cast<uint64_t>(st.st_size));
    payload.append(reinterpret_cast<const char*>(entry), sizeof(entry));
  }
  if (entries != nullptr) DmFree(entries);
  // Packed with default values, so the list's header does not depend on the caller's level or
  // mark.
  return PackReply(std::move(payload), ModelRequest{}, ModelAccess{});
}

// Runs fn on the cached model, opening it first if needed. cacheLock_ is held throughout, so fn
// must not take it again, and the model pointer must not outlive fn, as the model may be freed
// once the lock is released. Returns false without calling fn when no model is available.
template <typename Fn>
bool DsModelGet::WithCachedModel(const std::string& file_name, Fn&& fn) {
  const int64_t id = ModelNameId(file_name);
  std::lock_guard<std::mutex> guard(cacheLock_);
  auto it = cache_.find(id);
  if (it != cache_.end() && !IsCurrent(it->second.generation)) {
    // Read from a folder the service no longer serves.
    ModelFile::Free(it->second.model);
    cache_.erase(it);
    it = cache_.end();
  }
  if (it == cache_.end()) {
    uint64_t generation = 0;
    // Opened to full depth, because later requests may ask for any node of the cached tree.
    ModelFile* model = OpenModelFile(OpenModel(file_name, &generation), kModelMaxDepth);
    if (model == nullptr) return false;
    if (!IsCurrent(generation)) {
      // Stopped or moved to another folder meanwhile: nothing to keep.
      ModelFile::Free(model);
      return false;
    }
    it = cache_.emplace(id, CachedModel{model, 0, generation}).first;
  }
  it->second.lastUse = static_cast<int32_t>(MonotonicMs() / 1000);
  fn(it->second.model);
  return true;
}

std::string DsModelGet::HeaderPayload(const ModelRequest& request, int32_t* raw_length) {
  const int64_t id = ModelNameId(request.fileName);
  std::string payload;
  if (ReadHeaderCache(id, &payload, raw_length)) return payload;

  std::string records;
  uint64_t generation = 0;
  ModelFile* model = OpenModelFile(OpenModel(request.fileName, &generation), -1, &records);
  if (model == nullptr) {
    PrintLog(0x20, "DsModelGet::GetModelData ERR, 1, pMmd == NULL, name=%s", request.fileName.c_str());
    return {};
  }
  // With depth -1 a tiled model has been read one level deep. Cached, it would hide its lower
  // nodes from WithCachedModel, which expects full trees. Other models were read to full depth and
  // can be kept.
  if (model->tiled) {
    ModelFile::Free(model);
  } else {
    std::lock_guard<std::mutex> guard(cacheLock_);
    // Kept only while its folder is served (a stop or another folder may have
    // emptied the cache meanwhile), and once: another request may have cached
    // the same model meanwhile.
    if (!IsCurrent(generation) ||
        !cache_.emplace(id, CachedModel{model, static_cast<int32_t>(MonotonicMs() / 1000), generation}).second) {
      ModelFile::Free(model);
    }
  }
  *raw_length = 0;
  if (records.size() > kHeaderPackMin) {
    std::string packed;
    // Unlike in PackReply, a zlib failure here gives an empty payload, which the caller treats as
    // an error.
    if (!Deflate(records, &packed)) return {};
    // Stricter than PackReply: 3000 bytes must pack to 1990 or fewer, since 3000 * 2 / 3 is 2000
    // and 10 are added.
    if (packed.size() + 10 <= records.size() * 2 / 3) {
      *raw_length = static_cast<int32_t>(records.size());
      records.swap(packed);
    }
  }
  // Stored before enciphering, so one cached copy serves callers with different keys.
  WriteHeaderCache(id, records, *raw_length, generation);
  return records;
}

std::string DsModelGet::GetModelData(const ModelRequest& request, const ModelAccess& access) {
  // Answered before the access check, so a refused caller also gets a reply, with the refusal in
  // byte 4. The payload is 4 + 1 + 1 + 10 = 16 bytes; the mark travels inside it and the header's
  // mark is 0.
  if (request.probe) {
    std::string payload;
    AppendI32(&payload, static_cast<int32_t>(request.probeNumber));
    payload.push_back(static_cast<char>(access.allowed ? 1 : 0));
    payload.push_back(static_cast<char>(access.mark));
    payload.append(10, '\0');
    if (access.level > 0) EncipherReply(&payload, access.level, request);
    return ReplyHeader(access.level, 0, 0) + payload;
  }
  if (!access.allowed) return {};

  if (request.type == 1) {
    if (request.ids.size() != 1 || request.ids[0] != 1) {
      PrintLog(0x20, "DsModelGet::GetModelData ERR, idNodeList[0] != 1");
      return {};
    }
    int32_t rawLength = 0;
    std::string payload = HeaderPayload(request, &rawLength);
    if (payload.empty()) return {};
    if (access.level > 0) EncipherReply(&payload, access.level, request);
    return ReplyHeader(access.level, access.mark, rawLength) + payload;
  }

  std::string payload;
  bool readOk = true;
  const int type = request.type;
  const bool haveModel = WithCachedModel(request.fileName, [&](ModelFile* model) {
    if (type == 2) {
      // A copy, because GetModelMeshData removes the ids it has answered.
      std::vector<int32_t> ids(request.ids.begin(), request.ids.end());
      readOk = GetModelMeshData(model, ids, &payload) != 0;
    } else if (type == 3) {
      for (const ModelResEntry& res : model->resources) {
        if (static_cast<uint32_t>(res.secondId) != request.ids[0]) continue;
        // The first entry with this second id decides. If it has 3 bytes or fewer, or cannot be
        // read, payload stays empty and no later entry is tried.
        if (res.length > 3 && res.offset >= 0) {
          std::string bytes(static_cast<size_t>(res.length), '\0');
          if (model->file->ReadAt(static_cast<uint64_t>(res.offset), bytes.data(), bytes.size())) {
            payload = std::move(bytes);
          }
        }
        break;
      }
    } else {
      std::vector<uint32_t> answered;
      for (uint32_t id : request.ids) {
        // A node asked for again is answered once: repeats would multiply
        // the work and the memory of one request.
        if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
        answered.push_back(id);
        const std::string children = GetModelChildren(model, static_cast<int32_t>(id));
        // An id without children is logged and left out; the other ids are still answered.
        if (children.empty()) {
          PrintLog(0x20, "DsModelGet::GetModelData ERR, 4, nDataOne == 0, id=%u", id);
          continue;
        }
        // The 8 bytes are the id and length put before each block. Clearing readOk makes the check
        // after the lambda drop the blocks already built, so no partial answer is sent.
        if (payload.size() + 8 + children.size() > static_cast<size_t>(kMaxMsgLen)) {
          // More than one packet carries: refused, built no further.
          PrintLog(0x20, "DsModelGet::GetModelData ERR, 4, answer too large, id=%u", id);
          readOk = false;
          break;
        }
        AppendI32(&payload, static_cast<int32_t>(id));
        AppendI32(&payload, static_cast<int32_t>(children.size()));
        payload += children;
      }
    }
  });
  if (!haveModel) {
    PrintLog(0x20, "DsModelGet::GetModelData ERR, %d, pMmd == NULL", type);
    return {};
  }
  if (type == 3) {
    if (payload.empty()) {
      PrintLog(0x20, "DsModelGet::GetModelData ERR, 3, nData == 0, id=%u", request.ids[0]);
      return {};
    }
    if (access.level > 0) EncipherReply(&payload, access.level, request);
    // Resource bytes go out as stored, without a compression attempt, hence the raw length of 0.
    return ReplyHeader(access.level, access.mark, 0) + payload;
  }
  // Also catches a type 2 request whose ids matched no node with a mesh: the read succeeds, but
  // payload is empty.
  if (!readOk || payload.empty()) {
    PrintLog(0x20, "DsModelGet::GetModelData ERR, %d, nData <= 0", type);
    return {};
  }
  return PackReply(std::move(payload), request, access);
}
