/*
 * Converts lists of allowed addresses, machines and models to single texts for the settings store
 * and back. An entry is a row of fields parted by "|" and closed by ";", so the formatters strip
 * both characters from names, which would otherwise shift the fields when read again. The parsers
 * share SplitEntries and skip an entry they cannot use instead of giving up the list, so a result
 * can be shorter than its text.
 */
#include "server/settings/settings_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/codec/id_text.h"
#include "foundation/text/text_scan.h"

namespace {

// Splits text at ";"; a last entry without ";" ends at the next line feed.
std::vector<std::string_view> SplitEntries(std::string_view text) {
  // The entries point into text, which must outlive them. "a;b;c" with CR LF at the end gives a, b
  // and c; an empty entry between two semicolons is kept, and the parsers drop it later.
  std::vector<std::string_view> entries;
  while (!text.empty()) {
    size_t end = text.find(';');
    if (end == std::string_view::npos) {
      size_t lf = text.find('\n');
      std::string_view last = text.substr(0, lf);
      while (!last.empty() && last.back() == '\r') last.remove_suffix(1);
      if (!last.empty()) entries.push_back(last);
      break;
    }
    entries.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::string StripSeparators(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ';' && c != '|') out += c;
  }
  return out;
}

int64_t CodeFromText(std::string_view text) {
  // A view need not end in a zero byte, which c_str() supplies.
  std::string copy(text);
  return ParseMachineCode(copy.c_str());
}

// Decimal digits up to the first non-digit (at most 23), or hexadecimal after
// "0x" (at most 16 digits); 0 when there are none.
int64_t ParseModelId(std::string_view text) {
  // Unsigned, so that a number too long for 64 bits wraps in a defined way. "0x1F" gives 31 and
  // "12ab" gives 12.
  uint64_t value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    for (size_t i = 0; i < text.size() && i < 16; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) break;
      // Sixteen digits of four bits fill the 64 bits exactly, so no digit is pushed out.
      value = value << 4 | static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(value);
  }
  for (size_t i = 0; i < text.size() && i < 23; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');  // wraps, never traps
  }
  return static_cast<int64_t>(value);
}

}  // namespace

std::string MachineCodeText(int64_t code) {
  char text[kIdTextSize];
  FormatIdText(code, text);
  return text;
}

bool ParseDottedIp(std::string_view text, uint32_t* ip) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t octet = 0;
    // Reads up to four digits, so that a part such as "1234" fails the length test below.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
      octet = octet * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || octet > 255) return false;
    text.remove_prefix(digits);
    value = value << 8 | octet;
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Blanks may follow the address, but nothing else. *ip is written only on success.
  if (!text.empty()) return false;
  *ip = value;
  return true;
}

int ParseRemoteAllowText(std::string_view text, RemoteAllowItem (&items)[RemoteAccessSetting::kMaxItems]) {
  // Slots beyond the returned count stay all zero.
  memset(items, 0, sizeof items);
  if (text.size() > kRemoteAllowListMaxBytes) text = text.substr(0, kRemoteAllowListMaxBytes);
  int count = 0;
  for (std::string_view entry : SplitEntries(text)) {
    size_t bar1 = entry.find('|');
    if (bar1 == std::string_view::npos) continue;
    size_t bar2 = entry.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) continue;
    uint32_t ip = 0;
    if (!ParseDottedIp(entry.substr(bar1 + 1, bar2 - bar1 - 1), &ip)) continue;
    int64_t code = CodeFromText(entry.substr(bar2 + 1));
    // An entry needs an address or a machine code; with neither it would name nobody.
    if (code == 0 && ip == 0) continue;
    RemoteAllowItem& item = items[count];
    CopyField(item.name, entry.substr(0, bar1));
    item.ip = ip;
    item.machine_code = code;
    // Leaves as soon as the array is full, which keeps items[count] in bounds.
    if (++count == RemoteAccessSetting::kMaxItems) break;
  }
  return count;
}

