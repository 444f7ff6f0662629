/*
 * Checks ReconnectWait: the wait doubles from one second with each attempt and stops at thirty
 * seconds, even for INT_MAX attempts.
 */
#include "core/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <climits>

using namespace km40r;
using namespace std::chrono_literals;

TEST(ReconnectBackoff, DoublesFromOneSecondUpToThirty) {
    const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (int attempt = 0; attempt < 8; ++attempt)
        EXPECT_EQ(ReconnectWait(attempt), expected[attempt]) << attempt;
    // However long the link stays away.
    EXPECT_EQ(ReconnectWait(1000), 30s);
    EXPECT_EQ(ReconnectWait(INT_MAX), 30s);
}
