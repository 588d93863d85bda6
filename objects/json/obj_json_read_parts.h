// Pieces the object readers share (internal to the JSON reader).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "objects/json/json_values.h"
#include "objects/json/obj_json_format.h"

struct View3dBlock;

// Reading terms of the form, each on a member of an object value.
class JsonFields {
 public:
  explicit JsonFields(const Json::Value& object) : object_(object) {}
  const Json::Value& operator[](const char* name) const { return JsonMember(object_, name); }
  int64_t Int(const char* name) const { return JsonGetInt((*this)[name]); }
  double Real(const char* name) const { return JsonGetDouble((*this)[name]); }
  const char* Str(const char* name) const { return JsonGetStr((*this)[name]); }
  // Stored one below the level shown: 0 becomes 255.
  uint8_t ShowLevel(const char* name) const { return static_cast<uint8_t>(Int(name) - 1); }
  // A time text as seconds; 0 when unreadable or outside 32 bits.
  int32_t Time(const char* name) const;
  // An id text (decimal or 0x hex, no sign).
  int64_t Id(const char* name) const;
  // Copies the text into a fixed field, cut to fit and at its first malformed
  // UTF-8 sequence.
  void Text(const char* name, char* field, size_t size) const;
  template <size_t N>
  void Text(const char* name, char (&field)[N]) const {
    Text(name, field, N);
  }

 private:
  const Json::Value& object_;
};

int32_t JsonTimeValue(const Json::Value& value);
int64_t JsonIdValue(const Json::Value& value);
void SetCutText(char* field, size_t size, const char* text);

// Reads "Obj3dView" into the view bytes of a block.
void ReadViewInto(const Json::Value& value, View3dBlock* block);

// A comment member to take: false when it is too long (the object is refused);
// *take is set when the member is a non-empty text.
bool CheckComment(const Json::Value& envelope, bool* take);
// The comment cut at its first malformed UTF-8 sequence.
std::string CommentText(const Json::Value& envelope);

// The type readers: each checks its required members first and returns 0
// (nothing allocated, nothing written) when they fail; otherwise fills
// *object (new when null) and returns the type.
int ReadSignJson(const Json::Value& envelope, const Json::Value& detail, void** object, const ObjJsonOptions& options);
int ReadTrackJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                  const ObjJsonOptions& options);
int ReadAreaJson(const Json::Value& envelope, const Json::Value& detail, void** object, const ObjJsonOptions& options);
int ReadDirectionsJson(const Json::Value& envelope, const Json::Value& detail, void** object,
                       const ObjJsonOptions& options);
