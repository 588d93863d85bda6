// Runs every UTF-8 and UTF-16 conversion over arbitrary bytes and checks what
// the callers rely on: no write past a capacity, a terminated result, and a
// cut text that is left alone by a second cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sys/dm_alloc.h"
#include "foundation/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // may hold zero bytes

  int32_t count = 0;
  char16_t* wide = Utf8ToWide(text.c_str(), nullptr, &count);
  if (wide == nullptr || wide[count] != 0) abort();

  for (int capacity : {0, 1, 2, 3, 4, 7, count, count + 1}) {
    std::vector<char16_t> out(static_cast<size_t>(capacity > 0 ? capacity : 1) + 1, u'#');
    int n = Utf8ToWideBuf(text.c_str(), out.data(), capacity);
    if (n == -1 ? out[0] != u'#' : (n >= capacity || out[static_cast<size_t>(n)] != 0)) abort();
    if (out.back() != u'#') abort();
  }

  for (int capacity : {0, 1, 2, 3, 4, 5, 17, count * 3 + 1}) {
    std::vector<char> out(static_cast<size_t>(capacity) + 1, '#');
    int n = WideToUtf8(wide, out.data(), capacity);
    if (out[static_cast<size_t>(capacity)] != '#') abort();
    if (capacity > 0 && (n >= capacity || out[static_cast<size_t>(n)] != 0)) abort();
  }
  DmFree(wide);

  std::vector<char> cut(text.begin(), text.end());
  cut.push_back(0);
  int kept = CutInvalidUtf8(cut.data());
  if (static_cast<size_t>(kept) != strlen(cut.data())) abort();
  if (CutInvalidUtf8(cut.data()) != kept) abort();

  Utf16UnitCount(text.c_str());
  return 0;
}
