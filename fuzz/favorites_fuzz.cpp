// Favourites packages and comment template lists from outside. The first
// byte picks the reader; a package read into a tree is packed again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "objects/records/comment_template.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) {
    std::vector<CommentTemplateObj> templates;
    UnpackCommentTemplates(input, templates);
    std::vector<uint8_t> again;
    for (const CommentTemplateObj& t : templates) PackCommentTemplate(t, again);
    return 0;
  }
  ObjItem root{};
  root.Type = kObjFolder;
  root.Object = NewFolder();
  root.SrvID = 1;
  if (root.Object == nullptr) return 0;
  BuildFolderTree(input, root);
  std::vector<uint8_t> package;
  PackObjectTree(static_cast<FolderObj*>(root.Object)->Items, 1, 0, 1000, 7, package);
  FreeFolderItem(&root, false);
  return 0;
}
