// Inflating the gzip (or zlib) bodies of HTTP answers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Inflates a gzip or zlib stream (header detected by zlib, window bits 47);
// a stream that zlib refuses at its start is tried once more as raw deflate
// (what some servers send as "deflate"). Writes at most *output_length bytes
// to output and sets *output_length to the count produced. 0, or -1 on a
// damaged stream.
int GzipInflateMem(const uint8_t* input, uint64_t input_length, uint8_t* output,
                   uint64_t* output_length);

// The same appended to out, which grows as output is produced, never by more
// than limit bytes: memory follows what the stream really yields, not what
// it claims, and room reserved beforehand is used without another
// allocation. 0, or -1 on a damaged stream (out as it was).
int GzipInflateLimited(std::span<const uint8_t> input, uint64_t limit, std::string* out);
