// The map worker: the only road to the local tile store. One thread owns the
// store; callers on any thread hand it one command at a time through a single
// command slot and wait for the answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "mapservice/tiles/dravik_sdb.h"
#include "platform/threads/event.h"

inline constexpr int32_t DCMD_CLOSE = 1;
inline constexpr int32_t kMapCmdGetTile = 10;
inline constexpr int32_t kMapCmdGetVersions = 11;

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
  // The shared hand-off; false (nothing sent) when the worker has ended, or
  // for a tile request also when a stop has been asked for.
  bool HandOff(int32_t command, MapTileReq* request, bool refuse_stopping, int32_t* done);

  std::atomic<int32_t> m_iCommand{0};
  MapTileReq* m_pRequest = nullptr;  // set and cleared under m_lockEvent
  std::atomic<int32_t> m_iDone{0};
  std::string m_path;  // set before a start, read by the worker at its start
  DravikSdb m_sdb;     // only the worker thread touches it while it runs
  std::atomic<int32_t> m_iThreadRun{0};
  DEvent m_lockEvent{true};  // callers' mutex over the command slot; the worker's start signal
  DEvent m_cmdEvent{true};   // a command waits in the slot
  DEvent m_doneEvent{true};  // one signal per dealt command and per worker end
  std::thread m_thread;      // owned here: joined by the next start, a stop or the destructor
};
