// The log file's cap and rotation, the same on both systems.
#include "agent/app/LogFile.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

class LogFileRotationTest : public testing::Test
{
protected:
    std::string Content(const std::string& path) const { return test::CSandbox::ReadFile(path).value_or("<missing>"); }

    test::CSandbox m_sandbox;
};

TEST_F(LogFileRotationTest, FileAtTheCapBecomesThePreviousOneAndANewOneStarts)
{
    const std::string path = m_sandbox.Path("state/Orvanta/OVTHotlist.log");
    {
        CLogFile log(path, 20);
        log.Write("first line"); // 11 bytes
        log.Write("second 1");   // 9 bytes: 20 in all, at the cap
        EXPECT_EQ(Content(path), "first line\nsecond 1\n");
        log.Write("third"); // would pass the cap
        EXPECT_EQ(Content(path + ".1"), "first line\nsecond 1\n");
        EXPECT_EQ(Content(path), "third\n");
        log.Write("fourth line is long"); // 20 bytes with its line feed
        log.Write(std::string(50, 'x'));  // longer than the cap: cut
    }
    EXPECT_EQ(Content(path + ".1"), "fourth line is long\n");
    EXPECT_EQ(Content(path), std::string(19, 'x') + "\n");
    EXPECT_FALSE(fs::exists(path + ".2"));
}

TEST_F(LogFileRotationTest, AFileLeftByAnEarlierRunCountsTowardsTheCap)
{
    const std::string path = m_sandbox.Path("OVTHotlist.log");
    m_sandbox.WriteFile("OVTHotlist.log", std::string(14, 'e') + "\n");
    CLogFile log(path, 20);
    log.Write("1234");
    EXPECT_EQ(Content(path), std::string(14, 'e') + "\n1234\n");
    log.Write("next");
    EXPECT_EQ(Content(path), "next\n");
}

} // namespace
} // namespace ovt
