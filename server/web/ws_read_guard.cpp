/*
 * Puts wrappers in front of the web library's recv and SSL_read, so that client bytes are checked
 * before the library gets them. WsReadGuardInstall finds the loaded library and swaps the two
 * entries in its import table; data then read, peeks aside, goes through Checked, which feeds the
 * WsClientStream kept for that descriptor. WsReadGuardWatch must come after the install and before
 * the descriptor's first read, or the stream would start in mid-request. Reads, watches and
 * upgrades share the map of streams under one mutex.
 */
#include "server/web/ws_read_guard.h"

#include <elf.h>
#include <link.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/sys/debug_log.h"
#include "server/engine/conn_log.h"
#include "server/web/ws_client_stream.h"

namespace {

using RecvFn = ssize_t (*)(int, void*, size_t, int);
using SslReadFn = int (*)(SSL*, void*, int);

RecvFn g_recv = nullptr;      // what the library called before
SslReadFn g_ssl_read = nullptr;

std::atomic<bool> g_installed{false};
std::mutex g_streams_mutex;  // guards g_streams
std::unordered_map<int, WsClientStream> g_streams;

// How many of the n bytes just read on fd may go on; 0 ends the connection.
size_t Checked(int fd, const void* data, size_t n) {
  std::lock_guard<std::mutex> guard(g_streams_mutex);
  auto it = g_streams.find(fd);
  if (it == g_streams.end()) return n;
  const size_t good = it->second.Feed(static_cast<const uint8_t*>(data), n);
  if (good < n) {
    if (ConnLogAllowed()) PrintLog(1, "WsReadGuard,an unmasked client frame,fd=%d, the connection ends", fd);
    // The bytes before it still go on; the library learns of the end at
    // its next read, which the shut read side brings about at once.
    shutdown(fd, SHUT_RD);
  }
  return good;
}

// Asked before the real read, because shutting the socket does not discard bytes already received
// or decrypted, and these must not reach the library after a failure.
bool FailedBefore(int fd) {
  std::lock_guard<std::mutex> guard(g_streams_mutex);
  auto it = g_streams.find(fd);
  return it != g_streams.end() && it->second.Failed();
}

ssize_t GuardedRecv(int fd, void* buf, size_t len, int flags) {
  if (FailedBefore(fd)) return 0;  // the end of the stream, to the library
  const ssize_t n = g_recv(fd, buf, len, flags);
  // Peeked bytes stay in the socket and come again with a later read; feeding them now would count
  // them twice.
  if (n <= 0 || (flags & MSG_PEEK) != 0) return n;
  return static_cast<ssize_t>(Checked(fd, buf, static_cast<size_t>(n)));
}

// The stream is fed the decrypted bytes, so one parser serves plain and TLS connections, with the
// descriptor as the map's key for both.
int GuardedSslRead(SSL* ssl, void* buf, int len) {
  const int fd = SSL_get_fd(ssl);
  if (FailedBefore(fd)) return 0;  // the library then sees a connection that failed
  const int n = g_ssl_read(ssl, buf, len);
  if (n <= 0) return n;
  return static_cast<int>(Checked(fd, buf, static_cast<size_t>(n)));
}

struct Patch {
  const char* name;
  void* replacement;
  void** original;
  bool done;
};

// The dynamic section's addresses are absolute once the loader relocated
// them, relative to the object before.
template <typename T>
T* DynPointer(const dl_phdr_info* info, ElfW(Addr) value) {
  return reinterpret_cast<T*>(value < info->dlpi_addr ? info->dlpi_addr + value : value);
}

// True when address lies in the part the loader made read-only after binding.
bool InRelro(const dl_phdr_info* info, uintptr_t address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + p.p_vaddr;
    if (p.p_type == PT_GNU_RELRO && address >= start && address < start + p.p_memsz) return true;
  }
  return false;
}

// The old entry is saved before the new one is stored, since the wrapper calls through it. When
// the page cannot be made writable, the slot stays as it was and done stays false.
void PatchSlot(const dl_phdr_info* info, void** slot, Patch& patch) {
  const long page = sysconf(_SC_PAGESIZE);
  // mprotect needs a page-aligned address: with 4096-byte pages a slot at 0x5fd8 gives 0x5000.
  auto* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(page - 1));
  const bool relro = InRelro(info, reinterpret_cast<uintptr_t>(slot));
  if (relro && mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE) != 0) return;
  *patch.original = *slot;
  *slot = patch.replacement;
  if (relro) mprotect(start, static_cast<size_t>(page), PROT_READ);
  patch.done = true;
}

