// The waits of a link that comes back by itself: after it was lost, the
// first try comes after kReconnectFirstWait, and each wait after a failed try
// is twice the one before, never longer than kReconnectLongestWait:
// 1 s, 2 s, 4 s, 8 s, 16 s, 30 s, 30 s, ...
#pragma once

#include <chrono>

namespace km40r {

inline constexpr std::chrono::milliseconds kReconnectFirstWait{1000};
inline constexpr std::chrono::milliseconds kReconnectLongestWait{30'000};

// The wait before try `attempt` (0 for the first try after the loss).
std::chrono::milliseconds ReconnectWait(int attempt);

} // namespace km40r
