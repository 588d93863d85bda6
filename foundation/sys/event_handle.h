// Closing a lock that an object made for itself, for constructors that give
// up half-way.
#pragma once

#include <memory>

#include "platform/threads/event.h"

// Frees the event the handle owns (if any) and leaves the handle empty.
inline void CloseEventHandle(std::unique_ptr<DEvent>* handle) {
  if (handle != nullptr) handle->reset();
}
