// Thread start and sleep. Every thread of the server is a std::thread owned by
// one object, which joins it before freeing anything the thread uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// Sleeps for ms milliseconds (0 yields).
void SleepMs(uint32_t ms);

// Names the calling thread for debuggers and `top -H` (cut to 15 bytes).
void SetCurrentThreadName(std::string_view name);

// Starts fn on a new named thread; the caller owns and joins the result.
template <typename Fn>
std::thread StartThread(std::string_view name, Fn&& fn) {
  return std::thread([n = std::string(name), f = std::forward<Fn>(fn)]() mutable {
    SetCurrentThreadName(n);
    f();
  });
}
