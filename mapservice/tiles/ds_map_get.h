// The map worker: the only road to the local tile stores. Its thread opens
// them when it starts and closes them when it ends, and deals the commands
// handed to it one at a time through a single command slot. Tile and
// version reads run on the caller's own thread, each on one of a few
// read-only stores that serve one thread at a time: a hand-off to the one
// worker for every tile would make every tile wait for two thread wake-ups
// and every client wait for the others' reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "mapservice/tiles/sdb_reader_pool.h"
#include "platform/threads/event.h"

inline constexpr int32_t DCMD_CLOSE = 1;
inline constexpr int32_t kMapCmdGetTile = 10;
inline constexpr int32_t kMapCmdGetVersions = 11;
// Read-only stores, so as many callers read at once (the engine's dealing
// loops are at most 4 by default); each keeps up to 128 files open.
inline constexpr int kMapReaders = 4;

// One request, on the caller's stack for the length of one hand-off.
struct MapTileReq {
  int32_t x = 0;
  int32_t y = 0;
  int32_t zoom = 0;
  int32_t map_type = 0;
  int32_t version = 0;  // in: selector (1 exact time, else newest not later); out: tile version
  uint32_t time = 0;    // in: wanted version time (0 newest); out: the tile's time
  int32_t result = 0;   // tile length or error (10), byte length of the list (11)
  void* data = nullptr; // out: a new DmMalloc buffer the caller frees
};

class DsMapGet {
 public:
  DsMapGet();
  ~DsMapGet();
  DsMapGet(const DsMapGet&) = delete;
  DsMapGet& operator=(const DsMapGet&) = delete;

  // The map-data folder, at most 255 characters, backslashes turned into '/'.
  void SetPath(std::string_view path);
  void StartService();
  void StopService();

  // The tile's length with its bytes in a new buffer, -2 not found, -1 error,
  // 0 (no data) when the worker does not run. version and time may be null.
  int GetTile(int32_t x, int32_t y, int32_t zoom, int32_t map_type, uint8_t** data, int32_t* version,
              uint32_t* time);
  // The byte length of the tile's version times (4 per time, ascending) in a
  // new buffer, 0 for none or no store file, -4 on a query error; 0 when the
  // worker does not run.
  int GetTileVersions(int32_t x, int32_t y, int32_t zoom, int32_t map_type, int32_t** list);
  // Hands one command to the worker: the done flag, or -1 when it has ended.
  int SendCommand(int32_t command, MapTileReq* request);

  int32_t ThreadRun() const { return m_iThreadRun.load(); }

 private:
  void DsMapGetThread();
  void DealCmd(int32_t command);
  // Reads a tile (10) or a version list (11) into request from a free store,
  // on the calling thread; false (request untouched) when the stores are closed.
  bool ServeRequest(int32_t command, MapTileReq* request);

  std::atomic<int32_t> m_iCommand{0};
  MapTileReq* m_pRequest = nullptr;  // set and cleared under m_lockEvent
  std::atomic<int32_t> m_iDone{0};
  std::string m_path;  // set before a start, read by the worker at its start
  SdbReaderPool m_readers{kMapReaders};  // opened and closed by the worker thread
  std::atomic<int32_t> m_iThreadRun{0};
  DEvent m_lockEvent{true};  // callers' mutex over the command slot; the worker's start signal
  DEvent m_cmdEvent{true};   // a command waits in the slot
  DEvent m_doneEvent{true};  // one signal per dealt command and per worker end
  std::thread m_thread;      // owned here: joined by the next start, a stop or the destructor
};
