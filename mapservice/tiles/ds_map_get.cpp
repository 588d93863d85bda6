#include "mapservice/tiles/ds_map_get.h"

#include <algorithm>

#include "foundation/sys/debug_log.h"
#include "platform/threads/thread.h"

DsMapGet::DsMapGet() {
  // The command event starts unsignalled; the done event's first signal is
  // taken by the first worker.
  m_cmdEvent.Wait(0);
}

DsMapGet::~DsMapGet() {
  StopService();
  if (m_thread.joinable()) {
    if (m_iThreadRun.load() >= 0) {
      m_iThreadRun.store(0);
      m_cmdEvent.Set();
    }
    m_thread.join();
  }
  m_readers.Close();
}

void DsMapGet::SetPath(std::string_view path) {
  m_path.assign(path.substr(0, 255));
  std::replace(m_path.begin(), m_path.end(), '\\', '/');
}

void DsMapGet::StartService() {
  PrintLog(0x20, "DsMapGet::StartService,path=%s", m_path.c_str());
  if (m_path.empty() || m_iThreadRun.load() > 0) return;
  m_lockEvent.Wait();
  // A previous worker has ended (or been told to): it is joined before the next one starts.
  if (m_thread.joinable()) m_thread.join();
  m_thread = StartThread("DsMapGet", [this] { DsMapGetThread(); });
  m_lockEvent.Wait();  // signalled by the worker once it runs
  m_lockEvent.Set();
}

void DsMapGet::StopService() {
  PrintLog(0x20, "DsMapGet::StopService,m_iThreadRun=%d", m_iThreadRun.load());
  if (m_iThreadRun.load() <= 0) return;
  m_iThreadRun.store(0);
  SendCommand(DCMD_CLOSE, nullptr);
  for (int round = 0; round < 100 && m_iThreadRun.load() == 0; ++round) SleepMs(10);
  if (m_iThreadRun.load() == 0) {
    PrintLog(1, "DsMapGet::StopService timeout, m_iThreadRun=%d", m_iThreadRun.load());
    return;  // left alone; the next start or the destructor joins it
  }
  if (m_thread.joinable()) m_thread.join();
}

int DsMapGet::SendCommand(int32_t command, MapTileReq* request) {
  DEventLock lock(m_lockEvent);
  if (m_iThreadRun.load() < 0) return -1;
  m_pRequest = request;
  m_iCommand.store(command);
  m_cmdEvent.Set();
  m_doneEvent.Wait();
  const int32_t done = m_iDone.load();
  m_pRequest = nullptr;
  return done;
}

int DsMapGet::GetTile(int32_t x, int32_t y, int32_t zoom, int32_t map_type, uint8_t** data, int32_t* version,
                      uint32_t* time) {
  *data = nullptr;
  if (m_iThreadRun.load() <= 0) return 0;
  MapTileReq request;
  request.x = x;
  request.y = y;
  request.zoom = zoom;
  request.map_type = map_type;
  request.version = version != nullptr ? *version : 0;
  request.time = time != nullptr ? *time : 0;
  ServeRequest(kMapCmdGetTile, &request);
  if (version != nullptr) *version = request.version;
  if (time != nullptr) *time = request.time;
  *data = static_cast<uint8_t*>(request.data);
  return request.result;
}

int DsMapGet::GetTileVersions(int32_t x, int32_t y, int32_t zoom, int32_t map_type, int32_t** list) {
  *list = nullptr;
  if (m_iThreadRun.load() <= 0) return 0;
  MapTileReq request;
  request.x = x;
  request.y = y;
  request.zoom = zoom;
  request.map_type = map_type;
  ServeRequest(kMapCmdGetVersions, &request);
  *list = static_cast<int32_t*>(request.data);
  return request.result;
}

bool DsMapGet::ServeRequest(int32_t command, MapTileReq* request) {
  SdbReaderPool::Lease lease = m_readers.Acquire();
  if (!lease) return false;  // the worker has ended (or is ending)
  DravikSdb& sdb = *lease;
  if (command == kMapCmdGetTile) {
    // Map type 23 keeps no tiles of its own up to zoom 12: they are type 48's.
    const int32_t type = request->map_type == 23 && request->zoom <= 12 ? 48 : request->map_type;
    uint8_t* data = nullptr;
    request->result =
        sdb.GetMapFromDownload(request->x, request->y, request->zoom, type, &request->version, &request->time, &data);
    request->data = data;
  } else {
    Ddb* db = sdb.GetTileDb(request->x, request->y, request->zoom, request->map_type);
    request->result = 0;
    request->data = nullptr;
    if (db != nullptr) {
      int32_t* list = nullptr;
      request->result = 4 * sdb.GetMapVersions(db, request->x, request->y, request->zoom, request->map_type, &list);
      request->data = list;
    }
  }
  return true;
}

void DsMapGet::DealCmd(int32_t command) {
  MapTileReq* request = m_pRequest;
  if (command == DCMD_CLOSE) {
    PrintLog(0x20, "DsMapGet::DealCmd: DCMD_CLOSE");
  } else if ((command == kMapCmdGetTile || command == kMapCmdGetVersions) && request != nullptr) {
    // The worker keeps the stores open while it runs, so a store is found.
    ServeRequest(command, request);
  } else {
    return;  // not a command of the worker: done stays 0
  }
  m_iDone.store(1);
}

void DsMapGet::DsMapGetThread() {
  PrintLog(0x20, "DsMapGetThread: start thread");
  // The starter holds the lock event, so no caller is in the slot. What the
  // previous worker left is cleared: its end signal (a first caller would
  // take it as its answer) and a close command it did not take because it
  // saw the stop first (this worker would deal it and signal an answer
  // nobody asked for). Clearing, not waiting: the previous worker is joined.
  m_doneEvent.Reset();
  m_cmdEvent.Reset();
  m_iCommand.store(0);
  // Open before the worker counts as running: a caller that sees it running
  // finds the stores open.
  m_readers.Open(m_path, SdbStoreKey());
  m_iThreadRun.store(1);
  m_lockEvent.Set();
  while (m_iThreadRun.load() > 0) {
    m_cmdEvent.Wait();
    const int32_t command = m_iCommand.exchange(0);
    if (command == 0) {
      m_doneEvent.Set();
      continue;
    }
    m_iDone.store(0);
    DealCmd(command);
    m_doneEvent.Set();
  }
  // Waits for reads still running on callers' threads.
  m_readers.Close();
  m_iThreadRun.store(-1);
  SleepMs(10);
  m_doneEvent.Set();
  PrintLog(0x20, "DsMapGetThread: end thread");
}
