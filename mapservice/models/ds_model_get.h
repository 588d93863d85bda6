// DsModelGet: the 3D model service. Map clients ask with a web-path request
// (command 871) for the model list, a model's header, nodes' mesh data,
// nodes' children or one resource's bytes; the answer is an 8-byte reply
// header and the payload, compressed and enciphered as the client's allow
// entry asks. Requests run on the engine's deal loops, the asking session's
// slot not locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/codec/md5.h"
#include "mapservice/models/model_file.h"
#include "server/settings/service_config.h"

class DsCommu;

// Answer header, 8 bytes little-endian, before the payload.
inline constexpr size_t kModelReplyHdrSize = 8;
// One model-list entry: char name[120], int64 file size.
inline constexpr size_t kModelListEntrySize = 128;
inline constexpr size_t kModelListNameMax = 100;
inline constexpr int kModelMaxNodeIds = 100;
inline constexpr size_t kModelNameMaxChars = 240;  // of the name's base64 text
inline constexpr uint8_t kModelCheckTag[8] = {'D', 'V', 'M', 'C', 'H', 'K', '0', '1'};

// How an allow-list look came out.
struct ModelAccess {
  int level = 0;  // 0 none, 1 user id, 2 machine code
  int mark = 0;   // the level when the match asks for encipherment
  bool allowed = false;
};

// A request path taken apart.
struct ModelRequest {
  bool list = false;
  std::string fileName;  // "<name>.dvmod"
  int type = 0;          // 1 header or probe, 2 mesh data, 3 resource, 4 children
  bool probe = false;
  int64_t probeNumber = 0;
  std::vector<uint32_t> ids;  // node ids (2, 4) or the single id (1, 3)
  int64_t machineCode = 0;
  int64_t userId = 0;
  std::string proof;  // the rest after the token
};

class DsModelGet {
 public:
  // engine: where session proofs are looked up; may be null (no proofs pass).
  explicit DsModelGet(DsCommu* engine);
  ~DsModelGet();
  DsModelGet(const DsModelGet&) = delete;
  DsModelGet& operator=(const DsModelGet&) = delete;

  // Takes the model folder (at most 255 characters) and creates the private
  // header folder; true when the service runs afterwards. Another folder on a
  // started service drops the header files and the open models of the old one.
  bool StartService(std::string_view model_folder);
  // Clears the folder text, deletes the header folder, frees every cached model.
  void StopService();
  bool Started() const;
  void SetAllowList(int use_filter, const ModelAllowItem* items, int count);

  // The answer bytes for a request path; empty on any refusal or error.
  std::string GetModelUrl(const char* path, int32_t slot);

  // Model id of a file name: MD5, the first 8 bytes little-endian, made positive.
  static int64_t ModelNameId(std::string_view file_name);
  // Digest 1 (client tokens) and digest 2 (answer keys) of the package passwords.
  const uint8_t* PackageDigest1() const { return digest1_; }
  const uint8_t* PackageDigest2() const { return digest2_; }
  // The folder the header cache files live in.
  std::string HeaderFolder() const;

  // Parses a request path; false (with the log line written) when refused.
  bool ParseRequest(const char* path, ModelRequest* request) const;
  ModelAccess CheckAccess(const ModelRequest& request, int32_t slot);
  std::string GetModelList(const ModelAccess& access);
  std::string GetModelData(const ModelRequest& request, const ModelAccess& access);
  // Header and payload, compressed past 100 bytes when that saves 10 percent,
  // enciphered at a level above 0.
  std::string PackReply(std::string payload, const ModelRequest& request, const ModelAccess& access) const;
  // Appends the check tag and enciphers payload and tag under the level's key.
  void EncipherReply(std::string* payload, int level, const ModelRequest& request) const;

 private:
  struct CachedModel {
    ModelFile* model = nullptr;
    int32_t lastUse = 0;
    uint64_t generation = 0;  // of the folder it was read from
  };
  std::string HeaderPayload(const ModelRequest& request, int32_t* raw_length);
  // Runs fn(model) on the cached model of the file, opening it on a miss;
  // the cache lock is held across fn. False when the model cannot be had.
  template <typename Fn>
  bool WithCachedModel(const std::string& file_name, Fn&& fn);
  // Opens the file in the model folder; *generation is the folder's generation
  // at that moment.
  std::unique_ptr<ModelSource> OpenModel(const std::string& file_name, uint64_t* generation) const;
  // True while the service runs on the folder of that generation.
  bool IsCurrent(uint64_t generation) const;
  bool ReadHeaderCache(int64_t id, std::string* payload, int32_t* raw_length) const;
  // Skipped once the folder of generation is no longer served.
  void WriteHeaderCache(int64_t id, const std::string& payload, int32_t raw_length, uint64_t generation) const;
  void FreeCache();

  DsCommu* engine_;
  uint8_t digest1_[kMd5DigestSize] = {};
  uint8_t digest2_[kMd5DigestSize] = {};
  std::string headerFolder_;  // set when built

  // guards started_, folder_, generation_, the allow list and the header cache
  // files; taken inside cacheLock_, never the other way round
  mutable std::mutex lock_;
  bool started_ = false;
  std::string folder_;
  // Counts the folder changes and stops: what was read from an older folder
  // is neither cached nor served.
  uint64_t generation_ = 0;
  int useFilter_ = 0;
  std::vector<ModelAllowItem> allow_;

  std::mutex cacheLock_;  // guards cache_; held across each read of a cached model
  std::map<int64_t, CachedModel> cache_;
};

// A model name from a request: 1 to 239 bytes with no "/", "\", NUL or
// control character, and neither "." nor "..".
bool IsSafeModelName(std::string_view name);
// Opens name inside folder without following a symbolic link; regular files only.
std::unique_ptr<ModelSource> OpenModelSourceIn(const std::string& folder, const std::string& name);
