// The map worker's read-only tile stores. Each store (its own open files and
// SQLite connections) serves one thread at a time, so a caller reads on its
// own thread while other callers read from the other stores. The map worker
// opens the pool when it starts and closes it when it ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapservice/tiles/dravik_sdb.h"

class SdbReaderPool {
 public:
  explicit SdbReaderPool(int stores);
  ~SdbReaderPool() { Close(); }
  SdbReaderPool(const SdbReaderPool&) = delete;
  SdbReaderPool& operator=(const SdbReaderPool&) = delete;

  // One store, held until the lease ends; empty when the pool is closed.
  class Lease {
   public:
    Lease() = default;
    Lease(SdbReaderPool* pool, DravikSdb* store) : pool_(pool), store_(store) {}
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept : pool_(other.pool_), store_(other.store_) { other.store_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return store_ != nullptr; }
    DravikSdb& operator*() const { return *store_; }

   private:
    void Release();
    SdbReaderPool* pool_ = nullptr;
    DravikSdb* store_ = nullptr;
  };

  // Gives every store the map-data folder and the store key, read-only, and
  // lets leases be taken.
  void Open(const std::string& root, const std::string& key);
  // Refuses new leases, waits until every leased store is back, then closes
  // every store's files.
  void Close();
  // A free store, waiting while all are leased; empty when the pool is closed.
  Lease Acquire();

  // For tests, while no lease is out: how many files the stores opened, all together.
  int64_t OpenCount();

 private:
  void GiveBack(DravikSdb* store);

  std::mutex lock_;                   // guards open_, free_ and leased_
  std::condition_variable changed_;   // a store came back, or the pool closed
  bool open_ = false;
  int leased_ = 0;
  std::vector<std::unique_ptr<DravikSdb>> stores_;  // fixed at construction
  // Stack of free stores: the one given back last (its files open, its pages
  // cached) is taken first, so light load keeps to one store.
  std::vector<DravikSdb*> free_;
};
