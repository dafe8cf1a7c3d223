/*
 * Checks how a program's end, an exit code and a signal, is judged as installed or not and put
 * into words.
 */
#include "agent/update/InstallerEnd.h"

#include <string>

#include <gtest/gtest.h>

namespace ovt {
namespace {

TEST(InstallerEnd, OnlyZeroAndTheRestartCodesCountAsInstalled)
{
    struct
    {
        // A signal outweighs the code: {3010, 15} is a failure though 3010 alone is none. 3010 cut
        // to its low byte is 194, which must not count either.
        platform::SProgramEnd end;
        bool bInstalled;
        const char* description;
    } const cases[] = {
        {{0, 0}, true, "exit code 0"},
        {{3010, 0}, true, "exit code 3010"},
        {{1641, 0}, true, "exit code 1641"},
        {{1, 0}, false, "exit code 1"},
        {{1602, 0}, false, "exit code 1602"},
        {{3010 & 0xFF, 0}, false, "exit code 194"},
        {{0xC0000005, 0}, false, "exit code 3221225477 (0xC0000005)"},
        {{0, 9}, false, "ended by signal 9"},
        {{3010, 15}, false, "ended by signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(HasInstalled(c.end), c.bInstalled);
        EXPECT_EQ(DescribeEnd(c.end), c.description);
    }
}

} // namespace
} // namespace ovt
