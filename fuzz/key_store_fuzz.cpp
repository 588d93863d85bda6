// The registry stand-in's file reader on any text: reads must not fail
// unsafely, and a value set afterwards must read back while the values of
// other keys stay as they were.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/store/key_store.h"
#include "fuzz/fuzz_temp_folder.h"

namespace {

const char kKey[] = "HKEY_LOCAL_MACHINE\\software\\Dravik Software\\DravikService\\Setting";

// One private folder for the whole run.
const std::string& Folder() {
  return FuzzTempFolder("key_store_fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = Folder() + "/registry.txt";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  KeyStore store(path);
  KeyValue before;
  bool had_other = store.GetValue("Other", "Name", &before);
  int32_t number = 0;
  std::string text;
  store.GetInt(kKey, "ListenPort", &number);
  store.GetText(kKey, "MysqlHost", &text);
  store.KeyExists(kKey);

  if (store.SetInt(kKey, "ListenPort", 1617) != 1) abort();
  if (!store.GetInt(kKey, "ListenPort", &number) || number != 1617) abort();
  if (store.SetText(kKey, "MysqlHost", "db host") != 1) abort();
  if (!store.GetText(kKey, "MysqlHost", &text) || text != "db host") abort();
  KeyValue after;
  if (had_other && (!store.GetValue("Other", "Name", &after) || after.kind != before.kind ||
                    after.number != before.number || after.text != before.text)) {
    abort();
  }
  unlink(path.c_str());
  return 0;
}
