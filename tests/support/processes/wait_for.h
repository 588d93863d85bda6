// Waiting on a condition that another thread or process makes true.
#pragma once

#include <functional>

// Polls condition every 2 ms until it holds; false after timeout_ms.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000);
