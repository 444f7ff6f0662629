// Test entry of the suites whose tests need an event loop (child processes
// and sockets), without a window: the device simulator's and the
// command-line program's. Listing the tests does not create it.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
