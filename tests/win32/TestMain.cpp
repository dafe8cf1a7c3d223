#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

// As on Linux, every test program runs inside a sandbox of its own; log lines go to the standard
// error, where the test runner shows them.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    ovt::test::CSandbox sandbox;
    return RUN_ALL_TESTS();
}
