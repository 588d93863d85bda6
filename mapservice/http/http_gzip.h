// Inflating the gzip (or zlib) bodies of HTTP answers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Inflates a gzip or zlib stream (header detected by zlib, window bits 47);
// a stream that zlib refuses at its start is tried once more as raw deflate
// (what some servers send as "deflate"). Writes at most *output_length bytes
// to output and sets *output_length to the count produced. 0, or -1 on a
// damaged stream.
int GzipInflateMem(const uint8_t* input, uint64_t input_length, uint8_t* output,
                   uint64_t* output_length);

// The same into a vector that grows as output is produced, never past limit
// bytes: memory follows what the stream really yields, not what it claims.
// 0, or -1 on a damaged stream.
int GzipInflateLimited(std::span<const uint8_t> input, uint64_t limit, std::vector<uint8_t>* out);
