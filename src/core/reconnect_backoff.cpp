/*
 * Doubles the first wait once per attempt, capped at the longest wait.
 */
#include "core/reconnect_backoff.h"

#include <algorithm>

namespace km40r {

std::chrono::milliseconds ReconnectWait(int attempt) {
    std::chrono::milliseconds wait = kReconnectFirstWait;
    // Doubling stops at the cap, so large attempts cannot overflow.
    for (int n = 0; n < attempt && wait < kReconnectLongestWait; ++n)
        wait *= 2;
    return std::min(wait, kReconnectLongestWait);
}

} // namespace km40r
