// Waiting on a condition that another thread or process makes true.
#pragma once

#include <functional>

// Polls condition every 2 ms until it holds; false after timeout_ms. The
// default is generous: it only bounds a wait that should end, and the tests
// run under AddressSanitizer on machines loaded two and more times over.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 60000);
