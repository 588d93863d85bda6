/*
 * Turns passwords, 64-bit ids and secrets into their stored texts and back. The id texts are
 * enciphered with one process-wide key, kept behind a mutex and copied out for each conversion.
 * SetIdKeyText replaces that key, and a text made under one key doesn't read back under another,
 * so the key has to be set before the first id text is written or read. The password digest uses
 * no key, and the model file name is read with a key from the caller.
 */
#include "foundation/codec/id_text.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "foundation/text/text_number.h"

const char kDefaultIdKeyText[] = "dravik5svc-idtext7key9m2q4";
static_assert(sizeof kDefaultIdKeyText == 27, "the id key text has 26 characters");

namespace {

struct IdKey {
  std::mutex mutex;  // guards key
  std::array<uint8_t, kMd5DigestSize> key{};
  bool set = false;
};

IdKey& TheIdKey() {
  static IdKey* id_key = new IdKey;  // lives until exit: used from any thread
  return *id_key;
}

// Returns a copy, so the cipher runs outside the lock and a concurrent SetIdKeyText can't change
// the key halfway through a text. If no key has been set yet, the first call derives the default
// one.
std::array<uint8_t, kMd5DigestSize> CurrentIdKey() {
  IdKey& k = TheIdKey();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (!k.set) {
    Md5Digest(k.key.data(), kDefaultIdKeyText, static_cast<int32_t>(strlen(kDefaultIdKeyText)));
    k.set = true;
  }
  return k.key;
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Meaningful only for characters that IsUpperHexDigit accepts.
int UpperHexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Removes every occurrence of what from text (only the first when first_only).
void EraseAll(std::string& text, const char* what, bool first_only) {
  size_t n = strlen(what);
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, n);
    if (first_only) return;
  }
}

}  // namespace

void SetIdKeyText(const char* text) {
  if (text == nullptr || *text == 0) text = kDefaultIdKeyText;
  IdKey& k = TheIdKey();
  std::lock_guard<std::mutex> lock(k.mutex);
  Md5Digest(k.key.data(), text, static_cast<int32_t>(strlen(text)));
  k.set = true;
}

void MakePwdDigest(const char* text, char* out) {
  if (text == nullptr) text = "";
  size_t len = strlen(text);
  // Text that is already 16 upper-case hex digits skips the hashing, so applying this function to
  // its own result changes nothing.
  bool digest_form = len == 16;
  for (size_t i = 0; digest_form && i < 16; ++i) digest_form = IsUpperHexDigit(text[i]);
  if (digest_form) {
    // len is 16 here, so the 17 bytes copied include the terminator.
    memcpy(out, text, kPwdDigestSize);
    return;
  }
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, text, static_cast<int32_t>(len > INT32_MAX ? INT32_MAX : len));
  HexDumpSep(digest, 8, out, 0, "");
}

void EncodeIdHex(const void* data, int len, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.clear();
  if (len < 0 || len >= kMaxIdHexBytes) return;
  auto key = CurrentIdKey();
  std::vector<uint8_t> work(static_cast<size_t>(len));
  // The last argument selects the direction: 1 enciphers here, and the readers below pass 0.
  CipherBuffer(key.data(), data, work.data(), len, 1);
  for (int i = 0; i < len; ++i) {
    // Groups of four bytes: 8 bytes give 16 digits and one three-character separator, 19
    // characters, which with the terminator fill kIdTextSize.
    if (i > 0 && i % 4 == 0) out += " - ";
    out += kHex[work[static_cast<size_t>(i)] >> 4];
    out += kHex[work[static_cast<size_t>(i)] & 15];
  }
}

void FormatIdText(int64_t id, char* out) {
  // An id of 0 keeps this plain text without being enciphered; ParseMachineCode checks for the
  // zeros before it deciphers.
  std::string text = "00000000 - 00000000";
  if (id != 0) {
    uint8_t bytes[8];
    StoreI64(bytes, id);
    EncodeIdHex(bytes, 8, text);
  }
  memcpy(out, text.c_str(), kIdTextSize);
}

int DecodeHexSecret(const char* text, uint8_t* out, int outSize) {
  if (out == nullptr || outSize <= 0) return 0;
  out[0] = 0;
  if (text == nullptr) return 0;
  std::string work(text);  // the caller's text stays as it is
  // The long separator has to go first. Removing "-" alone would leave the blanks inside the text,
  // and the pair loop would stop at them.
  EraseAll(work, " - ", false);
  EraseAll(work, "-", false);
  size_t start = 0;
  while (start < work.size() && IsTextSpace(work[start])) ++start;
  size_t end = work.size();
  while (end > start && IsTextSpace(work[end - 1])) --end;
  work = work.substr(start, end - start);
  size_t pairs = work.size() / 2;
  // Keeps one byte free for the terminator: 16 digits are 8 pairs and need an outSize of at least
  // 9. On this return out is already the empty text.
  if (pairs >= static_cast<size_t>(outSize)) return 0;
  int count = 0;
  for (size_t i = 0; i < pairs; ++i) {
    char hi = work[2 * i];
    char lo = work[2 * i + 1];
    if (!IsUpperHexDigit(hi) || !IsUpperHexDigit(lo)) break;
    out[count++] = static_cast<uint8_t>(UpperHexValue(hi) << 4 | UpperHexValue(lo));
  }
  auto key = CurrentIdKey();
  CipherBuffer(key.data(), out, out, count, 0);
  out[count] = 0;
  return count;
}

int64_t ParseMachineCode(const char* text) {
  if (text == nullptr) return 0;
  // Looks at no more than 31 characters, enough for the 19 of an 8-byte id text. Such a text has a
  // single separator, so only the first one is removed.
  std::string work(text, strnlen(text, 31));
  EraseAll(work, " - ", true);
  EraseAll(work, "-", true);
  if (work.size() < 16) return 0;
  if (work.compare(0, 16, "0000000000000000") == 0) return 0;
  // Deliberately unchecked, as the stored texts have always been read: any
  // character maps to a nibble; for 0-9 and A-F this is plain hex.
  auto nibble = [](char c) {
    auto code = static_cast<uint8_t>(c);
    return code <= 0x40 ? static_cast<uint32_t>(code) - 48 : static_cast<uint32_t>(code) - 55;
  };
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>((nibble(work[2 * i]) << 4 | nibble(work[2 * i + 1])) & 0xFF);
  }
  auto key = CurrentIdKey();
  CipherBuffer(key.data(), bytes, bytes, 8, 0);
  return LoadI64(bytes);
}

const char* ParseModelFileName(const char* name, const uint8_t* key, int64_t* number, int64_t* id) {
  *number = 0;
  *id = 0;
  if (name == nullptr) return nullptr;
  const char* first = strchr(name, '.');
  if (first == nullptr) return nullptr;
  const char* second = strchr(first + 1, '.');
  // 16 Base64 characters carry 16 * 6 / 8 = 12 bytes: 8 for the id and 4 for the number.
  if (second == nullptr || second - first - 1 != 16) return nullptr;
  char middle[17];
  memcpy(middle, first + 1, 16);
  middle[16] = 0;
  std::vector<uint8_t> bytes;
  if (Base64UrlDecode(middle, bytes) != 12) return nullptr;
  // Deciphers in place. An id of 0 also forces the number to 0, but the position behind the second
  // '.' is still returned.
  CipherBuffer(key, bytes.data(), bytes.data(), 12, 0);
  *id = LoadI64(bytes.data());
  *number = *id == 0 ? 0 : LoadI32(bytes.data() + 8);
  return second + 1;
}
