/*
 * Wraps the standard sleep and the pthread naming call.
 */
#include "platform/threads/thread.h"

#include <pthread.h>

#include <chrono>
#include <string>

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetCurrentThreadName(std::string_view name) {
  // Linux allows 16 bytes with the terminator; a longer name would be refused, not shortened.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}
