// Input: a template, a line feed, then the text. Every field letter gets a
// destination of each kind in turn; the scanner must never read or write out
// of bounds, whatever the template and text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/text/text_scan.h"
#include "foundation/text/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string tmpl = split == std::string::npos ? input : input.substr(0, split);
  std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
  int32_t i = 0;
  uint32_t u = 0;
  float f = 0;
  double d = 0;
  char s[1001];
  char small[8];
  ScanTemplate(text.c_str(), tmpl.c_str(), &i, &u, &f, &d, s, &u, small, nullptr, &i, s);
  TxtMsgItem item;
  ParseMsgItemAttrs(text.c_str(), &item);
  ParseTimeText(text.c_str());
  return 0;
}
