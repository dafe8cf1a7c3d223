#include "shared/Paths.h"

#include <gtest/gtest.h>

#include "shared/AgentSettings.h"

namespace ovt {
namespace {

TEST(JoinPath, JoinsFolderAndName)
{
    struct
    {
        const char* dir;
        const char* name;
        const char* expected;
    } const cases[] = {
        {"/opt/browser", "ovt.exe", "/opt/browser/ovt.exe"},
        {"/opt/browser/", "ovt.exe", "/opt/browser/ovt.exe"},
        {"", "ovt.exe", "ovt.exe"},
        {"/opt/browser", "", "/opt/browser/"},
        {"/opt/browser/", "", "/opt/browser/"},
        {"", "", ""},
        {"relative", "a/b", "relative/a/b"},
        {"/opt//browser//", "x", "/opt//browser//x"}, // nothing is collapsed
        {"/opt/br\xC3\xB6wser", "\xC3\xA9.exe", "/opt/br\xC3\xB6wser/\xC3\xA9.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.dir, c.name), c.expected) << '"' << c.dir << "\" + \"" << c.name << '"';
}

TEST(JoinPath, KeepsPathsOfAnyLength)
{
    const std::string longDir = "/" + std::string(5000, 'd');
    EXPECT_EQ(JoinPath(longDir, "ovt.exe").size(), longDir.size() + 8);
}

TEST(AgentPaths, DownloadAndMainDirPaths)
{
    CAgentSettings settings;
    settings.m_strOrvantaDirectory = "/home/u/orvanta";
    settings.m_strMainDir = "/opt/browser/";
    EXPECT_EQ(settings.GetDownloadPath(""), "/home/u/orvanta/OVTHotlist/");
    EXPECT_EQ(settings.GetDownloadPath("020813-update.exe"), "/home/u/orvanta/OVTHotlist/020813-update.exe");
    EXPECT_EQ(settings.GetMainDirPath("ovtex.exe"), "/opt/browser/ovtex.exe");

    settings.m_strOrvantaDirectory.clear();
    settings.m_strMainDir.clear();
    EXPECT_EQ(settings.GetDownloadPath("020813-update.exe"), "OVTHotlist/020813-update.exe");
    EXPECT_EQ(settings.GetMainDirPath("ovt.exe"), "ovt.exe");
}

TEST(AgentPaths, AgentDirIsTheRunningProgramsFolder)
{
    const CAgentSettings settings;
    const std::string folder = settings.GetAgentDirPath("");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(settings.GetAgentDirPath("OVTHelp.htm"), folder + "OVTHelp.htm");
}

} // namespace
} // namespace ovt