std::string FormatRemoteAllowText(const RemoteAllowItem* items, int count) {
  std::string text;
  for (int i = 0; i < count && i < RemoteAccessSetting::kMaxItems; ++i) {
    const RemoteAllowItem& item = items[i];
    char ip[20];
    // The reverse of ParseDottedIp: 0xC0A80005 is written as 192.168.0.5.
    snprintf(ip, sizeof ip, "%u.%u.%u.%u", item.ip >> 24, (item.ip >> 16) & 255, (item.ip >> 8) & 255,
             item.ip & 255);
    text += StripSeparators(FieldText(item.name)) + "|" + ip + "|" + MachineCodeText(item.machine_code) + ";";
  }
  return text;
}

std::vector<MacAllowItem> ParseMacAllowText(std::string_view text) {
  std::vector<MacAllowItem> items;
  for (std::string_view entry : SplitEntries(text)) {
    size_t bar = entry.find('|');
    if (bar == std::string_view::npos) continue;
    int64_t code = CodeFromText(entry.substr(bar + 1));
    if (code == 0) continue;
    MacAllowItem item{};
    item.machine_code = code;
    CopyField(item.name, entry.substr(0, bar));
    items.push_back(item);
    if (items.size() == kMacAllowMaxItems) break;
  }
  return items;
}

std::string FormatMacAllowText(const MacAllowItem* items, int count, int* written) {
  std::string text;
  int i = 0;
  while (i < count && i < kMacAllowTextMaxItems) {
    text += StripSeparators(FieldText(items[i].name)) + "|" + MachineCodeText(items[i].machine_code) + ";";
    ++i;
    // Tested after the entry is added and counted, so the entry that crosses the limit is kept
    // whole and the text can exceed the limit by part of it. A caller sees from *written whether
    // entries were left out; ApplyMapServiceSettings then refuses the list.
    if (text.size() > kMacAllowTextMaxBytes) break;
  }
  if (written != nullptr) *written = i;
  return text;
}

std::vector<ModelAllowItem> ParseModelAllowList(std::string_view text) {
  std::vector<ModelAllowItem> items;
  for (std::string_view entry : SplitEntries(text)) {
    // ScanTemplate is told no buffer sizes, so the length of the entry is limited before the call.
    if (entry.size() >= kModelAllowEntryMaxChars) continue;
    std::string copy(entry);
    char kind_text[256] = {}, id_text[256] = {}, flag_text[256] = {}, name[256] = {};
    if (ScanTemplate(copy.c_str(), "%s|%s|%s|%s", kind_text, id_text, flag_text, name) == 0) continue;
    // The buffers start zeroed, so a field that was not filled reads as 0 or as an empty name.
    int kind = atoi(kind_text);
    if (kind != 0 && kind != 1) continue;
    // The kind decides how the id is written: a machine code for 1, a plain number for 0.
    // "0|0x1F|1|Bridge" gives kind 0, id 31, encipher 1.
    int64_t id = kind == 1 ? CodeFromText(id_text) : ParseModelId(id_text);
    if (id == 0) continue;
    ModelAllowItem item{};
    item.id = id;
    item.kind = static_cast<uint8_t>(kind);
    item.encipher = static_cast<uint8_t>(atoi(flag_text));
    CopyField(item.name, name);
    items.push_back(item);
  }
  return items;
}

std::string FormatModelAllowText(const ModelAllowItem* items, int count) {
  std::string text;
  for (int i = 0; i < count && i < 1000; ++i) {
    const ModelAllowItem& item = items[i];
    // Model ids go out in decimal, so one entered as 0x1F is stored as 31.
    std::string id = item.kind == 1 ? MachineCodeText(item.id) : std::to_string(item.id);
    text += std::to_string(item.kind) + "|" + id + "|" + std::to_string(item.encipher) + "|" +
            StripSeparators(FieldText(item.name)) + ";";
  }
  return text;
}
