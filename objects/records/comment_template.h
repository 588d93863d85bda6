// Comment templates (type 43) and their list form: 160-byte heads, each
// followed by the template's text with its terminating NUL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct CommentTemplateObj {
  char Name[64];
  int32_t Style;
  int32_t tmCreate;  // seconds since 1970
  int32_t tmModify;
  int32_t DataLen;  // carried as given, not computed from Data
  std::optional<std::string> Data;  // the template text, or none
  uint8_t TempCheck;       // not in the record
  uint8_t FromCompServer;  // not in the record
};

inline constexpr int kCommentTemplateObjSize = 96;
inline constexpr size_t kCommentTemplateHeadLen = 160;
// A template text longer than this is refused when a list is read.
inline constexpr int64_t kMaxCommentTemplateText = 0x10000000;

// Appends one template record to buffer; returns the buffer's new length.
int64_t PackCommentTemplate(const CommentTemplateObj& tmpl, std::vector<uint8_t>& buffer);
// Splits a template list into out (replaced); returns the number read. Stops
// at the first template whose text length is out of range or runs past the data.
int32_t UnpackCommentTemplates(std::span<const uint8_t> data, std::vector<CommentTemplateObj>& out);
