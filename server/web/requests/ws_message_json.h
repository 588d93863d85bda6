// Messages and their attachments between the stored form and the JSON of web
// clients: one record of a pack as JSON, and a client's "TxtMsg" list as a
// message text with the objects it refers to.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

#include "objects/records/atta_obj.h"

struct ObjPack;

// One record of a pack in its JSON or text form.
struct WsAttachment {
  int32_t type = 0;  // the record's type (an item's inner type; 28 for an attachment)
  std::string text;  // object JSON, base64 of raw bytes or an attachment's data, or a message text
  std::optional<AttaObj> atta;  // the attachment's fields (without its data) for type 28
};

// Record index of pack as JSON; nothing when there is no such record or its
// type has no JSON form. coord_choice 2 writes map objects in BD-09.
std::optional<WsAttachment> AttachmentToJson(const ObjPack& pack, int index, int coord_choice);

// Appends the members of one attachment record to out: for map objects the
// data member with the object's JSON, for 28 the attachment's members and its
// data, for others the data member as a text. Each member ends with a ",".
void PutAttachmentMembers(std::string& out, const WsAttachment& a, const char* data_member = "ExtData");

// Adds the attachment an element describes (its data base64 in data_member)
// to pack; false when it could not be encoded.
bool AddAttachmentJson(const Json::Value& e, const char* data_member, ObjPack& pack);

// A name for the s attribute of a message tag: the quote and '>' removed so
// the tag stays whole, cut to 255 bytes on a character boundary.
std::string MsgTagName(const char* name);

// Appends the message text of a "TxtMsg" list to out and adds the objects it
// carries to pack (the text is record 0, so objects count from 1). A null or
// non-list value adds nothing.
void TxtMsgJsonToText(std::string& out, const Json::Value& list, ObjPack& pack, int coord_choice);
