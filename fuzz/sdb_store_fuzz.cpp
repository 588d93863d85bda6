// Opening a tile store from any bytes. Input: one selector byte (bit 0 clear:
// the plain map type 48, set: the history type 9 with its version list; bit 1
// set: the codec's key off, so that mutations reach SQLite's records as they
// are), then the store file. The bytes go to a temporary file that is opened and asked for
// one tile (and its versions): any answer is fine, a crash or leak is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/sys/dm_alloc.h"
#include "fuzz/fuzz_temp_folder.h"
#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/tiles/map_type_dir.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    const std::string& folder = FuzzTempFolder("sdb_store_fuzz");
    std::filesystem::create_directories(folder + "/115");
    std::filesystem::create_directories(folder + "/108");
    return folder;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t type = (data[0] & 1) != 0 ? 9 : 48;
  const int32_t x = 1, y = 2, zoom = 4;
  const std::string path = SdbTilePath(Root(), x, y, zoom, type);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, file) != size - 1) abort();
  fclose(file);

  DravikSdb sdb;
  sdb.SetRootPath(Root());
  if ((data[0] & 2) != 0) sdb.SetStoreKey("");
  int32_t version = 0;
  uint32_t time = 0;
  uint8_t* tile = nullptr;
  const int length = sdb.GetMapFromDownload(x, y, zoom, type, &version, &time, &tile);
  if (length > 0 && tile == nullptr) abort();
  if (length > 0) tile[length + 15] = 0;  // the spare bytes belong to the caller
  DmFree(tile);
  if (type == 9) {
    int32_t* list = nullptr;
    const int count = sdb.GetMapVersions(sdb.GetTileDb(x, y, zoom, type), x, y, zoom, type, &list);
    if (count > 0 && list == nullptr) abort();
    DmFree(list);
  }
  sdb.CloseAll();
  unlink(path.c_str());
  return 0;
}
