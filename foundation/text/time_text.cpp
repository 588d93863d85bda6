#include "foundation/text/time_text.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/text/text_number.h"
#include "platform/threads/clock.h"

namespace {

// Walks text the way MakeDigitPattern builds its pattern. pattern (when not
// null) receives the pattern; runs (when not null) receives the values of the
// first max_runs digit runs whose "%d" fitted, their number in *run_count.
bool WalkDigitPattern(const char* text, char* pattern, int32_t* runs, int max_runs, int* run_count) {
  size_t pos = 0;
  int count = 0;
  bool fits = true;
  for (const char* p = text; *p != 0;) {
    if (IsTextDigit(*p)) {
      if (pos > kDigitPatternSize - 3) {  // "%d" may start no later than position 97
        fits = false;
        break;
      }
      int32_t value = 0;
      if (!ReadScanInt32(&p, &value)) break;  // cannot fail on a digit
      if (runs != nullptr && count < max_runs) runs[count++] = value;
      if (pattern != nullptr) memcpy(pattern + pos, "%d", 2);
      pos += 2;
    } else {
      if (pos > kDigitPatternSize - 2) {
        fits = false;
        break;
      }
      if (pattern != nullptr) pattern[pos] = *p;
      ++pos;
      ++p;
    }
  }
  if (run_count != nullptr) *run_count = count;
  return fits;
}

// The fixed first form "%d/%d%d %d:%d:%d", read by hand.
bool ReadFixedForm(const char* text, int32_t v[6]) {
  const char* p = text;
  if (!ReadScanInt32(&p, &v[0]) || *p++ != '/') return false;
  if (!ReadScanInt32(&p, &v[1]) || !ReadScanInt32(&p, &v[2])) return false;
  while (IsTextSpace(*p)) ++p;
  if (!ReadScanInt32(&p, &v[3]) || *p++ != ':') return false;
  if (!ReadScanInt32(&p, &v[4]) || *p++ != ':') return false;
  return ReadScanInt32(&p, &v[5]);
}

int ClampToInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

int64_t GetTimeNow() { return WallSeconds(); }

tm* GetLocalTm(tm* out, const int64_t* time) {
  int64_t t = time != nullptr ? *time : GetTimeNow();
  time_t tt = static_cast<time_t>(t);
  if (t < 0 || localtime_r(&tt, out) == nullptr) *out = tm{};
  return out;
}

char* FormatTimeText(int64_t time, char* out) {
  tm parts{};
  GetLocalTm(&parts, &time);
  if (parts.tm_year > 9999 - 1900) parts = tm{};
  char text[64];  // the fields are in range here, so this is always 19 characters
  snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  memcpy(out, text, kTimeTextSize - 1);
  out[kTimeTextSize - 1] = 0;
  return out;
}

bool MakeDigitPattern(const char* text, char* pattern) {
  memset(pattern, 0, kDigitPatternSize);
  return WalkDigitPattern(text, pattern, nullptr, 0, nullptr);
}

int64_t ParseTimeText(const char* text) {
  if (text == nullptr) return 0;
  int32_t v[6] = {};
  if (!ReadFixedForm(text, v)) {
    int count = 0;
    WalkDigitPattern(text, nullptr, v, 6, &count);
    if (count < 6) return 0;
  }
  tm parts{};
  parts.tm_year = ClampToInt(int64_t{v[0]} - 1900);
  parts.tm_mon = ClampToInt(int64_t{v[1]} - 1);
  parts.tm_mday = v[2];
  parts.tm_hour = v[3];
  parts.tm_min = v[4];
  parts.tm_sec = v[5];
  parts.tm_isdst = -1;  // let the zone's rules decide, so summer times read back exactly
  return static_cast<int64_t>(mktime(&parts));
}

int32_t GetTimeZoneOffset() {
  time_t now = static_cast<time_t>(GetTimeNow());
  tm local{};
  tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  int32_t d = local.tm_hour - utc.tm_hour;
  if (d < -12) d += 24;
  if (d > 12) d -= 24;
  return d * 3600;
}
