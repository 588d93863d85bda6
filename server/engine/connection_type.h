// ConnectionType values of a session; bit 0 marks administrators.
#pragma once

#include <cstdint>

inline constexpr int32_t kConnNone = 0;
inline constexpr int32_t kConnAdmin = 1;
inline constexpr int32_t kConnAnonymous = 2;
inline constexpr int32_t kConnUser = 4;
