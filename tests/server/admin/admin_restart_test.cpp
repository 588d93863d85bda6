// The queue of restarts that administrator commands ask for: whoever runs
// it, one restart runs at a time.
#include "server/admin/admin_restart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/engine/ds_commu.h"
#include "server/engine/upper_services.h"

namespace {

// Records how many stops run at once; the map service's stop can be held
// until released, as a long restart would be.
class OverlapRecorder : public DsUpperServices {
 public:
  void StopMapService() override {
    Enter();
    std::unique_lock<std::mutex> lock(mutex_);
    map_stop_entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    lock.unlock();
    Leave();
  }
  void StopModelService() override {
    Enter();
    Leave();
    std::lock_guard<std::mutex> lock(mutex_);
    ++model_stops_;
  }

  void WaitMapStopEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return map_stop_entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int most_at_once() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }
  int model_stops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_stops_;
  }

 private:
  void Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++at_once_;
    most_at_once_ = std::max(most_at_once_, at_once_);
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --at_once_;
  }

  std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  bool map_stop_entered_ = false;
  bool released_ = false;
  int at_once_ = 0;
  int most_at_once_ = 0;
  int model_stops_ = 0;
};

TEST(PendingRestarts, OneRestartRunsAtATimeAndTheRunnerTakesWhatIsQueuedMeanwhile) {
  DsCommu engine;
  OverlapRecorder services;
  engine.SetUpperServices(&services);
  PendingRestarts restarts;
  restarts.Open();

  restarts.Queue(AppliedGroup::kMapService);
  std::thread first([&] { restarts.RunAll(engine); });
  services.WaitMapStopEntered();
  // Another dealing loop asks while the first restart is still running.
  restarts.Queue(AppliedGroup::kModelService);
  restarts.RunAll(engine);
  EXPECT_EQ(services.model_stops(), 0);  // left to the running one

  services.Release();
  first.join();
  EXPECT_EQ(services.most_at_once(), 1);
  EXPECT_EQ(services.model_stops(), 1);
  EXPECT_TRUE(restarts.Close(0));
  engine.SetUpperServices(nullptr);
}

}  // namespace
