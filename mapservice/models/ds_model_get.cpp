/*
 * Answers web-path requests for 3D models: GetModelUrl takes the path apart, weighs it against the
 * allow list and hands both results to the list or data builder. Starting, stopping and changing
 * the folder share lock_ with the allow list, while open models sit behind cacheLock_. Each folder
 * change or stop raises generation_, which lets work begun on an older folder be recognised and
 * dropped. Because cacheLock_ must be taken before lock_, the cache is freed only after lock_ has
 * been released.
 */
#include "mapservice/models/ds_model_get.h"

#include <cstdlib>
#include <cstring>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/sys/dir_util.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"

namespace {

// The package passwords the clients share; replaceable through settings,
// never logged.
constexpr char kBuiltInPackagePwd1[] = "Dv3d#Pk9mQ2x!a";   // 14 characters
constexpr char kBuiltInPackagePwd2[] = "Dv3d$Pk7wR5z?bT";  // 15 characters
constexpr size_t kProofSize = 20;
constexpr int64_t kMinProbeNumber = 9999999;

void DigestOf(const std::string& text, uint8_t out[kMd5DigestSize]) {
  Md5Digest(out, text.data(), static_cast<int32_t>(text.size()));
}

// A decimal number at p (digits only); false for none or one past int64.
bool ReadDecimal(const char* p, int64_t* value, const char** end) {
  int64_t v = 0;
  const char* q = p;
  while (*q >= '0' && *q <= '9') {
    // Tests before multiplying, so v cannot overflow. With v at 922337203685477580, a next digit
    // of 7 gives exactly INT64_MAX and passes, while 8 is refused.
    if (v > (INT64_MAX - (*q - '0')) / 10) return false;
    v = v * 10 + (*q - '0');
    ++q;
  }
  if (q == p) return false;
  *value = v;
  *end = q;
  return true;
}

bool Refuse(const char* line) {
  PrintLog(0x20, "%s", line);
  return false;
}

}  // namespace

// Works on decoded bytes, so a NUL inside the name is seen too. Bytes from 0x80 up pass, which
// lets UTF-8 names through. A name like "a..b" also passes, since without a separator it is still
// a single file name.
bool IsSafeModelName(std::string_view name) {
  if (name.empty() || name.size() >= kModelNameMaxChars || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

DsModelGet::DsModelGet(DsCommu* engine) : engine_(engine) {
  DigestOf(GetSettingString("ModelPackagePwd1", kBuiltInPackagePwd1), digest1_);
  DigestOf(GetSettingString("ModelPackagePwd2", kBuiltInPackagePwd2), digest2_);
  // Set once here and not changed afterwards, which is why HeaderFolder reads it without the lock.
  headerFolder_ = StatePath("DravikModelTmp");
}

DsModelGet::~DsModelGet() { StopService(); }

std::string DsModelGet::HeaderFolder() const { return headerFolder_; }

bool DsModelGet::Started() const {
  std::lock_guard<std::mutex> guard(lock_);
  return started_;
}

bool DsModelGet::StartService(std::string_view model_folder) {
  std::string folder(model_folder.substr(0, 255));
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  bool folderChanged = false;
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Starting again with the same folder drops nothing: the header files and open models stay in
    // use.
    if (started_ && folder != folder_) {
      // Headers and open models are keyed by the file name alone: those of
      // the old folder must not answer for the new one.
      folderChanged = true;
      ++generation_;
      DeleteDirTreeU8(headerFolder_.c_str());
      started_ = false;  // started again below on an empty header folder
    }
    folder_ = folder;
    if (!started_) {
      // If the header folder cannot be made, folder_ is already set but the service stays stopped,
      // and a later call tries again.
      if (EnsurePrivateFolder(headerFolder_)) {
        started_ = true;
      } else {
        PrintLog(0x20, "DsModelGet::StartService ERR, no header folder");
      }
    }
    started = started_;
  }
  // Freed outside lock_ to keep the lock order. The generation went up earlier, so a model added
  // under cacheLock_ after an IsCurrent check is either refused by that check or freed here.
  if (folderChanged) FreeCache();
  return started;
}

void DsModelGet::StopService() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A second stop ends here, so the destructor can call this after an explicit stop.
    if (!started_) return;
    started_ = false;
    folder_.clear();
    ++generation_;
    DeleteDirTreeU8(headerFolder_.c_str());
  }
  FreeCache();
}

