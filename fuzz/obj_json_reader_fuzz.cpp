// Reads map-object JSON from arbitrary text in both coordinate modes; every
// object or item that is read must write back as text that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_read.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/obj_types.h"

namespace {

void CheckWritesBack(const std::optional<std::string>& text) {
  Json::Value again;
  if (text && !ParseJsonText(*text, &again)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value root;
  if (!ParseJsonText(std::string_view(reinterpret_cast<const char*>(data), size), &root)) return 0;
  for (int mode : {1, 2}) {
    const ObjJsonOptions options{mode};
    void* object = nullptr;
    const int type = ReadObjectJson(root, &object, options);
    if (type != 0) {
      CheckWritesBack(WriteObjectJson(object, type, options));
      if (type == kObjFolder) {
        FreeFolderTree(static_cast<FolderObj*>(object));
      } else {
        DeleteObj(object, type);
      }
    } else if (object != nullptr) {
      abort();  // a refused read allocates nothing
    }
    ObjItem* item = nullptr;
    if (ReadObjItemJson(root, &item, options)) {
      CheckWritesBack(WriteObjItemsJson(item, options));
      FreeObjItem(item, true);
    } else if (item != nullptr) {
      abort();
    }
  }
  return 0;
}
