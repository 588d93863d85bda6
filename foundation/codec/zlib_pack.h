// Whole-buffer compression into a zlib stream (RFC 1950), what peers inflate
// with zlib's uncompress: compressed answers and anything else that travels
// compressed. Made by libdeflate at its fastest level, which on the server's
// answers is more than twice as fast as zlib's fastest and packs tighter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The most bytes ZlibPack can make of in_len bytes.
size_t ZlibPackBound(size_t in_len);
// Compresses in into out; the stream's length, or 0 when it does not fit in
// out (or memory for the compressor is short).
size_t ZlibPack(std::span<const uint8_t> in, std::span<uint8_t> out);
