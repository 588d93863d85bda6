// Opening a model file from any bytes, then asking it for what the model
// service sends: the children of the root and of a few ids, and mesh data.
// Any answer is fine, a crash or leak is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mapservice/models/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  ModelFile* model = OpenModelFile(
      ModelSourceFromBytes(std::string(reinterpret_cast<const char*>(data), size)), -1, &out);
  if (model == nullptr) return 0;
  for (int32_t id : {model->root->nodeId, 1, 2, 3})
    (void)GetModelChildren(model, id);
  std::vector<int32_t> ids{1, 2, 3, 4, 5, model->root->nodeId};
  std::string meshData;
  (void)GetModelMeshData(model, ids, &meshData);
  (void)CountModelNodes(model->root.get());
  ModelFile::Free(model);
  return 0;
}
