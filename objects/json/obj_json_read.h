// Reads map objects back from the JSON form that web clients send: signs,
// tracks, routes, areas and folders with their items. Members are taken by
// name, so order, white space and unknown members do not matter. Counts from
// the text are capped before anything is allocated.
#pragma once

#include <json/json.h>

#include <cstdint>

#include "objects/json/obj_json_format.h"

struct ObjItem;

// Most points a track, area or route unit may declare, and how far a declared
// count may run past the coordinates actually given (the rest read as 0).
constexpr int64_t kJsonMaxPoints = 10000000;
constexpr int64_t kJsonPointCountSlack = 16;
// Most units a route may declare, with the same kind of slack.
constexpr int64_t kJsonMaxUnits = 10000;
constexpr int64_t kJsonUnitCountSlack = 16;
// Longest comment taken, as in the binary records.
constexpr size_t kJsonMaxCommentLen = 1048576;
// Deepest folder nesting read; deeper folders are not read.
constexpr int kJsonMaxFolderDepth = 64;

// Reads the object that value describes. With *object null a new object of the
// type is made (the caller frees it with FreeObj/DeleteObj); otherwise the
// given object of that type is filled in place and fields not read keep their
// values. Returns the type read (7, 8, 11, 13 or 30), or 0 with nothing
// allocated and nothing written.
int ReadObjectJson(const Json::Value& value, void** object, const ObjJsonOptions& options = {});

// Fills one item (a new one when *item is null); true when the item got an
// object of its own type. A new item without one is released.
bool ReadObjItemJson(const Json::Value& value, ObjItem** item, const ObjJsonOptions& options = {});
