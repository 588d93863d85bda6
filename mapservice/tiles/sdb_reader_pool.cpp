#include "mapservice/tiles/sdb_reader_pool.h"

SdbReaderPool::SdbReaderPool(int stores) {
  for (int i = 0; i < stores; ++i) stores_.push_back(std::make_unique<DravikSdb>());
}

void SdbReaderPool::Lease::Release() {
  if (store_ != nullptr) pool_->GiveBack(store_);
  store_ = nullptr;
}

void SdbReaderPool::Open(const std::string& root, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  // Close has brought every store back, so none is in use here.
  free_.clear();
  for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
    (*it)->SetRootPath(root);
    (*it)->SetStoreKey(key);
    (*it)->SetReadOnly(true);
    free_.push_back(it->get());
  }
  open_ = true;
}

void SdbReaderPool::Close() {
  std::unique_lock<std::mutex> guard(lock_);
  open_ = false;
  changed_.notify_all();
  changed_.wait(guard, [this] { return leased_ == 0; });
  for (auto& store : stores_) store->CloseAll();
}

SdbReaderPool::Lease SdbReaderPool::Acquire() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return !open_ || !free_.empty(); });
  if (!open_) return Lease();
  DravikSdb* store = free_.back();
  free_.pop_back();
  ++leased_;
  return Lease(this, store);
}

void SdbReaderPool::GiveBack(DravikSdb* store) {
  std::lock_guard<std::mutex> guard(lock_);
  free_.push_back(store);
  --leased_;
  // While open only callers wait; once closed only Close does (Close woke
  // every caller, and none waits again), so one wake reaches the right one.
  changed_.notify_one();
}

int64_t SdbReaderPool::OpenCount() {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t count = 0;
  for (const auto& store : stores_) count += store->OpenCount();
  return count;
}
