// The envelope, the folder writer with its items, the item list and the
// dispatch by type.
#include "foundation/codec/json_fragments.h"
#include "objects/records/area_obj.h"
#include "objects/records/directions_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/model_obj.h"
#include "objects/json/obj_json_write.h"
#include "objects/json/obj_json_write_parts.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"
#include "objects/records/sign_obj.h"
#include "objects/records/track_obj.h"

namespace {

// Folder trees nest at most this deep in the text; deeper folders are written
// as items without their object.
constexpr int kMaxWrittenFolderDepth = 128;

// Has to list the same types as the switch in AppendObjectJson. The item writers ask it first, so
// a type added only to the switch would still be left out of folders and item lists.
bool IsWrittenType(int32_t type) {
  return type == kObjSign || type == kObjTrack || type == kObjDirections || type == kObjArea || type == kObjModel ||
         type == kObjFolder;
}

bool AppendFolderJson(std::string& out, const FolderObj& f, int level, ObjJsonWriteState& state, int depth);

// One item of "ObjChildren".
void AppendFolderChild(ObjJsonWriter& w, const ObjItem& item, bool first, int level, ObjJsonWriteState& state,
                       int depth) {
  // The writer and AppendObjectJson append to this one string, which is why its length can serve
  // as a point to roll back to.
  std::string& out = w.text();
  w.Break(level);
  // The separator goes in front of each item but the first, so no comma is left to remove before
  // the closing bracket.
  if (!first) w.Raw(',');
  w.Raw('{');
  w.Int("Type", item.Type);
  if (item.SrvID != 0) w.Id("SrvID", item.SrvID);
  // The unsigned cast shows an id with its top bit set as a large positive number: -1 is written
  // as 4294967295.
  w.Int("ObjID", static_cast<uint32_t>(item.ObjID));
  if (item.tmModify != 0) w.Time("tmModify", static_cast<uint32_t>(item.tmModify));
  if (item.TmpID != 0) w.Int("TmpID", static_cast<uint32_t>(item.TmpID));
  w.Int("ParentID", static_cast<uint32_t>(item.ParentID));
  if (item.Object == nullptr) {
    w.DropComma();
    w.Raw('}');
    return;
  }
  // Taken before the member name, so that a failed object takes its "Object" name with it. The
  // text then ends in the comma after ParentID, which DropComma removes. A written object ends in
  // a brace without a comma and needs no such step.
  const size_t mark = out.size();
  w.Name("Object");
  if (!IsWrittenType(item.Type) || !AppendObjectJson(out, item.Object, item.Type, level + 1, state, depth + 1)) {
    out.resize(mark);
    w.DropComma();
  }
  w.Break(level);
  w.Raw('}');
}

bool AppendFolderJson(std::string& out, const FolderObj& f, int level, ObjJsonWriteState& state, int depth) {
  if (depth > kMaxWrittenFolderDepth) return false;
  ObjJsonWriter w(out);
  const int L = level;
  // A null comment leaves out the "Comment" member for folders.
  OpenEnvelope(w, f.Name, sizeof f.Name, kObjFolder, nullptr, L);
  w.Int("Child", f.Child());
  w.Int("LoadOk", f.LoadOk);
  w.Int("SaveMerge", f.SaveMerge);
  w.Int("Group", f.Group);
  w.Int("AutoLoad", f.AutoLoad);
  // Shown one above the stored value, so 4 is written as 5; JsonFields::ShowLevel subtracts the
  // one again. The sum is made in 64 bits.
  w.Int("ShowLevel", int64_t{f.ShowLevel} + 1);
  w.Int("ShowLevelMax", f.ShowLevelMax);
  w.Int("Share", f.Share);
  w.Int("ReadOnly", f.ReadOnly);
  w.Int("NotHotId", f.NotHotId);
  w.Int("Bind", static_cast<uint32_t>(f.Bind));
  w.Int("BindCheck", static_cast<uint32_t>(f.BindCheck));
  w.Int("Link", f.Link);
  w.Int("LinkAutoCheck", f.LinkAutoCheck);
  w.Int("ChildiOverlay", static_cast<uint32_t>(f.ChildiOverlay));
  w.Int("LineClr", static_cast<uint32_t>(f.LineClr));
  w.Int("LineAlpha", f.LineAlpha);
  w.Int("LineType", f.LineType);
  w.Int("LineWid", f.LineWid);
  w.Text("LinkUrl", FieldText(f.LinkUrl));
  w.Int("Relate", f.Relate);
  // An empty folder gets no "ObjChildren" member at all, not an empty array.
  if (!f.Items.empty()) {
    w.Name("ObjChildren");
    w.Raw('[');
    for (size_t k = 0; k < f.Items.size(); ++k) {
      // One over-long subtree abandons the whole tree.
      if (state.abort || static_cast<int64_t>(out.size()) > kObjJsonTextLimit) {
        // The flag lives in the shared state, so the folders above see it after their child
        // returns and stop too. The length is tested before an item is added, not after it.
        state.abort = true;
        return false;
      }
      AppendFolderChild(w, f.Items[k], k == 0, L + 2, state, depth);
      // Has to follow each child, because AppendFolderChild returns nothing and closes its item as
      // usual even when the subtree below was abandoned.
      if (state.abort) return false;
    }
    w.Raw("],");
  }
  CloseEnvelope(w, L);
  return true;
}

// Runs one Append function on a fresh string. A false result gives nullopt, so any partial text is
// discarded with the string.
template <typename T, typename Append>
std::optional<std::string> WriteOne(const T& object, int level, const ObjJsonOptions& options, Append append) {
  std::string out;
  if (!append(out, object, level, options)) return std::nullopt;
  return out;
}

}  // namespace

