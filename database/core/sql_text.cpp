#include "database/core/sql_text.h"

#include <cmath>
#include <cstdio>

namespace {

// Length of the longest prefix of text of at most max bytes that does not end
// inside a UTF-8 sequence. Bytes that are not valid UTF-8 count as one.
size_t Utf8CutLength(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t cut = max;
  // Step back over continuation bytes to the lead byte of the character that
  // straddles the cut; keep it only when it ends exactly at the cut.
  size_t lead = cut;
  while (lead > 0 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80 && cut - lead < 4) --lead;
  if (lead == cut) return cut;  // the cut falls before a new character
  return lead;
}

}  // namespace

std::string SqlEscapeText(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  text = text.substr(0, Utf8CutLength(text, kSqlTextMaxBytes));
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out += c;
  }
  return out;
}

void AppendSqlText(std::string& sql, std::string_view text) {
  sql += '\'';
  sql += SqlEscapeText(text);
  sql += '\'';
}

void AppendSqlInt(std::string& sql, int64_t value) { sql += std::to_string(value); }

void AppendSqlUint(std::string& sql, uint64_t value) { sql += std::to_string(value); }

bool AppendSqlDouble(std::string& sql, double value) {
  if (!std::isfinite(value)) return false;
  char text[64];
  snprintf(text, sizeof text, "%lf", value);
  sql += text;
  return true;
}

std::string SqlTableName(std::string_view prefix, int64_t index, int64_t min, int64_t max) {
  if (index < min || index > max) return {};
  std::string name(prefix);
  name += std::to_string(index);
  return name;
}