bool DsModelGet::IsCurrent(uint64_t generation) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The answer holds only for the moment of the look; the folder can change as soon as the lock is
  // released.
  return started_ && generation_ == generation;
}

void DsModelGet::FreeCache() {
  std::lock_guard<std::mutex> guard(cacheLock_);
  // The map holds plain pointers, so freeing and clearing happen under one hold of the lock and no
  // lookup meets a freed model.
  for (auto& [id, cached] : cache_) ModelFile::Free(cached.model);
  cache_.clear();
}

void DsModelGet::SetAllowList(int use_filter, const ModelAllowItem* items, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  useFilter_ = use_filter;
  // A negative count is treated as 0 and empties the list.
  allow_.assign(items, items + (count > 0 ? count : 0));
}

int64_t DsModelGet::ModelNameId(std::string_view file_name) {
  std::string name(file_name.substr(0, 1023));
  for (char& c : name) {
    // Both slash styles give the same id, but letter case still matters. Names that agree in their
    // first 1023 bytes share an id.
    if (c == '\\') c = '/';
  }
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, name.data(), static_cast<int32_t>(name.size()));
  // The absolute value; the one value without one keeps its low 63 bits.
  const int64_t id = LoadI64(digest);
  // INT64_MIN has no positive counterpart and negating it would overflow, so it becomes INT64_MAX.
  return id == INT64_MIN ? INT64_MAX : (id < 0 ? -id : id);
}

