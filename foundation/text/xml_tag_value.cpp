/*
 * Finds the two markers by plain substring search and copies what lies between, so attributes,
 * nesting and entities get no special treatment.
 */
#include "foundation/text/xml_tag_value.h"

#include <cstring>
#include <string>

bool XmlTagValue(const char* text, const char* tag, char* out, size_t capacity) {
  if (text == nullptr || tag == nullptr || out == nullptr || capacity == 0) return false;
  std::string open = std::string("<") + tag + ">";
  std::string close = std::string("</") + tag + ">";
  const char* start = strstr(text, open.c_str());
  if (start == nullptr) return false;
  start += open.size();
  const char* end = strstr(start, close.c_str());
  if (end == nullptr) return false;
  size_t n = static_cast<size_t>(end - start);
  // An overlong value is shortened and still reported as found.
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, start, n);
  out[n] = 0;
  return true;
}
