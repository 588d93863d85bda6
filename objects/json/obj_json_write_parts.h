// Pieces the object writers share (internal to the JSON writers).
#pragma once

#include <cstdint>
#include <string>

#include "objects/json/obj_json_format.h"

struct SignObj;
struct TrackObj;
struct AreaObj;
struct DirectionsObj;
struct ModelObj;

// The label and the position conversion of one object, fixed before any
// position is written.
class CoordOutput {
 public:
  CoordOutput(uint8_t coord_kind, const ObjJsonOptions& options)
      : kind_(coord_kind), options_(options), label_(CoordLabel(coord_kind, options)) {}
  int label() const { return label_; }
  void Convert(double* lat, double* lng) const { ConvertPositionForOutput(kind_, options_, lat, lng); }

 private:
  uint8_t kind_;
  ObjJsonOptions options_;
  int label_;
};

// break(L) {"Name":..,"Type":..,["Comment":..,]"ObjectDetail": break(L+1) {
// comment null: no "Comment" member (folders).
void OpenEnvelope(ObjJsonWriter& w, const char* name, size_t name_size, int32_t type, const std::string* comment,
                  int level);
// Ends the detail and the object: break(L+1) } break(L) }
void CloseEnvelope(ObjJsonWriter& w, int level);

// Each appends the object's text at level to out; false when the form has no
// text for it (out may then hold a partial text that the caller cuts off).
bool AppendSignJson(std::string& out, const SignObj& sign, int level, const ObjJsonOptions& options);
bool AppendTrackJson(std::string& out, const TrackObj& track, int level, const ObjJsonOptions& options);
bool AppendAreaJson(std::string& out, const AreaObj& area, int level, const ObjJsonOptions& options);
bool AppendDirectionsJson(std::string& out, const DirectionsObj& route, int level, const ObjJsonOptions& options);
bool AppendModelJson(std::string& out, const ModelObj& model, int level, const ObjJsonOptions& options);