// Leaves two braces open, the object's and that of "ObjectDetail"; the caller adds the detail
// members and must end with CloseEnvelope at the same level. The comment is passed as a C string,
// so it ends at its first zero byte.
void OpenEnvelope(ObjJsonWriter& w, const char* name, size_t name_size, int32_t type, const std::string* comment,
                  int level) {
  w.Break(level);
  w.Raw('{');
  w.Text("Name", FieldText(name, name_size));
  w.Int("Type", type);
  if (comment != nullptr) w.Text("Comment", comment->c_str());
  w.Name("ObjectDetail");
  w.Break(level + 1);
  w.Raw('{');
}

void CloseEnvelope(ObjJsonWriter& w, int level) {
  // Removes the comma the last detail member left behind. None is added after the outer brace,
  // because the object may be the whole text or the last member of an item.
  w.DropComma();
  w.Break(level + 1);
  w.Raw('}');
  w.Break(level);
  w.Raw('}');
}

// The type number alone selects the cast from void, so it must describe what object really points
// to. A null object or an unlisted type gives false.
bool AppendObjectJson(std::string& out, const void* object, int32_t type, int level, ObjJsonWriteState& state,
                      int depth) {
  if (object == nullptr) return false;
  const size_t mark = out.size();
  bool written = false;
  switch (type) {
    case kObjSign:
      written = AppendSignJson(out, *static_cast<const SignObj*>(object), level, state.options);
      break;
    case kObjTrack:
      written = AppendTrackJson(out, *static_cast<const TrackObj*>(object), level, state.options);
      break;
    case kObjDirections:
      written = AppendDirectionsJson(out, *static_cast<const DirectionsObj*>(object), level, state.options);
      break;
    case kObjArea:
      written = AppendAreaJson(out, *static_cast<const AreaObj*>(object), level, state.options);
      break;
    case kObjModel:
      written = AppendModelJson(out, *static_cast<const ModelObj*>(object), level, state.options);
      break;
    case kObjFolder:
      written = AppendFolderJson(out, *static_cast<const FolderObj*>(object), level, state, depth);
      break;
    default:
      break;
  }
  // Needed above all for folders, which can fail after writing many items; the track and area
  // writers refuse before they append.
  if (!written) out.resize(mark);
  return written;
}

std::optional<std::string> WriteObjectJson(const void* object, int32_t type, const ObjJsonOptions& options) {
  ObjJsonWriteState state{options, false};
  std::string out;
  if (!AppendObjectJson(out, object, type, 0, state)) return std::nullopt;
  return out;
}

std::optional<std::string> WriteSignJson(const SignObj& sign, int level, const ObjJsonOptions& options) {
  return WriteOne(sign, level, options, AppendSignJson);
}
std::optional<std::string> WriteTrackJson(const TrackObj& track, int level, const ObjJsonOptions& options) {
  return WriteOne(track, level, options, AppendTrackJson);
}
std::optional<std::string> WriteAreaJson(const AreaObj& area, int level, const ObjJsonOptions& options) {
  return WriteOne(area, level, options, AppendAreaJson);
}
std::optional<std::string> WriteDirectionsJson(const DirectionsObj& route, int level, const ObjJsonOptions& options) {
  return WriteOne(route, level, options, AppendDirectionsJson);
}
std::optional<std::string> WriteModelJson(const ModelObj& model, int level, const ObjJsonOptions& options) {
  return WriteOne(model, level, options, AppendModelJson);
}
std::optional<std::string> WriteFolderJson(const FolderObj& folder, int level, const ObjJsonOptions& options) {
  ObjJsonWriteState state{options, false};
  std::string out;
  if (!AppendFolderJson(out, folder, level, state, 0)) return std::nullopt;
  return out;
}

// An item of a type without a writer still gives a text, with an empty "ObjItems" array; only a
// null item gives nothing.
std::optional<std::string> WriteObjItemsJson(const ObjItem* item, const ObjJsonOptions& options) {
  if (item == nullptr) return std::nullopt;
  ObjJsonWriteState state{options, false};
  std::string out;
  ObjJsonWriter w(out);
  w.Raw('{');
  w.Name("ObjItems");
  w.Raw('[');
  if (IsWrittenType(item->Type)) {
    w.Break(1);
    w.Raw('{');
    w.Int("Type", item->Type);
    w.Int("ObjID", static_cast<uint32_t>(item->ObjID));
    w.Int("ParentID", static_cast<uint32_t>(item->ParentID));
    if (item->SrvID != 0) w.Id("SrvID", item->SrvID);
    if (item->tmModify != 0) w.Time("tmModify", static_cast<uint32_t>(item->tmModify));
    if (item->TmpID != 0) w.Int("TmpID", static_cast<uint32_t>(item->TmpID));
    if (item->Object != nullptr) {
      w.Name("Object");
      if (AppendObjectJson(out, item->Object, item->Type, 2, state)) {
        w.Break(1);
        w.Raw('}');
      } else {
        // AppendObjectJson has put the text back to just after the "Object" name, so the name
        // needs a value: the first two braces are an empty object and the last closes the item.
        // Folder children drop the member instead.
        w.Raw("{}}");
      }
    } else {
      w.DropComma();
      w.Raw('}');
    }
  }
  w.Raw("]}");
  return out;
}
