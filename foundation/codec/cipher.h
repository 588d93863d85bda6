// The program's own symmetric cipher: a 64-bit block cipher of the IDEA
// family cut down to 4 rounds (28 16-bit subkeys from a 16-byte key), run in
// 64-bit cipher feedback mode from a zero register, with every byte also
// XORed with 0x8B. Packet bodies, tile store pages, model files, stored
// passwords and ids and machine-code texts depend on it bit for bit.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int kCipherKeySize = 16;
inline constexpr int kCipherBlockSize = 8;
inline constexpr int kCipherRounds = 4;
inline constexpr int kCipherSubkeyCount = 6 * kCipherRounds + 4;  // 28
inline constexpr uint8_t kCipherByteMask = 0x8B;

// The state of one CFB-64 run.
struct CipherContext {
  uint8_t reg[kCipherBlockSize];          // feedback register, zero at the start
  uint16_t subkeys[kCipherSubkeyCount];   // from CipherKeySchedule
  int32_t offset;                         // keystream bytes of reg still unused (0..7)
};

// Multiplication modulo 65537 on 16-bit words, the word 0 standing for 65536.
uint16_t CipherMul(uint16_t a, uint16_t b);

// The IDEA encryption key schedule, producing as many subkeys as subkeys has
// room for (28 for this cipher, 52 for full IDEA).
void CipherExpandKey(const uint8_t key[kCipherKeySize], std::span<uint16_t> subkeys);
// Enciphers one 8-byte block with the given number of IDEA rounds; subkeys
// must hold 6 * rounds + 4 words. in and out may be the same bytes.
void CipherBlockRounds(const uint8_t in[kCipherBlockSize], uint8_t out[kCipherBlockSize],
                       std::span<const uint16_t> subkeys, int rounds);

// 16 key bytes to the 28 subkeys of a CipherContext.
void CipherKeySchedule(const uint8_t key[kCipherKeySize], uint16_t subkeys[kCipherSubkeyCount]);
// Enciphers one block with the 4-round cipher (forward only: CFB needs no inverse).
void CipherBlock(const uint8_t in[kCipherBlockSize], uint8_t out[kCipherBlockSize],
                 const uint16_t subkeys[kCipherSubkeyCount]);

// Prepares a context for a new stream: subkeys from key, zero register, offset 0.
void CipherStart(CipherContext* context, const uint8_t key[kCipherKeySize]);
// Run CFB-64 over len bytes, continuing from the context's register and
// offset and leaving both updated. in and out may be the same buffer.
void CipherCfbEncrypt(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len);
void CipherCfbDecrypt(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len);

// Enciphers (encipher non-zero) or deciphers len bytes with the 16 bytes at
// key, always from a zero register: same key and input give the same output.
// No padding or header: out gets exactly len bytes. in and out may be the
// same buffer, otherwise they must not overlap. A negative len does nothing.
void CipherBuffer(const void* key, const void* in, void* out, int32_t len, int encipher);

// The forms the decipher runs in. Deciphering is parallel across blocks, so
// kAuto takes the widest vector form this processor has; kPlain is the
// one-block-at-a-time reference the vector forms are tested against.
enum class CipherPath { kAuto, kPlain, kSse2, kAvx2 };
bool CipherPathAvailable(CipherPath path);
// CipherBuffer's decipher on the given form (one the processor lacks runs as
// kPlain).
void CipherDecipherBuffer(CipherPath path, const void* key, const void* in, void* out, int32_t len);
// CipherBuffer with subkeys made once by CipherKeySchedule, for a caller
// that ciphers many buffers under one key (store pages, a session's packets).
void CipherEncipherScheduled(const uint16_t subkeys[kCipherSubkeyCount], const void* in, void* out, int32_t len);
// The same for the decipher; first_keystream, when given, is what
// CipherFirstKeystream made for these subkeys, and saves one block's rounds.
void CipherDecipherScheduled(const uint16_t subkeys[kCipherSubkeyCount], const void* in, void* out, int32_t len,
                             const uint8_t* first_keystream = nullptr);
// The keystream block every buffer ciphered from the zero register begins
// with (the cipher of the zero block): the same for every buffer under one
// key, so a caller ciphering many short ones makes it once.
void CipherFirstKeystream(const uint16_t subkeys[kCipherSubkeyCount], uint8_t out[kCipherBlockSize]);
