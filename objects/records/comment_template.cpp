#include "objects/records/comment_template.h"

#include <cstring>

#include "foundation/codec/bytes.h"

int64_t PackCommentTemplate(const CommentTemplateObj& tmpl, std::vector<uint8_t>& buffer) {
  // The text is stored with its NUL; no text is stored as length 0.
  const size_t textLen = tmpl.Data ? strnlen(tmpl.Data->c_str(), tmpl.Data->size()) : 0;
  const int32_t t = tmpl.Data ? static_cast<int32_t>(textLen + 1) : 0;
  ByteWriter w(&buffer);
  w.Bytes(tmpl.Name, sizeof tmpl.Name);
  w.I32(tmpl.tmCreate);
  w.I32(tmpl.tmModify);
  w.I32(tmpl.Style);
  w.I32(tmpl.DataLen);
  w.Zeros(76);
  w.I32(t);
  if (t > 0) {
    w.Bytes(tmpl.Data->data(), textLen);
    w.U8(0);
  }
  return static_cast<int64_t>(buffer.size());
}

int32_t UnpackCommentTemplates(std::span<const uint8_t> data, std::vector<CommentTemplateObj>& out) {
  out.clear();
  ByteReader r(data);
  while (r.remaining() >= kCommentTemplateHeadLen) {
    CommentTemplateObj tmpl{};
    r.CopyTo(tmpl.Name, sizeof tmpl.Name);
    tmpl.Name[sizeof tmpl.Name - 1] = 0;
    tmpl.tmCreate = r.I32();
    tmpl.tmModify = r.I32();
    tmpl.Style = r.I32();
    tmpl.DataLen = r.I32();
    r.Skip(76);
    const int32_t t = r.I32();
    if (!r.ok() || t < 0 || t > kMaxCommentTemplateText || static_cast<uint64_t>(t) > r.remaining()) break;
    if (t > 0) {
      auto text = r.Text(static_cast<uint64_t>(t));
      // The text ends at its NUL, as the stored buffer is read as a C text.
      tmpl.Data.emplace(text.substr(0, strnlen(text.data(), text.size())));
    }
    out.push_back(std::move(tmpl));
  }
  return static_cast<int32_t>(out.size());
}