void PatchRelocations(const dl_phdr_info* info, const ElfW(Rela)* relocs, size_t size, const ElfW(Sym)* symbols,
                      const char* names, Patch* patches, size_t count) {
  // The size is in bytes: 240 bytes of 24-byte entries are 10 relocations. A table the library
  // does not have is null and is passed over.
  for (size_t i = 0; relocs != nullptr && i < size / sizeof(ElfW(Rela)); ++i) {
    const uint32_t type = ELF64_R_TYPE(relocs[i].r_info);
    // An imported function may be reached through a jump slot or through a table entry holding its
    // address, so both kinds are searched.
    if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
    const char* name = names + symbols[ELF64_R_SYM(relocs[i].r_info)].st_name;
    for (size_t p = 0; p < count; ++p) {
      if (!patches[p].done && strcmp(name, patches[p].name) == 0) {
        PatchSlot(info, reinterpret_cast<void**>(info->dlpi_addr + relocs[i].r_offset), patches[p]);
      }
    }
  }
}

// Runs for one loaded object at a time: 0 moves on to the next, 1 stops the walk. Once the name
// matches, the walk ends even if nothing could be patched, and the done flags alone tell the
// outcome.
int PatchLibrary(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libwebsockets.so") == nullptr) return 0;
  auto* patches = static_cast<Patch*>(data);
  const ElfW(Dyn)* dyn = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (dyn == nullptr) return 1;
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela)* plt = nullptr;
  const ElfW(Rela)* rela = nullptr;
  size_t plt_size = 0, rela_size = 0;
  for (; dyn->d_tag != DT_NULL; ++dyn) {
    switch (dyn->d_tag) {
      case DT_SYMTAB: symbols = DynPointer<const ElfW(Sym)>(info, dyn->d_un.d_ptr); break;
      case DT_STRTAB: names = DynPointer<const char>(info, dyn->d_un.d_ptr); break;
      case DT_JMPREL: plt = DynPointer<const ElfW(Rela)>(info, dyn->d_un.d_ptr); break;
      case DT_PLTRELSZ: plt_size = dyn->d_un.d_val; break;
      case DT_RELA: rela = DynPointer<const ElfW(Rela)>(info, dyn->d_un.d_ptr); break;
      case DT_RELASZ: rela_size = dyn->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) return 1;
  PatchRelocations(info, plt, plt_size, symbols, names, patches, 2);
  PatchRelocations(info, rela, rela_size, symbols, names, patches, 2);
  return 1;
}

}  // namespace

bool WsReadGuardInstall() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    Patch patches[2] = {{"recv", reinterpret_cast<void*>(&GuardedRecv), reinterpret_cast<void**>(&g_recv), false},
                        {"SSL_read", reinterpret_cast<void*>(&GuardedSslRead),
                         reinterpret_cast<void**>(&g_ssl_read), false}};
    dl_iterate_phdr(PatchLibrary, patches);
    // Both are needed. If just one was swapped its wrapper stays, but with g_installed false no
    // descriptor is watched and it passes the bytes through unchanged.
    installed = patches[0].done && patches[1].done;
    g_installed = installed;
    if (!installed) {
      PrintLog(1, "WsReadGuard,Error,the web library's reads could not be guarded: unmasked client frames are taken");
    }
  });
  return installed;
}

void WsReadGuardWatch(int fd) {
  // Without the guard nothing is followed, and every upgrade is taken.
  if (!g_installed) return;
  std::lock_guard<std::mutex> guard(g_streams_mutex);
  // Assignment replaces a stream left under the same number: descriptors are reused, and the old
  // state must not carry over to the new connection.
  g_streams[fd] = WsClientStream();
}

bool WsReadGuardUpgraded(int fd) {
  std::lock_guard<std::mutex> guard(g_streams_mutex);
  auto it = g_streams.find(fd);
  // Upgraded moves the stream on to frames, so ask once per connection: a second call would fail
  // it.
  return it == g_streams.end() || it->second.Upgraded();
}
