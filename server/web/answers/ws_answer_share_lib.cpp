// The shared-library answers for web clients: folder lists and search
// results, objects with their data, the parent chain, and the records a QR
// code's data comes in. Every record is a 448-byte head, its rights entries
// and a trailer that depends on the answer.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_transfer.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"
#include "server/web/requests/ws_message_json.h"

namespace {

constexpr size_t kCloudHeadLen = 448;
constexpr size_t kRightEntryLen = 16;
constexpr size_t kParentEntryLen = 112;
constexpr size_t kPathTrailerPad = 16;  // bytes after the path text
constexpr int32_t kQrDataValue = 3;     // 290 carries a record only with this value

enum class Trailer { kNone, kPath, kData };
enum class TypeRule { kLibrary, kQrData };

// One record of a body: where its parts lie and where the next one starts.
struct CloudRec {
  const uint8_t* head = nullptr;
  size_t rights = 0;
  std::string path;
  std::span<const uint8_t> data;  // as stored: inflated when written
  size_t size = 0;
};

// The record at the start of rest; false when its head, rights or trailer do
// not fit in what remains.
bool ReadCloudRec(std::span<const uint8_t> rest, Trailer trailer, CloudRec* r) {
  if (rest.size() < kCloudHeadLen) return false;
  r->head = rest.data();
  r->rights = static_cast<size_t>(std::max<int32_t>(LoadI32(r->head + 404), 0));
  if (r->rights > (rest.size() - kCloudHeadLen) / kRightEntryLen) return false;
  size_t at = kCloudHeadLen + r->rights * kRightEntryLen;
  if (trailer == Trailer::kPath) {
    if (rest.size() - at < 4) return false;
    const int32_t length = LoadI32(rest.data() + at);
    if (length < 0 || static_cast<size_t>(length) > rest.size() - at - 4) return false;
    r->path = WsFieldText(rest.data() + at + 4, static_cast<size_t>(length));
    // The padding after the last path may be cut off: the walk ends there.
    at = std::min(rest.size(), at + 4 + kPathTrailerPad + static_cast<size_t>(length));
  } else if (trailer == Trailer::kData) {
    const int32_t stored = LoadI32(r->head + 416);
    const int32_t length = stored > 0 ? stored : LoadI32(r->head + 400);
    if (length < 0 || static_cast<size_t>(length) > rest.size() - at) return false;
    r->data = rest.subspan(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  r->size = at;
  return true;
}

int32_t ShownType(int32_t word, TypeRule rule) {
  if (word <= 0) return rule == TypeRule::kLibrary ? kObjFolder : kObjAtta;
  const int32_t low = word & 0xffff;
  if (rule == TypeRule::kLibrary && (low == kObjFolder || low == 0)) return kObjFolderTree;
  return low;
}

void PutRights(std::string& out, const CloudRec& r) {
  if (r.rights == 0) return;
  WsPutList(out, "Rights", r.head + kCloudHeadLen, r.rights, kRightEntryLen, [](std::string& o, const uint8_t* e) {
    JsonPutInt(o, "UserID", LoadI64(e), ",");
    JsonPutInt(o, "Right", LoadI32(e + 8), "");
  });
  out += ",";
}

// The members of a record up to "CryptID"; "Md5" and "Path" only where the
// answer has them.
void PutCloudMembers(std::string& out, const CloudRec& r, TypeRule rule, bool with_md5, bool with_path) {
  const uint8_t* h = r.head;
  JsonPutInt(out, "Type", ShownType(LoadI32(h + 116), rule), ",");
  JsonPutInt(out, "UserID", LoadI64(h + 388), ",");
  if (with_md5) JsonPutInt(out, "Md5", LoadU32(h + 396), ",");
  JsonPutInt(out, "ParentRight", LoadI32(h + 408), ",");
  WsPutText(out, "Name", h + 8, 100);
  WsPutText(out, "Comment", h + 128, 256);
  JsonPutInt64Text(out, "ObjID", LoadI64(h), ",");
  JsonPutInt64Text(out, "ParentID", LoadI64(h + 108), ",");
  JsonPutTime(out, "tmModify", LoadU32(h + 384), ",");
  if (with_path) JsonPutString(out, "Path", r.path.c_str(), ",");
  PutRights(out, r);
  JsonPutInt(out, "DataRight", LoadI32(h + 420), ",");
  JsonPutInt64Text(out, "CryptID", LoadI64(h + 120), "");
}

// "CloudDatas":[..] with the objects of a record's data, taken as a pack of
// the type word's high half.
void PutCloudDatas(std::string& out, const CloudRec& r, int coord_choice) {
  out += ",\"CloudDatas\":[";
  ObjPack pack;
  const int32_t stored = LoadI32(r.head + 416);
  if (UncompressBuf(r.data, LoadI32(r.head + 400), stored, pack.buffer)) {
    pack.type = static_cast<int32_t>(LoadU16(r.head + 118));
    pack.length = static_cast<int32_t>(pack.buffer.size());
    const int n = pack.Count();
    bool first = true;
    for (int i = 0; i < n; ++i) {
      std::optional<WsAttachment> a = AttachmentToJson(pack, i, coord_choice);
      if (!a) continue;
      out += first ? "{" : ",{";
      first = false;
      JsonPutInt(out, "DataType", a->type, ",");
      PutAttachmentMembers(out, *a, "Data");
      out.back() = '}';  // in place of the last member's comma
    }
  }
  out += "]";
}

bool WriteCloudList(std::span<const uint8_t> body, int32_t count, Trailer trailer, std::string& out) {
  if (body.empty()) return true;
  out += "\"CloudList\":[";
  size_t at = 0;
  CloudRec r;
  for (int32_t i = 0; i < count && ReadCloudRec(body.subspan(at), trailer, &r); ++i) {
    out += i > 0 ? ",{" : "{";
    PutCloudMembers(out, r, TypeRule::kLibrary, true, trailer == Trailer::kPath);
    out += "}";
    at += r.size;
  }
  out += "]";
  return true;
}

}  // namespace

bool WriteCloudFolderList(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  return WriteCloudList(body, *ret, Trailer::kNone, *text);
}

bool WriteCloudSearch(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  return WriteCloudList(body, *ret, Trailer::kPath, *text);
}

bool WriteCloudObjects(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  if (body.empty()) return true;
  std::string& out = *text;
  out += "\"CloudObjs\":[";
  CloudRec r;
  for (size_t at = 0; ReadCloudRec(body.subspan(at), Trailer::kData, &r); at += r.size) {
    out += at > 0 ? ",{" : "{";
    PutCloudMembers(out, r, TypeRule::kLibrary, false, false);
    PutCloudDatas(out, r, s.m_nCoordChoice);
    out += "}";
  }
  out += "]";
  return true;
}

bool WriteCloudParents(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  WsPutList(*text, "ParentList", body.data(), body.size() / kParentEntryLen, kParentEntryLen,
            [](std::string& out, const uint8_t* e) {
              JsonPutInt64Text(out, "ObjID", LoadI64(e), ",");
              JsonPutInt(out, "Right", LoadI32(e + 8), ",");
              WsPutText(out, "Name", e + 12, 100, "");
            });
  return true;
}

bool WriteCloudObjId(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  if (body.size() < 8) return false;  // without its id the answer says nothing sound
  JsonPutInt64Text(*text, "ObjID", LoadI64(body.data()), "");
  return true;
}

bool WriteQrDataRecord(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  CloudRec r;
  if (!ReadCloudRec(body, Trailer::kData, &r)) return true;
  PutCloudMembers(*text, r, TypeRule::kQrData, false, false);
  PutCloudDatas(*text, r, s.m_nCoordChoice);
  return true;
}

bool WriteQrOperationData(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (*ret != kQrDataValue) return true;
  return WriteQrDataRecord(s, body, ret, text);
}