// Expects a fresh request: flags are only ever set and node ids are appended. After a false return
// the request may be partly filled.
bool DsModelGet::ParseRequest(const char* path, ModelRequest* r) const {
  if (strncmp(path, "/getmodellist", 13) == 0) {
    r->list = true;
    const char* rest = ParseModelFileName(path + 13, digest1_, &r->userId, &r->machineCode);
    if (rest == nullptr || r->machineCode == 0) return Refuse("DsModelGet::GetModelUrl ERR, mac");
    r->proof = rest;
    return true;
  }
  if (strncmp(path, "/getmodel_", 10) != 0) return Refuse("DsModelGet::GetModelUrl ERR, 1");
  const char* name = path + 10;
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return Refuse("DsModelGet::GetModelUrl ERR, 2");
  const size_t nameChars = static_cast<size_t>(dot - name);
  // This limit is on the encoded text, before any decoding is done.
  if (nameChars >= kModelNameMaxChars) return Refuse("DsModelGet::GetModelUrl ERR, 3");
  std::vector<uint8_t> decoded;
  Base64UrlDecode(std::string(name, nameChars).c_str(), decoded);
  const std::string_view plain(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  // A name must stay one file inside the model folder.
  if (!IsSafeModelName(plain)) return Refuse("DsModelGet::GetModelUrl ERR, 4");
  r->fileName = std::string(plain) + ".dvmod";

  const char* args = dot + 1;
  const char* rest = ParseModelFileName(args, digest1_, &r->userId, &r->machineCode);
  if (rest == nullptr || r->machineCode == 0) return Refuse("DsModelGet::GetModelUrl ERR, mac");
  r->proof = rest;

  // The type is one digit followed by "_": "12_" fails here and "1x" fails at the next check. A
  // path that ends early fails one of the two, so nothing past its terminator is read.
  if (args[0] < '1' || args[0] > '4' || (args[1] >= '0' && args[1] <= '9')) {
    return Refuse("DsModelGet::GetModelUrl ERR, 5");
  }
  r->type = args[0] - '0';
  if (args[1] != '_') return Refuse("DsModelGet::GetModelUrl ERR, 6");
  const char* p = args + 2;
  int64_t value = 0;
  const char* end = nullptr;
  // An id of 0 is refused further down, which leaves the "0_" prefix free to mark a probe. The
  // smallest accepted form is "1_0_10000000".
  if (r->type == 1 && p[0] == '0' && p[1] == '_') {
    if (!ReadDecimal(p + 2, &value, &end) || value <= kMinProbeNumber || value > INT32_MAX) {
      return Refuse("LibWebSocketsHttpGetModelData ERR, 7");
    }
    r->probe = true;
    r->probeNumber = value;
    r->ids = {0};
    return true;
  }
  if (r->type == 2 || r->type == 4) {
    const char* idsEnd = strchr(p, '.');
    if (idsEnd == nullptr) return Refuse("DsModelGet::GetModelUrl ERR, 8");
    std::vector<uint8_t> bytes;
    // Each id takes four bytes and a leftover tail is ignored: 10 bytes give 2 ids, while 3 bytes
    // give none and are refused.
    const int n = Base64UrlDecode(std::string(p, static_cast<size_t>(idsEnd - p)).c_str(), bytes) / 4;
    if (n < 1 || n > kModelMaxNodeIds) return Refuse("DsModelGet::GetModelUrl ERR, 9");
    for (int i = 0; i < n; ++i) r->ids.push_back(LoadU32(bytes.data() + 4 * i));
    return true;
  }
  // Types 1 and 3 carry a single id. The upper bound lets it fit the uint32_t cast below
  // unchanged.
  if (!ReadDecimal(p, &value, &end) || value == 0 || value > UINT32_MAX) {
    return Refuse("DsModelGet::GetModelUrl ERR, 7.");
  }
  r->ids = {static_cast<uint32_t>(value)};
  return true;
}

ModelAccess DsModelGet::CheckAccess(const ModelRequest& r, int32_t slot) {
  ModelAccess access;
  bool needProof = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With the filter off everyone is allowed at level 0 and mark 0, and no proof is asked for.
    if (useFilter_ == 0) {
      access.allowed = true;
      return access;
    }
    const ModelAllowItem* match = nullptr;
    for (const ModelAllowItem& item : allow_) {
      int level = 0;
      if (item.kind == 1 && r.machineCode > 0 && item.id == r.machineCode) level = 2;
      if (item.kind == 0 && r.userId > 0 && item.id == r.userId) level = 1;
      // The strict comparison keeps the first of several equal matches. A machine code match
      // outranks a user id match listed before it, and since nothing beats level 2 the search ends
      // there.
      if (level > access.level) {
        access.level = level;
        match = &item;
      }
      if (access.level == 2) break;
    }
    if (match == nullptr) return access;
    access.mark = match->encipher != 0 ? access.level : 0;
    access.allowed = true;
    // Kept in a local because match points into allow_, which may be replaced once the lock is
    // released. A machine code match never needs a proof.
    needProof = access.level == 1 && match->encipher != 0;
  }
  if (!needProof) return access;

  // A user-id match that asks for encipherment proves a live session of that
  // user: its socket and session key. Only the packet greeting gives a session
  // a key; a web session has none, and an empty key proves nothing.
  std::string proofText = r.proof.substr(0, r.proof.find('.'));
  std::vector<uint8_t> proof;
  bool proven = false;
  // The proof must decode to exactly 20 bytes: a 4-byte socket number, then the 16-byte session
  // key.
  if (engine_ != nullptr && Base64UrlDecode(proofText.c_str(), proof) == static_cast<int>(kProofSize)) {
    const int32_t socket = LoadI32(proof.data());
    // The requesting connection's own slot never proves it.
    static const uint8_t kNoKey[16] = {};
    if (socket > 0 && static_cast<int32_t>(engine_->SlotOf(socket)) != slot) {
      if (const ClientLock session = engine_->LockClient(socket)) {
        proven = session->LoggedIn() && !session->IsWebsocket() && session->m_Identity.user_id == r.userId &&
                 memcmp(session->m_SessionKey, kNoKey, sizeof(kNoKey)) != 0 &&
                 memcmp(session->m_SessionKey, proof.data() + 4, 16) == 0;
      }
    }
  }
  // A failed proof loses the match altogether, rather than falling back to an answer without
  // encipherment.
  if (!proven) access = ModelAccess{};
  return access;
}

std::string DsModelGet::GetModelUrl(const char* path, int32_t slot) {
  // This is only an early look; the service can still stop or change folder while the request is
  // being worked on.
  if (path == nullptr || !Started()) return {};
  ModelRequest request;
  if (!ParseRequest(path, &request)) return {};
  // A refusal does not end the request here: it travels on in access, with allowed false, to
  // whichever builder is called.
  const ModelAccess access = CheckAccess(request, slot);
  if (request.list) return GetModelList(access);
  const uint64_t start = MonotonicMs();
  std::string answer = GetModelData(request, access);
  const uint64_t used = MonotonicMs() - start;
  // Only model data requests are timed; the list has already returned above.
  if (used > 1000) {
    PrintLog(1, "DsModelGet::GetModelUrl, name=%s, type=%d, nNode=%d, node1=%u, use=%d",
             request.fileName.c_str(), request.type, static_cast<int>(request.ids.size()),
             request.ids.empty() ? 0u : request.ids[0], static_cast<int>(used));
  }
  return answer;
}
