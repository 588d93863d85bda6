// The JSON form of map objects for web clients: every object is written
// member by member in a fixed order and layout, so the text is reproducible.
// Each writer returns the object's text, or nothing where the form has no text
// for the object (a track without points, an area with fewer than two, a type
// without a writer). Texts grow as needed: no object is dropped for size, only
// a folder tree beyond kObjJsonTextLimit bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "objects/json/obj_json_format.h"

struct SignObj;
struct TrackObj;
struct AreaObj;
struct DirectionsObj;
struct ModelObj;
struct FolderObj;
struct ObjItem;

// Writes an object of type 7, 8, 11, 13, 20 or 30 at level 0.
std::optional<std::string> WriteObjectJson(const void* object, int32_t type, const ObjJsonOptions& options = {});

std::optional<std::string> WriteSignJson(const SignObj& sign, int level, const ObjJsonOptions& options = {});
std::optional<std::string> WriteTrackJson(const TrackObj& track, int level, const ObjJsonOptions& options = {});
std::optional<std::string> WriteAreaJson(const AreaObj& area, int level, const ObjJsonOptions& options = {});
std::optional<std::string> WriteDirectionsJson(const DirectionsObj& route, int level,
                                               const ObjJsonOptions& options = {});
std::optional<std::string> WriteModelJson(const ModelObj& model, int level, const ObjJsonOptions& options = {});
std::optional<std::string> WriteFolderJson(const FolderObj& folder, int level, const ObjJsonOptions& options = {});

// The list form of one item: {"ObjItems":[item]}; nothing for a null item.
std::optional<std::string> WriteObjItemsJson(const ObjItem* item, const ObjJsonOptions& options = {});

// Appends the text of an object of a written type at level to out; false (out
// unchanged) when the form has no text for it. Folder trees share the
// state's abort flag and the text limit, which counts out's whole length.
bool AppendObjectJson(std::string& out, const void* object, int32_t type, int level, ObjJsonWriteState& state,
                      int depth = 0);
