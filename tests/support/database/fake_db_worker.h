// A stand-in for the database command workers in end-to-end tests: it
// reports the database as ready, takes the sessions of event list 3, records
// each request and answers it with command + 1. A user login (701) whose name
// it knows succeeds with that user's id; an unknown name gets -3.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/recv_charge.h"
#include "server/engine/upper_services.h"

class DsCommu;

class FakeDbWorker : public DsUpperServices {
 public:
  struct Request {
    uint16_t cmd = 0;
    int32_t value = 0;
    std::vector<uint8_t> body;  // without the 16 zero bytes behind it
    int32_t connection_type = 0;
    int64_t user_id = 0;
  };

  explicit FakeDbWorker(DsCommu& engine);
  ~FakeDbWorker() override;

  void Start();
  void Stop();  // joins the worker thread

  int32_t UserDbState() const override { return db_state_; }
  void SetDbState(int32_t state) { db_state_ = state; }
  void AddUser(const std::string& name, int64_t id);

  // The map worker's part, for map commands: every tile request gets tile
  // (with time_answer as the version time); the last request is kept.
  void GetTile(int32_t x, int32_t y, int32_t zoom, int32_t type, std::vector<uint8_t>* out,
               int32_t version, int32_t* time) override;
  std::vector<uint8_t> tile;
  int32_t time_answer = 0;
  struct TileRequest {
    int32_t x = 0, y = 0, zoom = 0, type = 0, version = 0, time = 0;
  } last_tile;

  // Takes each request's body with its receive charge and keeps both, as a
  // worker still busy with it does, until ReleaseHeld; the session is
  // answered and goes on meanwhile.
  void HoldBodies(bool hold);
  void ReleaseHeld();

  // Every request taken so far, in order.
  std::vector<Request> Requests();
  // Waits until at least count requests were taken; false on time-out.
  bool WaitRequests(size_t count, int timeout_ms = 5000);

 private:
  void Run();
  void Answer(int32_t socket, int32_t conn_id);

  DsCommu& engine_;
  int32_t db_state_ = 2;
  std::thread thread_;   // the worker; joined by Stop
  bool stop_ = false;    // guarded by mutex_
  std::mutex mutex_;     // guards stop_, users_ and requests_
  std::condition_variable changed_;
  std::map<std::string, int64_t> users_;
  std::vector<Request> requests_;
  bool hold_bodies_ = false;        // guarded by mutex_
  std::vector<std::vector<uint8_t>> held_bodies_;  // guarded by mutex_
  std::vector<RecvCharge> held_charges_;           // guarded by mutex_
};
