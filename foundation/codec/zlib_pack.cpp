#include "foundation/codec/zlib_pack.h"

#include <libdeflate.h>

#include <memory>

namespace {

constexpr int kPackLevel = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, made at its first use: answers are made on many
// threads at once, and a compressor must not be shared while it works.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kPackLevel));
  return compressor.get();
}

}  // namespace

size_t ZlibPackBound(size_t in_len) { return libdeflate_zlib_compress_bound(nullptr, in_len); }

size_t ZlibPack(std::span<const uint8_t> in, std::span<uint8_t> out) {
  libdeflate_compressor* compressor = ThreadCompressor();
  if (compressor == nullptr) return 0;
  return libdeflate_zlib_compress(compressor, in.data(), in.size(), out.data(), out.size());
}
