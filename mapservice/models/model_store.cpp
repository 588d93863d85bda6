// Where the model service reads and writes files: model files inside the
// model folder (never through a symbolic link) and the header cache files in
// the private header folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/sys/file_util.h"
#include "mapservice/models/ds_model_get.h"
#include "platform/files/fd_io.h"

namespace {

// The biggest header cache file read back; a bigger one is ignored and rebuilt.
constexpr uint64_t kMaxHeaderCacheBytes = 256ull << 20;

// Opens name in dir_fd read only, without following a link; regular files only.
int OpenRegularAt(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string CacheFileName(int64_t id) { return std::to_string(id) + ".dvmhdr"; }

}  // namespace

std::unique_ptr<ModelSource> OpenModelSourceIn(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return nullptr;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return nullptr;
  const int fd = OpenRegularAt(dir, name.c_str());
  close(dir);
  return ModelSourceFromFd(fd);
}

std::unique_ptr<ModelSource> DsModelGet::OpenModel(const std::string& file_name, uint64_t* generation) const {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(lock_);
    folder = folder_;
    *generation = generation_;
  }
  return OpenModelSourceIn(folder, file_name);
}

bool DsModelGet::ReadHeaderCache(int64_t id, std::string* payload, int32_t* raw_length) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return false;
  const int dir = open(headerFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  const int fd = OpenRegularAt(dir, CacheFileName(id).c_str());
  close(dir);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && st.st_size > 4 && static_cast<uint64_t>(st.st_size) <= kMaxHeaderCacheBytes;
  if (ok) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ok = ReadAt(fd, 0, bytes.data(), bytes.size());
    const int32_t raw = ok ? LoadI32(reinterpret_cast<const uint8_t*>(bytes.data())) : -1;
    ok = ok && raw >= 0;
    if (ok) {
      *raw_length = raw;
      payload->assign(bytes, 4, std::string::npos);
    }
  }
  close(fd);
  return ok;
}

void DsModelGet::WriteHeaderCache(int64_t id, const std::string& payload, int32_t raw_length,
                                  uint64_t generation) const {
  std::string bytes(4, '\0');
  StoreU32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(raw_length));
  bytes += payload;
  if (bytes.size() > kMaxHeaderCacheBytes) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_ || generation_ != generation) return;
  // A new file beside the target, then a rename: a reader sees the whole
  // file or none. A cache file that cannot be written is skipped.
  const std::string path = headerFolder_ + "/" + CacheFileName(id);
  FileWriteAll(path.c_str(), bytes.data(), static_cast<int>(bytes.size()));
}
